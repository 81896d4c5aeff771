// Instruction-level cases through the assembler: shapes the compiler does
// not write (or writes only in corners), each run in-process with the
// output of WriteLn captured.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "interpreter/loader.h"
#include "interpreter/vm.h"
#include "qasm.h"

namespace {

// CaptureWriteLn is a plain function in the routine table, so output passes through this global.
// Execute clears it before each run and copies it out afterwards, even when the run ended in an
// exception.
std::string gOut;

void CaptureWriteLn(qvm::HostCall& c) { gOut += c.Str(0) + "\n"; }

const qvm::HostTable& Routines() {
  static const qvm::HostTable table = [] {
    qvm::HostTable t;
    static const qvm::HostRoutine kOut[] = {{"WRITELN", CaptureWriteLn}};
    t.Add(kOut, std::size(kOut));
    qvm::RegisterCore(t);
    qvm::RegisterConvert(t);
    return t;
  }();
  return table;
}

// How far a case got decides which fields mean something: loadError belongs to a failed load,
// finished and out to a program that loaded, and error to one that loaded but ended in an
// unhandled exception.
struct Outcome {
  bool loaded = false;
  std::string loadError;
  bool finished = false;
  std::string out;
  qvm::Exception error;
};

// Types of the base image: 0 U8, 1 POINTER, 9 S64, 10 STRING, 12 S32.
Outcome Execute(const std::string& declarations, const std::string& program) {
  Outcome r;
  std::string image, why;
  // An expectation, not an assertion: gtest's ASSERT macros return without a value, and this
  // function has to return an Outcome. After a failed assembly the load still goes ahead with
  // whatever image holds.
  EXPECT_TRUE(qasm::Assemble(declarations, program, image, why)) << why;
  qvm::Program prog;
  qvm::LoadError error;
  r.loaded = qvm::LoadProgram(image, Routines(), prog, error);
  r.loadError = error.reason;
  if (!r.loaded) return r;
  qvm::RunContext run;
  qvm::Vm vm(prog, run, {});
  gOut.clear();
  r.finished = vm.Run();
  r.out = gOut;
  if (!r.finished) r.error = vm.unhandled();
  return r;
}

// Prints global n (an integer) through IntToStr and WriteLn.
std::string Print(int global) {
  // Slots are counted from L0, so callers must pop their own temporaries first. L0 is the string
  // result, L1 the 64-bit argument the global is converted to, and PUSHVAR L0 pushes a reference
  // through which INTTOSTR returns its text. Two POPs drop reference and argument, leaving the
  // string on top for WRITELN; the last POP empties the stack again.
  return "PUSHTYPE 10\n"
         "PUSHTYPE 9\n"
         "ASSIGN L1, G" +
         std::to_string(global) +
         "\n"
         "PUSHVAR L0\n"
         "CALL INTTOSTR\n"
         "POP\n"
         "POP\n"
         "CALL WRITELN\n"
         "POP\n";
}

TEST(Vm, SetPointerByCopyKeepsAConstantAlive) {
  Outcome r = Execute("var g: Integer;",
                      "PUSHTYPE 1\n"
                      "SETPTRCOPY L0, 12:41\n"
                      "CALC add L0, 12:1\n"
                      "ASSIGN G0, L0\n"
                      "POP\n" +
                          Print(0) + "RET\n");
  ASSERT_TRUE(r.loaded) << r.loadError;
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.out, "42\n");
}

TEST(Vm, DeadCodeIsCheckedForFormButNotVerified) {
  // After the return: an address no frame has. It loads, and never runs.
  Outcome r = Execute("var g: Integer;", "ASSIGN G0, 12:1\n" + Print(0) + "RET\nASSIGN L7, G0\nRET\n");
  ASSERT_TRUE(r.loaded) << r.loadError;
  EXPECT_EQ(r.out, "1\n");
  // The ASSIGN behind RET cannot be reached, yet as the last instruction it would let control fall
  // off the end of the code, so the load fails.
  Outcome bad = Execute("var g: Integer;", "RET\n ASSIGN G0, 12:1\n");
  EXPECT_FALSE(bad.loaded);
  EXPECT_NE(bad.loadError.find("the last instruction is not a return or goto"), std::string::npos) << bad.loadError;
}

