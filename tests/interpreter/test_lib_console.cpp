// The console's plain parts: line reading (CR LF, a last line without LF,
// the end of input, interruption), the interruptible sleep, and the command
// line GetCmdLineParameters gives; the environment routines; and through qn
// the code page of the output, a closed output, the timeout of a sleep.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "interpreter/lib/cmdline.h"
#include "interpreter/lib/console_routines.h"
#include "interpreter/lib/environment_routines.h"
#include "qn_run.h"

namespace {

// Owns both ends of a pipe: fds[0] reads, fds[1] writes. CloseWriter sets fds[1] to -1 so that the
// destructor does not close the same number twice, which by then could belong to another file.
struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  // Expects one write to take the whole text; the short texts used here fit in the pipe's buffer,
  // so no reader has to be running.
  void Write(const std::string &s) { EXPECT_EQ(write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void CloseWriter() {
    close(fds[1]);
    fds[1] = -1;
  }
};

TEST(LibConsole, ReadLineSplitsLinesAndGivesEmptyAtTheEnd) {
  Pipe p;
  p.Write("one\r\ntwo\n\nlast");
  // With the writer still open, the read after "last" would wait for more instead of seeing the
  // end.
  p.CloseWriter();
  qlib::LineReader reader(p.fds[0]);
  volatile std::sig_atomic_t none = 0;
  // The third result is the blank line, the last two are the end of input: ReadLine returns "" for
  // both, and keeps doing so after the end.
  for (const char *want : {"one", "two", "", "last", "", ""}) EXPECT_EQ(reader.ReadLine(none), want);
}

TEST(LibConsole, ReadLineFromAFileLeavesTheRestForOthers) {
  qntest::TempDir dir;
  const std::string path = dir.Write("in.txt", "first\r\nsecond\nthird");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  qlib::LineReader reader(fd);
  volatile std::sig_atomic_t none = 0;
  EXPECT_EQ(reader.ReadLine(none), "first");
  // Read ahead in a block, the rest goes back before a child starts.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 19);
  // The offset goes from 19, the whole file, back to 7, just past "first\r\n".
  reader.GiveBackUnused();
  char rest[64] = {};
  // pread leaves the offset alone, so the reader below still continues from 7. The 12 bytes are
  // "second\n" (7) and "third" (5).
  EXPECT_EQ(pread(fd, rest, sizeof rest, lseek(fd, 0, SEEK_CUR)), 12);  // what a child would read
  EXPECT_STREQ(rest, "second\nthird");
  // The returned bytes are read again from the file, and each line must come once: a buffer kept
  // after giving back would repeat them.
  EXPECT_EQ(reader.ReadLine(none), "second");
  EXPECT_EQ(reader.ReadLine(none), "third");
  EXPECT_EQ(reader.ReadLine(none), "");
  EXPECT_EQ(reader.ReadLine(none), "");
  close(fd);
}

TEST(LibConsole, ReadLineWaitsForALineAndEndsOnInterruption) {
  Pipe p;
  qlib::LineReader reader(p.fds[0]);
  // The line arrives in two pieces, so ReadLine must hold "late" and go on waiting until the LF
  // comes.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.Write("late");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.Write(" line\n");
  });
  volatile std::sig_atomic_t flag = 0;
  EXPECT_EQ(reader.ReadLine(flag), "late line");
  writer.join();
  // Only the variable changes; no signal is sent and the pipe stays open. So neither an
  // interrupted read nor the end of input can end the wait, and ReadLine has to look at the flag
  // while it waits.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flag = SIGINT;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.ReadLine(flag), "");  // nothing written: the flag ends the wait
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(LibConsole, SleepEndsEarlyOnInterruption) {
  volatile std::sig_atomic_t flag = 0;
  auto start = std::chrono::steady_clock::now();
  // Only a lower bound is checked, as a busy machine may sleep longer.
  qlib::SleepMs(120, flag);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
  start = std::chrono::steady_clock::now();
  qlib::SleepMs(-5, flag);  // negative is 0
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flag = SIGTERM;
  });
  start = std::chrono::steady_clock::now();
  // The flag is set after about 100 ms; the 10 s limit is far above that and far below the 60 s
  // asked for.
  qlib::SleepMs(60000, flag);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(LibConsole, CommandLineSplitsBackIntoTheSameWords) {
  // The words cover what quoting must preserve: a space, inner quotes, an empty word and a
  // backslash at the end of a word.
  const std::vector<std::string> words = {"plain", "two words", "say \"hi\"", "", "back\\slash\\", "end"};
  const std::string line = qlib::JoinCommandLine(words);
  // 18 characters: plain (5), a space, the quoted two words (11) and a space.
  EXPECT_EQ(line.substr(0, 18), "plain \"two words\" ");
  EXPECT_EQ(qlib::SplitWindowsCommandLine(line), words);
  EXPECT_EQ(qlib::JoinCommandLine({}), "");
  EXPECT_EQ(qlib::JoinCommandLine({"a", "b"}), "a b");
}

