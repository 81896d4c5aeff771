#include "compiler/emitter.h"

#include <array>

namespace qcode {

namespace {

constexpr OpInfo kOps[] = {
#define QUARN_OPCODE_INFO(id, byte, name, layout) {byte, name, layout},
    QUARN_OPCODES(QUARN_OPCODE_INFO)
#undef QUARN_OPCODE_INFO
};

// Byte-indexed view of the table, built once.
struct OpIndex {
  std::array<const OpInfo*, 256> byByte{};
  OpIndex() {
    for (const OpInfo& op : kOps) byByte[op.byte] = &op;
  }
};

const OpIndex& Index() {
  static const OpIndex index;
  return index;
}

constexpr const char* kArithmetic[] = {"add", "sub", "mul", "div", "mod", "shl", "shr", "and", "or", "xor", "as"};
constexpr const char* kComparison[] = {">=", "<=", ">", "<", "<>", "=", "in", "is"};
constexpr const char* kSections[] = {"try", "finally", "except", "finally-after-except"};

}  // namespace

const OpInfo* FindOp(uint8_t byte) { return Index().byByte[byte]; }

const char* ArithmeticName(uint8_t code) { return code < std::size(kArithmetic) ? kArithmetic[code] : nullptr; }
const char* ComparisonName(uint8_t code) { return code < std::size(kComparison) ? kComparison[code] : nullptr; }
const char* SectionName(uint8_t code) { return code < std::size(kSections) ? kSections[code] : nullptr; }

uint8_t CompareCodeOf(uint8_t treeOperator) {
  switch (treeOperator) {
  case 11: return CmpGreaterEqual;
  case 12: return CmpLessEqual;
  case 13: return CmpGreater;
  case 14: return CmpLess;
  case 15: return CmpEqual;
  case 16: return CmpNotEqual;
  case 17: return CmpIs;
  default: return CmpIn;  // 18
  }
}

uint32_t ReadLong(const std::string& bytes, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return u(0) | (u(1) << 8) | (u(2) << 16) | (u(3) << 24);
}

void StoreLong(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

size_t EmitJump(std::string& code, Op op) {
  AppendOp(code, op);
  AppendLong(code, JumpPlaceholder);
  return code.size();
}

void EmitJumpTo(std::string& code, Op op, size_t target) {
  AppendOp(code, op);
  AppendLong(code, static_cast<uint32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(code.size() + 4)));
}

void PatchJump(std::string& code, size_t afterDistance, size_t target, size_t operandBytes) {
  int64_t distance =
      static_cast<int64_t>(target) - static_cast<int64_t>(afterDistance) - static_cast<int64_t>(operandBytes);
  StoreLong(code, afterDistance - 4, static_cast<uint32_t>(distance));
}

size_t EmitExceptionFrame(std::string& code) {
  AppendOp(code, Op::PushExceptionFrame);
  size_t start = code.size();
  for (int i = 0; i < 4; ++i) AppendLong(code, NoSection);
  return start;
}

void PatchFrame(std::string& code, size_t frameStart, int field, size_t target) {
  StoreLong(code, frameStart + 4 * field,
            static_cast<uint32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(frameStart + 16)));
}

std::optional<size_t> ConstantDataLength(uint8_t typeCode, uint32_t setBytes, const std::string& bytes, size_t at) {
  auto fixed = [&](size_t n) -> std::optional<size_t> {
    if (at + n > bytes.size()) return std::nullopt;
    return n;
  };
  switch (typeCode & 0x7F) {
  case 1:
  case 2:
  case 18: return fixed(1);
  case 3:
  case 4:
  case 20: return fixed(2);
  case 5:
  case 6:
  case 7:
  case 21: return fixed(4);
  case 8:
  case 17:
  case 24: return fixed(8);
  case 9: return fixed(10);
  case 10:
  case 19: {
    if (at + 4 > bytes.size()) return std::nullopt;
    uint64_t n = ReadLong(bytes, at);
    if ((typeCode & 0x7F) == 19) n *= 2;
    if (n > bytes.size() - at - 4) return std::nullopt;
    return static_cast<size_t>(4 + n);
  }
  case 23: return fixed(setBytes);
  default: return 0;
  }
}

