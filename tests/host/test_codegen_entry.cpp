// The compile-check entry end to end, now that scripts compile to the end:
// the SYSTEM declarations are callable with their parameter checks.
#include <gtest/gtest.h>

#include "host/quarn.h"

namespace {

// Compiles short scripts through quarn::CompileCheck and compares the verdict, the message and its
// position. CheckScript gathers the entry's output parameters into a Check, which each test then
// inspects; the tests look only at what compilation reports.
struct Check {
  bool ok;
  int row = 0, col = 0;
  std::string text;
};

Check CheckScript(const std::string& script) {
  Check c;
  // The entry takes the column before the row; both are int, so swapping them would still compile.
  c.ok = quarn::CompileCheck(script, false, c.col, c.row, c.text);
  return c;
}

TEST(CodegenEntry, EmptyMainBlockCompilesWithAllDeclarations) {
  EXPECT_EQ(quarn::SystemDeclarations().size(), 108u);
  EXPECT_TRUE(CheckScript("begin end.").ok);
}

TEST(CodegenEntry, CopyFileWithItsThreeParametersCompiles) {
  Check c = CheckScript("begin\r\n  CopyFile('a','b',true);\r\nend.");
  EXPECT_TRUE(c.ok) << c.text;
}

TEST(CodegenEntry, CopyFileWithOneParameterFailsAtTheCall) {
  // The call stands on the second line behind two spaces, so 2:3 is the start of the routine's
  // name, not its argument list.
  Check c = CheckScript("begin\r\n  CopyFile('a');\r\nend.");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.text, "[Error] (2:3): Invalid number of parameters");
  EXPECT_EQ(c.row, 2);
  EXPECT_EQ(c.col, 3);
}

TEST(CodegenEntry, NamesResolveWithoutRegardToCase) {
  Check c = CheckScript("var a, b, c, d: Word;\r\nbegin\r\n  getquarnver(a,b,c,d);\r\nend.");
  EXPECT_TRUE(c.ok) << c.text;
  // The by-reference parameters want Word variables, not any integer.
  Check wrong = CheckScript("var a, b, c: Word; d: Integer;\r\nbegin\r\n  getquarnver(a,b,c,d);\r\nend.");
  EXPECT_FALSE(wrong.ok);
  // After two spaces, the 11 letters of the name, the parenthesis and "a,b,c,", column 21 is the
  // argument d.
  EXPECT_EQ(wrong.text, "[Error] (3:21): Type mismatch");
}

TEST(CodegenEntry, AScriptUsingTheVocabularyCompiles) {
  const char* script =
      "var s: string; n: Integer; ok: Boolean;\r\n"
      "begin\r\n"
      "  s := GetEnvValue('PATH');\r\n"
      "  if FileExists(s) and not FolderExists(s) then\r\n"
      "    WriteLn('file ' + s)\r\n"
      "  else\r\n"
      "    n := Execute('cmd', '/c dir', CurrentFolder);\r\n"
      "  ok := RegSetString(HKEY_CURRENT_USER, 'Software\\x', IntToStr(n));\r\n"
      "  if not ok then ExitScript(1);\r\n"
      "end.";
  Check c = CheckScript(script);
  EXPECT_TRUE(c.ok) << c.text;
}

}  // namespace
