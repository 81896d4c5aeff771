#include "compiler/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qimage {

namespace {

std::string Hex4(size_t v) {
  char b[24];  // room for any size_t in hex
  std::snprintf(b, sizeof b, "%04zx", v);
  return b;
}

std::string HexBytes(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%s%02x", out.empty() ? "" : " ", c);
    out += b;
  }
  return out;
}

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (unsigned char c : s) {
    if (c == '\'') out += "''";
    else if (c < 32 || c >= 127) out += "'#" + std::to_string(c) + "'";
    else out += static_cast<char>(c);
  }
  out += "'";
  return out;
}

// "L3", "t12": a letter and a number. (Built by appending: gcc 12 at -O3
// warns falsely, -Wrestrict, on "literal" + std::string temporaries.)
std::string Numbered(char letter, uint64_t n) {
  std::string s(1, letter);
  s += std::to_string(n);
  return s;
}

std::string Address(uint32_t a) {
  if (a >= qcode::FirstLocalAddress && a != qcode::InvalidAddress) return Numbered('L', a - qcode::FirstLocalAddress);
  if (a == qcode::InvalidAddress) return "?";
  if (a >= 0x40000000 && a <= qcode::FirstParamAddress) return Numbered('P', qcode::FirstParamAddress - a);
  return Numbered('G', a);
}

template <typename T>
T Load(const std::string& d) {
  T v{};
  std::memcpy(&v, d.data(), d.size() < sizeof v ? d.size() : sizeof v);
  return v;
}

std::string Real(long double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17Lg", v);
  return b;
}

std::string ConstantText(uint8_t code, const std::string& d) {
  switch (code) {
  case 1: return std::to_string(Load<uint8_t>(d));
  case 2: return std::to_string(Load<int8_t>(d));
  case 3: return std::to_string(Load<uint16_t>(d));
  case 4: return std::to_string(Load<int16_t>(d));
  case 5:
  case 21: return std::to_string(Load<uint32_t>(d));
  case 6: return std::to_string(Load<int32_t>(d));
  case 17: return std::to_string(Load<int64_t>(d));
  case 7: return Real(Load<float>(d));
  case 8: return Real(Load<double>(d));
  case 9: {
    long double v = 0;
    static_assert(sizeof(long double) >= 10, "80-bit extended expected");
    std::memcpy(&v, d.data(), 10);
    return Real(v);
  }
  case 24: return Real(static_cast<long double>(Load<int64_t>(d)) / 10000);
  case 18: return Quoted(d);
  case 10: return Quoted(d.substr(4));
  case 20: return "#" + std::to_string(Load<uint16_t>(d));
  case 19: {
    std::string out = "w'";
    for (size_t i = 4; i + 1 < d.size(); i += 2) {
      unsigned c = static_cast<unsigned char>(d[i]) | (static_cast<unsigned char>(d[i + 1]) << 8);
      if (c >= 32 && c < 127 && c != '\'') out += static_cast<char>(c);
      else out += "'#" + std::to_string(c) + "'";
    }
    return out + "'";
  }
  case 23: return "[" + HexBytes(d) + "]";
  default: return d.empty() ? "" : HexBytes(d);
  }
}

std::string TypeText(const Image& image, uint32_t typeNo) {
  if (typeNo >= image.types.size()) return Numbered('t', typeNo) + "?";
  const Type& t = image.types[typeNo];
  std::string s = Numbered('t', typeNo) + ":" + TypeCodeName(t.code);
  if (t.exportName) s += " " + t.name;
  return s;
}

std::string Target(int64_t t) { return t < 0 ? "-" : Hex4(static_cast<size_t>(t)); }

std::string AttributesText(const Image& image, const std::vector<Attribute>& attrs) {
  std::string s;
  for (const Attribute& a : attrs) {
    s += " [" + a.name;
    for (const Value& v : a.values)
      s += " <" + TypeText(image, v.typeNo) + "> " + ConstantText(image.types[v.typeNo].code, v.data);
    s += "]";
  }
  return s;
}

std::string TypeLine(const Image& image, size_t i) {
  const Type& t = image.types[i];
  std::string s = "  " + std::to_string(i) + " " + TypeCodeName(t.code);
  switch (t.code) {
  case 12: s += " of t" + std::to_string(t.element); break;
  case 22:
    s +=
        " of t" + std::to_string(t.element) + " [" + std::to_string(static_cast<int32_t>(t.startOffset)) + ".." +
        std::to_string(static_cast<int64_t>(static_cast<int32_t>(t.startOffset)) + static_cast<int32_t>(t.length) - 1) +
        "]";
    break;
  case 11: {
    s += " (";
    for (size_t f = 0; f < t.fields.size(); ++f) s += (f ? ", t" : "t") + std::to_string(t.fields[f]);
    s += ")";
    break;
  }
  case 23: s += " of " + std::to_string(t.setBits) + " bits"; break;
  case 21: s += " decl " + HexBytes(t.procDecl); break;
  case 25: s += " " + t.className; break;
  case 26: s += " guid " + HexBytes(t.guid); break;
  default: break;
  }
  if (t.exportName) s += " export " + t.name;
  return s + AttributesText(image, t.attributes) + "\n";
}

