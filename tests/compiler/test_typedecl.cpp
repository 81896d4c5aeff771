// Type sections: links, enumerations, static and dynamic arrays, records,
// sets and procedural types, their errors, and the depth bound.
#include <gtest/gtest.h>

#include "compiler/front_support.h"

using namespace front_test;

namespace {

// Compiles short Pascal snippets and checks either the type objects they create or the one error
// they end with. Compile returns an Outcome with ok and the messages; its optional callback
// receives the compiler, and the types are looked up and checked there. As turns a looked-up type
// into a concrete class and gives null for any other, so a null check on its result also checks
// the kind of type. The nesting test builds its scripts to a chosen depth.
template <typename T>
T* As(TPSType* t) {
  return dynamic_cast<T*>(t);
}

// Length is high minus low plus one: 1..3 gives 3, -2..N * 2 gives 8 + 2 + 1 = 11, and $10..$1F,
// that is 16..31, gives 16.
TEST(TypeDecl, StaticArrayBounds) {
  const Outcome r = Compile(
      "const N = 4;\n"
      "type T = array[1..3] of Integer; Z = array[-2..N * 2] of Byte; E = array[5..4] of Char;\n"
      "W = array[$10..$1F] of string;\nbegin end.",
      [](TPSPascalCompiler& c) {
        auto* t = As<TPSStaticArrayType>(c.FindType("T"));
        // An ASSERT leaves only the callback, so the check of r.ok after Compile still runs and
        // shows the compiler's last message.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->BaseType, btStaticArray);
        EXPECT_EQ(t->StartOffset, 1);
        EXPECT_EQ(t->Length, 3);
        EXPECT_EQ(t->ElementType, c.FindType("Integer"));
        auto* z = As<TPSStaticArrayType>(c.FindType("Z"));
        EXPECT_EQ(z->StartOffset, -2);
        EXPECT_EQ(z->Length, 11);
        // A high bound exactly one below the low one makes an empty array, 4 - 5 + 1 = 0. The
        // Errors test has 3..1, which would give -1 and is refused.
        EXPECT_EQ(As<TPSStaticArrayType>(c.FindType("E"))->Length, 0);
        EXPECT_EQ(As<TPSStaticArrayType>(c.FindType("W"))->Length, 16);
      });
  EXPECT_TRUE(r.ok) << r.Last();
}

TEST(TypeDecl, LinksEnumsRecordsSetsAndProcedures) {
  const Outcome r = Compile(
      "type A = Integer; B = A;\n"
      "Color = (Red, Green, Blue);\n"
      "R = record x, y: Integer; name: string; inner: record c: Color; end; end;\n"
      "S = set of Color; D = array of Color;\n"
      "P = procedure(const a: string; var b: Integer; out c: Byte);\n"
      "F = function: Boolean;\n"
      "begin end.",
      [](TPSPascalCompiler& c) {
        // A named alias is a link; every lookup yields its target.
        EXPECT_EQ(c.FindTypeFromFirst("A")->BaseType, btTypeLink);
        EXPECT_EQ(c.FindType("A"), c.FindType("LongInt"));
        // B names A and A names Integer, yet the lookup gives the LongInt object itself, so types
        // can be compared by pointer without following links.
        EXPECT_EQ(c.FindType("B"), c.FindType("LongInt"));

        auto* color = As<TPSEnumType>(c.FindType("Color"));
        ASSERT_NE(color, nullptr);
        EXPECT_EQ(color->HighValue, 2u);
        EXPECT_EQ(color->DeclareRow, 2u);
        for (const auto& [name, ordinal] : {std::pair{"RED", 0}, {"GREEN", 1}, {"BLUE", 2}}) {
          ASSERT_NE(c.FindConstant(name), nullptr) << name;
          EXPECT_EQ(c.FindConstant(name)->Value.Type, color);
          EXPECT_EQ(c.FindConstant(name)->Value.Int, ordinal);
        }
        // Columns count from one and each member keeps its own: in "Color = (Red, Green, Blue);"
        // the B of Blue is the 22nd character.
        EXPECT_EQ(c.FindConstant("BLUE")->DeclareCol, 22u);

        auto* rec = As<TPSRecordType>(c.FindType("R"));
        ASSERT_NE(rec, nullptr);
        ASSERT_EQ(rec->Fields.size(), 4u);
        EXPECT_EQ(rec->Fields[0]->FieldOrgName, "x");
        // The group "x, y: Integer" makes two separate fields. FieldOrgName keeps the script's
        // spelling, while FieldName is in upper case, the form FindField is given below.
        EXPECT_EQ(rec->Fields[1]->FieldName, "Y");
        EXPECT_EQ(rec->Fields[2]->FieldType, c.FindType("string"));
        auto* inner = As<TPSRecordType>(rec->Fields[3]->FieldType);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->Fields[0]->FieldType, color);
        EXPECT_EQ(rec->FindField("NAME"), 2);

        auto* set = As<TPSSetType>(c.FindType("S"));
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->ElementType, color);
        EXPECT_EQ(As<TPSArrayType>(c.FindType("D"))->BaseType, btArray);

        auto* p = As<TPSProceduralType>(c.FindType("P"));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->Signature.ParamCount(), 3u);
        EXPECT_EQ(p->Signature.GetParam(0).Mode, pmIn);
        EXPECT_EQ(p->Signature.GetParam(1).Mode, pmInOut);
        EXPECT_EQ(p->Signature.GetParam(2).Mode, pmOut);
        EXPECT_EQ(p->Signature.GetParam(2).ParamType, c.FindType("Byte"));
        EXPECT_EQ(p->Signature.Result, nullptr);
        EXPECT_EQ(As<TPSProceduralType>(c.FindType("F"))->Signature.Result, c.BooleanType());
      });
  EXPECT_TRUE(r.ok) << r.Last();
}

