// Var, const and label sections with their duplicate rules, and the
// constant-expression reader with its compile-time arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "compiler/front_support.h"

using namespace front_test;

namespace {

// The value of constant C as "<base type code>:<value>".
std::string Describe(const ConstValue& v) {
  // Receives the part after the colon. Which field of the constant holds the value depends on its
  // base type, so the switch must pick the field that matches.
  std::string value;
  switch (v.BaseType()) {
  // The quotes keep an empty string visible, giving 10:'' rather than a bare "10:". Quotes inside
  // the text are not doubled again, so the source 'it''s' comes out as 'it's'.
  case btString: value = "'" + v.Str + "'"; break;
  // Only the length is shown, because 16-bit text cannot be appended to a std::string. 'a'#300
  // gives "wide:2", so the characters themselves are not checked through this path.
  case btWideString: value = "wide:" + std::to_string(v.WideStr.size()); break;
  case btSingle:
  case btDouble:
  case btExtended: {
    char buf[64];
    // The L in the format is required because Real is passed as a long double. Six significant
    // digits without trailing zeros make 7.0 / 2 read "3.5" and 1.5e+3 - 1 read "1499"; a
    // difference beyond the sixth digit would not show.
    std::snprintf(buf, sizeof buf, "%.6Lg", v.Real);
    value = buf;
    break;
  }
  // Integers, chars, enumerations and Booleans all end up here and show their ordinal: 'a' gives
  // 97 and True gives 1.
  default: value = std::to_string(v.Int);
  }
  // The type code goes in front so that a test checks the type chosen by folding as well as the
  // value: "1:250" and "6:250" are different results.
  return std::to_string(v.BaseType()) + ":" + value;
}

// Compiles the declarations in front of an empty main block and returns constant C as text, or the
// last message if the compile fails. Expected values and errors can thus be compared as plain
// strings, and a row that unexpectedly fails shows its reason in the mismatch. If the compile
// succeeds without a constant C, the result is an empty string. The line break keeps the
// declarations on row 1, with their columns unchanged.
std::string ConstantC(const std::string& declarations) {
  std::string result;
  // The constant is reached through the compiler handed to the callback, so it is turned into text
  // there instead of being kept as a pointer. The text is written to a local by reference, which
  // holds because the lambda is used for this one call.
  const Outcome r = Compile(declarations + "\nbegin end.", [&result](TPSPascalCompiler& c) {
    if (const TPSConstant* k = c.FindConstant("C")) result = Describe(k->Value);
  });
  return r.ok ? result : r.Last();
}

TEST(Constants, ValuesAndTypesOfFoldedExpressions) {
  struct Case {
    // May hold type sections and earlier constants, but the constant to examine must be called C.
    const char* declarations;
    const char* expected;  // base type code : value
  };
  // Codes seen below include 1 for Byte, 6 for the 32-bit integer and 17 for the 64-bit one.
  // Byte(200) + 50 is 250, which fits the left type, so the result stays "1:250"; adding 100 gives
  // 300, which does not fit, hence "6:300". 2147483647 + 1 no longer fits 32 bits and becomes
  // "17:2147483648". Shifts do not widen: Byte(1) shl 9 is 512, cut to its low 8 bits, 0. Code 129
  // appears for Booleans and for the enumeration E alike, so it does not tell the two apart.
  const Case cases[] = {
      // integers: the left type when the result fits, else S32, else S64
      {"const C = 1 + 2;", "6:3"},
      {"const C = 1 + 2 * 3;", "6:7"},
      {"const C = (1 + 2) * 3;", "6:9"},
      {"const C = -2 * 3;", "6:-6"},
      {"const C = 7 div 2;", "6:3"},
      {"const C = 7 / 2;", "6:3"},
      {"const C = -7 div 2;", "6:-3"},
      {"const C = -7 mod 2;", "6:-1"},
      {"const C = 2147483647 + 1;", "17:2147483648"},
      {"const C = $FFFFFFFF;", "5:4294967295"},
      {"const C = 4294967296;", "17:4294967296"},
      {"const C = $FFFFFFFFFFFFFFFF;", "6:-1"},
      {"const C = Byte(300);", "1:44"},
      {"const C = Byte(200) + 100;", "6:300"},
      {"const C = Byte(200) + 50;", "1:250"},
      {"const C = Word(-1);", "3:65535"},
      {"const C = Cardinal(0) - 1;", "6:-1"},
      // bit operations keep the left operand's width
      {"const C = $FF shl 4;", "6:4080"},
      {"const C = 1 shl 31;", "6:-2147483648"},
      {"const C = (-1) shr 28;", "6:15"},
      {"const C = -1 shr 28;", "6:0"},  // unary minus takes the whole term
      {"const C = Byte(1) shl 9;", "1:0"},
      {"const C = $F0 and $3C;", "6:48"},
      {"const C = $F0 or $0F xor 1;", "6:254"},
      {"const C = not 0;", "6:-1"},
      {"const C = not Byte(1);", "1:254"},
      // reals
      {"const C = 7.0 / 2;", "9:3.5"},
      {"const C = 1.5e+3 - 1;", "9:1499"},
      {"const C = 2 * 0.25;", "9:0.5"},
      {"const C = -1.5;", "9:-1.5"},
      // strings and chars
      {"const C = 'it''s';", "10:'it's'"},
      {"const C = 'a' + 'b';", "10:'ab'"},
      {"const C = 'ab'#13#10'c';", "10:'ab\r\nc'"},
      {"const C = '';", "10:''"},
      {"const C = 'a';", "18:97"},
      {"const C = #$41;", "18:65"},
      {"const C = chr(66);", "18:66"},
      {"const C = ord('A') + 1;", "5:66"},
      {"const C = #300;", "20:300"},
      {"const C = 'a'#300;", "19:wide:2"},
      // comparisons and Booleans give the Boolean type
      {"const C = 1 < 2;", "129:1"},
      {"const C = 'abc' < 'abd';", "129:1"},
      {"const C = 1.5 >= 2;", "129:0"},
      {"const C = 'a' = #97;", "129:1"},
      {"const C = True and not False;", "129:1"},
      {"const C = True xor True;", "129:0"},
      {"const C = (1 < 2) or (1 div 1 = 5);", "129:1"},
      // enumerations and earlier constants
      {"type E = (ea, eb, ec); const C = ord(ec);", "5:2"},
      {"type E = (ea, eb, ec); const C = eb = eb;", "129:1"},
      {"type E = (ea, eb, ec); const C = Integer(ec) * 10;", "6:20"},
      {"type E = (ea, eb, ec); const C = E(1);", "129:1"},
      {"const A = 10; B = A * A; C = B - A;", "6:90"},
      {"const C = varByRef;", "3:16384"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConstantC(c.declarations), c.expected) << c.declarations;
}

// An operator's error is found once its right operand has been read, so the column is that of the
// following token. In "1 mod (2 - 2);" the operand ends with the ")" at 23 and the error is at the
// ";" at 24. A literal that is too large or malformed is reported at its own start, column 11.
TEST(Constants, Errors) {
  struct Case {
    const char* declarations;
    const char* message;
  };
  const Case cases[] = {
      {"const C = 1 div 0;", "[Error] (1:18): Divide by Zero"},
      {"const C = 1 mod (2 - 2);", "[Error] (1:24): Divide by Zero"},
      {"const C = 1.0 / 0;", "[Error] (1:18): Math Error"},
      {"const C = 9223372036854775807 + 1;", "[Error] (1:34): Math Error"},
      {"const C = 99999999999999999999;", "[Error] (1:11): Math Error"},
      {"const C = 1e99999;", "[Error] (1:11): Math Error"},
      {"const C = $;", "[Error] (1:11): Syntax error"},
      {"const C = #70000;", "[Error] (1:11): Char error"},
      {"const C = 'a' * 2;", "[Error] (1:18): Type mismatch"},
      {"const C = 'a' < 1;", "[Error] (1:18): Type mismatch"},
      {"const C = True + 1;", "[Error] (1:19): Type mismatch"},
      {"type E = (ea, eb); const C = ea < eb;", "[Error] (1:37): Type mismatch"},
      {"const C = chr('a');", "[Error] (1:19): Type mismatch"},
      {"const C = ord(1.5);", "[Error] (1:19): Type mismatch"},
      {"const C = chr 1;", "[Error] (1:15): open round ('(')expected"},
      {"const C = (1 + 2;", "[Error] (1:17): Close round expected"},
      {"const C = Double(1);", "[Error] (1:20): Type mismatch"},
      {"const C = Integer;", "[Error] (1:18): open round ('(')expected"},
      {"const C = x;", "[Error] (1:11): Unknown identifier 'x'"},
      {"var v: Integer; const C = v + 1;", "[Error] (1:27): Constant expression expected"},
      {"const C = IntToStr(1);", "[Error] (1:11): Constant expression expected"},
      {"const C = ;", "[Error] (1:11): Syntax error"},
      {"const C = 1 2;", "[Error] (1:13): Semicolon (';') expected"},
      {"const C 1;", "[Error] (1:9): is ('=') expected"},
      {"const C: Integer = 1;", "[Error] (1:8): is ('=') expected"},
      {"const 5 = 1;", "[Error] (1:7): Identifier expected"},
      {"const C = 1; c = 2;", "[Error] (1:14): Duplicate identifier 'c'"},
      {"var v: Byte; const V = 2;", "[Error] (1:20): Duplicate identifier 'V'"},
      {"const Result = 2;", "[Error] (1:7): Duplicate identifier 'Result'"},
  };
  for (const Case& c : cases) {
    // A fresh compile for each row lets C be declared again and again without counting as a
    // duplicate.
    const Outcome r = Compile(std::string(c.declarations) + "\nbegin end.");
    EXPECT_FALSE(r.ok) << c.declarations;
    EXPECT_EQ(r.Last(), c.message) << c.declarations;
    // With Last() already matched, a count of one means that the error came first and nothing
    // followed it, neither a second error nor a hint.
    EXPECT_EQ(r.messages.size(), 1u) << c.declarations;
  }
  // At the end of the text the reader says so.
  EXPECT_EQ(Compile("const C = ").Last(), "[Error] (1:11): Unexpected end of file");
}

// The script is laid out so that the shared position can be told from a variable's own: b stands
// at column 8 but must report 5, the column of a. The third variable moves to row 2, showing that
// a new group takes a new position.
TEST(Variables, GroupsShareTypeAndPosition) {
  const Outcome r = Compile("var a, b: Integer;\n    s: string; Byte: Word;\nbegin a := b; s := ''; Byte := 1; end.",
                            [](TPSPascalCompiler& c) {
                              // Guards the indexing up to Vars()[3] below. An ASSERT inside a
                              // lambda leaves just the lambda, and it needs one that returns void,
                              // as this one does.
                              ASSERT_EQ(c.Vars().size(), 4u);
                              const TPSVar& a = *c.Vars()[0];
                              const TPSVar& b = *c.Vars()[1];
                              EXPECT_EQ(a.OrgName, "a");
                              // Name is the upper-case form and OrgName keeps the spelling of the
                              // source, so lookups must not mix the two.
                              EXPECT_EQ(b.Name, "B");
                              // The script says Integer and the check asks for LongInt. The
                              // pointers must be equal, so both names lead to one type object, not
                              // to two equal ones.
                              EXPECT_EQ(a.VarType, c.FindType("LongInt"));
                              EXPECT_EQ(b.VarType, a.VarType);
                              EXPECT_EQ(b.DeclareCol, 5u);  // the group's first name
                              EXPECT_EQ(b.DeclareRow, 1u);
                              EXPECT_EQ(c.Vars()[2]->DeclareRow, 2u);
                              EXPECT_EQ(c.Vars()[2]->DeclareCol, 5u);
                              // A variable may share a type's name.
                              EXPECT_EQ(c.Vars()[3]->OrgName, "Byte");
                              EXPECT_TRUE(a.VarType->Used);
                            });
  EXPECT_TRUE(r.ok) << r.Last();
}

// Names clash whatever their case, and across kinds: a constant K blocks a variable k, and a
// parameter x blocks a local X. The message points at the later name and quotes it as written
// there.
TEST(Variables, Errors) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"var a, A: Integer;", "[Error] (1:8): Duplicate identifier 'A'"},
      {"var a: Integer; a: Byte;", "[Error] (1:17): Duplicate identifier 'a'"},
      {"var Result: Integer;", "[Error] (1:5): Duplicate identifier 'Result'"},
      {"const K = 1; var k: Integer;", "[Error] (1:18): Duplicate identifier 'k'"},
      {"procedure P; begin end; var p: Integer;", "[Error] (1:29): Duplicate identifier 'p'"},
      {"procedure P(x: Integer); var X: Byte; begin end;", "[Error] (1:30): Duplicate identifier 'X'"},
      {"procedure P; var a, b, a: Byte; begin end;", "[Error] (1:24): Duplicate identifier 'a'"},
      {"var a Integer;", "[Error] (1:7): colon (':') expected"},
      {"var a: Integer", "[Error] (2:1): Semicolon (';') expected"},
      {"var 5: Integer;", "[Error] (1:5): Identifier expected"},
      {"var a, : Integer;", "[Error] (1:8): Identifier expected"},
      {"var a: Foo;", "[Error] (1:8): Unknown type 'Foo'"},
  };
  for (const Case& c : cases) {
    // The line break puts "begin" at (2:1). That is why the row without its closing semicolon,
    // "var a: Integer", expects its error there: the next token is the one reported.
    const Outcome r = Compile(std::string(c.script) + "\nbegin end.");
    EXPECT_FALSE(r.ok) << c.script;
    EXPECT_EQ(r.Last(), c.message) << c.script;
  }
}

