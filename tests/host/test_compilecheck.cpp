// The compile-check entry: its verdict, the reported message and position,
// the SYSTEM declarations, and a compilation that ends without a message.
#include <gtest/gtest.h>

#include "host/quarn.h"

namespace {

// Runs scripts through the compile-check entry and the fuller Compile, and pins exact messages,
// positions and declaration texts. CheckScript fills the outputs with marker values before the
// call, so the failure test sees what was written and the success test sees that nothing was.
// Message wording and the declaration table are compared literally, so changing either means
// changing the expectations here.
struct Check {
  bool ok;
  int col, row;
  std::string text;
};

Check CheckScript(const std::string& script) {
  // Rows and columns count from 1, so -7 can't be mistaken for a reported position.
  Check c{false, -7, -7, "untouched"};
  c.ok = quarn::CompileCheck(script, false, c.col, c.row, c.text);
  return c;
}

TEST(CompileCheck, ReportsTheMessageThatStoppedTheCompilation) {
  struct Case {
    std::string script;
    int row, col;
    const char* text;
  };
  // Positions mark where the offending token begins. In the string case, two spaces, WriteLn and
  // the parenthesis fill columns 1 to 10, so 2:11 is the opening quote; the open comment is
  // likewise reported at its brace, not at the end of the text.
  const Case cases[] = {
      {"", 1, 1, "[Error] (1:1): Unexpected end of file"},
      {"uses SYSTEM;", 1, 6, "[Error] (1:6): Duplicate identifier 'SYSTEM'"},
      {"uses Foo;", 1, 6,
       "[Error] (1:6): Unknown unit 'FOO'; the units are Folders, Json, Maps, Processes, Strings, TextFiles"},
      {"begin\r\n  WriteLn('x);\r\nend.", 2, 11, "[Error] (2:11): String error"},
      {"var i: Integer;\r\n\r\n{ comment\r\n", 3, 1, "[Error] (3:1): Comment error"},
      {"var s: string;\nbegin s := FileSize('x'); end.", 2, 12, "[Error] (2:12): Type mismatch"},
      {"begin WriteLn(1, 2); end.", 1, 7, "[Error] (1:7): Invalid number of parameters"},
  };
  for (const Case& c : cases) {
    const Check r = CheckScript(c.script);
    EXPECT_FALSE(r.ok) << c.script;
    EXPECT_EQ(r.row, c.row) << c.script;
    EXPECT_EQ(r.col, c.col) << c.script;
    EXPECT_EQ(r.text, c.text) << c.script;
  }
}

TEST(CompileCheck, SuccessLeavesTheOutputsAlone) {
  for (const std::string script : {"begin end.", "var i: Int64;\nbegin i := FileSize('x'); end.",
                                   "var w: Word;\nbegin GetSystemDate(w, w, w); if FileExists('a') then Beep; end.",
                                   "begin RegSetBinary(HKEY_CURRENT_USER, 'k', [1, 2]); end."}) {
    const Check r = CheckScript(script);
    EXPECT_TRUE(r.ok) << script << ": " << r.text;
    EXPECT_EQ(r.col, -7);
    EXPECT_EQ(r.row, -7);
    EXPECT_EQ(r.text, "untouched");
  }
}

TEST(CompileCheck, TheSystemTableInRegistrationOrder) {
  const std::vector<std::string>& table = quarn::SystemDeclarations();
  ASSERT_EQ(table.size(), 108u);
  // Samples at fixed indices: a declaration inserted ahead of one of them shifts it, so the size
  // and the later indices have to be updated together.
  EXPECT_EQ(table[0], "procedure CopyFile(Data1,data2: string;data3:boolean)");
  EXPECT_EQ(table[43],
            "procedure GetMemoryInfo(var MemoryLoad:byte; var TotalPhys:int64; var "
            "AvailPhys:int64; var TotalPageFile:int64;  var AvailPageFile:int64)");
  EXPECT_EQ(table[63], "procedure GetQuarnVer(var Major,Minor,Release,Build:word)");
  EXPECT_EQ(table[74], "function RegSetBinary(RootKey:Cardinal;Name:String;Value:Array of Byte):boolean");
  EXPECT_EQ(table[107], "function Decrypt(const InString:string):string");
}

TEST(CompileCheck, CompileGivesEveryMessageAndTheImage) {
  const quarn::CompileResult ok = quarn::Compile("var idle: Integer;\nbegin end.");
  EXPECT_TRUE(ok.ok);
  // A hint is listed among the messages but doesn't fail the compilation. Column 5 is where idle
  // begins, after "var ".
  ASSERT_EQ(ok.messages.size(), 1u);
  EXPECT_EQ(ok.messages[0].text, "[Hint] (1:5): Variable 'idle' never used");
  EXPECT_EQ(ok.messages[0].row, 1);
  EXPECT_EQ(ok.messages[0].col, 5);
  EXPECT_EQ(ok.image.substr(0, 4), "IFPS");

  const quarn::CompileResult refused = quarn::Compile("uses Net;");
  EXPECT_FALSE(refused.ok);
  ASSERT_EQ(refused.messages.size(), 1u);
  EXPECT_EQ(refused.reported.text,
            "[Error] (1:6): Unknown unit 'NET'; the units are Folders, Json, Maps, Processes, Strings, TextFiles");
  EXPECT_TRUE(refused.image.empty());
}

}  // namespace
