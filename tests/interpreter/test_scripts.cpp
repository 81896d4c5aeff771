// Self-describing scripts: every tests/interpreter/scripts/**/NAME.qn runs
// under qn (with --max-steps and --timeout) and must give what its comments
// say:
//   // expect: TEXT          the next line of stdout (in order, every line)
//   // expect-exit: N        the exit status (default 0)
//   // expect-stderr: TEXT   stderr contains TEXT (each such line)
//   // args: A B             arguments after the script path
//   // stdin: TEXT           a line of standard input (each such line)
// A script without expect-stderr lines must leave stderr empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qn_run.h"

namespace {

namespace fs = std::filesystem;

struct Expectations {
  std::string out, input;
  std::vector<std::string> stderrParts, args;
  int exit = 0;
};

Expectations ReadExpectations(const std::string& text) {
  Expectations e;
  std::istringstream lines(text);
  std::string line;
  auto after = [&](const std::string& tag, std::string& rest) {
    const size_t at = line.find(tag);
    if (at == std::string::npos) return false;
    rest = line.substr(at + tag.size());
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
    return true;
  };
  while (std::getline(lines, line)) {
    std::string rest;
    if (after("// expect: ", rest) || after("// expect:", rest)) e.out += rest + "\n";
    else if (after("// expect-exit: ", rest)) e.exit = std::stoi(rest);
    else if (after("// expect-stderr: ", rest)) e.stderrParts.push_back(rest);
    else if (after("// stdin: ", rest)) e.input += rest + "\n";
    else if (after("// args: ", rest)) {
      std::istringstream words(rest);
      for (std::string w; words >> w;) e.args.push_back(w);
    }
  }
  return e;
}

std::vector<std::string> Scripts() {
  std::vector<std::string> all;
  const fs::path root = fs::path(QUARN_SOURCE_TESTS) / "interpreter" / "scripts";
  if (!fs::exists(root)) return all;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().extension() == ".qn") all.push_back(entry.path().string());
  std::sort(all.begin(), all.end());
  return all;
}

class Script : public ::testing::TestWithParam<std::string> {};

TEST_P(Script, GivesWhatItsCommentsSay) {
  std::ifstream f(GetParam(), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const Expectations e = ReadExpectations(ss.str());
  std::vector<std::string> args = {"--max-steps", "100000000", "--timeout", "30", GetParam()};
  args.insert(args.end(), e.args.begin(), e.args.end());
  const qntest::QnResult r = qntest::RunProgram(args, e.input);
  EXPECT_EQ(r.out, e.out);
  EXPECT_EQ(r.status, e.exit) << r.err;
  if (e.stderrParts.empty()) {
    EXPECT_EQ(r.err, "");
  }
  for (const std::string& part : e.stderrParts)
    EXPECT_NE(r.err.find(part), std::string::npos) << "stderr: " << r.err << "\nwants: " << part;
}

std::string NameOf(const ::testing::TestParamInfo<std::string>& info) {
  fs::path p(info.param);
  std::string name = p.parent_path().filename().string() + "_" + p.stem().string();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Interpreter, Script, ::testing::ValuesIn(Scripts()), NameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Script);

}  // namespace
