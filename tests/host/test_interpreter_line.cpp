// A first line "#!..." that lets the system start a script file: every host
// entry leaves it out and still counts rows from it.
#include <gtest/gtest.h>

#include "host/quarn.h"

namespace {

TEST(InterpreterLine, ErrorsKeepTheirRowsBelowIt) {
  struct Case {
    std::string script;
    int row, col;
  };
  const Case cases[] = {
      {"#!/usr/bin/env qn\nbegin\n  WriteLn(x);\nend.", 3, 11},
      {"#!/usr/bin/qn\r\nbegin\r\n  WriteLn('x);\r\nend.", 3, 11},
      {"#!qn\nbegin WriteLn(1, 2); end.", 2, 7},
  };
  for (const Case& c : cases) {
    int col = 0, row = 0;
    std::string text;
    EXPECT_FALSE(quarn::CompileCheck(c.script, false, col, row, text)) << c.script;
    EXPECT_EQ(row, c.row) << c.script << ": " << text;
    EXPECT_EQ(col, c.col) << c.script << ": " << text;
  }
}

TEST(InterpreterLine, RunsWithStatementRowsCountedFromIt) {
  const quarn::RunCompileResult run =
      quarn::CompileForRun("#!/usr/bin/env qn\nvar i: Integer;\nbegin\n  i := 1;\n  WriteLn('x');\nend.");
  ASSERT_TRUE(run.compile.ok) << run.compile.reported.text;
  std::vector<int> rows;
  for (const quarn::ProcDebugInfo& proc : run.debug.procs)
    for (const quarn::StatementPosition& s : proc.statements) rows.push_back(s.row);
  EXPECT_EQ(rows, (std::vector<int>{4, 5, 6}));
}

TEST(InterpreterLine, OnlyAFirstLineThatStartsWithIt) {
  // Anywhere else "#!" is what it always was: an error where it stands.
  for (const std::string script : {" #!/usr/bin/env qn\nbegin end.", "\n#!/usr/bin/env qn\nbegin end."}) {
    int col = 0, row = 0;
    std::string text;
    EXPECT_FALSE(quarn::CompileCheck(script, false, col, row, text)) << script;
  }
  EXPECT_TRUE(quarn::Compile("#!/usr/bin/env qn\nbegin end.").ok);
}

}  // namespace
