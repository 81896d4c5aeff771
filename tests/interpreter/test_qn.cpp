// qn as a command-line tool: options, exit statuses, compile and load
// failures, run-time errors with their position and traceback, the limits
// (stack, steps, time) and the signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qn_run.h"

namespace {

using qntest::QnResult;
using qntest::RunProgram;
using qntest::RunScript;

// Runs the built qn as a separate process and compares its exit status, standard output and
// standard error with what a user should see. Most tests go through RunProgram or RunScript; those
// that need a signal, a closed pipe, a silent standard input or an address-space cap set up the
// pipes and fork themselves. Status 2 stands for runs that never started (bad arguments,
// unreadable files, compile or load errors), status 1 for runs ended by an error or a limit.
// Messages are usually matched as a part of the text, because paths and code offsets vary.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(QnCommandLine, HelpVersionAndBadArguments) {
  QnResult help = RunProgram({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help.out, "Usage: qn [OPTIONS] SCRIPT [ARG...]"));
  EXPECT_TRUE(Has(help.out, "--max-steps N"));
  QnResult version = RunProgram({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(Has(version.out, "qn "));

  // The x.qn in these cases need not exist: the expected complaint is about the option, so options
  // are checked before the script is read.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "qn: no script given"},
      {{"--frobnicate", "x.qn"}, "qn: unknown option --frobnicate"},
      {{"--max-steps", "ten", "x.qn"}, "option --max-steps needs a positive whole number, not 'ten'"},
      {{"--max-steps"}, "option --max-steps needs a value"},
      {{"--timeout", "-1", "x.qn"}, "option --timeout needs a positive number of seconds"},
      {{"--codepage", "koi8", "x.qn"}, "option --codepage takes utf8 or 1251, not 'koi8'"},
      {{"--image"}, "--image needs a file"},
      {{"/nonexistent/x.qn"}, "qn: cannot read /nonexistent/x.qn: No such file or directory"},
  };
  for (const Case& c : cases) {
    QnResult r = RunProgram(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(QnCommandLine, ScriptFromStandardInputWithArguments) {
  // The dash stands for the script on standard input, passed as the second argument here. The
  // parameter that contains a space comes back quoted, so the two remain distinguishable in one
  // string.
  QnResult r = RunProgram({"-", "a b", "c"}, "begin WriteLn(GetCmdLineParameters); end.");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\"a b\" c\n");
}

// Compile messages in the FILE:ROW:COL: form of run-time errors, which the
// error lists of vim and Emacs read; the warnings made before the error too.
TEST(QnCommandLine, ACompileErrorNamesTheFileAndExitsWith2) {
  struct Case {
    const char* script;
    const char* err;
  };
  const Case cases[] = {
      {"begin\n  Y := 1;\nend.\n", "job.qn:2:3: error: Unknown identifier 'Y'\n"},
      {"begin\n  WriteLn('a')\n  WriteLn('b');\nend.\n", "job.qn:3:3: error: Semicolon (';') expected\n"},
      {"var b: Boolean;\nbegin b := b or True; Z; end.\n",
       "job.qn:2:14: warning: Calculation always evaluates to True\njob.qn:2:23: error: Unknown identifier 'Z'\n"},
  };
  for (const Case& c : cases) {
    QnResult r = RunScript(c.script, {}, {}, {}, "job.qn");
    EXPECT_EQ(r.status, 2) << c.script;
    // The script's folder is a temporary one: left out of the comparison.
    std::string err = r.err;
    // Whatever stands before the first job.qn is the folder. If the name is absent, the whole text
    // counts as folder and is erased, and the comparison below fails as it should.
    const std::string folder = err.substr(0, err.find("job.qn"));
    // The folder is removed from every message, since the third case prints a warning and an
    // error. The check for an empty folder prevents an endless loop: an empty string is found at
    // position 0 each time.
    for (size_t at; !folder.empty() && (at = err.find(folder)) != std::string::npos;) err.erase(at, folder.size());
    EXPECT_EQ(err, c.err) << c.script;
    EXPECT_EQ(r.out, "");
  }
}

TEST(QnCommandLine, ByteOrderMarkIsSkipped) {
  // The literal is split after the mark because a hex escape takes in all hex digits that follow,
  // and the b and e of "begin" are hex digits.
  QnResult r = RunScript(
      "\xEF\xBB\xBF"
      "begin WriteLn('ok'); end.");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST(QnCommandLine, Windows1251ScriptsPrintUtf8) {
  // "Привет" in Windows-1251: the script is not valid UTF-8.
  QnResult r = RunScript("begin WriteLn('\xCF\xF0\xE8\xE2\xE5\xF2'); end.");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n");
  // Here the two bytes already form a valid UTF-8 letter, so they must come out unchanged and not
  // be converted a second time.
  QnResult utf8 = RunScript("begin WriteLn('\xD0\x9F'); end.");
  EXPECT_EQ(utf8.out, "\xD0\x9F\n");
  // The script's own words in a run-time error reach stderr in UTF-8 too.
  QnResult error = RunScript("begin RaiseException(erCustomError, '\xCF\xF0\xE8\xE2\xE5\xF2'); end.");
  EXPECT_EQ(error.status, 1);
  EXPECT_TRUE(Has(error.err, "run-time error: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 (erCustomError)"))
      << error.err;
}

TEST(QnExit, StatusesOfExitScript) {
  struct Case {
    const char* code;
    int status;
    bool warning;
  };
  // Statuses from 0 to 255 pass unchanged. 256 and -1 do not fit in an exit status and become 255
  // with a warning; cut to eight bits, 256 would have looked like success.
  const Case cases[] = {{"0", 0, false}, {"7", 7, false}, {"255", 255, false}, {"256", 255, true}, {"-1", 255, true}};
  for (const Case& c : cases) {
    QnResult r = RunScript(std::string("begin WriteLn('before'); try ExitScript(") + c.code +
                           "); finally WriteLn('finally'); end; WriteLn('after'); end.");
    EXPECT_EQ(r.status, c.status) << c.code;
    EXPECT_EQ(r.out, "before\n") << "ExitScript runs no finally section";
    EXPECT_EQ(Has(r.err, "outside 0..255"), c.warning) << r.err;
  }
}

TEST(QnErrors, RunTimeErrorWithPositionAndTraceback) {
  const std::string script =
      "function Fib(N: Integer): Integer;\n"
      "var z: Integer;\n"
      "begin\n"
      "  z := 0;\n"
      "  if N < 2 then\n"
      "    Result := N div z\n"
      "  else\n"
      "    Result := Fib(N - 1) + Fib(N - 2);\n"
      "end;\n"
      "\n"
      "begin\n"
      "  WriteLn('start');\n"
      "  WriteLn(IntToStr(Fib(3)));\n"
      "end.\n";
  QnResult r = RunScript(script, {}, {}, {}, "runscript.qn");
  EXPECT_EQ(r.status, 1);
  // Output written before the error must still arrive, although the run ends with a failure.
  EXPECT_EQ(r.out, "start\n");
  // The first line, then the frames innermost first.
  const size_t first = r.err.find("runscript.qn:6:5: run-time error: division by zero (ErDivideByZero)\n");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_TRUE(Has(r.err, "  at Fib+0x")) << r.err;
  // The line break inside the expected text ties two neighbouring frames together and so checks
  // their order, not just their presence.
  EXPECT_TRUE(Has(r.err, "runscript.qn:6:5)\n  at Fib+0x")) << r.err;
  EXPECT_TRUE(Has(r.err, "runscript.qn:8:5)\n  at Fib+0x")) << r.err;
  EXPECT_TRUE(Has(r.err, "  at main block+0x")) << r.err;
  EXPECT_TRUE(Has(r.err, "runscript.qn:13:3)\n")) << r.err;
}

TEST(QnErrors, DeepTracebacksShowTheFirstAndLastEight) {
  const std::string script =
      "procedure Down(n: Integer);\n"
      "begin\n"
      "  if n = 0 then RaiseException(erCustomError, 'bottom');\n"
      "  Down(n - 1);\n"
      "end;\n"
      "begin\n"
      "  Down(30);\n"
      "end.\n";
  // Down runs for n from 30 to 0, which is 31 calls, and the main block makes 32 frames. Eight are
  // shown at either end, so 16 are left out.
  QnResult r = RunScript(script);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, ":3:17: run-time error: bottom (erCustomError)")) << r.err;
  EXPECT_TRUE(Has(r.err, "  ... 16 calls omitted\n")) << r.err;
  size_t frames = 0;
  // Counts the frame lines by their prefix; the line about omitted calls begins differently and is
  // not counted.
  for (size_t at = r.err.find("  at "); at != std::string::npos; at = r.err.find("  at ", at + 1)) ++frames;
  EXPECT_EQ(frames, 16u);
}

TEST(QnErrors, ImagesReportWithoutPositionsAndUpperCaseNames) {
  qntest::TempDir dir;
  const std::string source = dir.Write("f.qn",
                                       "procedure Boom; begin RaiseException(ErOutOfRange, 'here'); end;\n"
                                       "begin Boom; end.\n");
  const std::string image = (dir.path / "f.img").string();
  // The last argument selects another program, the compiler qnc, which writes the image for the
  // run below.
  QnResult compiled = RunProgram({"-o", image, source}, {}, {}, 60, std::string(QUARN_BIN_DIR) + "/qnc");
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  QnResult r = RunProgram({"--image", image});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "qn: run-time error: index out of range: here (ErOutOfRange)\n")) << r.err;
  EXPECT_TRUE(Has(r.err, "  at BOOM+0x")) << r.err;
  // The image carries neither the source name nor its lines, so the message starts with "qn:" in
  // place of a file position.
  EXPECT_FALSE(Has(r.err, "f.qn")) << r.err;
}