TEST(LibEnvironment, SetAndGetValues) {
  EXPECT_EQ(qlib::SetEnvValue("QN_TEST_VALUE", "abc def"), 0);
  EXPECT_EQ(qlib::GetEnvValue("QN_TEST_VALUE"), "abc def");
  // getenv shows that the process's real environment changed, not a private copy.
  EXPECT_STREQ(getenv("QN_TEST_VALUE"), "abc def");
  EXPECT_EQ(qlib::SetEnvValue("QN_TEST_VALUE", ""), 0);  // removes it
  EXPECT_EQ(getenv("QN_TEST_VALUE"), nullptr);
  EXPECT_EQ(qlib::GetEnvValue("QN_TEST_VALUE"), "");
  // A refused name returns 22: an empty one, or one containing "=", which separates name from
  // value in the environment.
  EXPECT_EQ(qlib::SetEnvValue("", "x"), 22);
  EXPECT_EQ(qlib::SetEnvValue("A=B", "x"), 22);
}

TEST(LibEnvironment, VersionAndReleaseDate) {
  const qlib::QuarnVersion v = qlib::GetQuarnVer();
  EXPECT_GE(v.major, 1);
  EXPECT_GE(v.minor, 0);
  const std::string date = qlib::GetQuarnReleaseDate();
  // Stops here on a wrong length, so the indexes below stay inside the text.
  ASSERT_EQ(date.size(), 10u) << date;
  EXPECT_EQ(date[2], '.');
  EXPECT_EQ(date[5], '.');
}

}  // namespace

// ---- Through qn ------------------------------------------------------------

namespace {

// Windows-1251 text of a script: its bytes are not UTF-8, so the run's code page is 1251.
const std::string kCp1251Hello = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет"

TEST(ConsoleRun, AWindows1251RunWritesUtf8AndReadsUtf8) {
  const std::string script = "var s: string;\nbegin\n  WriteLn('" + kCp1251Hello + "' + ' ' + AnsiUppercase('" +
                             kCp1251Hello +
                             "'));\n  s := ReadLn;\n  WriteLn(IntToStr(Length(s)) + ' ' + AnsiLowercase(s));\nend.\n";
  // The input is six UTF-8 bytes and CR LF. Length gives 3 only if the letters became single bytes
  // and the CR was dropped.
  const qntest::QnResult r = qntest::RunScript(script, {"--timeout", "30"}, "\xD0\x96\xD0\xA3\xD0\x9A\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // "Привет ПРИВЕТ", then the three letters of "ЖУК" read as three bytes.
  EXPECT_EQ(r.out,
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
            "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2\n"
            "3 \xD0\xB6\xD1\x83\xD0\xBA\n");
}

TEST(ConsoleRun, OutputLargerThanTheBufferArrivesWhole) {
  const qntest::QnResult r = qntest::RunScript(
      "var i: Integer;\nbegin\n  for i := 1 to 20000 do WriteLn(Padz(IntToStr(i), 9));\nend.\n", {"--timeout", "30"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each line is nine digits and LF, 10 bytes. Stopping on a wrong size also keeps size() - 10
  // below from wrapping round on short output.
  ASSERT_EQ(r.out.size(), 20000u * 10);
  EXPECT_EQ(r.out.substr(0, 10), "000000001\n");
  EXPECT_EQ(r.out.substr(r.out.size() - 10), "000020000\n");
}

TEST(ConsoleRun, AClosedStandardOutputEndsTheRun) {
  qntest::TempDir dir;
  const std::string path =
      dir.Write("out.qn", "var i: Integer;\nbegin\n  for i := 1 to 100000 do WriteLn('line');\nend.\n");
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  close(out[0]);  // nobody reads standard output
  // The child is started by hand because its standard output must be a pipe without a reader.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    execl(qntest::QnPath().c_str(), "qn", "--timeout", "30", path.c_str(), static_cast<char *>(nullptr));
    // Reached only if execl fails. _exit skips the test process's exit handlers and buffered
    // output, and 127 cannot pass for the expected 1.
    _exit(127);
  }
  close(out[1]);
  // The parent's copy of the writing end must go, or the read loop below would never see the end.
  close(err[1]);
  std::string text;
  char buf[4096];
  // Standard error is drained before waitpid, since a child blocked on a full pipe would never
  // exit.
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default; qn must
  // exit by itself instead.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(text.find("standard output closed"), std::string::npos) << text;
}

TEST(ConsoleRun, CommandLineParametersKeepQuotedWords) {
  qntest::TempDir dir;
  const std::string path = dir.Write("args.qn", "begin\n  WriteLn(GetCmdLineParameters);\nend.\n");
  const qntest::QnResult r = qntest::RunProgram({"--timeout", "30", path, "plain", "two words", "say \"hi\"", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "plain \"two words\" \"say \\\"hi\\\"\" \"\"\n");
  // The LF added by WriteLn is cut off first, or it would become part of the last word.
  EXPECT_EQ(qlib::SplitWindowsCommandLine(r.out.substr(0, r.out.size() - 1)),
            std::vector<std::string>({"plain", "two words", "say \"hi\"", ""}));
}

TEST(ConsoleRun, ScriptSleepEndsOnTheTimeout) {
  const auto start = std::chrono::steady_clock::now();
  // The endless loop follows the sleep so that a sleep cut short cannot let the script finish
  // normally: only the timeout ends it. The 20 s limit shows that the 60 s sleep was not served
  // out.
  const qntest::QnResult r = qntest::RunScript(
      "begin\n  Write('waiting');\n  ScriptSleep(60000);\n  while True do;\nend.\n", {"--timeout", "1"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "waiting");  // flushed before the sleep
}

}  // namespace
