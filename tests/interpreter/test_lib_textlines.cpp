// Text lines read without a system call per line: the caches of
// LoadLineFromFile and ReadLn still see every change made between two calls,
// and the routines that loop over file contents end when the run is told to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>

#include <thread>
#include <vector>

#include "interpreter/lib/console_routines.h"
#include "interpreter/lib/files.h"
#include "interpreter/lib/textfiles.h"
#include "qn_run.h"

namespace {

namespace fs = std::filesystem;

std::string Line(const std::string& path, int n) {
  std::string line;
  return qlib::LoadLineFromFile(path, n, line) ? line : "<none>";
}

// Another process changes the file system, so the notice comes from outside.
void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(TextLines, AChangeBetweenTwoCallsIsSeen) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> change;
    const char* line2;  // line 2 of dir/d/log after the change
  } cases[] = {
      {"appended by another process", [](const std::string& d) { Shell("printf 'two\\n' >> " + d + "/d/log"); }, "two"},
      {"rewritten in place, the same size",
       [](const std::string& d) {
         Shell("printf 'uno\\nTWO\\n' > " + d + "/d/log.x && cat " + d + "/d/log.x > " + d + "/d/log");
       },
       "TWO"},
      {"replaced by a rename",
       [](const std::string& d) { Shell("printf 'a\\nb\\n' > " + d + "/d/n && mv " + d + "/d/n " + d + "/d/log"); },
       "b"},
      {"a folder on the path swapped",
       [](const std::string& d) {
         Shell("mv " + d + "/d " + d + "/old && mkdir " + d + "/d && printf 'x\\ny\\n' > " + d + "/d/log");
       },
       "y"},
      {"a symlink on the path pointed elsewhere",
       [](const std::string& d) {
         Shell("mkdir " + d + "/other && printf 'p\\nq\\n' > " + d + "/other/log && ln -sfn " + d + "/other " + d +
               "/d");
       },
       "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qntest::TempDir dir;
    const std::string d = dir.path.string();
    std::string file = d + "/d/log";
    if (std::string(c.what).find("symlink") != std::string::npos) {
      Shell("mkdir " + d + "/real && printf 'one\\n' > " + d + "/real/log && ln -s " + d + "/real " + d + "/d");
    } else {
      Shell("mkdir " + d + "/d && printf 'one\\n' > " + file);
    }
    ASSERT_EQ(Line(file, 1), "one");
    EXPECT_EQ(Line(file, 2), "<none>");  // the index is built and kept
    c.change(d);
    EXPECT_EQ(Line(file, 2), c.line2);
  }
}

TEST(TextLines, ARelativePathFollowsTheCurrentFolder) {
  qntest::TempDir a, b;
  a.Write("log", "in a\n");
  b.Write("log", "in b\n");
  const std::string before = qlib::CurrentFolder();
  ASSERT_TRUE(qlib::SetCurrentFolder(a.path.string()));
  EXPECT_EQ(Line("log", 1), "in a");
  ASSERT_TRUE(qlib::SetCurrentFolder(b.path.string()));
  EXPECT_EQ(Line("log", 1), "in b");
  ASSERT_TRUE(qlib::SetCurrentFolder(before));
}

TEST(TextLines, ALargeFileIsReadInWindows) {
  // Past 16 MiB lines come through a window read ahead from the file; a line
  // reaching past the window's end and a backwards jump read a new window.
  qntest::TempDir dir;
  std::string text;
  int count = 0;
  while (text.size() <= (17u << 20)) text += "line " + std::to_string(++count) + "\n";
  text += std::string(3 << 20, 'L') + "\n";  // one line longer than a window
  text += "after";
  const std::string path = dir.Write("large", text);
  for (int n : {1, 2, count, count + 1, 3, count + 2}) {
    SCOPED_TRACE(n);
    const std::string want = n <= count       ? "line " + std::to_string(n)
                             : n == count + 1 ? std::string(3 << 20, 'L')
                                              : "after";
    EXPECT_EQ(Line(path, n), want);
  }
  EXPECT_EQ(Line(path, count + 3), "<none>");
}