TEST(QnErrors, ARejectedImageSaysWhy) {
  qntest::TempDir dir;
  // The 44 bytes are more than the 28 of a header, so the length check passes. The first four are
  // the right magic, and the build at offset 4 is the first field that fails.
  const std::string path = dir.Write("bad.img", std::string("IFPS") + std::string(40, '\0'));
  QnResult r = RunProgram({"--image", path});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(
      r.err, "qn: cannot load " + path + ": header: format build 0, only 23 is supported (offset 4) (erVersionError)"))
      << r.err;
  EXPECT_FALSE(Has(r.err, "fault in qn"));
}

// Recursion to a given depth; each level holds a parameter and a result.
std::string Recursion(int depth) {
  // Rec(n) returns n, so a run that succeeds prints the depth itself. A stack overflow is caught
  // and printed by the script, which is why both outcomes end with status 0.
  return "function Rec(n: Integer): Integer;\n"
         "begin\n"
         "  if n = 0 then Result := 0 else Result := Rec(n - 1) + 1;\n"
         "end;\n"
         "begin\n"
         "  try\n"
         "    WriteLn(IntToStr(Rec(" +
         std::to_string(depth) +
         ")));\n"
         "  except\n"
         "    WriteLn(ExceptionToString(ExceptionType, ExceptionParam));\n"
         "  end;\n"
         "end.\n";
}

