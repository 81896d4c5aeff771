/*
 * Assemble compiles the declarations, reads the resulting image and passes the program line by
 * line to an Assembler, whose Finish then builds the new image. Line appends bytes to one code
 * buffer and records label positions and jump fields; distances are filled in only in Finish,
 * since a jump may name a label further down. Finish must therefore come after the last line.
 * Errors found by the assembler's own checks return false with a text, while malformed numbers
 * make the standard conversions throw.
 */
#pragma once
// A small assembler for tests: instruction text in the listing's spelling,
// assembled with the shared opcode table into the main block of an image
// whose tables come from a compiled script (its globals, types and
// externals), so that tests can run shapes the compiler never writes.
//
//   label:                      a jump target
//   ASSIGN G0, 12:5             globals G, locals L, parameters P; TYPE:VALUE constants
//   CALC add G0, L1             arithmetic and comparison codes by the listing's names
//   COMPARE > L0, G0, 12:3      G0[#2] constant sub-item, G0[L1] indexed by a variable
//   GOTO @label                 jumps; PUSHEXC @finally @except @finally2 @end ('-' for none)
//   CALL WRITELN / PUSHTYPE 12 / POPEXC 1 / SETFLAG L0, 1
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/emitter.h"
#include "compiler/imagereader.h"
#include "host/quarn.h"

namespace qasm {

// A jump field written as zero until its label's position is known. Both offsets count from the
// start of the assembled code.
struct Pending {
  size_t at;   // where the distance is stored
  size_t end;  // the end of the instruction it counts from
  std::string label;
};

class Assembler {
 public:
  // Only a reference is kept, so the image must outlive the assembler.
  explicit Assembler(const qimage::Image& base) : base_(base) {}

  // Assembles one line; blank and comment lines succeed without adding code. After a failure the
  // buffer may hold part of an instruction, so assembly should not go on.
  bool Line(const std::string& raw, std::string& error) {
    // Everything from the first semicolon on is a comment, inside quotes too.
    std::string line = raw.substr(0, raw.find(';'));
    Trim(line);
    if (line.empty()) return true;
    if (line.back() == ':') {
      // A label marks the offset of the next instruction, or the end of the code when none
      // follows. A repeated label takes the later position.
      labels_[line.substr(0, line.size() - 1)] = code_.size();
      return true;
    }
    const size_t space = line.find(' ');
    const std::string name = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    const qcode::OpInfo* info = nullptr;
    // The table is searched by byte value, so the spelling must match the listing's name exactly,
    // case included.
    for (int b = 0; b < 256 && !info; ++b) {
      const qcode::OpInfo* i = qcode::FindOp(static_cast<uint8_t>(b));
      if (i && name == i->name) info = i;
    }
    if (!info) return Fail(error, "unknown instruction " + name);
    const size_t start = code_.size();
    qcode::AppendByte(code_, info->byte);
    std::vector<std::string> args = Split(rest, info->layout);
    size_t k = 0;
    std::vector<std::pair<size_t, std::string>> jumps;
    // Each layout letter takes one operand and fixes how it is stored, except 'f', which takes
    // four.
    for (const char* f = info->layout; *f; ++f) {
      if (k >= args.size()) return Fail(error, "too few operands: " + raw);
      const std::string& a = args[k++];
      switch (*f) {
      case 'v':
      case 'd':
        if (!Operand(a, error)) return false;
        break;
      case 'a':
      case 'c':
      case 's':
      case 'i': qcode::AppendByte(code_, Code(*f, a)); break;
      case 'p': qcode::AppendLong(code_, Proc(a)); break;
      case 't': qcode::AppendLong(code_, static_cast<uint32_t>(std::stoul(a))); break;
      case 'j':
        jumps.push_back({code_.size(), a});
        qcode::AppendLong(code_, 0);
        break;
      case 'f':
        for (int n = 0; n < 4; ++n) {
          // The first of the four targets is already in a; at() throws when one of the other three
          // is missing.
          const std::string& s = n == 0 ? a : args.at(k++);
          if (s == "-") {
            qcode::AppendLong(code_, qcode::NoSection);
          } else {
            jumps.push_back({code_.size(), s});
            qcode::AppendLong(code_, 0);
          }
        }
        break;
      }
    }
    // Distances count from the end of the whole instruction, which is known only after its last
    // operand. The first character of the target, the '@', is dropped.
    for (auto& [at, label] : jumps) pending_.push_back({at, code_.size(), label.substr(1)});
    (void)start;
    return true;
  }