TEST(AppendLine, LinesFollowThePathWhenTheFileIsRotatedOrDeleted) {
  // The file stays open between appends; another process moving or deleting
  // it sends the next line to a new file under the name.
  qntest::TempDir dir;
  const std::string log = (dir.path / "app.log").string();
  ASSERT_TRUE(qlib::AppendLine(log, "a"));
  ASSERT_TRUE(qlib::AppendLine(log, "b"));
  Shell("mv " + log + " " + log + ".1");
  ASSERT_TRUE(qlib::AppendLine(log, "c"));
  Shell("rm " + log);
  ASSERT_TRUE(qlib::AppendLine(log, "d"));
  Shell("chmod 0444 " + log);
  const bool root = geteuid() == 0;
  EXPECT_EQ(static_cast<bool>(qlib::AppendLine(log, "e")), root) << "a read-only file refuses the line";
  EXPECT_EQ(dir.Read("app.log.1"), "a\nb\n");
  EXPECT_EQ(dir.Read("app.log"), root ? "d\ne\n" : "d\n");
}

// Runs `script` with `file` as its standard input (a regular file, not a pipe).
std::string RunWithFileInput(const std::string& script, const std::string& file) {
  qntest::TempDir dir;
  const std::string path = dir.Write("s.qn", script);
  const std::string command = qntest::QnPath() + " " + path + " < " + file;
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

TEST(ReadLn, LinesAcrossBlocksAndWritesComeWhole) {
  // Many lines of every length, LF and CR LF, read through the 64 KiB blocks
  // of a regular file and through a pipe written in pieces of odd sizes
  // (a CR LF split between two writes included).
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 40000; ++i) {
    lines.push_back(std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26)) + std::to_string(i));
    text += lines.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  qntest::TempDir dir;
  volatile std::sig_atomic_t none = 0;
  {
    const int fd = open(dir.Write("in", text).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    qlib::LineReader reader(fd);
    for (const std::string& want : lines) ASSERT_EQ(reader.ReadLine(none), want);
    EXPECT_TRUE(reader.AtEnd(none));
    close(fd);
  }
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::thread writer([&] {
    for (size_t at = 0, piece = 1; at < text.size(); at += piece, piece = piece % 113 + 7) {
      const size_t n = std::min(piece, text.size() - at);
      if (write(p[1], text.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    close(p[1]);
  });
  qlib::LineReader reader(p[0]);
  for (const std::string& want : lines) {
    const std::string got = reader.ReadLine(none);
    if (got != want) {
      ADD_FAILURE() << "expected " << want << ", got " << got;
      break;
    }
  }
  EXPECT_EQ(reader.ReadLine(none), "");
  writer.join();
  close(p[0]);
}

TEST(ReadLn, AChildReadsOnWhereTheScriptStopped) {
  qntest::TempDir dir;
  const std::string input = dir.Write("in", "first\nsecond\nthird\n");
  EXPECT_EQ(RunWithFileInput("begin\n  WriteLn('got ' + ReadLn);\n  Execute('head', '-n 1', '');\n"
                             "  WriteLn('then ' + ReadLn);\nend.\n",
                             input),
            "got first\nsecond\nthen third\n");
  // And what the script leaves is there for the shell after it.
  const std::string both =
      qntest::QnPath() + " " + dir.Write("one.qn", "begin WriteLn(ReadLn); end.") + " > " + (dir.path / "out").string();
  Shell("{ " + both + "; cat >> " + (dir.path / "out").string() + "; } < " + input);
  EXPECT_EQ(dir.Read("out"), "first\nsecond\nthird\n");
}

TEST(Interrupts, RoutinesOverEndlessContentsEndOnTheTimeLimit) {
  const char* calls[] = {
      "n := GetTextFileLinesCount('/dev/zero')",
      "CalcFileCRC32('/dev/zero', crc, total, error)",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    const std::string script = "var n: Int64; crc: Cardinal; total: Int64; error: Word;\nbegin\n  " +
                               std::string(call) + ";\n  WriteLn('after');\nend.\n";
    const qntest::QnResult r = qntest::RunScript(script, {"--timeout", "0.3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("time limit reached"), std::string::npos) << r.err;
  }
  // A device is no INI file or text file: nothing is read from it.
  const qntest::QnResult r = qntest::RunScript(
      "var s: string;\nbegin\n  WriteLn('[' + LoadValueFromIni('/dev/zero', 's', 'k', False) + ']');\n"
      "  if not LoadLineFromFile('/dev/zero', 1, s) then WriteLn('no line');\nend.\n",
      {"--timeout", "10"});
  EXPECT_EQ(r.out, "[]\nno line\n") << r.err;
}

}  // namespace