TEST(QnLimits, CallDepthLimitIsCatchable) {
  // The main block is one call: Rec(n) nests n + 1 more.
  QnResult below = RunScript(Recursion(999998), {"--stack", "512"});
  EXPECT_EQ(below.status, 0) << below.err;
  EXPECT_EQ(below.out, "999998\n");
  QnResult above = RunScript(Recursion(999999), {"--stack", "512"});
  EXPECT_EQ(above.status, 0) << above.err;
  EXPECT_EQ(above.out, "stack overflow: more than 1000000 nested calls\n");
}

TEST(QnLimits, ValueStackLimitIsCatchable) {
  // With 1 MiB for at most a million calls, about one byte would remain for each, so the value
  // stack is full long before the call limit applies.
  QnResult r = RunScript(Recursion(10000000), {"--stack", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "stack overflow: the value stack of 1 MiB is full\n");
}

TEST(QnLimits, StepLimitEndsTheRunPastEveryHandler) {
  const std::string script =
      "var i: Integer;\n"
      "begin\n"
      "  try\n"
      "    while True do i := i + 1;\n"
      "  finally\n"
      "    WriteLn('finally');\n"
      "  end;\n"
      "end.\n";
  // The loop sits inside try and finally. The empty output below shows that the step limit is no
  // ordinary exception: the finally section does not run.
  QnResult r = RunScript(script, {"--max-steps", "1000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, ":4:5: step limit of 1000 reached")) << r.err;
  // Calls count as steps too.
  QnResult calls = RunScript(
      "procedure P; begin end;\n"
      "begin P; P; end.\n",
      {"--max-steps", "2"});
  EXPECT_EQ(calls.status, 1) << "the main call and P take the two steps";
  // The main block takes one step and the two calls of P one each, so three are just enough.
  QnResult enough = RunScript("procedure P; begin end;\nbegin P; P; end.\n", {"--max-steps", "3"});
  EXPECT_EQ(enough.status, 0) << enough.err;
}

// Data larger than qn holds is the script's limit, said at load with what
// it needs, not a fault in qn.
TEST(QnLimits, DataAboveTwoGibIsTheScriptsLimit) {
  // The first array has 1024 * 1048576 * 4 bytes, exactly 2 to the power of 32, which a 32-bit
  // size would turn into 0. The others have 5000000000 bytes, or 4.66 GiB; in 32 bits that would
  // shrink to 705032704 and seem to fit under the limit.
  struct Case {
    const char* script;
    const char* said;
  } cases[] = {
      {"var A: array[0..1023] of array[0..1048575] of array[0..3] of Byte; B: Integer;\nbegin end.\n",
       "the global variables need 4 GiB; qn holds at most 2 GiB"},
      {"type T = record X: array[1..100000] of array[1..50000] of Byte; end;\nvar R: T;\nbegin end.\n",
       "the global variables need 4.7 GiB; qn holds at most 2 GiB"},
      {"procedure P; var A: array[1..100000] of array[1..50000] of Byte; begin end;\nbegin P; end.\n",
       "a variable needs 4.7 GiB; qn holds at most 2 GiB"},
  };
  for (const Case& c : cases) {
    QnResult r = RunScript(c.script);
    // Status 2 shows that the script is refused at load, before any statement runs, also when the
    // variable is local to a procedure.
    EXPECT_EQ(r.status, 2) << c.script;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    EXPECT_FALSE(Has(r.err, "fault in qn")) << r.err;
  }
}

// Loading takes memory in proportion to the code, not to locals times
// statements: 20 000 string locals, each assigned once, load and run in an
// address space of 1 GiB (it took 6 GB when every instruction held a copy
// of the whole frame).
TEST(QnLimits, ManyLocalsLoadInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The skip returns here; the rest of the test is still compiled but does not run under the
  // sanitizer.
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  const int n = 20000;
  std::string script = "procedure P;\nvar\n";
  for (int i = 0; i < n; ++i) script += "  s" + std::to_string(i) + ": string;\n";
  script += "begin\n";
  for (int i = 0; i < n; ++i) script += "  s" + std::to_string(i) + " := 'x';\n";
  // Printing the first and the last local checks both ends of the frame: two strings 'x' give
  // "xx".
  script += "  WriteLn(s0 + s" + std::to_string(n - 1) + ");\nend;\nbegin P; end.\n";
  qntest::TempDir dir;
  const std::string path = dir.Write("locals.qn", script);
  // ulimit -v counts in KiB, so 1048576 is 1 GiB. The shell gets qn as $0 and the script as $1,
  // and exec replaces the shell, so the status read below is that of qn.
  const QnResult r =
      RunProgram({"-c", "ulimit -v 1048576 && exec \"$0\" \"$1\"", qntest::QnPath(), path}, {}, {}, 60, "/bin/sh");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "xx\n");
}

TEST(QnLimits, MemoryLimitMakesLargeAllocationsFail) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator aborts instead of failing under an address-space limit";
#endif
  const std::string script =
      "var a: array of Integer;\n"
      "begin\n"
      "  try\n"
      "    SetArrayLength(a, 50000000);\n"
      "    WriteLn('allocated');\n"
      "  except\n"
      "    WriteLn(IntToStr(Ord(ExceptionType)));\n"
      "  end;\n"
      "end.\n";
  // 50000000 integers of four bytes need 200 MB, which the limit refuses. The script catches the
  // failure and goes on, so the status is 0.
  QnResult limited = RunScript(script, {"--max-memory", "64"});
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.out, "19\n") << "erOutOfMemory";
  // The same script without the limit has to succeed; otherwise the failure above could have
  // another cause.
  QnResult free = RunScript(script);
  EXPECT_EQ(free.out, "allocated\n") << free.err;
}