  bool Finish(std::string& image, std::string& error) {
    for (const Pending& p : pending_) {
      auto it = labels_.find(p.label);
      if (it == labels_.end()) return Fail(error, "unknown label " + p.label);
      // A field at 11 in an instruction ending at 15 gets 5 for a label at 20, and -5, stored as
      // its 32-bit two's complement, for a label at 10.
      qcode::StoreLong(code_, p.at,
                       static_cast<uint32_t>(static_cast<int64_t>(it->second) - static_cast<int64_t>(p.end)));
    }
    // The main block's code moves to the end of the image; the blocks after
    // it move down, and the procedure table follows them.
    const qimage::Proc& main = base_.procs[static_cast<size_t>(base_.mainProc)];
    image = base_.bytes.substr(0, main.codeOffset) + base_.bytes.substr(main.codeOffset + main.codeLength);
    const size_t mainAt = image.size();
    image += code_;
    for (size_t i = 0; i < base_.procs.size(); ++i) {
      const qimage::Proc& p = base_.procs[i];
      if (!p.internal()) continue;
      // The table entry is found by its bytes: flags, old offset, old length. The pattern uses the
      // base image's values because this entry has not been changed yet.
      std::string field;
      field += static_cast<char>(p.flags);
      qcode::AppendLong(field, p.codeOffset);
      qcode::AppendLong(field, p.codeLength);
      const size_t at = image.find(field);
      // A match at or past the old main block would lie in code, not in the table.
      if (at == std::string::npos || at >= main.codeOffset) return Fail(error, "procedure table entry not found");
      const bool isMain = static_cast<int32_t>(i) == base_.mainProc;
      // With main at 200 and 50 bytes long, a block at 300 moves to 250 and one at 100 stays.
      const uint32_t offset = isMain                           ? static_cast<uint32_t>(mainAt)
                              : p.codeOffset > main.codeOffset ? p.codeOffset - main.codeLength
                                                               : p.codeOffset;
      // The offset follows the one flags byte and the length follows the offset's four; only
      // main's length changes.
      qcode::StoreLong(image, at + 1, offset);
      if (isMain) qcode::StoreLong(image, at + 5, static_cast<uint32_t>(code_.size()));
    }
    return true;
  }

