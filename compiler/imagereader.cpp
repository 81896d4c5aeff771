/*
 * Turns the bytes of a compiled image back into tables of types, procedures and variables, and
 * refuses an image whose parts do not fit together. One cursor moves once through the header and
 * the three tables in the order they are stored; each helper returns false at the first problem,
 * with the reason left in the shared error string. Types come first because attribute values, in
 * any table, take their size from a type already read. Procedure code is checked last, since its
 * bounds depend on where the tables end and its decoding on the finished type and procedure lists.
 */
#include "compiler/imagereader.h"

namespace qimage {

namespace {

// Bounds-checked cursor over the image. It holds references to the bytes and the error string, so
// both must outlive it. A failed read does not move the position.
class Reader {
 public:
  Reader(const std::string& bytes, std::string& error) : bytes_(bytes), error_(error) {}

  size_t pos() const { return pos_; }

  bool U8(uint8_t& v) {
    if (!Need(1)) return false;
    v = static_cast<uint8_t>(bytes_[pos_++]);
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Need(4)) return false;
    v = qcode::ReadLong(bytes_, pos_);
    pos_ += 4;
    return true;
  }
  bool Bytes(size_t n, std::string& out) {
    if (!Need(n)) return false;
    out = bytes_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // The `&&` matters: the length has to be read before `Bytes` uses it.
  bool String(std::string& out) {
    uint32_t n = 0;
    return U32(n) && Bytes(n, out);
  }
  // Names the part being read, for the error text.
  void Section(const char* what) { section_ = what; }
  // Returns false so that callers can fail in one statement. The offset is that of the cursor,
  // usually just past the offending value: a wrong magic is reported at offset 4.
  bool Fail(const std::string& why) {
    error_ = why + " in " + section_ + " at offset " + std::to_string(pos_);
    return false;
  }

 private:
  bool Need(size_t n) {
    // `pos_` never passes the end, so the subtraction cannot wrap, while `pos_ + n` could for a
    // huge `n`. With 10 bytes and `pos_` 8, asking for 4 compares 4 with 2 and fails.
    if (n <= bytes_.size() - pos_) return true;
    error_ = std::string("truncated ") + section_ + " at offset " + std::to_string(pos_);
    return false;
  }

  const std::string& bytes_;
  std::string& error_;
  size_t pos_ = 0;
  // Only the pointer is kept, so `Section` needs text that outlives the reader, such as a literal.
  const char* section_ = "header";
};

// Rounds up to whole bytes: 256 members take 32 bytes, 10 take 2.
uint32_t SetBytesOf(const Type& t) { return (t.setBits + 7) / 8; }

bool ReadValue(Reader& r, const std::vector<Type>& types, Value& v) {
  if (!r.U32(v.typeNo)) return false;
  // Checked against the types read so far, not the declared count, because the type's code and set
  // size are needed now.
  if (v.typeNo >= types.size()) return r.Fail("value of unknown type " + std::to_string(v.typeNo));
  const Type& t = types[v.typeNo];
  size_t n = 0;
  // Fixed-size values carry no length in the image, so a wrong width here would shift everything
  // read after it.
  switch (t.code) {
  case 1:
  case 2:
  case 18: n = 1; break;
  case 3:
  case 4:
  case 20: n = 2; break;
  case 5:
  case 6:
  case 7:
  case 21:
  case 130: n = 4; break;
  case 8:
  case 17:
  case 24: n = 8; break;
  case 9: n = 10; break;
  case 10: return r.String(v.data);
  case 19: {
    // The count is in characters of two bytes: 3 means 6 bytes follow.
    uint32_t chars = 0;
    if (!r.U32(chars)) return false;
    return r.Bytes(static_cast<size_t>(chars) * 2, v.data);
  }
  case 23: n = SetBytesOf(t); break;
  // Other types have no data here: the value is its type number alone.
  default: n = 0;
  }
  return r.Bytes(n, v.data);
}

bool ReadAttributes(Reader& r, const std::vector<Type>& types, std::vector<Attribute>& out) {
  uint32_t count = 0;
  if (!r.U32(count)) return false;
  // The count needs no limit of its own: each attribute takes at least 8 bytes, so an inflated one
  // soon ends in a truncation error.
  for (uint32_t i = 0; i < count; ++i) {
    Attribute a;
    uint32_t values = 0;
    if (!r.String(a.name) || !r.U32(values)) return false;
    for (uint32_t j = 0; j < values; ++j) {
      Value v;
      if (!ReadValue(r, types, v)) return false;
      a.values.push_back(std::move(v));
    }
    out.push_back(std::move(a));
  }
  return true;
}

bool KnownTypeCode(uint8_t code) { return code >= 1 && code <= 27 && code != 15; }

bool ReadType(Reader& r, uint32_t typeCount, std::vector<Type>& types) {
  Type t;
  uint8_t raw = 0;
  if (!r.U8(raw)) return false;
  // The top bit says that a name follows the type's data; the low seven are the code. 129 is code
  // 1 with a name.
  t.exportName = raw & 0x80;
  t.code = raw & 0x7F;
  if (!KnownTypeCode(t.code)) return r.Fail("bad type code " + std::to_string(raw));
  // Compares with the declared count, so an entry may refer to itself or to a type stored later.
  auto typeRef = [&](uint32_t& v) {
    if (!r.U32(v)) return false;
    if (v >= typeCount) return r.Fail("reference to unknown type " + std::to_string(v));
    return true;
  };
  switch (t.code) {
  case 26:
    if (!r.Bytes(16, t.guid)) return false;
    break;
  case 25:
    if (!r.String(t.className)) return false;
    break;
  case 21:
    if (!r.String(t.procDecl)) return false;
    break;
  case 12:
    if (!typeRef(t.element)) return false;
    break;
  case 22:
    if (!typeRef(t.element) || !r.U32(t.length) || !r.U32(t.startOffset)) return false;
    break;
  case 11: {
    uint32_t n = 0;
    if (!r.U32(n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t f = 0;
      if (!typeRef(f)) return false;
      t.fields.push_back(f);
    }
    break;
  }
  case 23:
    if (!r.U32(t.setBits)) return false;
    break;
  default: break;
  }
  if (t.exportName && !r.String(t.name)) return false;
  types.push_back(t);  // attribute values may refer to this type itself
  return ReadAttributes(r, types, types.back().attributes);
}

bool ReadProc(Reader& r, const std::vector<Type>& types, Proc& p) {
  if (!r.U8(p.flags)) return false;
  // The low two bits choose the layout and bit 4 announces attributes: 6 is a script procedure
  // with attributes. A low part of 0 is refused.
  switch (p.flags & 3) {
  case 2:
    if (!r.U32(p.codeOffset) || !r.U32(p.codeLength) || !r.String(p.name) || !r.String(p.decl)) return false;
    break;
  case 3:
  case 1: {
    // This name has a one-byte length, unlike the four-byte lengths elsewhere; 0 leaves it empty.
    uint8_t n = 0;
    if (!r.U8(n) || !r.Bytes(n, p.name)) return false;
    if ((p.flags & 3) == 3 && !r.String(p.importDecl)) return false;
    break;
  }
  default: return r.Fail("bad procedure flags " + std::to_string(p.flags));
  }
  if (p.flags & 4) return ReadAttributes(r, types, p.attributes);
  return true;
}

}  // namespace

// Both lists get one entry per type, in type order, so a type number indexes either.
qcode::DecodeContext Image::Context() const {
  qcode::DecodeContext ctx;
  for (const Type& t : types) {
    ctx.typeCodes.push_back(t.code);
    ctx.setBytes.push_back(SetBytesOf(t));
  }
  ctx.procCount = procs.size();
  return ctx;
}

namespace {

// header -> magic build type-count proc-count var-count main-proc reserved
bool ReadHeader(Reader& r, size_t imageSize, Image& out) {
  uint32_t magic = 0, build = 0, mainProc = 0, reserved = 0;
  if (!r.U32(magic)) return false;
  if (magic != Magic) return r.Fail("bad magic (not an IFPS image)");
  if (!r.U32(build)) return false;
  if (build != FormatBuild) return r.Fail("unsupported format build " + std::to_string(build));
  if (!r.U32(out.typeCount) || !r.U32(out.procCount) || !r.U32(out.varCount) || !r.U32(mainProc) || !r.U32(reserved))
    return false;
  // A stored 0xFFFFFFFF becomes -1, which `ReadImage` accepts as no main procedure.
  out.mainProc = static_cast<int32_t>(mainProc);
  // Each entry takes at least 5 bytes, so larger counts cannot be honest.
  size_t rest = imageSize - r.pos();
  if (out.typeCount > rest || out.procCount > rest || out.varCount > rest)
    return r.Fail("table count larger than the image");
  return true;
}

// var-entry -> type-number has-name [export-name]
bool ReadVar(Reader& r, uint32_t typeCount, Var& v) {
  uint8_t hasName = 0;
  if (!r.U32(v.typeNo) || !r.U8(hasName)) return false;
  if (v.typeNo >= typeCount) return r.Fail("variable of unknown type " + std::to_string(v.typeNo));
  v.hasExportName = hasName != 0;
  return !v.hasExportName || r.String(v.exportName);
}

// Code of every script procedure: inside the image, after the tables, and
// made of whole instructions whose jumps stay inside the procedure.
bool CheckCode(const Image& image, size_t tablesEnd, std::string& error) {
  const size_t size = image.bytes.size();
  qcode::DecodeContext ctx = image.Context();
  for (size_t i = 0; i < image.procs.size(); ++i) {
    const Proc& p = image.procs[i];
    if (!p.internal()) continue;
    std::string where = "code of procedure " + std::to_string(i);
    // The offset is tested against the size before the subtraction, which therefore cannot wrap.
    // In a 100-byte image, offset 90 with length 20 fails because 20 exceeds 10.
    if (p.codeOffset < tablesEnd || p.codeOffset > size || p.codeLength > size - p.codeOffset) {
      error = where + " outside the image (offset " + std::to_string(p.codeOffset) + ", length " +
              std::to_string(p.codeLength) + ")";
      return false;
    }
    std::string code = image.CodeOf(p);
    for (size_t at = 0; at < code.size();) {
      qcode::Instruction ins;
      std::string why;
      if (!qcode::DecodeInstruction(code, at, ctx, ins, why)) {
        error = where + ": " + why;
        return false;
      }
      at += ins.length;
    }
  }
  return true;
}

}  // namespace

// image -> header type-table proc-table var-table code
bool ReadImage(const std::string& bytes, Image& out, std::string& error) {
  out = Image{};
  out.bytes = bytes;
  // Reads the copy held by `out`, not the argument. After a failure `out` keeps whatever was read
  // up to then.
  Reader r(out.bytes, error);
  if (!ReadHeader(r, bytes.size(), out)) return false;
  r.Section("type table");
  for (uint32_t i = 0; i < out.typeCount; ++i)
    if (!ReadType(r, out.typeCount, out.types)) return false;
  r.Section("procedure table");
  for (uint32_t i = 0; i < out.procCount; ++i) {
    Proc p;
    if (!ReadProc(r, out.types, p)) return false;
    out.procs.push_back(std::move(p));
  }
  r.Section("variable table");
  for (uint32_t i = 0; i < out.varCount; ++i) {
    Var v;
    if (!ReadVar(r, out.typeCount, v)) return false;
    out.vars.push_back(std::move(v));
  }
  // The range tests must precede the lookup in `procs`, which by now holds exactly `procCount`
  // entries.
  if (out.mainProc != -1 &&
      (out.mainProc < 0 || static_cast<uint32_t>(out.mainProc) >= out.procCount || !out.procs[out.mainProc].internal()))
    return r.Fail("main procedure index " + std::to_string(out.mainProc) + " is not a script procedure");
  // The cursor now stands at the end of the variable table, the lowest offset at which code may
  // begin.
  return CheckCode(out, r.pos(), error);
}

std::string TypeCodeName(uint8_t code) {
  // The position in the list is the type code, so entries must keep their places, including the
  // unused 0 and 15.
  static const char* const names[] = {
      "?",       "U8",          "S8",       "U16",      "S16",    "U32",        "S32",
      "SINGLE",  "DOUBLE",      "EXTENDED", "STRING",   "RECORD", "ARRAY",      "POINTER",
      "PCHAR",   "?15",         "VARIANT",  "S64",      "CHAR",   "WIDESTRING", "WIDECHAR",
      "PROCPTR", "STATICARRAY", "SET",      "CURRENCY", "CLASS",  "INTERFACE",  "NOTIFICATIONVARIANT"};
  if (code < std::size(names)) return names[code];
  if (code == 130) return "TYPE";
  std::string unknown = "?";  // not "?" + ...: a false -Wrestrict of gcc 12 at -O3
  unknown += std::to_string(code);
  return unknown;
}

}  // namespace qimage
