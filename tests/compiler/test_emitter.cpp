// The append helpers and the jump patching, byte for byte, and the decoder
// that the image reader and the listing share.
#include <gtest/gtest.h>

#include "compiler/emitter.h"

using namespace qcode;

namespace {

// Builds small code strings with the append, jump and frame helpers and compares them with bytes
// written out by hand, then runs the decoder over good and damaged code. Bytes turns a list of
// numbers into such a string, and Ctx supplies the type and procedure tables against which the
// decoder checks its operands. Jump distances count from the end of the whole instruction, so most
// expected numbers follow from the lengths of the pieces.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(Emitter, LongsAreLittleEndian) {
  std::string code;
  AppendLong(code, 0x5FFFFFFF);
  AppendLong(code, 0x60000001);
  EXPECT_EQ(code, Bytes({0xFF, 0xFF, 0xFF, 0x5F, 0x01, 0x00, 0x00, 0x60}));
  EXPECT_EQ(ReadLong(code, 4), 0x60000001u);
}

TEST(Emitter, ForwardJumpIsPatchedFromTheEndOfItsInstruction) {
  std::string code = "\x04";  // one pop before the jump
  size_t after = EmitJump(code, Op::Goto);
  // Opcode 6 is followed by a placeholder, 0x12345678 with its low byte first, which stays until
  // PatchJump overwrites it.
  EXPECT_EQ(code.substr(1), Bytes({6, 0x78, 0x56, 0x34, 0x12}));
  code += "\x04\x04";
  PatchJump(code, after, code.size());
  // The jump fills offsets 1 to 5 and so ends at 6; the code ends at 8, which leaves a distance of
  // 2.
  EXPECT_EQ(ReadLong(code, 2), 2u);
  // A conditional jump also skips its 5-byte operand.
  std::string cond;
  size_t a2 = EmitJump(cond, Op::CondNotGoto);
  cond += Bytes({0, 1, 0, 0, 0x60});
  PatchJump(cond, a2, cond.size(), 5);
  // The code is 10 bytes long and the distance field ends at 5. Taking off the 5 operand bytes as
  // well leaves 0, a jump to the very next instruction.
  EXPECT_EQ(ReadLong(cond, 1), 0u);
}

TEST(Emitter, BackwardJumpIsNegative) {
  std::string code(10, '\x04');
  EmitJumpTo(code, Op::Goto, 0);
  // The jump starts at 10 and ends at 15, so reaching offset 0 takes -15.
  EXPECT_EQ(static_cast<int32_t>(ReadLong(code, 11)), -15);
}

TEST(Emitter, ExceptionFrameFieldsCountFromTheFrameEnd) {
  std::string code;
  size_t start = EmitExceptionFrame(code);
  EXPECT_EQ(code, Bytes({19, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
  code += "\x04";
  PatchFrame(code, start, 3, code.size());
  EXPECT_EQ(ReadLong(code, 13), 1u);
  EXPECT_EQ(ReadLong(code, 1), NoSection);
}

TEST(Emitter, ComparisonCodesDifferFromTreeOperators) {
  // Subtracting 11 works only for the first four: 15 and 16 swap places, and so do 17 and 18.
  const std::pair<int, int> map[] = {{11, 0}, {12, 1}, {13, 2}, {14, 3}, {15, 5}, {16, 4}, {17, 7}, {18, 6}};
  for (auto [tree, cmp] : map) EXPECT_EQ(CompareCodeOf(tree), cmp) << tree;
}

TEST(Emitter, TableCoversExactlyTheEmittedBytes) {
  for (int b = 0; b < 256; ++b) {
    bool expected = b <= 26 && b != 2 && b != 10 && b != 25;
    EXPECT_EQ(FindOp(static_cast<uint8_t>(b)) != nullptr, expected) << b;
  }
}

DecodeContext Ctx() {
  DecodeContext ctx;
  ctx.typeCodes = {6, 10, 23};
  ctx.setBytes = {0, 0, 2};
  ctx.procCount = 2;
  return ctx;
}

TEST(Emitter, DecodesEveryOperandKind) {
  // ASSIGN L0, <string> 'abc'; COMPARE = P0, G1[#2], L1[L2]
  std::string code = Bytes({0, 0, 1, 0, 0, 0x60, 1, 1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'});
  code += Bytes({12, 5, 0, 0xFF, 0xFF, 0xFF, 0x5F, 2, 1, 0, 0, 0, 2, 0, 0, 0, 3, 2, 0, 0, 0x60, 3, 0, 0, 0x60});
  Instruction ins;
  std::string error;
  ASSERT_TRUE(DecodeInstruction(code, 0, Ctx(), ins, error)) << error;
  EXPECT_EQ(ins.length, 18u);
  EXPECT_EQ(ins.operands[1].data, Bytes({3, 0, 0, 0, 'a', 'b', 'c'}));
  ASSERT_TRUE(DecodeInstruction(code, 18, Ctx(), ins, error)) << error;
  EXPECT_EQ(ins.code, CmpEqual);
  ASSERT_EQ(ins.operands.size(), 3u);
  EXPECT_EQ(ins.operands[1].kind, OperandFixedIndex);
  EXPECT_EQ(ins.operands[2].index, 0x60000003u);
  // The second instruction takes 25 bytes after the first 18, so the two must end exactly at 43.
  EXPECT_EQ(ins.offset + ins.length, code.size());
}

TEST(Emitter, RejectsDamagedCode) {
  struct Case {
    std::string code;
    const char* error;
  } cases[] = {
      {Bytes({2}), "unknown opcode 2 at offset 0"},
      {Bytes({0, 0, 1, 0}), "truncated operand address at offset 2"},
      {Bytes({0, 1, 0, 0, 0, 0}), "constant where a variable is required at offset 1"},
      {Bytes({0, 0, 1, 0, 0, 0x60, 1, 9, 0, 0, 0}), "constant of unknown type 9 at offset 6"},
      {Bytes({0, 0, 1, 0, 0, 0x60, 1, 1, 0, 0, 0, 50, 0, 0, 0}), "truncated constant at offset 6"},
      {Bytes({0, 0, 1, 0, 0, 0x60, 7}), "bad operand kind 7 at offset 6"},
      {Bytes({6, 0, 1, 0, 0}), "jump outside the procedure at offset 0"},
      {Bytes({5, 2, 0, 0, 0}), "call of unknown procedure 2 at offset 0"},
      {Bytes({1, 11, 0, 0, 0, 0, 0}), "bad code 11 at offset 1"},
  };
  // Each case goes wrong at one point: the jump, for example, ends at 5 and goes 1 further, to 6,
  // in code of only 5 bytes, and procedure 2 is one past the two that Ctx allows.
  for (const Case& c : cases) {
    Instruction ins;
    std::string error;
    EXPECT_FALSE(DecodeInstruction(c.code, 0, Ctx(), ins, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
