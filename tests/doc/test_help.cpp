// The help: an entry, with its anchor, for every routine a script can call;
// and every example in it compiles, and the ones marked to run do what the
// help says they print.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/tokenizer.h"
#include "compiler/messages.h"
#include "host/message_codes.h"
#include "host/quarn.h"
#include "interpreter/qn_run.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDocSource = fs::path(QUARN_SOURCE_TESTS) / ".." / "doc";
const fs::path kHelpIndex = fs::path(QUARN_BIN_DIR) / ".." / "share" / "doc" / "quarn-editor" / "html" / "index.html";

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "function FileExists(Data1: string):boolean" -> "FileExists".
std::string RoutineName(const std::string& declaration) {
  static const std::regex heading(R"(^\s*(procedure|function)\s+([A-Za-z_][A-Za-z0-9_]*))", std::regex::icase);
  std::smatch m;
  return std::regex_search(declaration, m, heading) ? m[2].str() : declaration;
}

// The routines the compiler declares itself, as a script sees them (the
// hidden ones the compiler calls by name start with '!').
std::vector<std::string> BuiltInRoutines() {
  std::vector<std::string> names;
  TPSPascalCompiler c;
  c.OnUses = [&names](TPSPascalCompiler& compiler, const std::string&) {
    const auto& procs = compiler.RegProcs();
    for (std::size_t i = 0; i < procs.size(); ++i)
      if (!procs[i].Name.empty() && procs[i].Name[0] != '!') names.push_back(procs[i].OrgName);
    return true;
  };
  c.CompileText("begin end.");
  return names;
}

