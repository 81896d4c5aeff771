#pragma once
// The instruction set of compiled code: the one opcode table that the code
// writers, the image reader and the listing all read, and the append helpers
// through which every byte of code is produced.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qcode {

// Operand layout letters of the table below, one per field after the opcode:
//   v  operand that must be a variable      d  operand that may be a constant
//   a  arithmetic code byte                 c  comparison code byte
//   s  exception-section code byte          i  inversion byte (set flag)
//   p  procedure number (long)              t  type number (long)
//   j  jump distance (long, from the end of the instruction)
//   f  exception frame: four jump distances (long, 0xFFFFFFFF for none)
#define QUARN_OPCODES(X)                    \
  X(Assign, 0, "ASSIGN", "vd")              \
  X(Calculate, 1, "CALC", "avd")            \
  X(PushVar, 3, "PUSHVAR", "v")             \
  X(Pop, 4, "POP", "")                      \
  X(Call, 5, "CALL", "p")                   \
  X(Goto, 6, "GOTO", "j")                   \
  X(CondGoto, 7, "CGOTO", "jd")             \
  X(CondNotGoto, 8, "CNGOTO", "jd")         \
  X(Return, 9, "RET", "")                   \
  X(PushType, 11, "PUSHTYPE", "t")          \
  X(Compare, 12, "COMPARE", "cvdd")         \
  X(CallVar, 13, "CALLVAR", "d")            \
  X(SetPointer, 14, "SETPTR", "vv")         \
  X(BooleanNot, 15, "BNOT", "v")            \
  X(Negate, 16, "NEG", "v")                 \
  X(SetFlag, 17, "SETFLAG", "di")           \
  X(FlagGoto, 18, "FGOTO", "j")             \
  X(PushExceptionFrame, 19, "PUSHEXC", "f") \
  X(PopExceptionFrame, 20, "POPEXC", "s")   \
  X(IntegerNot, 21, "INOT", "v")            \
  X(SetPointerCopy, 22, "SETPTRCOPY", "vd") \
  X(Increment, 23, "INC", "v")              \
  X(Decrement, 24, "DEC", "v")              \
  X(PopTwiceGoto, 26, "POP2GOTO", "j")

enum class Op : uint8_t {
#define QUARN_OPCODE_ENUM(id, byte, name, layout) id = byte,
  QUARN_OPCODES(QUARN_OPCODE_ENUM)
#undef QUARN_OPCODE_ENUM
};

struct OpInfo {
  uint8_t byte;
  const char* name;
  const char* layout;
};

// The entry for an opcode byte, or null for a byte this compiler never emits.
const OpInfo* FindOp(uint8_t byte);

// Operand kinds: the first byte of every operand.
enum OperandKind : uint8_t {
  OperandVar = 0,         // long address
  OperandConst = 1,       // long type number, then the constant's data
  OperandFixedIndex = 2,  // long address, long field or element number
  OperandVarIndex = 3,    // long address, long address of a U32 index variable
};

// Variable addresses.
constexpr uint32_t FirstLocalAddress = 0x60000001;  // + index of the local
constexpr uint32_t FirstParamAddress = 0x5FFFFFFF;  // - parameter number
constexpr uint32_t InvalidAddress = 0xFFFFFFFF;

// Placeholders of forward jumps and unpatched exception-frame fields.
constexpr uint32_t JumpPlaceholder = 0x12345678;
constexpr uint32_t NoSection = 0xFFFFFFFF;

// Arithmetic codes after CALC equal the value tree's operator numbers 0-10.
const char* ArithmeticName(uint8_t code);  // null when out of range
// Comparison codes after COMPARE, and the mapping from value-tree operators.
enum CompareCode : uint8_t {
  CmpGreaterEqual = 0,
  CmpLessEqual = 1,
  CmpGreater = 2,
  CmpLess = 3,
  CmpNotEqual = 4,
  CmpEqual = 5,
  CmpIn = 6,
  CmpIs = 7,
};
const char* ComparisonName(uint8_t code);  // null when out of range
// Tree operator 11..18 to its comparison code.
uint8_t CompareCodeOf(uint8_t treeOperator);

// Section codes after POPEXC.
enum SectionCode : uint8_t {
  EndTry = 0,
  EndFinally = 1,
  EndExcept = 2,
  EndFinallyAfterExcept = 3,
};
const char* SectionName(uint8_t code);  // null when out of range

// The append primitives; all multi-byte values are 32-bit little-endian.
inline void AppendByte(std::string& code, uint8_t b) { code.push_back(static_cast<char>(b)); }
inline void AppendLong(std::string& code, uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  code.append(b, 4);
}
inline void AppendBytes(std::string& code, const std::string& bytes) { code += bytes; }
inline void AppendOp(std::string& code, Op op) { AppendByte(code, static_cast<uint8_t>(op)); }

uint32_t ReadLong(const std::string& bytes, size_t at);  // caller checks bounds
void StoreLong(std::string& bytes, size_t at, uint32_t v);

// Appends `op` with a placeholder distance and returns the position just after
// the placeholder, which PatchJump takes.
size_t EmitJump(std::string& code, Op op);
// Appends a backward (or any known) jump to `target`.
void EmitJumpTo(std::string& code, Op op, size_t target);
// Stores the distance to `target` into the placeholder ending at `afterDistance`;
// `operandBytes` is the length of an operand that follows the distance (the
// 5-byte temporary of a conditional jump), since distances count from the end
// of the instruction.
void PatchJump(std::string& code, size_t afterDistance, size_t target, size_t operandBytes = 0);

// The exception frame: four longs after opcode 19. Returns the offset of the
// first long; PatchFrame stores (target - end of frame) into field 0..3.
size_t EmitExceptionFrame(std::string& code);
void PatchFrame(std::string& code, size_t frameStart, int field, size_t target);

// Data bytes of an inline constant of a type with the given type-table code,
// as the image reader and listing decode it; `setBytes` is the byte size of a
// set type. Returns the data length at `at` or nullopt when it runs past the end.
std::optional<size_t> ConstantDataLength(uint8_t typeCode, uint32_t setBytes, const std::string& bytes, size_t at);

// One decoded instruction.
struct Operand {
  uint8_t kind = 0;
  uint32_t address = 0;  // kinds 0, 2, 3
  uint32_t index = 0;    // kind 2: field or element number; kind 3: index variable address
  uint32_t typeNo = 0;   // kind 1
  std::string data;      // kind 1: the constant's data bytes
};

struct Instruction {
  size_t offset = 0;
  size_t length = 0;
  const OpInfo* info = nullptr;
  uint8_t code = 0;     // a/c/s/i byte
  uint32_t number = 0;  // p or t long
  std::vector<Operand> operands;
  std::vector<int64_t> targets;  // absolute jump targets (frame: -1 for none)
};

// What decoding needs to know about the image: the type-table codes (and set
// sizes) to size constants, and the counts to check numbers against.
struct DecodeContext {
  std::vector<uint8_t> typeCodes;
  std::vector<uint32_t> setBytes;
  size_t procCount = 0;
};

// Decodes the instruction at `at` of `code`. On failure returns false with a
// reason naming the offset.
bool DecodeInstruction(const std::string& code, size_t at, const DecodeContext& ctx, Instruction& out,
                       std::string& error);

}  // namespace qcode