TEST(QnLimits, TimeoutStopsARunawayLoop) {
  // The loop body is empty, so the limit must take effect between the instructions of the loop
  // itself, without help from a library routine.
  QnResult r = RunScript("begin WriteLn('go'); while True do; end.", {"--timeout", "0.3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "go\n");
  EXPECT_TRUE(Has(r.err, "time limit reached")) << r.err;
}

TEST(QnLimits, TimeoutEndsTheRunInsideAWaitingRoutine) {
  // ScriptSleep returns early; nothing after it may run.
  QnResult r = RunScript("begin\n  ScriptSleep(60000);\n  WriteLn('woke');\nend.", {"--timeout", "0.3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, ":2:3: time limit reached")) << r.err;
}

// Starts qn on `script`, sends `sig` once it has printed its first line.
QnResult RunAndSignal(const std::string& script, int sig) {
  qntest::TempDir dir;
  const std::string path = dir.Write("loop.qn", script);
  int out[2], err[2];
  // An empty result is returned when no pipe can be made; the callers' comparisons of status and
  // output then fail.
  if (pipe(out) || pipe(err)) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // After dup2 the child holds the pipe ends twice. The extra copies are closed so that qn has
    // them as standard output and error alone.
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    // This replaces the child by qn. The time limit ends the run if the signal has no effect, so a
    // failure cannot hang the test.
    qntest::ExecProgram(qntest::QnPath(), {"--timeout", "20", path});
  }
  // The parent must give up its write ends, or the reads below would never see the end of the
  // data, even after qn has exited.
  close(out[1]);
  close(err[1]);
  QnResult r;
  char buf[4096];
  ssize_t got;
  // Waiting for the first full line makes sure that the script is running when the signal is sent.
  // The loop also ends if qn exits early and read returns 0.
  while (r.out.find('\n') == std::string::npos && (got = read(out[0], buf, sizeof buf)) > 0)
    r.out.append(buf, static_cast<size_t>(got));
  // After the signal, standard output is read to its end before standard error. This suits scripts
  // with short error output: a full error pipe would block qn while the parent still waits for
  // standard output.
  kill(pid, sig);
  while ((got = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(got));
  while ((got = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(got));
  close(out[0]);
  close(err[0]);
  // The child is waited for after both pipes have ended, so it can no longer block on writing to
  // them.
  r.status = qntest::WaitStatus(pid);
  return r;
}

TEST(QnSignals, InterruptAndTerminateFlushAndExit) {
  // Standard output is a pipe, so ScriptIdle flushes 'ready' before the loop.
  const std::string script = "begin WriteLn('ready'); ScriptIdle; while True do; end.";
  // Each signal gets a process of its own. The expected statuses follow the shell's rule of 128
  // plus the signal number: 143 for SIGTERM with 15, 130 for SIGINT with 2, 129 for SIGHUP with 1.
  QnResult term = RunAndSignal(script, SIGTERM);
  EXPECT_EQ(term.status, 143) << term.err;
  EXPECT_EQ(term.out, "ready\n");
  EXPECT_TRUE(Has(term.err, "interrupted")) << term.err;
  QnResult intr = RunAndSignal(script, SIGINT);
  EXPECT_EQ(intr.status, 130) << intr.err;
  // A closed terminal ends the run as SIGTERM does: the output is not lost.
  QnResult hup = RunAndSignal(script, SIGHUP);
  EXPECT_EQ(hup.status, 129) << hup.err;
  EXPECT_EQ(hup.out, "ready\n");
}

// Runs qn with `args`, standard input open and silent, standard output on
// `stdoutPath`, and the address space capped at `addressSpace` bytes (0: no
// cap); returns the status and stderr.
QnResult RunDetached(const std::vector<std::string>& args, const std::string& stdoutPath, rlim_t addressSpace = 0) {
  int in[2], err[2];
  if (pipe(in) || pipe(err)) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(stdoutPath.c_str(), O_WRONLY);
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(err[1], 2);
    // The child must also close its copy of the input's write end. The parent's copy is then the
    // one that keeps standard input open.
    for (int fd : {in[0], in[1], err[0], err[1], out}) close(fd);
    // The cap is set after the fork and before qn starts, so it applies to qn from its first
    // allocation and leaves the test process alone.
    if (addressSpace) {
      rlimit r{addressSpace, addressSpace};
      setrlimit(RLIMIT_AS, &r);
    }
    qntest::ExecProgram(qntest::QnPath(), args);
  }
  close(in[0]);
  close(err[1]);
  QnResult r;
  char buf[4096];
  ssize_t got;
  while ((got = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(got));
  close(err[0]);
  // The write end of standard input stays open until standard error has ended, that is, until qn
  // is done. Closed any earlier, it would give qn an end of input, and the silent input would not
  // be tested.
  close(in[1]);
  r.status = qntest::WaitStatus(pid);
  return r;
}

TEST(QnInput, OnlyRegularFilesOfBoundedSizeAreRead) {
  qntest::TempDir dir;
  const std::string big = (dir.path / "big.qn").string();
  // Truncate extends the empty file to 300 MiB, above the limit of 256, without using that much
  // disk space.
  ASSERT_EQ(truncate(dir.Write("big.qn", "").c_str(), off_t{300} << 20), 0);  // sparse: nothing is written
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"/dev/zero"}, "qn: cannot read /dev/zero: it is not a regular file"},
      {{"--image", "/dev/zero"}, "qn: cannot read /dev/zero: it is not a regular file"},
      {{dir.path.string()}, "qn: cannot read " + dir.path.string() + ": it is a folder"},
      {{big}, "qn: cannot read " + big + ": it is larger than 256 MiB"},
  };
  for (const Case& c : cases) {
    // /dev/zero never ends, so a qn that tried to read it would not come back; the 20 bounds such
    // a run.
    QnResult r = RunProgram(c.args, {}, {}, 20);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
  }
  // Standard input that never ends is bounded by the time limit.
  QnResult silent = RunDetached({"--timeout", "0.3", "-"}, "/dev/null");
  EXPECT_EQ(silent.status, 1) << silent.err;
  EXPECT_TRUE(Has(silent.err, "time limit reached")) << silent.err;
}

TEST(QnInput, ARunTimeErrorIsToldWhenStandardOutputIsFull) {
  qntest::TempDir dir;
  const std::string path = dir.Write("e.qn", "begin\n  WriteLn('x');\n  RaiseException(erCustomError, 'boom');\nend.");
  // Writes to /dev/full fail for lack of space. The lost output must not replace or hide the
  // script's own error on standard error.
  QnResult r = RunDetached({path}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, ":3:3: run-time error: boom (erCustomError)")) << r.err;
}

TEST(QnInput, RunningOutOfMemoryWhileCompilingOrLoadingIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the cap";
#endif
  qntest::TempDir dir;
  std::string script = "var a: Integer;\nbegin\n";
  // 200000 statements make the source, its compiled form and the loaded program large enough to
  // exceed the caps below.
  for (int k = 0; k < 200000; ++k) script += "  a := a + " + std::to_string(k) + ";\n";
  const std::string path = dir.Write("many.qn", script + "end.\n");
  // The two caps, 24 and 48 MiB, can be reached at different stages of the work, so the message is
  // compared just up to the words "not enough memory to".
  for (rlim_t cap : {rlim_t{24} << 20, rlim_t{48} << 20}) {
    QnResult r = RunDetached({path}, "/dev/null", cap);
    EXPECT_EQ(r.status, 2) << cap << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "qn: not enough memory to ")) << r.err;
  }
}

