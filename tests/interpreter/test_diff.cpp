// Differential programs: every tests/interpreter/diff/NAME.qn is run by qn
// and must print exactly NAME.out, which Free Pascal's build of the same
// program printed (diff/regenerate.sh rebuilds the .out files), with exit
// status 0 and nothing on stderr. Where fpc is installed, NAME.out is also
// checked to be what fpc prints today, so a program changed without its
// output fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qn_run.h"

namespace {

namespace fs = std::filesystem;

// QUARN_SOURCE_TESTS is a macro from the build, so the programs are found whatever directory the
// test is started from.
fs::path DiffFolder() { return fs::path(QUARN_SOURCE_TESTS) / "interpreter" / "diff"; }

// A missing folder gives an empty list, not the exception directory_iterator would throw. Each
// entry is a bare stem, "x.qn" giving "x", from which both tests build their paths.
std::vector<std::string> Programs() {
  std::vector<std::string> all;
  if (!fs::exists(DiffFolder())) return all;
  for (const auto& entry : fs::directory_iterator(DiffFolder()))
    if (entry.path().extension() == ".qn") all.push_back(entry.path().stem().string());
  // directory_iterator promises no order; sorting keeps the test order the same on every machine.
  std::sort(all.begin(), all.end());
  return all;
}

// Binary mode keeps every byte for an exact comparison. A file that cannot be opened reads as "",
// so callers check for it first where that matters.
std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The first line where two outputs part, for a readable failure.
std::string FirstDifference(const std::string& want, const std::string& got, const std::string& wantName,
                            const std::string& gotName) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(a, la));
    const bool moreB = static_cast<bool>(std::getline(b, lb));
    // getline drops the line end, so "a\n" and "a" read alike and both streams finish together.
    // Callers come here only with unequal texts, which leaves just that difference.
    if (!moreA && !moreB) return "outputs differ only in the final line end";
    // The end flags count besides the text: a failed getline can leave an empty or old string that
    // equals the other side's line.
    if (!moreA || !moreB || la != lb)
      return "line " + std::to_string(line) + ": " + wantName + " [" + (moreA ? la : "<end>") + "], " + gotName + " [" +
             (moreB ? lb : "<end>") + "]";
  }
}

class DiffProgram : public ::testing::TestWithParam<std::string> {};

TEST_P(DiffProgram, PrintsWhatFreePascalPrinted) {
  const fs::path source = DiffFolder() / (GetParam() + ".qn");
  const fs::path expected = DiffFolder() / (GetParam() + ".out");
  ASSERT_TRUE(fs::exists(expected)) << expected << " is missing: run diff/regenerate.sh";
  const std::string want = ReadFile(expected);
  const qntest::QnResult r = qntest::RunProgram({"--max-steps", "200000000", "--timeout", "60", source.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (r.out != want) ADD_FAILURE() << FirstDifference(want, r.out, GetParam() + ".out (fpc)", "qn printed");
}

// env looks fpc up on PATH and exits non-zero when it is absent, so a missing compiler gives false
// and not a failure.
bool FpcInstalled() { return qntest::RunProgram({"fpc", "-iV"}, {}, {}, 30, "/usr/bin/env").status == 0; }

TEST_P(DiffProgram, OutputIsWhatFreePascalPrints) {
  if (!FpcInstalled()) GTEST_SKIP() << "fpc is not installed (Debian package fp-compiler)";
  qntest::TempDir dir;
  // The build happens in a temporary folder, so nothing is written beside the sources. -Fa makes
  // the program use prelude unasked and -Fu tells fpc where to find it.
  fs::copy_file(DiffFolder() / "prelude.pas", dir.path / "prelude.pas");
  fs::copy_file(DiffFolder() / (GetParam() + ".qn"), dir.path / (GetParam() + ".pas"));
  const qntest::QnResult build =
      qntest::RunProgram({"fpc", "-Mdelphi", "-FaSysUtils,prelude", "-O-", "-v0", "-Fu" + dir.path.string(),
                          "-FE" + dir.path.string(), (dir.path / (GetParam() + ".pas")).string()},
                         {}, {}, 300, "/usr/bin/env");
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  const qntest::QnResult native = qntest::RunProgram({}, {}, {}, 60, (dir.path / GetParam()).string());
  EXPECT_EQ(native.status, 0) << native.err;
  const std::string stored = ReadFile(DiffFolder() / (GetParam() + ".out"));
  if (native.out != stored)
    ADD_FAILURE() << GetParam() << ".out is not what fpc prints (run diff/regenerate.sh): "
                  << FirstDifference(native.out, stored, "fpc printed", GetParam() + ".out");
}

// gtest accepts only letters, digits and underscores here, so "a-b" becomes "a_b". Names must stay
// unique after that: "a-b" and "a_b" together would clash.
std::string NameOf(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fpc, DiffProgram, ::testing::ValuesIn(Programs()), NameOf);
// Without this, gtest reports a failure when Programs() is empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DiffProgram);

}  // namespace