// The hook is called for declarations as well as for uses, so the first three calls come from the
// var section. They are written as kind/index/procedure@position. In "0/1/-1@7", b is global
// number 1, outside any procedure, at offset 7. Offsets count from 0 over the whole text, unlike
// the columns in messages.
TEST(Variables, TheVariableUseHookSeesEveryName) {
  TPSPascalCompiler c;
  std::vector<std::string> calls;
  // Must be set before CompileText, since the calls are made while the text is being compiled.
  c.OnUseVariable = [&calls](TPSPascalCompiler&, int kind, int index, int procNo, std::uint32_t pos,
                             const std::string&) {
    calls.push_back(std::to_string(kind) + "/" + std::to_string(index) + "/" + std::to_string(procNo) + "@" +
                    std::to_string(pos));
  };
  EXPECT_TRUE(
      c.CompileText("var a, b: Byte; c: Byte;\nprocedure P; var x: Byte; begin x := 1; end;\n"
                    "begin a := b; c := a; P; end."));
  // Without at least three entries, begin() + 3 below would run past the end of the list.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"0/0/-1@4", "0/1/-1@7", "0/2/-1@16"}));
  // The local x: row 1 with its line break takes 25 characters and x is 17 further on, hence 42.
  // It is searched for because its place among the calls is not part of the test.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "2/0/1@42"), calls.end());
}

