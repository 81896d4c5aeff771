// The records qn runs: each fragment, compiled and loaded, becomes the
// handlers named here (a fusion or a typed handler that stops matching
// fails its case), and the listing names every handler from the table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/quarn.h"
#include "interpreter/listing.h"
#include "interpreter/loader.h"
#include "interpreter/optimize.h"

namespace {

// The listing lines of procedure P in a script with the given
// declarations and P's body.
std::vector<std::string> RecordsOf(const std::string& script) {
  // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
  // void. After a failure the code below still runs, with the failure already recorded together
  // with the script's text.
  quarn::CompileResult c = quarn::Compile(script);
  EXPECT_TRUE(c.ok) << c.reported.text << "\n" << script;
  qvm::Program prog;
  qvm::LoadError error;
  EXPECT_TRUE(qvm::LoadProgram(c.image, qvm::HostTable::Default(), prog, error)) << error.reason;
  std::vector<std::string> lines;
  // Records of other procedures and of the main block are left out, so they cannot satisfy a case
  // by chance. The lines keep the order of the records, which lets MatchesAt take neighbouring
  // lines as consecutive records. Without such a procedure the result is empty.
  for (const qvm::ProcDesc& p : prog.procs)
    if (p.internal && p.imageName == "P")
      for (size_t i = 0; i < p.code.size(); ++i) lines.push_back(qvm::RecordText(prog, p, i));
  return lines;
}

// Takes the third word of a listing line, after the index and the offset, so it depends on
// RecordText keeping that column order. A line with fewer words gives an empty name, which equals
// no expected handler.
std::string Handler(const std::string& line) {
  std::istringstream in(line);
  std::string index, offset, name;
  in >> index >> offset >> name;
  return name;
}

// One fragment and the run of records it must contain. The locals are pasted between "var " and
// ";", so they carry no semicolon of their own at the end.
struct Case {
  const char* what;
  const char* locals;
  const char* body;
  // Consecutive records, each "Handler" or "Handler text-the-line-holds".
  std::vector<std::string> records;
};

// The shared declarations fix numbers that the cases rely on: TR holds two Doubles, so Y lies 8
// bytes into the record and GR[i].Y is expected with imm=8. The var parameter r gives the cases a
// value unknown at compile time and a place to store results.
std::string Script(const Case& c) {
  return std::string(
             "type TR = record X, Y: Double; end;\nvar G, H: Integer; GA: array[0..9] of Integer; "
             "GR: array[1..4] of TR;\n"
             "procedure P(var r: Integer);\nvar ") +
         c.locals + ";\nbegin\n" + c.body + "\nend;\nvar x: Integer;\nbegin P(x) end.\n";
}

// Whether `want` matches the records from `at` on.
bool MatchesAt(const std::vector<std::string>& lines, size_t at, const std::vector<std::string>& want) {
  // Must come before the loop, which indexes lines[at + k] without a check. Adding to `at` instead
  // of subtracting from the size keeps the unsigned arithmetic from wrapping when there are fewer
  // lines than wanted records.
  if (at + want.size() > lines.size()) return false;
  for (size_t k = 0; k < want.size(); ++k) {
    const std::string& w = want[k];
    // Only the first space separates the name from the text. "CmpI32LK if-false jump=" gives the
    // name CmpI32LK and the text "if-false jump=", which the line must hold in one piece. Without
    // a space, find gives npos and substr(0, npos) is the whole entry.
    const size_t space = w.find(' ');
    const std::string name = w.substr(0, space);
    // The name is compared whole, so an expected "Goto" is not met by CondGotoU8L. The text after
    // it is only searched for, so "skip=" accepts whatever value follows.
    if (Handler(lines[at + k]) != name) return false;
    if (space != std::string::npos && lines[at + k].find(w.substr(space + 1)) == std::string::npos) return false;
  }
  return true;
}

// A fused record does not replace the record after it: for c := a + b the list wants Add3I32LL and
// then CalcAddI32LL, the second step on its own. Since the entries must be consecutive, a list
// also names the plain records that lie between the interesting ones.
TEST(Records, EachFragmentBecomesItsHandlers) {
  const Case cases[] = {
      {"t := b; t op= c: three operands",
       "a, b, c: Integer",
       "a := r; b := 2; c := a + b; c := a - b; c := a * b; r := c;",
       {"Add3I32LL skip=", "CalcAddI32LL", "Sub3I32LL", "CalcSubI32LL", "Mul3I32LL", "CalcMulI32LL"}},
      {"three operands with a constant",
       "a, c: Integer",
       "a := r; c := a + 5; c := a - 5; c := a * 5; r := c;",
       {"Add3I32LK imm=5", "CalcAddI32LK", "Sub3I32LK imm=5", "CalcSubI32LK", "Mul3I32LK imm=5", "CalcMulI32LK"}},
      {"a * b mod K",
       "a, b, c: Integer",
       "a := r; b := 3; c := a * b mod 7; r := c;",
       {"MulModI32LLK imm=7", "CalcMulI32LL", "CalcModI32LK"}},
      {"for up to a constant: the step goes on to the body",
       "i, s: Integer",
       "s := 0; for i := 1 to 10 do s := s + i; r := s;",
       {"CmpI32LK if-false", "CondNotGotoU8L", "CalcAddI32LL", "ForIncI32LKBody body=", "CondGotoU8L", "IncI32L",
        "Goto"}},
      {"for down to a constant",
       "i, s: Integer",
       "s := 0; for i := 10 downto 1 do s := s + i; r := s;",
       {"CalcAddI32LL", "ForDecI32LKBody body=", "CondGotoU8L", "DecI32L", "Goto"}},
      {"for up to a local",
       "i, n, s: Integer",
       "n := r; s := 0; for i := 1 to n do s := s + i; r := s;",
       {"CalcAddI32LL", "ForIncI32LL", "CondGotoU8L", "IncI32L", "Goto"}},
      {"for to n - 1: the bound computed again goes on to the body",
       "i, n, s: Integer",
       "n := r; s := 0; for i := 0 to n - 1 do s := s + i; r := s;",
       {"Sub3I32LK", "CalcSubI32LK", "ForIncI32LLBody body=", "CondGotoU8L", "IncI32L", "Goto"}},
      {"for over a global, as the main block writes it",
       "s: Integer",
       "s := 0; for G := 1 to 10 do s := s + G; r := s;",
       {"CalcAddI32LG", "ForIncI32GKBody body=", "CondGotoU8L", "IncI32G", "Goto"}},
      {"for down over a global",
       "s: Integer",
       "s := 0; for G := 10 downto 1 do s := s + G; r := s;",
       {"CalcAddI32LG", "ForDecI32GKBody body=", "CondGotoU8L", "DecI32G", "Goto"}},
      {"while: compare and branch, add and goto",
       "s: Integer",
       "s := r; while s < 100 do s := s + 3; r := s;",
       {"CmpI32LK if-false jump=", "CondNotGotoU8L", "CalcAddI32LKGoto imm=3 jump=", "Goto"}},
      {"set flag and flag goto",
       "s: Integer",
       "s := r; if (s > 3) or (s < 0) then s := 1; r := s;",
       {"Calc", "SetFlagGotoU8L jump=", "FlagGoto"}},
      {"an element of a global array by index + K",
       "i: Integer",
       "i := r; GA[i + 1] := GA[i];",
       {"AddSetPtrGElem imm=1", "CalcAddI32LK", "AssignI32LL", "SetPtrGElem"}},
      {"element reads and writes through a var parameter",
       "i, t: Integer",
       "i := 1; t := GA[i]; GA[i] := r; if GA[i] < r then r := t;",
       {"AssignI32LE", "AssignI32EP", "PushType", "CmpI32EP if-false +flag", "SetFlagGotoU8L", "FlagGoto",
        "AssignI32PL"}},
      {"a field of a record in a global array",
       "i: Integer; d: Double",
       "i := 1; d := GR[i].Y; GR[i].X := d;",
       {"SetPtrGElem", "SetPtrField imm=8", "AssignF64LP"}},
      {"globals and var parameters",
       "a: Integer",
       "a := 1; G := 2; G := a; a := G; G := H; r := a; r := 4; G := G + 1; G := G - a; r := r * 3; r := r + a;",
       {"AssignI32LK", "AssignI32GK", "AssignI32GL", "AssignI32LG", "AssignI32GG", "AssignI32PL", "AssignI32PK",
        "CalcAddI32GK", "CalcSubI32GL", "CalcMulI32PK", "CalcAddI32PL"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = RecordsOf(Script(c));
    bool found = false;
    // The run may start at any record, so a case need not list what its preparing statements, such
    // as a := r, turn into. The loop stops at the first match.
    for (size_t at = 0; at < lines.size() && !found; ++at) found = MatchesAt(lines, at, c.records);
    std::string listing;
    for (const std::string& l : lines) listing += l + "\n";
    EXPECT_TRUE(found) << c.what << ": expected\n  " << testing::PrintToString(c.records) << "\nin\n" << listing;
  }
}

TEST(Records, BuiltInsInLoopsAreHandlers) {
  // The script is compiled and loaded but not run, so it does not matter that x and the array a
  // are used before they are given a value.
  const std::vector<std::string> lines = RecordsOf(
      "var G, H: Integer;\nprocedure P(var r: Integer);\nvar s: string; a: array of Integer; n: Integer; c: Char; "
      "x: Double;\nbegin\n  s := 'ab'; n := Length(s); n := Length(a); c := s[n]; x := Sqrt(x); n := Trunc(x); "
      "n := Round(x); r := n;\nend;\nvar x: Integer;\nbegin P(x) end.\n");
  std::string listing;
  // Each name is followed by a space and searched for together with it, so a longer name that
  // merely begins with the wanted one does not count.
  for (const std::string& l : lines) listing += Handler(l) + " ";
  for (const char* h : {"LengthStrL", "LengthArrL", "StrGetL", "SqrtF80L", "TruncF80LI32", "RoundF80LI32"})
    EXPECT_NE(listing.find(std::string(h) + " "), std::string::npos) << h << " in " << listing;
  // Proves the other half: none of the built-ins above, nor anything else in P, is left as a
  // record with CallHost in its name.
  EXPECT_EQ(listing.find("CallHost"), std::string::npos) << listing;
}

TEST(Records, EveryHandlerHasANameAndOperands) {
  // Walks the enumeration by number up to Count, so a handler added before Count is checked
  // without a change here. It relies on the values running from 0 without gaps.
  for (int i = 0; i < static_cast<int>(qvm::H::Count); ++i) {
    const auto op = static_cast<qvm::H>(i);
    EXPECT_STRNE(qvm::HandlerName(op), "?") << i;
    EXPECT_STRNE(qvm::HandlerOperands(op), "") << qvm::HandlerName(op);
  }
}

// A statement start given to the loader stays the first instruction of a
// record: `c := a; c := c + b` is two statements, not one fused record.
TEST(Records, StatementStartsAreNotFusedAway) {
  const std::string script =
      "procedure P(var r: Integer);\nvar a, b, c: Integer;\nbegin\n  a := r; b := 2;\n  c := a;\n  c := c + b;\n"
      "  r := c;\nend;\nvar x: Integer;\nbegin P(x) end.\n";
  quarn::CompileResult compiled = quarn::Compile(script);
  ASSERT_TRUE(compiled.ok) << compiled.reported.text;
  // The return type is spelled out so that the lambda returns a reference and not a copy. The
  // result points into the program passed in, which therefore has to outlive it.
  auto procOf = [](const qvm::Program& prog) -> const qvm::ProcDesc& {
    for (const qvm::ProcDesc& p : prog.procs)
      if (p.internal && p.imageName == "P") return p;
    return prog.procs[0];
  };
  qvm::Program plain;
  qvm::LoadError error;
  ASSERT_TRUE(qvm::LoadProgram(compiled.image, qvm::HostTable::Default(), plain, error)) << error.reason;
  const qvm::ProcDesc& fused = procOf(plain);
  // Without statement starts, c := a and c := c + b fuse (c is not read by b).
  size_t at = 0;
  while (at < fused.code.size() && fused.code[at].op != qvm::H::Add3I32LL) ++at;
  // Covers two failures at once: if no Add3I32LL was found, `at` equals the size, and if it is the
  // last record there is no successor to take the offset from.
  ASSERT_LT(at + 1, fused.code.size()) << qvm::ListRecords(plain);
  // The offset is used and not the record's index, because the same image is loaded again below
  // and its records may then be numbered differently.
  const uint32_t second = fused.code[at + 1].offset;  // the start of c := c + b

  // One list per procedure, indexed by the procedure's number; the lists left empty name no
  // statement starts. The options hold only a pointer to this vector, so it must stay alive during
  // the load.
  std::vector<std::vector<uint32_t>> starts(plain.procs.size());
  starts[fused.number] = {second};
  qvm::LoadOptions options;
  options.statementStarts = &starts;
  qvm::Program debug;
  ASSERT_TRUE(qvm::LoadProgram(compiled.image, qvm::HostTable::Default(), debug, error, options)) << error.reason;
  const qvm::ProcDesc& kept = procOf(debug);
  // Stays false when no record begins at the offset, so the test also fails if the second
  // statement has disappeared into an earlier record.
  bool startsARecord = false;
  for (const qvm::Instr& r : kept.code) {
    EXPECT_NE(r.op, qvm::H::Add3I32LL) << qvm::ListRecords(debug);
    if (r.offset == second) startsARecord = r.op == qvm::H::CalcAddI32LL;
  }
  EXPECT_TRUE(startsARecord) << qvm::ListRecords(debug);
}

}  // namespace
