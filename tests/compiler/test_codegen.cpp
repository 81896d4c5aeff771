// Byte-level checks where the format fixes the bytes: operand encodings,
// addresses, inline constants, frame pops, opcode 26, the header.
#include <gtest/gtest.h>

#include <map>

#include "compiler/codegen_support.h"
#include "compiler/emitter.h"

using namespace codegen_test;

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

std::string Long(uint32_t v) {
  std::string s;
  qcode::AppendLong(s, v);
  return s;
}

struct Image {
  qimage::Image image;
  std::string CodeOf(const std::string& name) const {
    for (const auto& p : image.procs)
      if (p.internal() && p.name == name) return image.CodeOf(p);
    return "?";
  }
  // The index of the first type with this image code.
  uint32_t TypeOf(uint8_t code) const {
    for (size_t i = 0; i < image.types.size(); ++i)
      if (image.types[i].code == code && !image.types[i].exportName) return static_cast<uint32_t>(i);
    return 0xFFFFFFFF;
  }
};

Image CompileImage(const std::string& script) {
  Result r = Compile(script);
  EXPECT_TRUE(r.ok) << script << "\n" << r.Last();
  Image out;
  std::string error;
  EXPECT_TRUE(qimage::ReadImage(r.image, out.image, error)) << error;
  return out;
}

TEST(CodegenBytes, EmptyMainBlockIsTheReturnByte) {
  Image im = CompileImage("begin end.");
  EXPECT_EQ(im.CodeOf("!MAIN"), "\x09");
}

TEST(CodegenBytes, HeaderCountsTheTables) {
  Result r = Compile("var a, b: Integer; procedure P; begin a := b; end; begin P; end.");
  ASSERT_TRUE(r.ok);
  qimage::Image im;
  std::string error;
  ASSERT_TRUE(qimage::ReadImage(r.image, im, error)) << error;
  EXPECT_EQ(r.image.substr(0, 8), "IFPS" + Long(23));
  EXPECT_EQ(qcode::ReadLong(r.image, 8), im.types.size());
  EXPECT_EQ(qcode::ReadLong(r.image, 12), 2u);  // !MAIN and P
  EXPECT_EQ(qcode::ReadLong(r.image, 16), 2u);
  EXPECT_EQ(qcode::ReadLong(r.image, 20), 0u);  // the main procedure's index
  EXPECT_EQ(qcode::ReadLong(r.image, 24), 0u);
  // Only used types are written, numbered in order of first use.
  for (const auto& t : im.types) EXPECT_NE(t.code, 0);
}

TEST(CodegenBytes, ConstantAndVariableOperands) {
  Image im = CompileImage("var x: Integer; s: string; begin x := 5; s := 'abc'; end.");
  uint32_t s32 = im.TypeOf(6), str = im.TypeOf(10);
  std::string expected = Bytes({0, 0}) + Long(0) + Bytes({1}) + Long(s32) + Long(5);
  expected += Bytes({0, 0}) + Long(1) + Bytes({1}) + Long(str) + Long(3) + "abc";
  EXPECT_EQ(im.CodeOf("!MAIN"), expected + "\x09");
}

TEST(CodegenBytes, ResultParametersAndLocalsAddresses) {
  Image im = CompileImage(
      "function F(a: Integer): Integer; begin Result := a; end;\n"
      "procedure P(b: Integer); var l: Integer; begin l := b; end;\n"
      "begin F(1); P(2); end.");
  EXPECT_EQ(im.CodeOf("F"), Bytes({0, 0}) + Long(0x5FFFFFFF) + Bytes({0}) + Long(0x5FFFFFFE) + "\x09");
  uint32_t s32 = im.TypeOf(6);
  EXPECT_EQ(im.CodeOf("P"),
            Bytes({11}) + Long(s32) + Bytes({0, 0}) + Long(0x60000001) + Bytes({0}) + Long(0x5FFFFFFF) + "\x09");
}

TEST(CodegenBytes, EnumerationConstantSizes) {
  // The highest ordinal decides: up to 255 one byte, up to 65535 two, else
  // four, in the constant's data as in its image type (U8, U16, U32).
  struct Size {
    int members;
    std::string data;  // the last member's bytes
    uint8_t typeCode;
  };
  const Size sizes[] = {{256, Bytes({0xFF}), 1},
                        {257, Bytes({0x00, 0x01}), 3},
                        {300, Bytes({0x2B, 0x01}), 3},
                        {65536, Bytes({0xFF, 0xFF}), 3},
                        {65537, Bytes({0x00, 0x00, 0x01, 0x00}), 5}};
  for (const Size& size : sizes) {
    std::string members = "v0";
    for (int k = 1; k < size.members; ++k) members += ", v" + std::to_string(k);
    Image im = CompileImage("type A = (" + members + "); var a: A; begin a := v" + std::to_string(size.members - 1) +
                            "; end.");
    qcode::Instruction assign;
    std::string error;
    ASSERT_TRUE(qcode::DecodeInstruction(im.CodeOf("!MAIN"), 0, im.image.Context(), assign, error)) << error;
    EXPECT_EQ(assign.operands[1].data, size.data) << size.members;
    EXPECT_EQ(im.image.types[assign.operands[1].typeNo].code, size.typeCode) << size.members;
  }
}