std::string ProcLine(const Image& image, size_t i) {
  const Proc& p = image.procs[i];
  std::string s = "  " + std::to_string(i) + " ";
  if (p.internal())
    s += "script " + p.name + " decl \"" + p.decl + "\" code " + std::to_string(p.codeLength) + " bytes";
  else if ((p.flags & 3) == 3)
    s += "external " + (p.name.empty() ? std::string("(no name)") : p.name) + " import " + HexBytes(p.importDecl);
  else s += "external " + p.name;
  return s + AttributesText(image, p.attributes) + "\n";
}

std::string ProcName(const Image& image, uint32_t n) { return n < image.procs.size() ? image.procs[n].name : "?"; }

std::string InstructionLine(const Image& image, const qcode::Instruction& ins) {
  std::string line = "  " + Hex4(ins.offset) + "  " + ins.info->name;
  line.resize(std::max<size_t>(line.size(), 18), ' ');
  std::vector<std::string> parts;
  size_t operand = 0, target = 0;
  for (const char* f = ins.info->layout; *f; ++f) {
    switch (*f) {
    case 'v':
    case 'd': parts.push_back(OperandText(image, ins.operands[operand++])); break;
    case 'a': parts.push_back(qcode::ArithmeticName(ins.code)); break;
    case 'c': parts.push_back(qcode::ComparisonName(ins.code)); break;
    case 's': parts.push_back(qcode::SectionName(ins.code)); break;
    case 'i': parts.push_back(ins.code ? "inverted" : "plain"); break;
    case 'p': parts.push_back(std::to_string(ins.number) + " " + ProcName(image, ins.number)); break;
    case 't': parts.push_back(TypeText(image, ins.number)); break;
    case 'j': parts.push_back("-> " + Target(ins.targets[target++])); break;
    case 'f': {
      static const char* const names[] = {"finally", "except", "finally2", "end"};
      std::string f4;
      for (int k = 0; k < 4; ++k) f4 += std::string(k ? " " : "") + names[k] + " " + Target(ins.targets[target++]);
      parts.push_back(f4);
      break;
    }
    }
  }
  for (size_t k = 0; k < parts.size(); ++k) line += (k ? ", " : "") + parts[k];
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

}  // namespace

std::string OperandText(const Image& image, const qcode::Operand& op) {
  switch (op.kind) {
  case qcode::OperandVar: return Address(op.address);
  case qcode::OperandFixedIndex: return Address(op.address) + "[#" + std::to_string(op.index) + "]";
  case qcode::OperandVarIndex: return Address(op.address) + "[" + Address(op.index) + "]";
  default: {
    uint8_t code = op.typeNo < image.types.size() ? image.types[op.typeNo].code : 0;
    std::string value = ConstantText(code, op.data);
    std::string text(1, '<');
    text += TypeText(image, op.typeNo);
    text += '>';
    if (!value.empty()) text += ' ' + value;
    return text;
  }
  }
}

std::string ListImage(const Image& image) {
  std::string s = "image build " + std::to_string(FormatBuild) + ": " + std::to_string(image.typeCount) + " types, " +
                  std::to_string(image.procCount) + " procedures, " + std::to_string(image.varCount) +
                  " variables, main " + std::to_string(image.mainProc) + "\n";
  s += "types:\n";
  for (size_t i = 0; i < image.types.size(); ++i) s += TypeLine(image, i);
  s += "procedures:\n";
  for (size_t i = 0; i < image.procs.size(); ++i) s += ProcLine(image, i);
  s += "variables:\n";
  for (size_t i = 0; i < image.vars.size(); ++i) {
    const Var& v = image.vars[i];
    s += "  " + std::to_string(i) + " " + TypeText(image, v.typeNo) +
         (v.hasExportName ? " export " + v.exportName : "") + "\n";
  }
  qcode::DecodeContext ctx = image.Context();
  for (size_t i = 0; i < image.procs.size(); ++i) {
    const Proc& p = image.procs[i];
    if (!p.internal()) continue;
    s += "code of " + std::to_string(i) + " " + p.name + ":\n";
    std::string code = image.CodeOf(p);
    for (size_t at = 0; at < code.size();) {
      qcode::Instruction ins;
      std::string why;
      if (!qcode::DecodeInstruction(code, at, ctx, ins, why)) {
        s += "  " + why + "\n";  // ReadImage has rejected such code already
        break;
      }
      s += InstructionLine(image, ins);
      at += ins.length;
    }
  }
  return s;
}

bool ListImageBytes(const std::string& bytes, std::string& listing, std::string& error) {
  Image image;
  if (!ReadImage(bytes, image, error)) return false;
  listing = ListImage(image);
  return true;
}

}  // namespace qimage