std::set<std::string> AnchorIds(const std::string& html) {
  std::set<std::string> ids;
  static const std::regex id(R"re(\sid="([^"]+)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), id); it != std::sregex_iterator(); ++it)
    ids.insert((*it)[1].str());
  return ids;
}

TEST(Help, EveryRoutineHasAnEntryAtItsLowerCaseName) {
  const std::string html = ReadFile(kHelpIndex);
  ASSERT_FALSE(html.empty()) << "the help is not built: " << kHelpIndex;
  const std::set<std::string> ids = AnchorIds(html);

  std::vector<std::string> routines;
  for (const std::string& d : quarn::SystemDeclarations()) routines.push_back(RoutineName(d));
  ASSERT_EQ(routines.size(), 108u);
  const std::vector<std::string> builtIns = BuiltInRoutines();
  ASSERT_GT(builtIns.size(), 50u);
  routines.insert(routines.end(), builtIns.begin(), builtIns.end());
  for (const std::string& unit : quarn::UnitNames())
    for (const quarn::RoutineDeclaration& r : quarn::UnitRoutineDeclarations(unit)) routines.push_back(r.name);

  // Each entry is a section of its own with at least one example in it.
  std::vector<std::string> missing;
  for (const std::string& name : routines) {
    const std::string open = "<section id=\"" + Lower(name) + "\" class=\"routine\">";
    const std::size_t at = html.find(open);
    const std::size_t end = at == std::string::npos ? at : html.find("</section>", at);
    if (!ids.count(Lower(name)) || end == std::string::npos ||
        html.substr(at, end - at).find("<pre class=\"example\">") == std::string::npos)
      missing.push_back(name);
  }
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  std::string list;
  for (const std::string& m : missing) list += " " + m;
  EXPECT_TRUE(missing.empty()) << missing.size() << " routines have no entry with an example in the help:" << list;
}

TEST(Help, EveryLinkInsideThePageReachesAnAnchor) {
  const std::string html = ReadFile(kHelpIndex);
  const std::set<std::string> ids = AnchorIds(html);
  static const std::regex link(R"re(href="#([^"]*)")re");
  int links = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it, ++links)
    EXPECT_TRUE(ids.count((*it)[1].str())) << "a link to #" << (*it)[1].str() << " leads nowhere";
  EXPECT_GT(links, 200);
}

// The red bar's "?" and the language server open messages.md at the code's
// name: every code the compiler makes has its entry there.
TEST(Help, EveryCompilerMessageCodeHasAnEntry) {
  const std::set<std::string> ids = AnchorIds(ReadFile(kHelpIndex));
  std::vector<std::unique_ptr<TPSPascalCompilerMessage>> made;
  for (int code = 0; code < kErrorCodeCount; ++code)
    made.push_back(std::make_unique<TPSPascalCompilerError>(static_cast<TPSPascalCompilerErrorType>(code)));
  // The custom warning and hint codes are never made by this compiler.
  for (int code = 0; code < kWarningCodeCount; ++code)
    if (code != ewCustomWarning)
      made.push_back(std::make_unique<TPSPascalCompilerWarning>(static_cast<TPSPascalCompilerWarningType>(code)));
  for (int code = 0; code < kHintCodeCount; ++code)
    if (code != ehCustomHint)
      made.push_back(std::make_unique<TPSPascalCompilerHint>(static_cast<TPSPascalCompilerHintType>(code)));
  for (const auto& m : made) {
    const std::string name = quarn::MessageCodeName(*m);
    EXPECT_TRUE(ids.count(name)) << m->ShortText() << ": no entry #" << name;
  }
  EXPECT_TRUE(ids.count(quarn::kMessagesAnchor));
}

// The help's headings show the same parameter names as the call tips.
TEST(Help, RoutineHeadingsShowTheDescriptiveParameterNames) {
  const std::string html = ReadFile(kHelpIndex);
  for (const quarn::RoutineDeclaration& r : quarn::RoutineDeclarations()) {
    const std::vector<std::string>& shown = quarn::ParameterNames(r.name);
    if (shown.empty()) continue;
    const std::string open = "<section id=\"" + Lower(r.name) + "\" class=\"routine\">";
    const std::size_t at = html.find(open);
    ASSERT_NE(at, std::string::npos) << r.name;
    const std::string section = html.substr(at, html.find("</section>", at) - at);
    const std::size_t heading = section.find(r.name + "(");
    ASSERT_NE(heading, std::string::npos) << r.name;
    const std::string list = section.substr(heading, section.find(')', heading) - heading);
    std::size_t from = 0;
    for (const std::string& name : shown) {
      const std::size_t found = list.find(name, from);
      EXPECT_NE(found, std::string::npos) << r.name << " does not show " << name << ": " << list;
      if (found != std::string::npos) from = found + name.size();
    }
  }
}

// One fenced example of the help's sources.
struct Example {
  std::string where;  // file:line of its opening fence
  std::string code;
  bool run = false;    // ```qn-run
  int exitStatus = 0;  // ```qn-run exit=N
  bool hasOutput = false;
  std::string output;  // the ```output block right after it
};

bool LooksLikeProgram(const std::string& code) {
  const std::size_t end = code.find_last_not_of(" \t\r\n");
  return end != std::string::npos && end >= 3 && Lower(code.substr(end - 3, 4)) == "end.";
}

// ```qn and ```qn-run blocks, and ```pascal blocks that are whole programs
// (the help's older entries mark examples so); a ```pascal declaration
// heading is not an example.
std::vector<Example> ExamplesOf(const fs::path& file) {
  std::vector<Example> examples;
  std::istringstream in(ReadFile(file));
  std::string line;
  int row = 0;
  bool lastWasExample = false;  // only blank lines since the last example's fence
  while (std::getline(in, line)) {
    ++row;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("```", 0) != 0) {
      if (line.find_first_not_of(" \t") != std::string::npos) lastWasExample = false;
      continue;
    }
    std::istringstream info(line.substr(3));
    std::string language, option;
    info >> language;
    Example e;
    e.where = file.filename().string() + ":" + std::to_string(row);
    e.run = language == "qn-run";
    while (info >> option)
      if (option.rfind("exit=", 0) == 0) e.exitStatus = std::stoi(option.substr(5));
    std::string body;
    while (std::getline(in, line)) {
      ++row;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("```", 0) == 0) break;
      body += line + "\n";
    }
    if (language == "output" && lastWasExample) {
      examples.back().hasOutput = true;
      examples.back().output = body;
      lastWasExample = false;
      continue;
    }
    lastWasExample = false;
    if (language == "qn" || e.run || (language == "pascal" && LooksLikeProgram(body))) {
      e.code = body;
      examples.push_back(e);
      lastWasExample = true;
    }
  }
  return examples;
}

std::vector<Example> AllExamples() {
  std::vector<fs::path> files;
  for (const fs::path& dir : {kDocSource, kDocSource / "routines"})
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<Example> all;
  for (const fs::path& f : files) {
    std::vector<Example> some = ExamplesOf(f);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

TEST(Help, ExamplesAreFoundWithTheirOutput) {
  const std::string doc =
      "Text.\n\n```pascal\nfunction F: Integer\n```\n\n```qn-run exit=3\n"
      "begin\n  ExitScript(3);\nend.\n```\n\n```output\nx\n```\n\n```pascal\n"
      "begin\nend.\n```\n\n```output\nnot this one's\n```\n";
  qntest::TempDir dir;
  const std::vector<Example> found = ExamplesOf(dir.Write("sample.md", doc));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].where, "sample.md:7");
  EXPECT_TRUE(found[0].run);
  EXPECT_EQ(found[0].exitStatus, 3);
  EXPECT_EQ(found[0].output, "x\n");
  EXPECT_FALSE(found[1].run);
  EXPECT_TRUE(found[1].hasOutput);  // shown, though a compile-only example is not run
}

TEST(Help, EveryExampleCompiles) {
  const std::vector<Example> examples = AllExamples();
  ASSERT_GT(examples.size(), 100u);
  for (const Example& e : examples) {
    const quarn::CompileResult r = quarn::Compile(e.code);
    EXPECT_TRUE(r.ok) << e.where << ": " << r.reported.text << "\n" << e.code;
  }
}

// The code of a script without its strings and comments.
std::string CodeOnly(const std::string& script) {
  static const std::regex quoted(R"('[^'\n]*'|\{[^}]*\}|\(\*[\s\S]*?\*\)|//[^\n]*)");
  return std::regex_replace(script, quoted, " ");
}

// F1 on a keyword opens the help at it: every reserved word the examples
// use has an anchor of its own name.
TEST(Help, EveryKeywordTheExamplesUseHasAnAnchor) {
  const std::set<std::string> ids = AnchorIds(ReadFile(kHelpIndex));
  static const std::regex word(R"([A-Za-z_][A-Za-z0-9_]*)");
  std::set<std::string> keywords, missing;
  for (const Example& e : AllExamples()) {
    const std::string code = CodeOnly(e.code);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), word); it != std::sregex_iterator(); ++it)
      if (LookupReservedWord(FastUpperCase(it->str())) != CSTI_Identifier) {
        keywords.insert(Lower(it->str()));
        if (!ids.count(Lower(it->str()))) missing.insert(Lower(it->str()));
      }
  }
  std::string list;
  for (const std::string& m : missing) list += " " + m;
  EXPECT_TRUE(missing.empty()) << "keywords without an anchor:" << list;
  EXPECT_GT(keywords.size(), 20u);
}

// Each runnable example runs in a folder of its own, which is also its home,
// temporary and registry folder, so what it writes stays there.
TEST(Help, RunnableExamplesRunAndPrintWhatTheHelpShows) {
  int runs = 0;
  for (const Example& e : AllExamples()) {
    if (!e.run) continue;
    ++runs;
    qntest::TempDir dir;
    dir.Write("example.qn", e.code);
    const std::string folder = dir.path.string();
    const qntest::QnResult r = qntest::RunProgram(
        {"-c", "cd \"$1\" && exec \"$2\" --no-gui --timeout 30 example.qn", "sh", folder, qntest::QnPath()}, {},
        {{"HOME", folder},
         {"TMPDIR", folder},
         {"XDG_CONFIG_HOME", folder + "/.config"},
         {"QN_REGISTRY_DIR", folder + "/registry"}},
        60, "/bin/sh");
    EXPECT_EQ(r.status, e.exitStatus) << e.where << "\n" << r.err;
    if (e.hasOutput) {
      EXPECT_EQ(r.out, e.output) << e.where;
    }
  }
  EXPECT_GT(runs, 20);
}

}  // namespace
