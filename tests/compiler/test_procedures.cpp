// Script procedure and function declarations: forward, external, duplicate
// parameters, the unused-variable and unused-Result hints.
#include <gtest/gtest.h>

#include "compiler/codegen_support.h"

using namespace codegen_test;

namespace {

// The script declares one procedure, yet the image holds two entries with P at index 1. The body
// therefore filled the entry made by the forward declaration; a second P would have made the count
// three.
TEST(Procedures, ForwardThenBodyIsOneProcedure) {
  Result r = Compile("procedure P; forward;\nprocedure P; begin end;\nbegin P; end.");
  ASSERT_TRUE(r.ok) << r.Last();
  qimage::Image im;
  std::string error;
  ASSERT_TRUE(qimage::ReadImage(r.image, im, error)) << error;
  ASSERT_EQ(im.procs.size(), 2u);
  EXPECT_EQ(im.procs[1].name, "P");
}

// Each script breaks one declaration rule, and the expected row and column pin the token where
// reading stops. In "procedure P(a: Integer; a: Byte)" the second "a" is the 25th character, hence
// (1:25). A forward mismatch shows up at the token after the repeated header, the "begin" at
// (2:30) or (2:23). An unsatisfied forward is known only at the end of the script but points back
// to the procedure's name at (1:11).
TEST(Procedures, DeclarationErrors) {
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"procedure P; forward;\nprocedure P; forward;\nbegin end.", "[Error] (2:14): 'BEGIN' expected"},
      {"procedure P(a: Integer); forward;\nprocedure P(var a: Integer); begin end;\nbegin end.",
       "[Error] (2:30): Forward Parameter Mismatch"},
      {"procedure P(a: Integer); forward;\nprocedure P(a: Byte); begin end;\nbegin end.",
       "[Error] (2:23): Forward Parameter Mismatch"},
      {"function F(a, A: Integer): Integer; begin end;\nbegin end.", "[Error] (1:15): Duplicate identifier 'A'"},
      {"function F(Result: Integer): Integer; begin end;\nbegin end.", "[Error] (1:12): Duplicate identifier 'Result'"},
      {"procedure P(P: Integer); begin end;\nbegin end.", "[Error] (1:13): Duplicate identifier 'P'"},
      {"procedure P(a: Integer; a: Byte); begin end;\nbegin end.", "[Error] (1:25): Duplicate identifier 'a'"},
      {"procedure P(a: Integer); var a: Byte; begin end;\nbegin end.", "[Error] (1:30): Duplicate identifier 'a'"},
      // without a host hook the declaration is read to its `;` and fails there
      {"procedure X; external 'x';\nbegin end.", "[Error] (1:26): Semicolon (';') expected"},
      {"procedure X; external x;\nbegin end.", "[Error] (1:23): String Expected"},
      {"procedure X; external 'x' begin end.", "[Error] (1:27): Semicolon (';') expected"},
      {"var V: Integer; procedure V; begin end; begin end.", "[Error] (1:27): Duplicate identifier 'V'"},
      {"procedure ; begin end; begin end.", "[Error] (1:11): Identifier expected"},
      {"procedure P(a Integer); begin end; begin end.", "[Error] (1:15): colon (':') expected"},
      {"procedure P(a: Integer a: Byte); begin end; begin end.", "[Error] (1:24): Semicolon (';') expected"},
      {"function F: ; begin end; begin end.", "[Error] (1:13): Identifier expected"},
      {"function F; begin end; begin end.", "[Error] (1:11): colon (':') expected"},
      {"procedure P begin end; begin end.", "[Error] (1:13): Semicolon (';') expected"},
      {"procedure P; x := 1; begin end.", "[Error] (1:14): 'BEGIN' expected"},
      {"procedure P; begin end begin end.", "[Error] (1:24): Semicolon (';') expected"},
      {"procedure P; export begin end; begin end.", "[Error] (1:21): Semicolon (';') expected"},
      {"procedure P; forward;\nbegin end.", "[Error] (1:11): Unsatisfied Forward P"},
  };
  // The scripts compile separately, so each one must fail by itself; the script text is printed
  // because the loop gives no other sign of which case failed.
  for (const auto& c : cases) {
    Result r = Compile(c.script);
    EXPECT_FALSE(r.ok) << c.script;
    EXPECT_EQ(r.Last(), c.message) << c.script;
  }
}

// Hints do not fail the compilation, so the script must still succeed. An assignment alone counts
// as use: "used" and "x" are written but not read, and give no hint. The label and the "export"
// directive add no message either.
TEST(Procedures, UnusedLocalsAndResultGiveHints) {
  Result r = Compile(
      "function F(a: Integer): Integer;\nvar unused, used: Integer;\nbegin\n  used := a;\nend;\n"
      "procedure P; export;\nvar x: Integer; label L;\nbegin L: x := 1; end;\n"
      "begin F(1); P; end.");
  ASSERT_TRUE(r.ok) << r.Last();
  // The exact count proves that nothing else was hinted; it also guards the two indexed reads
  // below.
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0], "[Hint] (2:5): Variable 'unused' never used");
  // Result has no declaration of its own in the script, so its hint points at the function's name,
  // column 10 after "function ".
  EXPECT_EQ(r.messages[1], "[Hint] (1:10): Variable 'Result' never used");
}

// Even calls Odd before Odd has a body, which works only because the forward declaration has made
// the name and signature known. The script is compiled here, not run.
TEST(Procedures, RecursionAndMutualRecursionThroughForward) {
  Result r = Compile(
      "function Odd(n: Integer): Boolean; forward;\n"
      "function Even(n: Integer): Boolean;\nbegin if n = 0 then Result := True else Result := Odd(n - 1); end;\n"
      "function Odd(n: Integer): Boolean;\nbegin if n = 0 then Result := False else Result := Even(n - 1); end;\n"
      "var b: Boolean; begin b := Even(10); end.");
  EXPECT_TRUE(r.ok) << r.Last();
}

}  // namespace