 private:
  // Also drops a carriage return at the end, so programs with CRLF line ends assemble.
  static void Trim(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    s.erase(0, i);
  }
  static bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
  }
  // Operands are separated by commas; a leading code field by a space.
  static std::vector<std::string> Split(const std::string& rest, const char* layout) {
    std::vector<std::string> out;
    std::string r = rest;
    // "add G0, L1" gives "add", "G0" and "L1".
    if (layout[0] == 'a' || layout[0] == 'c') {
      const size_t sp = r.find(' ');
      out.push_back(r.substr(0, sp));
      r = sp == std::string::npos ? "" : r.substr(sp + 1);
    }
    if (layout[0] == 'f') {
      std::istringstream words(r);
      for (std::string w; words >> w;) out.push_back(w);
      return out;
    }
    std::string cur;
    // A comma inside quotes belongs to the string constant. The quotes stay in the operand and are
    // removed by Operand.
    bool quoted = false;
    for (char c : r) {
      if (c == '\'') quoted = !quoted;
      if (c == ',' && !quoted) {
        Trim(cur);
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    Trim(cur);
    // An empty rest yields no operands at all.
    if (!cur.empty()) out.push_back(cur);
    return out;
  }
  // Only 'a' and 'c' fields have names; other fields, and codes without a name, are written as
  // decimal numbers.
  static uint8_t Code(char field, const std::string& a) {
    for (int c = 0; c < 16; ++c) {
      const char* n = field == 'a'   ? qcode::ArithmeticName(static_cast<uint8_t>(c))
                      : field == 'c' ? qcode::ComparisonName(static_cast<uint8_t>(c))
                                     : nullptr;
      if (n && a == n) return static_cast<uint8_t>(c);
    }
    return static_cast<uint8_t>(std::stoi(a));
  }
  // Anything that is not a procedure's name is read as its number, which is not checked against
  // the table.
  uint32_t Proc(const std::string& a) const {
    for (size_t i = 0; i < base_.procs.size(); ++i)
      if (base_.procs[i].name == a) return static_cast<uint32_t>(i);
    return static_cast<uint32_t>(std::stoul(a));
  }
  // Globals count up from 0 and locals up from their first address, while parameters count down:
  // P1 lies one below P0.
  static uint32_t Address(const std::string& a) {
    const uint32_t n = static_cast<uint32_t>(std::stoul(a.substr(1)));
    if (a[0] == 'L') return qcode::FirstLocalAddress + n;
    if (a[0] == 'P') return qcode::FirstParamAddress - n;
    return n;
  }
  bool Operand(const std::string& a, std::string& error) {
    const size_t colon = a.find(':');
    // Constants start with a digit and variables with a letter, which tells 12:5 from G0.
    if (colon != std::string::npos && a[0] >= '0' && a[0] <= '9') {
      const uint32_t type = static_cast<uint32_t>(std::stoul(a.substr(0, colon)));
      const std::string v = a.substr(colon + 1);
      qcode::AppendByte(code_, qcode::OperandConst);
      qcode::AppendLong(code_, type);
      // The type number indexes the image's type table, and at() throws when it is outside.
      const uint8_t tc = base_.types.at(type).code;
      if (tc == 10) {
        // Cuts off the surrounding quotes; the text is stored after its length.
        const std::string text = v.substr(1, v.size() - 2);
        qcode::AppendLong(code_, static_cast<uint32_t>(text.size()));
        code_ += text;
        return true;
      }
      const int64_t n = std::stoll(v);
      const int bytes = tc == 1 || tc == 2 || tc == 18 ? 1 : tc == 3 || tc == 4 ? 2 : tc == 17 ? 8 : 4;
      // Low byte first, cut to the type's width: 300 in two bytes becomes 2C 01.
      for (int i = 0; i < bytes; ++i) code_ += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
      return true;
    }
    const size_t open = a.find('[');
    if (open == std::string::npos) {
      qcode::AppendByte(code_, qcode::OperandVar);
      qcode::AppendLong(code_, Address(a));
      return true;
    }
    // G0[#2] splits into cell "G0" and sub-item "#2".
    const std::string cell = a.substr(0, open), sub = a.substr(open + 1, a.size() - open - 2);
    if (sub.empty()) return Fail(error, "empty sub-item in " + a);
    if (sub[0] == '#') {
      qcode::AppendByte(code_, qcode::OperandFixedIndex);
      qcode::AppendLong(code_, Address(cell));
      qcode::AppendLong(code_, static_cast<uint32_t>(std::stol(sub.substr(1))));
    } else {
      qcode::AppendByte(code_, qcode::OperandVarIndex);
      qcode::AppendLong(code_, Address(cell));
      qcode::AppendLong(code_, Address(sub));
    }
    return true;
  }

  const qimage::Image& base_;
  std::string code_;
  std::map<std::string, size_t> labels_;
  std::vector<Pending> pending_;
};

// Compiles `declarations` + a main block calling the externals the tests
// use, then puts `program` in place of that main block.
inline bool Assemble(const std::string& declarations, const std::string& program, std::string& image,
                     std::string& error) {
  // The call to WriteLn and IntToStr brings both into the procedure table, where CALL can find
  // them by name.
  const quarn::CompileResult base = quarn::Compile(declarations + "\nbegin WriteLn(IntToStr(0)); end.");
  if (!base.ok) {
    error = "base: " + base.reported.text;
    return false;
  }
  qimage::Image img;
  if (!qimage::ReadImage(base.image, img, error)) return false;
  Assembler a(img);
  std::istringstream lines(program);
  for (std::string line; std::getline(lines, line);)
    if (!a.Line(line, error)) return false;
  return a.Finish(image, error);
}

}  // namespace qasm