TEST(Vm, IntegerArithmeticWrapsAtTheDestinationWidth) {
  struct Case {
    std::string decl, code, out;
  };
  // Results are cut to the destination's width: 2147483647 + 1 becomes -2147483648 in an Integer,
  // 255 + 1 becomes 0 in a Byte. The smallest Integer divided by -1 overflows too, which plain C++
  // division leaves undefined, so div must wrap and mod must give 0. A remainder takes the
  // dividend's sign: -7 mod 3 is -1, 7 mod -3 is 1.
  const Case cases[] = {
      {"var g: Integer;", "ASSIGN G0, 12:2147483647\nCALC add G0, 12:1\n", "-2147483648\n"},
      {"var g: Integer;", "ASSIGN G0, 12:-2147483648\nCALC div G0, 12:-1\n", "-2147483648\n"},
      {"var g: Integer;", "ASSIGN G0, 12:-2147483648\nCALC mod G0, 12:-1\n", "0\n"},
      {"var g: Integer;", "ASSIGN G0, 12:-7\nCALC mod G0, 12:3\n", "-1\n"},
      {"var g: Integer;", "ASSIGN G0, 12:7\nCALC mod G0, 12:-3\n", "1\n"},
      {"var g: Byte;", "ASSIGN G0, 12:255\nINC G0\n", "0\n"},
      {"var g: Integer;", "ASSIGN G0, 12:-2147483648\nDEC G0\n", "2147483647\n"},
      {"var g: Integer;", "ASSIGN G0, 12:5\nNEG G0\n", "-5\n"},
      {"var g: Integer;", "ASSIGN G0, 12:0\nINOT G0\n", "-1\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Execute(c.decl, c.code + Print(0) + "RET\n");
    ASSERT_TRUE(r.loaded) << c.code << r.loadError;
    EXPECT_EQ(r.out, c.out) << c.code;
  }
}

TEST(Vm, DivisionByZeroRaisesAtItsInstruction) {
  Outcome r = Execute("var g, z: Integer;", "ASSIGN G0, 12:5\nCALC div G0, G1\nRET\n");
  ASSERT_TRUE(r.loaded) << r.loadError;
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.error.kind, qvm::ErrorKind::ErDivideByZero);
  EXPECT_EQ(r.error.pos, 15u) << "the offset of the CALC";
  EXPECT_EQ(r.out, "");
}

// G0 counts from 0 to 5, where 5 < 5 puts 0 in L0 and CNGOTO leaves the loop. G1 then copies L0,
// so running both instructions as one must still store the result; otherwise L0 would stay true
// from 4 < 5.
TEST(Vm, FusedCompareAndBranchKeepsItsTemporary) {
  // A loop whose compare result is also read after the jump.
  Outcome r = Execute("var g, k: Integer;",
                      "PUSHTYPE 0\n"
                      "head:\n"
                      "COMPARE < L0, G0, 12:5\n"
                      "CNGOTO @out, L0\n"
                      "INC G0\n"
                      "GOTO @head\n"
                      "out:\n"
                      "ASSIGN G1, L0\n"
                      "POP\n" +
                          Print(0) + Print(1) + "RET\n");
  ASSERT_TRUE(r.loaded) << r.loadError;
  EXPECT_EQ(r.out, "5\n0\n");
}