namespace {

struct Reader {
  const std::string& code;
  size_t pos;
  std::string& error;
  bool Long(uint32_t& v, const char* what) {
    if (pos + 4 > code.size()) {
      error = std::string("truncated ") + what + " at offset " + std::to_string(pos);
      return false;
    }
    v = ReadLong(code, pos);
    pos += 4;
    return true;
  }
  bool Byte(uint8_t& v, const char* what) {
    if (pos >= code.size()) {
      error = std::string("truncated ") + what + " at offset " + std::to_string(pos);
      return false;
    }
    v = static_cast<uint8_t>(code[pos++]);
    return true;
  }
};

bool ReadOperand(Reader& r, bool dataAllowed, const DecodeContext& ctx, Operand& op) {
  size_t start = r.pos;
  if (!r.Byte(op.kind, "operand")) return false;
  switch (op.kind) {
  case OperandVar: return r.Long(op.address, "operand address");
  case OperandFixedIndex:
  case OperandVarIndex: return r.Long(op.address, "operand address") && r.Long(op.index, "operand index");
  case OperandConst: {
    if (!dataAllowed) {
      r.error = "constant where a variable is required at offset " + std::to_string(start);
      return false;
    }
    if (!r.Long(op.typeNo, "constant type")) return false;
    if (op.typeNo >= ctx.typeCodes.size()) {
      r.error = "constant of unknown type " + std::to_string(op.typeNo) + " at offset " + std::to_string(start);
      return false;
    }
    auto len = ConstantDataLength(ctx.typeCodes[op.typeNo], ctx.setBytes[op.typeNo], r.code, r.pos);
    if (!len) {
      r.error = "truncated constant at offset " + std::to_string(start);
      return false;
    }
    op.data = r.code.substr(r.pos, *len);
    r.pos += *len;
    return true;
  }
  default:
    r.error = "bad operand kind " + std::to_string(op.kind) + " at offset " + std::to_string(start);
    return false;
  }
}

}  // namespace

namespace {

// The code byte of an arithmetic ('a'), comparison ('c'), section ('s') or
// flag ('i') field: it must name one.
bool DecodeCodeField(Reader& r, char field, Instruction& out) {
  if (!r.Byte(out.code, "instruction code")) return false;
  const char* name = field == 'a'   ? ArithmeticName(out.code)
                     : field == 'c' ? ComparisonName(out.code)
                     : field == 's' ? SectionName(out.code)
                                    : (out.code <= 1 ? "" : nullptr);
  if (!name) {
    r.error = "bad code " + std::to_string(out.code) + " at offset " + std::to_string(r.pos - 1);
    return false;
  }
  return true;
}

// One field of an instruction's layout; jump distances go to `distances`
// (INT64_MIN for an absent exception section).
bool DecodeField(Reader& r, char field, size_t at, const DecodeContext& ctx, Instruction& out,
                 std::vector<int64_t>& distances) {
  switch (field) {
  case 'v':
  case 'd': {
    Operand op;
    if (!ReadOperand(r, field == 'd', ctx, op)) return false;
    out.operands.push_back(std::move(op));
    return true;
  }
  case 'a':
  case 'c':
  case 's':
  case 'i': return DecodeCodeField(r, field, out);
  case 'p':
    if (!r.Long(out.number, "procedure number")) return false;
    if (out.number >= ctx.procCount) {
      r.error = "call of unknown procedure " + std::to_string(out.number) + " at offset " + std::to_string(at);
      return false;
    }
    return true;
  case 't':
    if (!r.Long(out.number, "type number")) return false;
    if (out.number >= ctx.typeCodes.size()) {
      r.error = "unknown type " + std::to_string(out.number) + " at offset " + std::to_string(at);
      return false;
    }
    return true;
  case 'j': {
    uint32_t d = 0;
    if (!r.Long(d, "jump distance")) return false;
    distances.push_back(static_cast<int32_t>(d));
    return true;
  }
  case 'f':
    for (int i = 0; i < 4; ++i) {
      uint32_t d = 0;
      if (!r.Long(d, "exception frame")) return false;
      distances.push_back(d == NoSection ? INT64_MIN : static_cast<int32_t>(d));
    }
    return true;
  }
  return true;
}

// Jump targets are absolute offsets, counted from the instruction's end;
// each must lie inside the procedure's code.
bool ResolveTargets(const std::string& code, size_t at, size_t end, const std::vector<int64_t>& distances,
                    Instruction& out, std::string& error) {
  for (int64_t d : distances) {
    if (d == INT64_MIN) {
      out.targets.push_back(-1);
      continue;
    }
    int64_t target = static_cast<int64_t>(end) + d;
    if (target < 0 || target > static_cast<int64_t>(code.size())) {
      error = "jump outside the procedure at offset " + std::to_string(at);
      return false;
    }
    out.targets.push_back(target);
  }
  return true;
}

}  // namespace

// instruction -> opcode {field} ; the fields as the opcode's layout lists them
bool DecodeInstruction(const std::string& code, size_t at, const DecodeContext& ctx, Instruction& out,
                       std::string& error) {
  out = Instruction{};
  out.offset = at;
  Reader r{code, at, error};
  uint8_t byte = 0;
  if (!r.Byte(byte, "instruction")) return false;
  out.info = FindOp(byte);
  if (!out.info) {
    error = "unknown opcode " + std::to_string(byte) + " at offset " + std::to_string(at);
    return false;
  }
  std::vector<int64_t> distances;
  for (const char* f = out.info->layout; *f; ++f)
    if (!DecodeField(r, *f, at, ctx, out, distances)) return false;
  out.length = r.pos - at;
  return ResolveTargets(code, at, r.pos, distances, out, error);
}

}  // namespace qcode
