// CompileForRun: the image of Compile plus the names as written and, per
// procedure, where each statement's code starts, checked against the
// instructions of the image's listing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "compiler/listing.h"
#include "host/quarn.h"

namespace {

// The instruction texts of one procedure's code by offset, from the listing.
std::map<uint32_t, std::string> InstructionsOf(const std::string& image, int procNo) {
  std::string listing, error;
  EXPECT_TRUE(qimage::ListImageBytes(image, listing, error)) << error;
  std::map<uint32_t, std::string> code;
  const std::string heading = "code of " + std::to_string(procNo) + " ";
  size_t at = listing.find(heading);
  if (at == std::string::npos) return code;
  at = listing.find('\n', at) + 1;
  while (at < listing.size() && listing.compare(at, 2, "  ") == 0) {
    size_t end = listing.find('\n', at);
    std::string line = listing.substr(at, end - at);
    code[static_cast<uint32_t>(std::stoul(line.substr(2, 4), nullptr, 16))] = line.substr(8);
    at = end + 1;
  }
  return code;
}

struct Expected {
  int row, col;
  std::string instruction;  // the listing text of the first instruction
};

// Each mark names a statement's row:col and starts at an instruction whose
// listing text begins with the expected one; offsets strictly ascend.
void ExpectMarks(const std::string& image, int procNo, const quarn::ProcDebugInfo& proc,
                 const std::vector<Expected>& expected) {
  const auto code = InstructionsOf(image, procNo);
  ASSERT_EQ(proc.statements.size(), expected.size()) << proc.name;
  for (size_t i = 0; i < expected.size(); ++i) {
    const quarn::StatementPosition& mark = proc.statements[i];
    SCOPED_TRACE(proc.name + " mark " + std::to_string(i));
    if (i > 0) {
      EXPECT_GT(mark.offset, proc.statements[i - 1].offset);
    }
    EXPECT_EQ(mark.row, expected[i].row);
    EXPECT_EQ(mark.col, expected[i].col);
    auto found = code.find(mark.offset);
    ASSERT_NE(found, code.end()) << "no instruction at " << mark.offset;
    EXPECT_EQ(found->second.rfind(expected[i].instruction, 0), 0u) << found->second;
  }
}

const char* kScript =
    "var Total, count: Integer;\r\n"                                            // 1
    "function Twice(n: Integer): Integer;\r\n"                                  // 2
    "var k: Integer;\r\n"                                                       // 3
    "begin\r\n"                                                                 // 4
    "  k := n;\r\n"                                                             // 5
    "  Result := k * 2;\r\n"                                                    // 6
    "end;\r\n"                                                                  // 7
    "begin\r\n"                                                                 // 8
    "  Total := 1;\r\n"                                                         // 9
    "  while Total < 100 do\r\n"                                                // 10
    "    Total := Twice(Total);\r\n"                                            // 11
    "  repeat\r\n"                                                              // 12
    "    count := count + 1\r\n"                                                // 13
    "  until Twice(count) > 6;\r\n"                                             // 14
    "  for count := 1 to Twice(2) do begin WriteLn(IntToStr(count)); end;\r\n"  // 15
    "  case Total of\r\n"                                                       // 16
    "    1: Total := 2;\r\n"                                                    // 17
    "  else Total := 0;\r\n"                                                    // 18
    "  end;\r\n"                                                                // 19
    "end.\r\n";                                                                 // 20

TEST(CompileForRun, GivesTheImageOfCompileWithNamesAsWritten) {
  const quarn::RunCompileResult run = quarn::CompileForRun(kScript);
  ASSERT_TRUE(run.compile.ok) << run.compile.reported.text;
  EXPECT_EQ(run.compile.image, quarn::Compile(kScript).image);
  // Procedures by image number: the main block, Twice, then the registered
  // routines in the order first called, which have no names of their own here.
  ASSERT_EQ(run.debug.procs.size(), 4u);
  EXPECT_EQ(run.debug.procs[0].name, "main block");
  EXPECT_EQ(run.debug.procs[1].name, "Twice");
  for (int external : {2, 3}) {
    EXPECT_EQ(run.debug.procs[external].name, "");
    EXPECT_TRUE(run.debug.procs[external].statements.empty());
  }
  EXPECT_EQ(run.debug.varNames, (std::vector<std::string>{"Total", "count"}));
}

TEST(CompileForRun, MarksEveryStatementAndTheCodeThatReturnsToItsConstruct) {
  const quarn::RunCompileResult run = quarn::CompileForRun(kScript);
  ASSERT_TRUE(run.compile.ok) << run.compile.reported.text;
  const std::string& image = run.compile.image;
  // Making the locals belongs to `begin`, leaving to `end`.
  ExpectMarks(image, 1, run.debug.procs[1],
              {{4, 1, "PUSHTYPE"}, {5, 3, "ASSIGN    L0, P1"}, {6, 3, "ASSIGN    P0, L0"}, {7, 1, "RET"}});
  ExpectMarks(image, 0, run.debug.procs[0],
              {{9, 3, "ASSIGN    G0, <t12:S32> 1"},
               {10, 3, "PUSHTYPE"},  // the while's flag, then its condition
               {11, 5, "PUSHTYPE"},  // the call's temporaries
               {10, 3, "GOTO"},      // back to the while's condition
               {12, 3, "PUSHTYPE"},  // the repeat's flag
               {13, 5, "CALC      add, G1"},
               {14, 3, "PUSHTYPE"},  // the until's condition calls Twice
               {15, 3, "ASSIGN    G1, <t12:S32> 1"},
               {15, 39, "PUSHTYPE  t10:STRING"},  // inside the compound statement
               {15, 3, "PUSHTYPE"},               // the for's bound, read again
               {16, 3, "PUSHTYPE"},               // the selector
               {16, 3, "COMPARE   =, L1, <t12:S32> 1"},
               {17, 8, "ASSIGN    G0, <t12:S32> 2"},
               {18, 8, "ASSIGN    G0, <t12:S32> 0"},
               {20, 1, "RET"}});
}

TEST(CompileForRun, AnEmptyMainBlockHasItsEndAndAFailureNoDebugData) {
  const quarn::RunCompileResult empty = quarn::CompileForRun("begin end.");
  ASSERT_TRUE(empty.compile.ok);
  ASSERT_EQ(empty.debug.procs.size(), 1u);
  ASSERT_EQ(empty.debug.procs[0].statements.size(), 1u);
  EXPECT_EQ(empty.debug.procs[0].statements[0].offset, 0u);
  EXPECT_EQ(empty.debug.procs[0].statements[0].col, 7);

  const quarn::RunCompileResult failed = quarn::CompileForRun("var x: Integer;\nbegin\n  x := 'a';\nend.");
  EXPECT_FALSE(failed.compile.ok);
  EXPECT_EQ(failed.compile.reported.text, "[Error] (3:8): Type mismatch");
  EXPECT_TRUE(failed.debug.procs.empty());
  EXPECT_TRUE(failed.debug.varNames.empty());
}

TEST(CompileForRun, ALabelAndAnEmptyStatementGiveWayToTheStatementAtTheirOffset) {
  const char* script =
      "label L;\n"
      "var x: Integer;\n"
      "begin\n"
      "  ;\n"
      "  L: x := 1;\n"
      "  if x = 0 then goto L;\n"
      "end.\n";
  const quarn::RunCompileResult run = quarn::CompileForRun(script);
  ASSERT_TRUE(run.compile.ok) << run.compile.reported.text;
  ExpectMarks(run.compile.image, 0, run.debug.procs[0],
              {{5, 6, "ASSIGN    G0"}, {6, 3, "PUSHTYPE"}, {6, 17, "GOTO"}, {7, 1, "RET"}});
}

}  // namespace