TEST(TypeDecl, AnonymousDynamicArraysOfAUsedElementAreShared) {
  const Outcome r =
      Compile("var a: array of Integer; b: array of Integer;\nbegin a := b; end.", [](TPSPascalCompiler& c) {
        const auto& vars = c.Vars();
        ASSERT_EQ(vars.size(), 2u);
        // The pointers must be equal. The assignment in the script would not show this by itself,
        // since IsCompatibleType also accepts distinct array types whose elements are compatible.
        EXPECT_EQ(vars[0]->VarType, vars[1]->VarType);
      });
  EXPECT_TRUE(r.ok) << r.Last();
}

TEST(TypeDecl, Errors) {
  struct Case {
    const char* script;
    const char* message;
  };
  // Each position is the row and column, from one, of the token the error is reported at. In
  // array[3..1] the bounds are compared once both are read, so it is the closing bracket in column
  // 20; in array['a'..'z'] the first bound is refused by itself, at the dots in column 19.
  const Case cases[] = {
      {"type T = array[3..1] of Integer;", "[Error] (1:20): Type mismatch"},
      {"type T = array[1..$20000000] of Byte;", "[Error] (1:28): Type mismatch"},
      {"type T = array['a'..'z'] of Byte;", "[Error] (1:19): Type mismatch"},
      {"type T = array[1.5..2] of Byte;", "[Error] (1:19): Type mismatch"},
      {"type T = array[1,2] of Byte;", "[Error] (1:17): period ('.') expected"},
      {"type T = array[1..2 of Byte;", "[Error] (1:21): Close block(']') expected"},
      {"type T = array[1..2] Byte;", "[Error] (1:22): 'OF' expected"},
      {"type T = array of Foo;", "[Error] (1:19): Unknown type 'Foo'"},
      {"type T = array[1..X] of Byte;", "[Error] (1:19): Unknown identifier 'X'"},
      // A member may not repeat a member, a constant or a variable name.
      {"type T = (A, B, A);", "[Error] (1:17): Duplicate identifier 'A'"},
      {"const Red = 1; type C = (Red);", "[Error] (1:26): Duplicate identifier 'Red'"},
      {"var x: Byte; type C = (y, x);", "[Error] (1:27): Duplicate identifier 'x'"},
      {"type T = (A, Byte);", "[Error] (1:14): Duplicate identifier 'Byte'"},
      {"type T = ();", "[Error] (1:11): Identifier expected"},
      {"type T = (A B);", "[Error] (1:13): Close round expected"},
      {"type T = record a: Integer; a: Byte; end;", "[Error] (1:29): Duplicate identifier 'a'"},
      {"type T = record a, A: Integer; end;", "[Error] (1:20): Duplicate identifier 'A'"},
      {"type T = record end;", "[Error] (1:17): Identifier expected"},
      {"type T = record a Integer; end;", "[Error] (1:19): colon (':') expected"},
      {"type T = record a: Integer end;", "[Error] (1:28): Semicolon (';') expected"},
      {"type T = set of Integer;", "[Error] (1:17): Type mismatch"},
      {"type T = set of LongBool;", "[Error] (1:17): Type mismatch"},
      {"type T = set of Foo;", "[Error] (1:17): Unknown identifier 'Foo'"},
      {"type T = set Char;", "[Error] (1:14): 'OF' expected"},
      {"type T = set of 1;", "[Error] (1:17): Identifier expected"},
      {"type T = procedure(a: Foo);", "[Error] (1:23): Unknown identifier 'Foo'"},
      {"type T = procedure(a Integer);", "[Error] (1:22): colon (':') expected"},
      {"type T = procedure(a: Integer, b: Byte);", "[Error] (1:30): Semicolon (';') expected"},
      {"type T = function(a: Integer);", "[Error] (1:30): colon (':') expected"},
      {"type T = function: Foo;", "[Error] (1:20): Unknown identifier 'Foo'"},
      {"type T = 5;", "[Error] (1:10): Identifier expected"},
      {"type T Integer;", "[Error] (1:8): is ('=') expected"},
      {"type T = Integer", "[Error] (2:1): Semicolon (';') expected"},
      {"type Integer = Byte;", "[Error] (1:6): Duplicate identifier 'Integer'"},
      {"var v: Byte; type v = Byte;", "[Error] (1:19): Duplicate identifier 'v'"},
      {"type 5 = Byte;", "[Error] (1:6): Identifier expected"},
  };
  for (const Case& c : cases) {
    // The appended second line explains the position (2:1) for a missing last semicolon: the token
    // found in its place is begin.
    const Outcome r = Compile(std::string(c.script) + "\nbegin end.");
    EXPECT_FALSE(r.ok) << c.script;
    EXPECT_EQ(r.Last(), c.message) << c.script;
    EXPECT_EQ(r.messages.size(), 1u) << c.script;
  }
}