TEST(CodegenBytes, BreakInsideTryFinallyPopsTheFrameFirst) {
  Image im = CompileImage("var i: Integer; begin while i > 0 do try Break; finally i := 1; end; end.");
  std::string code = im.CodeOf("!MAIN");
  size_t at = code.find(Bytes({20, 0, 20, 1, 6}));
  ASSERT_NE(at, std::string::npos);
  // The goto lands on the pop of the loop's Boolean temporary.
  int32_t distance = static_cast<int32_t>(qcode::ReadLong(code, at + 5));
  EXPECT_EQ(code[at + 9 + distance], 4);
}

TEST(CodegenBytes, BreakInsideCaseBecomesPopTwiceAndGoto) {
  Image im = CompileImage("var i: Integer; begin while True do case i of 1: Break; end; end.");
  std::string code = im.CodeOf("!MAIN");
  qcode::DecodeContext ctx = im.image.Context();
  std::string error;
  int pop2 = 0, gotos = 0;
  for (size_t at = 0; at < code.size();) {
    qcode::Instruction ins;
    ASSERT_TRUE(qcode::DecodeInstruction(code, at, ctx, ins, error)) << error;
    if (ins.info->byte == 26) {
      ++pop2;
      EXPECT_EQ(code[ins.targets[0]], 4);  // the while's own temporary is popped there
    }
    gotos += ins.info->byte == 6;
    at += ins.length;
  }
  EXPECT_EQ(pop2, 1);
  EXPECT_EQ(gotos, 2);  // the branch's end and the loop's back jump
}

TEST(CodegenBytes, TemporariesAreBalancedInEveryRoutine) {
  // Scanning straight-line code, pushes (push type, push var) and pops
  // balance: the count never drops below zero and ends at the locals.
  Image im = CompileImage(ReadFile(QUARN_FIXTURES "/codegen/routines.qn"));
  const std::map<std::string, int> locals = {{"!MAIN", 0}, {"LATER", 1}, {"SUM", 1}};
  qcode::DecodeContext ctx = im.image.Context();
  for (const auto& p : im.image.procs) {
    if (!p.internal()) continue;
    std::string code = im.image.CodeOf(p);
    int depth = 0;
    std::string error;
    for (size_t at = 0; at < code.size();) {
      qcode::Instruction ins;
      ASSERT_TRUE(qcode::DecodeInstruction(code, at, ctx, ins, error)) << error;
      if (ins.info->byte == 11 || ins.info->byte == 3) ++depth;
      if (ins.info->byte == 4) --depth;
      EXPECT_GE(depth, 0) << p.name << " at " << at;
      at += ins.length;
    }
    EXPECT_EQ(depth, locals.at(p.name)) << p.name;
  }
}

TEST(CodegenBytes, AnOperationTakesItsLeftOperandsType) {
  // b + i is a Byte operation, worked out in a Byte temporary before it is
  // given to the Integer; i + b is an Integer one, written straight in.
  Result r = Compile("var b: Byte; i, x: Integer; begin x := b + i; x := i + b; end.");
  ASSERT_TRUE(r.ok) << r.Last();
  EXPECT_EQ(CodeOf(r, "!MAIN"),
            "  0000  PUSHTYPE  t20:U8\n"
            "  0005  ASSIGN    L0, G0\n"
            "  0010  CALC      add, L0, G1\n"
            "  001c  ASSIGN    G2, L0\n"
            "  0027  POP\n"
            "  0028  ASSIGN    G2, G1\n"
            "  0033  CALC      add, G2, G0\n"
            "  003f  RET\n");
}

TEST(CodegenBytes, ShortCircuitSkipsTheRightOperand) {
  Result r = Compile("var a, b, c: Boolean; begin a := b and c; end.", true);
  ASSERT_TRUE(r.ok) << r.Last();
  EXPECT_EQ(CodeOf(r, "!MAIN"),
            "  0000  ASSIGN    G0, G1\n"
            "  000b  CNGOTO    -> 0021, G0\n"
            "  0015  CALC      and, G0, G2\n"
            "  0021  RET\n");
}

}  // namespace
