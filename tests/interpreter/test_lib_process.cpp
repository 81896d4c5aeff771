// Execute and ExecuteEx: the Windows command-line rules, starting programs
// without a shell, exit codes, run types and interruption.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "interpreter/lib/cmdline.h"
#include "interpreter/lib/process_routines.h"
#include "cp1251.h"
#include "qn_run.h"

namespace {

using qlib::RunMode;
using qlib::RunProcess;
using Words = std::vector<std::string>;

// One row of the splitting table. The whole word list is compared, so an empty word that is lost
// or added fails the case as well as wrong text does.
struct SplitCase {
  const char *line;
  Words words;
};

TEST(CommandLine, SplitsByTheWindowsRules) {
  // Backslashes count only in front of a quote: each pair gives one, and an odd one left over
  // makes the quote literal. So three before a quote in `a\\\"b` give `a\"b`, while four in
  // `a\\\\"b c"` give two and open a quoted part. The three in `a\\\b` have no quote after them
  // and stay as they are.
  const SplitCase cases[] = {
      {"", {}},
      {"  a\tb  ", {"a", "b"}},
      {R"("a b c" d e)", {"a b c", "d", "e"}},
      {R"("ab\"c" "\\" d)", {"ab\"c", "\\", "d"}},
      {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"("")", {""}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"(a""b)", {"ab"}},
      {R"("a""b c")", {"a\"b", "c"}},  // "" inside quotes ends the quoted part
      {R"("""")", {"\""}},
      {R"(\\server\share\dir)", {R"(\\server\share\dir)"}},
      {R"("C:\Program Files\" next)", {R"(C:\Program Files" next)"}},
      {R"(/x:"a b" -y)", {"/x:a b", "-y"}},
      {"\"unterminated arg", {"unterminated arg"}},
  };
  for (const SplitCase &c : cases) EXPECT_EQ(qlib::SplitWindowsCommandLine(c.line), c.words) << c.line;
}

// Quoting is the inverse of splitting. Inside added quotes a backslash run must be doubled before
// a quote, and also at the end, where the closing quote follows: `a b\` becomes `"a b\\"`. Left
// single, that backslash would escape the closing quote.
TEST(CommandLine, QuotedWordsSplitBackTheSame) {
  EXPECT_EQ(qlib::QuoteWindowsArgument("plain"), "plain");
  EXPECT_EQ(qlib::QuoteWindowsArgument(""), "\"\"");
  EXPECT_EQ(qlib::QuoteWindowsArgument("a b"), "\"a b\"");
  EXPECT_EQ(qlib::QuoteWindowsArgument(R"(a b\)"), R"("a b\\")");
  EXPECT_EQ(qlib::QuoteWindowsArgument(R"(a\"b)"), R"("a\\\"b")");
  EXPECT_EQ(qlib::QuoteWindowsArgument(R"(C:\dir\)"), R"(C:\dir\)");  // no blank: as it is
  const Words words = {"",      "a b", "a\"b", "a\\",       "a\\\\\"",    "\\\\",       "tab\there",
                       "x y\\", "\"",  "\"\"", "line\nend", "Привет мир", "--opt=\"v\""};
  // The words are joined by blanks into one line, so a badly quoted word also damages its
  // neighbours. The empty first word survives only because it is written as a pair of quotes.
  std::string line;
  for (const std::string &w : words) line += qlib::QuoteWindowsArgument(w) + " ";
  EXPECT_EQ(qlib::SplitWindowsCommandLine(line), words) << line;
}

// The loop variable must be unsigned: bytes of Cyrillic letters are above 127, and as a signed
// char they would shift to a negative index. For example `ё`, the bytes D1 91, gives "d191".
std::string Hex(const std::string &s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : s) out += {digits[ch >> 4], digits[ch & 15]};
  return out;
}

// A newline at the end of the text adds no extra item, but an empty line in the middle is kept.
// That matters for an empty argument, whose hex form is an empty line.
Words Lines(const std::string &text) {
  Words lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs print_args with `params` and gives what it wrote: folder, SigIgn, args in hex.
struct PrintArgs {
  qntest::TempDir dir;
  // Built from `dir.path`, so `dir` must stay declared before it. The constructor then puts the
  // path in this process's environment, from which the started program inherits it.
  std::string outFile = (dir.path / "args.txt").string();
  PrintArgs() { setenv("PRINT_ARGS_OUT", outFile.c_str(), 1); }
  ~PrintArgs() { unsetenv("PRINT_ARGS_OUT"); }
  Words Run(const std::string &params, const std::string &folder = "", int *status = nullptr) {
    // Removes the result of an earlier run, so a program that fails to start cannot pass by
    // leaving old lines to be read.
    std::filesystem::remove(outFile);
    const int rc = RunProcess(PRINT_ARGS, params, folder, RunMode::Wait, nullptr);
    if (status) *status = rc;
    return Lines(dir.Read("args.txt"));
  }
};

TEST(Execute, PassesTheSplitWordsAsArguments) {
  PrintArgs p;
  const std::string params = R"(a "b c" "d\"e" f\\g "" C:\dir\ "x\\" ёж)";
  // Starts at a value that is neither a good exit code nor the -1 of a failed start, so a status
  // that was not filled in shows.
  int status = -2;
  const Words got = p.Run(params, "", &status);
  EXPECT_EQ(status, 0);
  const Words expected = {"a", "b c", "d\"e", "f\\\\g", "", "C:\\dir\\", "x\\", "ёж"};
  // The two extra lines are the folder and the ignored-signal mask, which come before the
  // arguments. This is why argument `i` is read from `got[i + 2]`. The size is asserted first
  // because the loop indexes without a check.
  ASSERT_EQ(got.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i + 2], Hex(expected[i])) << i;
}

TEST(Execute, ArgumentsNeverReachAShell) {
  PrintArgs p;
  // A shell would have split this at `;`, `|` and `&&`, run the substitutions, expanded `*` and
  // made the file `out`. Here they must arrive as twelve plain words.
  const Words got = p.Run("; rm -rf x $(id) `id` | cat && echo >out *");
  const Words expected = {";", "rm", "-rf", "x", "$(id)", "`id`", "|", "cat", "&&", "echo", ">out", "*"};
  ASSERT_EQ(got.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i + 2], Hex(expected[i]));
  EXPECT_FALSE(std::filesystem::exists("out"));
}

TEST(Execute, RunsInTheWorkFolderWithDefaultSignals) {
  PrintArgs p;
  signal(SIGPIPE, SIG_IGN);  // as qn does; the child must not inherit it
  // An ignored signal stays ignored across exec, unlike a handler, which is reset. The child
  // therefore starts with the default only if it is put back before the exec.
  const Words got = p.Run("", p.dir.path.string());
  signal(SIGPIPE, SIG_DFL);
  ASSERT_EQ(got.size(), 2u);
  // The temporary path may itself lead through a symlink, so the expected side is resolved to its
  // real path before it is compared with the folder the child reports.
  EXPECT_EQ(got[0], std::filesystem::canonical(p.dir.path).string());
  // In the mask, signal n is bit n - 1. SIGPIPE is 13 on Linux, so the bit tested is 12, or
  // 0x1000.
  EXPECT_EQ(std::stoull(got[1], nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << got[1];
}

TEST(Execute, GivesTheExitCodeOr128PlusTheSignal) {
  // A shell that kills itself has no exit code, so the signal is added to 128: SIGKILL gives 137
  // and SIGTERM 143. The 255 row checks that the highest exit code is not turned into -1.
  const std::pair<const char *, int> cases[] = {
      {"-c \"exit 0\"", 0},
      {"-c \"exit 3\"", 3},
      {"-c \"exit 255\"", 255},
      {"-c \"kill -KILL $$\"", 128 + SIGKILL},
      {"-c \"kill -TERM $$\"", 128 + SIGTERM},
  };
  for (const auto &[params, status] : cases)
    EXPECT_EQ(RunProcess("/bin/sh", params, "", RunMode::Wait, nullptr), status) << params;
  EXPECT_EQ(RunProcess("false", "", "", RunMode::Wait, nullptr), 1);  // found on PATH
}

TEST(Execute, GivesMinusOneWhenTheProgramCannotStart) {
  qntest::TempDir dir;
  const std::string script = dir.Write("script.sh", "#!/bin/sh\nexit 0\n");
  chmod(script.c_str(), 0644);
  const std::string cases[] = {
      "",
      "no-such-program-qn-test",
      (dir.path / "missing").string(),
      script,             // exists but is not executable
      dir.path.string(),  // a folder
  };
  for (const std::string &program : cases)
    EXPECT_EQ(RunProcess(program, "", "", RunMode::Wait, nullptr), -1) << program;
  // The program is good here and only the work folder is missing; that too must count as a failed
  // start, not as a run in some other folder.
  EXPECT_EQ(RunProcess("/bin/true", "", (dir.path / "no-folder").string(), RunMode::Wait, nullptr), -1);
  // The same file now starts, which shows that its -1 above came from the missing execute bits
  // alone. Even root needs one of them to run a file.
  chmod(script.c_str(), 0755);
  EXPECT_EQ(RunProcess(script, "", "", RunMode::Wait, nullptr), 0);
}

TEST(Execute, FindsProgramsOnThePathOnly) {
  qntest::TempDir first, second;
  // The first folder holds a file of the right name without execute permission. The search has to
  // pass over it and go on to the second folder, not stop at the first match.
  first.Write("tool", "not executable");
  chmod((first.path / "tool").c_str(), 0644);
  second.Write("tool", "#!/bin/sh\n");
  chmod((second.path / "tool").c_str(), 0755);
  const std::string path = first.path.string() + ":" + second.path.string();
  EXPECT_EQ(qlib::FindProgramAsShellDoes("tool", path), (second.path / "tool").string());
  EXPECT_EQ(qlib::FindProgramAsShellDoes("tool", "/nonexistent"), "");
  EXPECT_EQ(qlib::FindProgramAsShellDoes("sh", "/nonexistent:/bin"), "/bin/sh");
  // A name with '/' is a path, never looked up; a relative one is made absolute.
  EXPECT_EQ(qlib::FindProgramAsShellDoes("./tool", second.path.string()), "");
  const auto cwd = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back below. The check in between
  // is an EXPECT, which does not leave the function on failure and so cannot skip that step.
  std::filesystem::current_path(second.path);
  EXPECT_EQ(qlib::FindProgramAsShellDoes("./tool", ""), second.path.string() + "/./tool");
  std::filesystem::current_path(cwd);
}

// Runs `fn` with this process's stdout and stderr going to a file, and gives the file.
template <typename Fn>
std::string CaptureOutput(Fn fn) {
  qntest::TempDir dir;
  const std::string file = dir.Write("out.txt", "");
  // Text already buffered must go out before the descriptors change, or it would later land in the
  // capture file and spoil the comparison.
  fflush(stdout);
  fflush(stderr);
  const int savedOut = dup(1), savedErr = dup(2);
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
  // Both descriptors share one open file and one position, so "out" and "err" appear in the order
  // written. Programs started by `fn` inherit them, and closing `fd` afterwards leaves the two
  // copies open.
  dup2(fd, 1);
  dup2(fd, 2);
  close(fd);
  fn();
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  return dir.Read("out.txt");
}

TEST(ExecuteEx, RunTypeTwoDiscardsTheOutput) {
  const char *params = "-c \"echo out; echo err >&2; exit 4\"";
  int status = 0;
  EXPECT_EQ(CaptureOutput([&] { status = RunProcess("sh", params, "", RunMode::Wait, nullptr); }), "out\nerr\n");
  EXPECT_EQ(status, 4);
  // Hidden still waits for the program: status 4 comes back as before, and only the output is
  // dropped.
  EXPECT_EQ(CaptureOutput([&] { status = RunProcess("sh", params, "", RunMode::Hidden, nullptr); }), "");
  EXPECT_EQ(status, 4);
}

bool WaitUntil(const std::function<bool()> &condition) {
  // Tests before it sleeps, so a condition that already holds costs nothing. A thousand rounds of
  // 10 ms make it give up after roughly ten seconds.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ExecuteEx, RunTypeOneReturnsThePidAndReapsTheChild) {
  qntest::TempDir dir;
  const std::string go = (dir.path / "go").string(), done = (dir.path / "done").string();
  // The child loops until `go` appears and then creates `done`. The test thus decides when it
  // ends, and needs no guess about how long a start takes.
  const std::string params = "-c \"while [ ! -e '" + go + "' ]; do sleep 0.02; done; : > '" + done + "'\"";
  const int pid = RunProcess("sh", params, "", RunMode::NoWait, nullptr);
  ASSERT_GT(pid, 0);
  // Still running: it waits for the go file.
  EXPECT_EQ(kill(pid, 0), 0);
  // The reaping thread, once it waits, blocks every signal, so SIGINT and
  // SIGTERM reach the run's thread (a new thread is all-blocked only briefly).
  std::string reaperMask;
  WaitUntil([&] {
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string wchan;
      std::ifstream(task.path() / "wchan") >> wchan;
      // Skips the main thread, whose id equals the process id, and threads not sleeping in the
      // kernel's wait call. What remains is the thread waiting for the child.
      if (task.path().filename() == std::to_string(getpid()) || wchan != "do_wait") continue;
      std::ifstream status(task.path() / "status");
      // "SigBlk:" and the tab after it take eight characters, so the hex mask starts at offset 8.
      for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) reaperMask = line.substr(8);
    }
    return !reaperMask.empty();
  });
  if (reaperMask.empty()) {
    std::printf("skipped the reaper's signal mask: /proc/*/wchan does not show do_wait here\n");
  } else {
    EXPECT_EQ((std::stoull(reaperMask, nullptr, 16) >> (SIGINT - 1)) & 1, 1u) << reaperMask;
  }
  EXPECT_FALSE(std::filesystem::exists(done));
  dir.Write("go", "");
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(done); }));
  // Reaped in the background: the pid disappears rather than staying a zombie.
  EXPECT_TRUE(WaitUntil([&] { return kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(ExecuteEx, AnInterruptedWaitStopsTheChild) {
  volatile std::sig_atomic_t interrupted = 0;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    interrupted = SIGTERM;
  });
  EXPECT_EQ(RunProcess("sleep", "60", "", RunMode::Wait, &interrupted), 128 + SIGTERM);
  stopper.join();
  // A child that ignores SIGTERM is killed after the grace period.
  interrupted = SIGINT;
  // The flag is already set when the call begins. It holds SIGINT, yet the child ignores only
  // SIGTERM and ends by SIGKILL, giving 137; an interrupt sent as it is would have given 130.
  EXPECT_EQ(RunProcess("sh", "-c \"trap '' TERM; while :; do :; done\"", "", RunMode::Wait, &interrupted),
            128 + SIGKILL);
}

// ---- Through qn ----------------------------------------------------------------

TEST(ExecuteScript, AWindows1251ScriptPassesUtf8Arguments) {
  qntest::TempDir dir;
  const std::string out = (dir.path / "args.txt").string();
  // The script is encoded in Windows-1251, but the words are compared below with UTF-8 bytes, so
  // the text has to be converted on its way to the program. The quotes keep the first two words
  // together as one argument.
  const std::string script = qntest::ToCp1251(std::string("begin\n  WriteLn(IntToStr(Execute('") + PRINT_ARGS +
                                              "', '\"Привет мир\" ёж', '')));\nend.\n");
  const qntest::QnResult r = qntest::RunScript(script, {}, {}, {{"PRINT_ARGS_OUT", out}});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "0\n");
  const Words got = Lines(dir.Read("args.txt"));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], Hex("Привет мир"));
  EXPECT_EQ(got[3], Hex("ёж"));
}

TEST(ExecuteScript, ATimeoutStopsTheProgramItWaitsFor) {
  qntest::TempDir dir;
  const std::string pidFile = (dir.path / "pid").string();
  // `exec` makes sleep take over the shell's process, so the id written by `echo $$` is the id of
  // sleep itself and not of a parent that has already gone.
  const std::string script = "begin\n  Execute('sh', '-c \"echo $$ > " + pidFile + "; exec sleep 60\"', '');\nend.\n";
  qntest::RunScript(script, {"--timeout", "1"});
  const pid_t pid = std::stoi(dir.Read("pid"));
  // Zero or a negative number would make `kill` below address a process group instead of one
  // process.
  ASSERT_GT(pid, 0);
  // Stopped and reaped by qn: without that, sleep would still run for a minute.
  EXPECT_NE(kill(pid, 0), 0);
  // ESRCH means that the id no longer exists. A process that was killed but not reaped would still
  // answer signal 0 with success.
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