// An assignment is enough to count as use, so "used" gives no hint. The hint for idle says column
// 5, the start of its group, although idle itself stands at 11.
TEST(Variables, AnUnusedGlobalIsAHintAtItsDeclaration) {
  const Outcome r = Compile("var used, idle: Integer;\nbegin used := 1; end.");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.messages, std::vector<std::string>{"[Hint] (1:5): Variable 'idle' never used"});
}

TEST(Labels, SectionsAndTheirDuplicates) {
  // Both labels are set in the body because a declared label that is not set is an error. It also
  // shows that two labels may stand in a row directly before "end".
  const Outcome ok = Compile("label L1, l2;\nbegin L1: l2: end.", [](TPSPascalCompiler& c) {
    ASSERT_EQ(c.MainProc().Labels.size(), 2u);
    EXPECT_EQ(LabelName(c.MainProc().Labels[1]), "L2");
  });
  EXPECT_TRUE(ok.ok) << ok.Last();
  struct Case {
    const char* script;
    const char* message;
  };
  // Labels are stricter than variables: a variable may be called Byte, but a label called Integer
  // is a duplicate of the type.
  const Case cases[] = {
      {"label L1, l1;", "[Error] (1:11): Duplicate identifier 'l1'"},
      {"label Integer;", "[Error] (1:7): Duplicate identifier 'Integer'"},
      {"var v: Byte; label V;", "[Error] (1:20): Duplicate identifier 'V'"},
      {"label a b;", "[Error] (1:9): comma (',') expected"},
      {"label ;", "[Error] (1:7): Identifier expected"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compile(std::string(c.script) + "\nbegin end.").Last(), c.message) << c.script;
}

// const C = ((...(1)...)); and const C = not not ... 0;
std::string NestedParens(int levels) {
  // The innermost 1 counts as a level itself, so three levels give ((1)). At least one level is
  // needed, as a negative count would turn into a huge string length.
  return "const C = " + std::string(levels - 1, '(') + "1" + std::string(levels - 1, ')') + ";\nbegin end.";
}

std::string NotChain(int levels) {
  // Counted like the parentheses: three levels give "not not 0".
  std::string s = "const C = ";
  for (int i = 1; i < levels; ++i) s += "not ";
  return s + "0;\nbegin end.";
}

// The expression starts at column 11, after the ten characters of "const C = ". One level too many
// puts the innermost operand behind kMaxNesting parentheses of one character each, or behind as
// many "not " of four characters, which gives the two expected columns.
TEST(Constants, NestingIsBoundedOnASmallStack) {
  const std::string limit = "Nesting too deep (more than " + std::to_string(kMaxNesting) + " levels)";
  const std::string parens = "[Error] (1:" + std::to_string(11 + kMaxNesting) + "): " + limit;
  const std::string nots = "[Error] (1:" + std::to_string(11 + 4 * kMaxNesting) + "): " + limit;
  // The deepest nesting allowed must fit into this small stack, so raising kMaxNesting or using
  // more stack per level is what this part would notice.
  RunWithStack(kSmallStack, [&] {
    EXPECT_EQ(ConstantC(NestedParens(kMaxNesting)), "6:1");
    EXPECT_EQ(Compile(NestedParens(kMaxNesting + 1)).messages, std::vector<std::string>{parens});
    // kMaxNesting levels hold one "not" fewer. An odd limit thus leaves an even number of them,
    // which cancel out to 0; an even limit leaves one over, and not 0 is -1.
    EXPECT_EQ(ConstantC(NotChain(kMaxNesting)), kMaxNesting % 2 ? "6:0" : "6:-1");
    EXPECT_EQ(Compile(NotChain(kMaxNesting + 1)).messages, std::vector<std::string>{nots});
  });
  // 100 000 open parentheses fail the same way.
  EXPECT_EQ(Compile("const C = " + std::string(100000, '(')).messages, std::vector<std::string>{parens});
}

}  // namespace