TEST(QnSignals, AClosedStandardOutputEndsTheRun) {
  qntest::TempDir dir;
  // A million lines are far more than output buffers hold, so qn is certain to write to the closed
  // pipe during the loop.
  const std::string path = dir.Write("w.qn", "var i: Integer; begin for i := 1 to 1000000 do WriteLn('line'); end.");
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  // Closed before the fork, so the child does not inherit a read end either; with a reader left,
  // writing would succeed or block instead of failing.
  close(out[0]);  // nobody reads standard output
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[1], err[0], err[1]}) close(fd);
    qntest::ExecProgram(qntest::QnPath(), {"--timeout", "20", path});
  }
  // As long as the parent holds a write end of the error pipe, the read loop below cannot end.
  close(out[1]);
  close(err[1]);
  std::string errText;
  char buf[4096];
  ssize_t got;
  while ((got = read(err[0], buf, sizeof buf)) > 0) errText.append(buf, static_cast<size_t>(got));
  close(err[0]);
  int status = 0;
  // The raw status is needed here to tell an orderly exit from a death by signal.
  waitpid(pid, &status, 0);
  // By default, writing to a pipe without readers kills a process with SIGPIPE. qn has to end by
  // itself, with status 1 and a message.
  ASSERT_TRUE(WIFEXITED(status)) << "qn died of a signal: " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(Has(errText, "standard output closed")) << errText;
}

}  // namespace
