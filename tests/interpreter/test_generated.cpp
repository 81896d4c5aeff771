// Generated programs of 1 000 and 10 000 lines (bench/gen_program.py) run
// under qn and print one checksum, the same as Free Pascal's build of the
// same program prints. Without python3 the test is skipped; without fpc
// only qn's run is checked. bench/check_generated.sh does 100 000 lines.
// Random integer-arithmetic programs (diff/gen_arith.py), set programs
// (diff/gen_sets.py), programs copying records, static and dynamic arrays
// (diff/gen_values.py) and programs of nested loops left by Break, Continue
// and Exit (diff/gen_loops.py) print what their generator computed; random
// programs of
// string-routine calls at their edges (diff/gen_strings.py) and of nested
// try statements with exceptions across calls (diff/gen_flow.py) print what
// fpc's build of them prints.
#include <gtest/gtest.h>

#include <filesystem>

#include "qn_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kEnv = "/usr/bin/env";

bool Available(const std::vector<std::string>& probe) {
  return qntest::RunProgram(probe, {}, {}, 30, kEnv).status == 0;
}

bool IsChecksumLine(const std::string& out) {
  if (out.size() < 2 || out.back() != '\n') return false;
  for (size_t i = 0; i + 1 < out.size(); ++i)
    if (!(isdigit(static_cast<unsigned char>(out[i])) || (i == 0 && out[i] == '-'))) return false;
  return true;
}

class Generated : public ::testing::TestWithParam<int> {};

TEST_P(Generated, QnPrintsFreePascalsChecksum) {
  if (!Available({"python3", "--version"})) GTEST_SKIP() << "python3 is not installed";
  qntest::TempDir dir;
  const std::string lines = std::to_string(GetParam());
  const fs::path source = dir.path / ("gen" + lines + ".pas");
  const std::string generator = std::string(QUARN_SOURCE_TESTS) + "/../bench/gen_program.py";
  const qntest::QnResult gen = qntest::RunProgram({"python3", generator, lines, source.string()}, {}, {}, 60, kEnv);
  ASSERT_EQ(gen.status, 0) << gen.err;

  const qntest::QnResult qn = qntest::RunProgram({"--max-steps", "500000000", "--timeout", "120", source.string()});
  EXPECT_EQ(qn.status, 0) << qn.err;
  EXPECT_EQ(qn.err, "");
  EXPECT_TRUE(IsChecksumLine(qn.out)) << "qn printed [" << qn.out << "]";

  if (!Available({"fpc", "-iV"}))
    GTEST_SKIP() << "fpc is not installed (Debian package fp-compiler): checksum not compared";
  const qntest::QnResult build = qntest::RunProgram(
      {"fpc", "-Mdelphi", "-FaSysUtils", "-O-", "-v0", "-FE" + dir.path.string(), source.string()}, {}, {}, 300, kEnv);
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  const qntest::QnResult native = qntest::RunProgram({}, {}, {}, 120, (dir.path / ("gen" + lines)).string());
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(qn.out, native.out) << "qn and fpc's build print different checksums";
}

INSTANTIATE_TEST_SUITE_P(Lines, Generated, ::testing::Values(1000, 10000));

// The programs bench/run_runtime.py times print what fpc's build prints, so
// a change that makes them faster cannot make them wrong unseen.
class RuntimeBenchmark : public ::testing::TestWithParam<std::string> {};

TEST_P(RuntimeBenchmark, PrintsWhatFreePascalPrints) {
  if (!Available({"fpc", "-iV"})) GTEST_SKIP() << "fpc is not installed (Debian package fp-compiler)";
  qntest::TempDir dir;
  const fs::path source = fs::path(QUARN_SOURCE_TESTS) / ".." / "bench" / "runtime" / (GetParam() + ".qn");
  fs::copy_file(source, dir.path / (GetParam() + ".pas"));
  const qntest::QnResult build =
      qntest::RunProgram({"fpc", "-Mdelphi", "-FaSysUtils", "-O-", "-v0", "-FE" + dir.path.string(),
                          (dir.path / (GetParam() + ".pas")).string()},
                         {}, {}, 300, kEnv);
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  const qntest::QnResult native = qntest::RunProgram({}, {}, {}, 120, (dir.path / GetParam()).string());
  ASSERT_EQ(native.status, 0) << native.err;
  const qntest::QnResult qn = qntest::RunProgram({"--max-steps", "2000000000", "--timeout", "300", source.string()});
  EXPECT_EQ(qn.status, 0) << qn.err;
  EXPECT_EQ(qn.err, "");
  EXPECT_EQ(qn.out, native.out);
}

