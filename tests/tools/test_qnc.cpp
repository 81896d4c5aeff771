// qnc through the built binary: exit codes, what goes to stdout and stderr,
// --all, standard input, and files that are missing or hold any bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the built qnc through the shell and compares its exit status and its two output streams
// byte for byte. Each test works in a folder of its own, made in SetUp and removed with all its
// files in TearDown. A test writes its scripts with File, passes their quoted paths to Run, and
// then looks at out and err, which hold the output of the latest run only. Lines and columns in
// the messages count from 1.
class Qnc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep apart tests that run at the same time.
    dir_ = fs::temp_directory_path() / ("qnc_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps line ends and odd bytes as given. The stream is a temporary, so the file is
  // closed and complete before qnc reads it. The path comes back unquoted; "stdin", "out" and
  // "err" are names that Run overwrites.
  std::string File(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Runs qnc with `args` (already quoted) and `input` on standard input.
  int Run(const std::string& args, const std::string& input = {}) {
    // Standard input is redirected from a file even when a test gives none, so qnc meets the end
    // of input instead of waiting at a terminal.
    const std::string in = File("stdin", input);
    const std::string command = std::string("'") + QUARN_BIN_DIR + "/qnc' " + args + " < '" + in + "' > '" +
                                (dir_ / "out").string() + "' 2> '" + (dir_ / "err").string() + "'";
    const int status = std::system(command.c_str());
    out = Read(dir_ / "out");
    err = Read(dir_ / "err");
    // std::system gives a wait status, which holds an exit code only after a normal exit. -1
    // matches none of the codes the tests expect (0, 1 and 2).
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::string out, err;
};

TEST_F(Qnc, ACompilingScriptPrintsNothing) {
  // The unused variable earns a hint, which must stay hidden without --all.
  EXPECT_EQ(Run("'" + File("ok.qn", "var idle: Integer;\r\nbegin WriteLn('hi'); end.") + "'"), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST_F(Qnc, AFailingScriptPrintsItsOneMessage) {
  const std::string script = File("bad.qn", "var a: Boolean;\r\nbegin if True or a then ; x := 1; end.");
  EXPECT_EQ(Run("'" + script + "'"), 1);
  EXPECT_EQ(out, "[Error] (2:27): Unknown identifier 'x'\n");
  EXPECT_EQ(err, "");
  // --all shows the warning made before the error too, in order.
  EXPECT_EQ(Run("--all '" + script + "'"), 1);
  EXPECT_EQ(out,
            "[Warning] (2:15): Calculation always evaluates to True\n"
            "[Error] (2:27): Unknown identifier 'x'\n");
}

TEST_F(Qnc, AllListsHintsOfACompilingScript) {
  EXPECT_EQ(Run("--all '" + File("hint.qn", "var idle: Integer;\nbegin end.") + "'"), 0);
  EXPECT_EQ(out, "[Hint] (1:5): Variable 'idle' never used\n");
}

TEST_F(Qnc, ReadsStandardInputAndKeepsEveryByte) {
  EXPECT_EQ(Run("-", ""), 1);
  EXPECT_EQ(out, "[Error] (1:1): Unexpected end of file\n");
  // The length of 20 takes in the NUL and the text after it, which must not be compiled: the
  // program is complete at "end.".
  EXPECT_EQ(Run("-", std::string("begin end.\0 not read", 20)), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Run("'" + File("raw.qn", "begin\n\xC0\xFF end.") + "'"), 1);
  EXPECT_EQ(out, "[Error] (2:1): Syntax error\n");
  EXPECT_EQ(Run("--all -", "uses Net;"), 1);
  // The whole list of units is compared, so a new unit needs a change here too.
  EXPECT_EQ(out,
            "[Error] (1:6): Unknown unit 'NET'; the units are Folders, Json, Maps, Processes, Strings, TextFiles\n");
}

TEST_F(Qnc, SkipsAUtf8ByteOrderMarkAsTheEditorDoes) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(Run("'" + File("ok.qn", bom + "begin end.") + "'"), 0);
  EXPECT_EQ(out, "");
  // Positions are those of the text after the mark.
  EXPECT_EQ(Run("'" + File("bad.qn", bom + "begin x := 1; end.") + "'"), 1);
  // x is the 7th character after the mark; with the mark's three bytes counted it would be column
  // 10.
  EXPECT_EQ(out, "[Error] (1:7): Unknown identifier 'x'\n");
  // Only at the start: anywhere else it is a byte like any other.
  EXPECT_EQ(Run("'" + File("mid.qn", "begin " + bom + " end.") + "'"), 1);
  EXPECT_EQ(out, "[Error] (1:7): Syntax error\n");
}

TEST_F(Qnc, AMillionTermChainCompiles) {
  std::string script = "var a: Integer;\nbegin\n  a := a";
  // One "a" and 999,999 times "+a" make a million terms. A compiler that went one call deeper for
  // each term would risk running out of stack.
  for (int k = 1; k < 1000000; ++k) script += "+a";
  EXPECT_EQ(Run("'" + File("chain.qn", script + ";\nend.") + "'"), 0) << out << err;
  EXPECT_EQ(out, "");
}

// Status 2 tells a bad command line or file apart from a script that does not compile, which gives
// 1. The message then goes to stderr and stdout stays empty.
TEST_F(Qnc, BadArgumentsAndUnreadableFilesExitWithTwo) {
  const std::string ok = "'" + File("ok.qn", "begin end.") + "'";
  struct Case {
    std::string args;
    const char* error;  // part of the message on stderr
  };
  // /dev/zero never ends, so it has to be refused by its file type and not by reading it.
  const Case cases[] = {
      {"", "no file given"},
      {"--verbose " + ok, "unknown option '--verbose'"},
      {ok + " " + ok, "more than one file given"},
      {"'" + (dir_ / "missing.qn").string() + "'", "No such file or directory"},
      {"'" + dir_.string() + "'", "it is a folder"},
      {"/dev/zero", "cannot read '/dev/zero': it is not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), 2) << c.args;
    EXPECT_EQ(out, "") << c.args;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.args << ": " << err;
  }
}

TEST_F(Qnc, Help) {
  EXPECT_EQ(Run("--help"), 0);
  // rfind with position 0 looks only at the start of the text, so this checks the prefix.
  EXPECT_EQ(out.rfind("Usage: qnc", 0), 0u);
  EXPECT_NE(out.find("--all"), std::string::npos);
  EXPECT_EQ(err, "");
  // A file named like an option can still be checked after "--".
  File("-odd.qn", "begin end.");
  EXPECT_EQ(Run("-- '" + (dir_ / "-odd.qn").string() + "'"), 0);
}

}  // namespace