TEST(Vm, LeaveRunsAreCheckedAgainstTheOpenFrames) {
  // A break out of a protected part must close it with 20 00 20 01.
  const std::string good =
      "PUSHTYPE 0\n"
      "loop:\n"
      "PUSHEXC @fin - - @end\n"
      "POPEXC 0\n"
      "POPEXC 1\n"
      "GOTO @done\n"
      "POPEXC 0\n"
      "fin:\n"
      "INC G0\n"
      "POPEXC 1\n"
      "end:\n"
      "GOTO @loop\n"
      "done:\n"
      "POP\n" +
      Print(0) + "RET\n";
  Outcome r = Execute("var g: Integer;", good);
  ASSERT_TRUE(r.loaded) << r.loadError;
  EXPECT_EQ(r.out, "1\n") << "the finally section ran once, on the way out";
  std::string bad = good;
  // Makes the leave run 20 00 20 00. Searching with GOTO included finds the pair in front of the
  // jump, and 17 covers the two instructions and the newline between them, 8 + 1 + 8.
  bad.replace(bad.find("POPEXC 0\nPOPEXC 1\nGOTO"), 17, "POPEXC 0\nPOPEXC 0\n");
  Outcome rejected = Execute("var g: Integer;", bad);
  EXPECT_FALSE(rejected.loaded);
  EXPECT_NE(rejected.loadError.find("a leave run out of a protected part is not 20 00 20 01"), std::string::npos)
      << rejected.loadError;
}

// Two paths meet at end: the GOTO arrives with the frame of PUSHEXC still open, the finally
// section after POPEXC 1 has closed it.
TEST(Vm, AJoinWithAnotherFrameIsRejected) {
  Outcome r = Execute("var g: Integer;",
                      "PUSHEXC @fin - - @end\n"
                      "GOTO @end\n"
                      "POPEXC 0\n"
                      "fin:\n"
                      "POPEXC 1\n"
                      "end:\n"
                      "RET\n");
  EXPECT_FALSE(r.loaded);
  EXPECT_NE(r.loadError.find("unequal exception frames at a join"), std::string::npos) << r.loadError;
}

// G1 is zero, so the div raises while the string is still in L0, and the POP behind it is skipped.
// Print counts its slots from L0 again, which works because the cut has removed that string.
TEST(Vm, ARaiseCutsTheStackToTheFrameAndRunsTheHandler) {
  // Strings pushed inside the protected part are released by the cut.
  Outcome r = Execute("var g, z: Integer;",
                      "PUSHEXC - @handler - @end\n"
                      "PUSHTYPE 10\n"
                      "ASSIGN L0, 10:'temporary'\n"
                      "CALC div G0, G1\n"
                      "POP\n"
                      "POPEXC 0\n"
                      "handler:\n"
                      "ASSIGN G0, 12:9\n"
                      "POPEXC 2\n"
                      "end:\n" +
                          Print(0) + "RET\n");
  ASSERT_TRUE(r.loaded) << r.loadError;
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.out, "9\n");
}

TEST(Vm, ASystemRoutineNoFamilyProvidesLoadsAndFailsWhenCalled) {
  // This run's routines have no FileExists.
  Outcome r = Execute("procedure T; begin FileExists('x'); end;", "CALL T\nRET\n");
  ASSERT_TRUE(r.loaded) << r.loadError;
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.error.kind, qvm::ErrorKind::erCouldNotCallProc);
  EXPECT_EQ(r.error.param, "FileExists is not available in this version");
}

// The low bound is subtracted to find the element: -2 - (-3) = 1, the second. L0 holds -2 as the
// unsigned 4294967294, so the index must be taken as signed before the range check.
TEST(Vm, StaticArrayIndexesUseTheLowBoundAndSignedTemporaries) {
  // A U32 temporary holding -2 indexes array[-3..3] at its second element.
  Outcome r = Execute("var a: array[-3..3] of Integer; g: Integer;",
                      "PUSHTYPE 11\n"
                      "ASSIGN L0, 12:-2\n"
                      "ASSIGN G0[L0], 12:77\n"
                      "ASSIGN G1, G0[#-2]\n"
                      "POP\n" +
                          Print(1) + "RET\n");
  ASSERT_TRUE(r.loaded) << r.loadError;
  EXPECT_EQ(r.out, "77\n");
  Outcome out = Execute("var a: array[-3..3] of Integer; g: Integer;", "ASSIGN G1, G0[#4]\nRET\n");
  ASSERT_TRUE(out.loaded) << out.loadError;
  EXPECT_EQ(out.error.kind, qvm::ErrorKind::ErOutOfRange);
  EXPECT_EQ(out.error.param, "index 4 is outside -3..3");
}

}  // namespace