// type T = array of array of ... Integer, and records nested as deep.
std::string NestedArrays(int levels) {
  // The innermost Integer counts as a level, so the loop adds levels - 1 prefixes: NestedArrays(3)
  // declares array of array of Integer.
  std::string s = "type T = ";
  for (int i = 1; i < levels; ++i) s += "array of ";
  return s + "Integer;\nbegin end.";
}

// Each opened record needs its own "; end", so both loops run equally often: NestedRecords(2)
// gives "type T = record a: Integer; end;".
std::string NestedRecords(int levels) {
  std::string s = "type T = ";
  for (int i = 1; i < levels; ++i) s += "record a: ";
  s += "Integer";
  for (int i = 1; i < levels; ++i) s += "; end";
  return s + ";\nbegin end.";
}

TEST(TypeDecl, NestingIsBoundedOnASmallStack) {
  // The first type starts at column 10 and each "array of " takes nine characters. kMaxNesting of
  // them precede the first level over the limit, which gives 10 + 9 * kMaxNesting; "record a: " is
  // one character longer, hence the factor 10 below.
  const std::string tooDeep = "[Error] (1:" + std::to_string(10 + 9 * kMaxNesting) + "): Nesting too deep (more than " +
                              std::to_string(kMaxNesting) + " levels)";
  const std::string recordTooDeep = "[Error] (1:" + std::to_string(10 + 10 * kMaxNesting) +
                                    "): Nesting too deep (more than " + std::to_string(kMaxNesting) + " levels)";
  // Both sides of the limit are tried: kMaxNesting levels must compile within this stack, and one
  // more must give the nesting error as the only message.
  RunWithStack(kSmallStack, [&] {
    EXPECT_TRUE(Compile(NestedArrays(kMaxNesting)).ok);
    const Outcome arrays = Compile(NestedArrays(kMaxNesting + 1));
    EXPECT_EQ(arrays.messages, std::vector<std::string>{tooDeep});
    EXPECT_TRUE(Compile(NestedRecords(kMaxNesting)).ok);
    const Outcome records = Compile(NestedRecords(kMaxNesting + 1));
    EXPECT_EQ(records.messages, std::vector<std::string>{recordTooDeep});
  });
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(Compile(NestedArrays(100000)).messages, std::vector<std::string>{tooDeep});
}

}  // namespace