INSTANTIATE_TEST_SUITE_P(Programs, RuntimeBenchmark, ::testing::Values("fib", "loops", "sort", "sieve", "strings"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Runs diff/GENERATOR with the seed, writing `source`, and checks qn's run
// of it: clean, and printing `expected`.
const std::string kDiff = std::string(QUARN_SOURCE_TESTS) + "/interpreter/diff/";

void Generate(const std::string& generator, const std::string& seed, const fs::path& source,
              const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"python3", kDiff + generator, seed, source.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const qntest::QnResult gen = qntest::RunProgram(args, {}, {}, 60, kEnv);
  ASSERT_EQ(gen.status, 0) << gen.err;
}

void ExpectQnPrints(const fs::path& source, const std::string& expected, const std::string& howToRepeat) {
  const qntest::QnResult qn = qntest::RunProgram({"--max-steps", "10000000", "--timeout", "60", source.string()});
  EXPECT_EQ(qn.status, 0) << qn.err;
  EXPECT_EQ(qn.err, "");
  EXPECT_EQ(qn.out, expected) << howToRepeat;
}

// A generator that computes the expected output itself (SOURCE.expected).
void CheckAgainstModel(const std::string& generator, const std::string& stem, int seedNumber,
                       const std::vector<std::string>& extra = {}) {
  if (!Available({"python3", "--version"})) GTEST_SKIP() << "python3 is not installed";
  qntest::TempDir dir;
  const std::string seed = std::to_string(seedNumber);
  const fs::path source = dir.path / (stem + seed + ".qn");
  ASSERT_NO_FATAL_FAILURE(Generate(generator, seed, source, extra));
  std::string repeat = "seed " + seed + ": diff/" + generator + " " + seed + " prog.qn";
  for (const std::string& e : extra) repeat += " " + e;
  ExpectQnPrints(source, dir.Read(source.filename().string() + ".expected"), repeat);
}

// A generator of a program in the common subset: qn prints what fpc's build
// of it prints (with our prelude unit when `prelude`).
void CheckAgainstFpc(const std::string& generator, const std::string& stem, int seedNumber, bool prelude = false) {
  if (!Available({"python3", "--version"})) GTEST_SKIP() << "python3 is not installed";
  if (!Available({"fpc", "-iV"})) GTEST_SKIP() << "fpc is not installed (Debian package fp-compiler)";
  qntest::TempDir dir;
  const std::string seed = std::to_string(seedNumber);
  const fs::path source = dir.path / (stem + seed + ".pas");
  if (prelude) fs::copy_file(kDiff + "prelude.pas", dir.path / "prelude.pas");
  ASSERT_NO_FATAL_FAILURE(Generate(generator, seed, source));
  std::vector<std::string> fpc = {"fpc", "-Mdelphi", prelude ? "-FaSysUtils,prelude" : "-FaSysUtils",
                                  "-O-", "-v0",      "-FE" + dir.path.string()};
  if (prelude) fpc.push_back("-Fu" + dir.path.string());
  fpc.push_back(source.string());
  const qntest::QnResult build = qntest::RunProgram(fpc, {}, {}, 300, kEnv);
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  const qntest::QnResult native = qntest::RunProgram({}, {}, {}, 60, (dir.path / (stem + seed)).string());
  ASSERT_EQ(native.status, 0) << native.err;
  ExpectQnPrints(source, native.out, "seed " + seed + ": diff/" + generator + " " + seed + " prog.pas");
}

class RandomArithmetic : public ::testing::TestWithParam<int> {};
TEST_P(RandomArithmetic, PrintsTheExactValues) {
  CheckAgainstModel("gen_arith.py", "arith", GetParam(), {"--statements", "240"});
}
INSTANTIATE_TEST_SUITE_P(Seeds, RandomArithmetic, ::testing::Range(1, 17));

class RandomSets : public ::testing::TestWithParam<int> {};
TEST_P(RandomSets, PrintsTheMembers) { CheckAgainstModel("gen_sets.py", "sets", GetParam()); }
INSTANTIATE_TEST_SUITE_P(Seeds, RandomSets, ::testing::Range(1, 9));

class RandomValues : public ::testing::TestWithParam<int> {};
TEST_P(RandomValues, CopiesAndSharesAsPascalDoes) { CheckAgainstModel("gen_values.py", "values", GetParam()); }
INSTANTIATE_TEST_SUITE_P(Seeds, RandomValues, ::testing::Range(1, 9));

class RandomLoops : public ::testing::TestWithParam<int> {};
TEST_P(RandomLoops, LeavesLoopsAsPascalDoes) { CheckAgainstModel("gen_loops.py", "loops", GetParam()); }
INSTANTIATE_TEST_SUITE_P(Seeds, RandomLoops, ::testing::Range(1, 9));

class RandomStrings : public ::testing::TestWithParam<int> {};
TEST_P(RandomStrings, PrintsWhatFreePascalPrints) { CheckAgainstFpc("gen_strings.py", "strings", GetParam()); }
INSTANTIATE_TEST_SUITE_P(Seeds, RandomStrings, ::testing::Range(1, 9));

class RandomFlow : public ::testing::TestWithParam<int> {};
TEST_P(RandomFlow, TracesWhatFreePascalTraces) { CheckAgainstFpc("gen_flow.py", "flow", GetParam(), true); }
INSTANTIATE_TEST_SUITE_P(Seeds, RandomFlow, ::testing::Range(1, 9));

// Doubles through FloatToStr after + - * / (diff/gen_floats.py): about one
// result in 350 tells fpc's rounding (17 significant digits, then that text
// half up to 15: 826640.7647692645 prints as 826640.764769265) from a single
// rounding to 15 digits.
class RandomFloats : public ::testing::TestWithParam<int> {};
TEST_P(RandomFloats, PrintsWhatFreePascalPrints) { CheckAgainstFpc("gen_floats.py", "floats", GetParam()); }
INSTANTIATE_TEST_SUITE_P(Seeds, RandomFloats, ::testing::Range(1, 9));

}  // namespace
