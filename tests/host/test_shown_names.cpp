// What the editor and the help show beside the compiler's own names: the
// descriptive parameter names of the SYSTEM routines and the message codes
// that name a message's help entry.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "host/quarn.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsIdentifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

TEST(ShownNames, EveryRenamedRoutineGetsOneNamePerDeclaredParameter) {
  std::map<std::string, const quarn::RoutineDeclaration*> byName;
  for (const quarn::RoutineDeclaration& r : quarn::RoutineDeclarations()) byName[Upper(r.name)] = &r;
  int renamed = 0;
  for (const std::string& declaration : quarn::SystemDeclarations()) {
    const std::size_t open = declaration.find(' ') + 1;
    const std::string name = declaration.substr(open, declaration.find_first_of("(:", open) - open);
    const std::vector<std::string>& shown = quarn::ParameterNames(name);
    if (shown.empty()) continue;
    ++renamed;
    ASSERT_TRUE(byName.count(Upper(name))) << name;
    const quarn::RoutineDeclaration& routine = *byName[Upper(name)];
    // A count that differs from the declaration would silently show the
    // declared names: the table is wrong then.
    ASSERT_EQ(shown.size(), routine.params.size()) << name;
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(IsIdentifier(shown[i])) << name << ": '" << shown[i] << "'";
      EXPECT_TRUE(distinct.insert(Upper(shown[i])).second) << name << " names " << shown[i] << " twice";
      EXPECT_NE(routine.params[i].find(shown[i] + ": "), std::string::npos) << routine.params[i];
    }
  }
  EXPECT_GT(renamed, 40);
}

TEST(ShownNames, HeadingsShowTheNamesAndKeepTypesAndModes) {
  std::map<std::string, std::string> headings;
  for (const quarn::RoutineDeclaration& r : quarn::RoutineDeclarations()) headings[r.name] = r.Heading();
  EXPECT_EQ(headings["SaveValueToIni"],
            "procedure SaveValueToIni(FileName: string; Section: string; Key: string; Value: string; "
            "CaseSensitive: Boolean);");
  EXPECT_EQ(headings["CalcFileCRC32"],
            "procedure CalcFileCRC32(FileName: string; var CRCValue: LongWord; var TotalBytes: Int64; "
            "var Error: Word);");
  // Names that already say what they are stay, as do the compiler's own routines.
  EXPECT_EQ(headings["RegSetString"],
            "function RegSetString(RootKey: LongWord; Name: string; Value: string): Boolean;");
  EXPECT_TRUE(quarn::ParameterNames("Copy").empty());
  EXPECT_EQ(quarn::ParameterNames("savevaluetoini"), quarn::ParameterNames("SaveValueToIni"));
}

TEST(MessageCodes, EachMessageNamesItsCode) {
  struct Case {
    const char* script;
    const char* code;  // of the last message
  };
  const Case cases[] = {
      {"begin x := 1; end.", "ecUnknownIdentifier"},
      {"begin WriteLn('a') WriteLn('b'); end.", "ecSemicolonExpected"},
      {"begin WriteLn(1, 2); end.", "ecInvalidNumberOfParameters"},
      {"var a: Integer;\nbegin a := 1 div 0; end.", "ecDivideByZero"},
      {"var idle: Integer;\nbegin end.", "ehVariableNotUsed"},
      {"var b: Boolean;\nbegin b := True; if b or True then b := False; end.", "ewCalculationAlwaysEvaluatesTo"},
      {"const C = Length('x');\nbegin end.", "ecCustomError"},
      // An unknown unit is refused by the uses handler's exception.
      {"uses Net;", "ecCustomError"},
  };
  for (const Case& c : cases) {
    const quarn::CompileResult r = quarn::Compile(c.script);
    const std::string code = r.ok ? r.messages.back().code : r.reported.code;
    EXPECT_EQ(code, c.code) << c.script << " -> " << (r.ok ? r.messages.back().text : r.reported.text);
  }
}

}  // namespace
