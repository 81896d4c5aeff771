// What each construct compiles to: every tests/fixtures/codegen/NAME.qn is
// compiled and its listing compared with NAME.list beside it. Set
// QUARN_UPDATE_LISTINGS=1 to rewrite the expected listings after a
// deliberate change (and read the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "compiler/codegen_support.h"

namespace fs = std::filesystem;
using namespace codegen_test;

namespace {

// Compares listings of compiled scripts with stored text, and runs the built qnc program to check
// its output, exit status and image file. The fixture names are collected from the directory and
// each becomes one test of ListingFixture, so adding a script with its listing adds a test. The
// qnc test goes through Shell and shares one temporary directory among its steps, whose order
// matters.
std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(QUARN_FIXTURES "/codegen"))
    if (e.path().extension() == ".qn") names.push_back(e.path().stem().string());
  // A directory is walked in no fixed order; sorting keeps the order of the tests stable.
  std::sort(names.begin(), names.end());
  return names;
}

class ListingFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ListingFixture, MatchesTheExpectedListing) {
  std::string base = std::string(QUARN_FIXTURES "/codegen/") + GetParam();
  Result r = Compile(ReadFile(base + ".qn"));
  ASSERT_TRUE(r.ok) << r.Last();
  std::string listing = CodeListing(r);
  // It is enough that the variable exists: even the value 0 turns on rewriting, and then nothing
  // is compared.
  if (std::getenv("QUARN_UPDATE_LISTINGS")) {
    std::ofstream(base + ".list", std::ios::binary) << listing;
    return;
  }
  EXPECT_EQ(listing, ReadFile(base + ".list"));
}

// The file name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Constructs, ListingFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& info) { return info.param; });

TEST(Listing, ShowsTheWholeImage) {
  Result r = Compile(
      "type TE = (a, b, c); TR = record x: Byte; y: string; end;\n"
      "var r: TR; s: set of TE;\nbegin r.x := 1; s := [b]; end.");
  ASSERT_TRUE(r.ok) << r.Last();
  std::string listing, error;
  ASSERT_TRUE(qimage::ListImageBytes(r.image, listing, error)) << error;
  EXPECT_EQ(listing.rfind("image build 23: ", 0), 0u) << listing;
  EXPECT_NE(listing.find(" RECORD (t"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" SET of 3 bits"), std::string::npos) << listing;
  EXPECT_NE(listing.find("code of 0 !MAIN:\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("ASSIGN    G0[#0], <t"), std::string::npos) << listing;
}

// qnc --list and -o, through the built program.
std::string Shell(const std::string& command, int& status) {
  std::string out;
  // The command runs in a shell, so redirections work. Only standard output is read.
  FILE* pipe = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // pclose waits for the program and returns a wait status, from which the exit code has to be
  // extracted. The pipe is read to its end first, so the program is never cut off while writing.
  status = WEXITSTATUS(pclose(pipe));
  return out;
}

TEST(QncTool, ListsAndWritesTheImage) {
  // The process id keeps test runs at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("qnc-list-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path script = dir / "s.qn", image = dir / "s.img";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before qnc reads it.
  std::ofstream(script) << "var i: Integer;\nbegin\n  i := 1;\n  WriteLn(IntToStr(i));\nend.\n";
  std::string qnc = QUARN_BIN_DIR "/qnc";
  int status = -1;
  std::string listing = Shell(qnc + " --list -o " + image.string() + " " + script.string(), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listing.rfind("image build 23: ", 0), 0u) << listing;
  EXPECT_NE(listing.find("CALL      1 WRITELN"), std::string::npos) << listing;
  // The image written is the one listed.
  std::string fromFile, error;
  ASSERT_TRUE(qimage::ListImageBytes(ReadFile(image.string()), fromFile, error)) << error;
  EXPECT_EQ(fromFile, listing);
  // A script that does not compile lists nothing and writes nothing.
  std::ofstream(script) << "begin x := 1; end.";
  // The image of the first run must go, or the check that nothing was written would find it.
  fs::remove(image);
  EXPECT_EQ(Shell(qnc + " --list -o " + image.string() + " " + script.string(), status),
            "[Error] (1:7): Unknown identifier 'x'\n");
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(fs::exists(image));
  // An image that cannot be written is a clear failure.
  std::ofstream(script) << "begin end.";
  Shell(qnc + " -o " + (dir / "missing" / "x.img").string() + " " + script.string() + " 2>/dev/null", status);
  // Status 2 stands for a file or usage failure, while a script that does not compile gives 1.
  EXPECT_EQ(status, 2);
  Shell(qnc + " -o 2>/dev/null", status);
  EXPECT_EQ(status, 2);
  fs::remove_all(dir);
}

}  // namespace
