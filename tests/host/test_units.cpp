// The uses units at the host: what the handler accepts and refuses, what a
// script without uses keeps, and the lists the editor and the language
// server read.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "compiler/tokenizer.h"
#include "host/quarn.h"
#include "host/units.h"

namespace {

// Checks the uses clause from two sides: what Compile accepts or reports for a script, and which
// units and routines the host's lists give for a script's text. Loops over the unit table cover a
// new unit by themselves, while the refusal texts and some routine names are written out and must
// be kept in step by hand. Has compares exact spelling and serves the visibility test, where a
// name must be present or absent depending on the clause.
bool Has(const std::vector<quarn::RoutineDeclaration>& routines, const std::string& name) {
  return std::any_of(routines.begin(), routines.end(), [&](const auto& r) { return r.name == name; });
}

TEST(Units, EachUnitCompilesAloneAndTogether) {
  std::string all;
  for (const quarn::ScriptUnit& unit : quarn::ScriptUnits()) {
    const quarn::CompileResult r = quarn::Compile("uses " + unit.name + ";\nbegin\nend.");
    EXPECT_TRUE(r.ok) << unit.name << ": " << r.reported.text;
    // The comma goes only between names, so the joined list can stand in one uses clause below.
    all += (all.empty() ? "" : ", ") + unit.name;
  }
  EXPECT_TRUE(quarn::Compile("program P;\nuses " + all + ";\nbegin\nend.").ok);
  // Unit names match in any case, and the unit brings its types as well as its routines.
  EXPECT_TRUE(quarn::Compile("uses sTrInGs;\nvar P: TStringArray;\nbegin\n  P := Split('a,b', ',');\nend.").ok);
}

TEST(Units, RefusedNamesSayWhatThereIs) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"program P;\nuses Strings, Foo;\nbegin end.",
       "[Error] (2:15): Unknown unit 'FOO'; the units are Folders, Json, Maps, Processes, Strings, TextFiles"},
      {"uses Maps, maps;\nbegin end.", "[Error] (1:12): Duplicate identifier 'maps'"},
      {"uses SYSTEM;\nbegin end.", "[Error] (1:6): Duplicate identifier 'SYSTEM'"},
      // Without the unit its routines are unknown.
      {"var P: Integer;\nbegin\n  P := MapCreate;\nend.", "[Error] (3:8): Unknown identifier 'MapCreate'"},
      {"uses Maps;\nbegin\n  MapSet(1, 'k');\nend.", "[Error] (3:3): Invalid number of parameters"},
  };
  for (const Case& c : cases) {
    const quarn::CompileResult r = quarn::Compile(c.script);
    EXPECT_FALSE(r.ok) << c.script;
    // The whole text is compared, so wording, row and column are all fixed: in the first case Foo
    // starts at column 15 of row 2.
    EXPECT_EQ(r.reported.text, c.error) << c.script;
  }
}

// The host table and the loader find routines by name alone: no unit may
// reuse a name of another unit, of SYSTEM or of the compiler's built-ins.
TEST(Units, RoutineNamesAreUnique) {
  std::set<std::string> names;
  // Upper case makes names that differ only in case collide.
  for (const quarn::RoutineDeclaration& r : quarn::RoutineDeclarations()) names.insert(FastUpperCase(r.name));
  // Taken from the set, not the list, so the sum at the end counts distinct names.
  const size_t before = names.size();
  size_t added = 0;
  for (const std::string& unit : quarn::UnitNames()) {
    const auto& routines = quarn::UnitRoutineDeclarations(unit);
    // Each declaration of the unit must come out as one routine.
    EXPECT_EQ(routines.size(), quarn::FindScriptUnit(unit)->declarations.size()) << unit;
    for (const quarn::RoutineDeclaration& r : routines) {
      EXPECT_TRUE(names.insert(FastUpperCase(r.name)).second) << unit << " repeats " << r.name;
      ++added;
    }
  }
  EXPECT_EQ(names.size(), before + added);
  // Keeps the test from passing on empty lists.
  EXPECT_GT(added, 50u);
}

TEST(Units, UsedUnitsReadTheClauseAsTheCompilerDoes) {
  // Names in comments and in a later string do not count, the unknown Foo is left out without an
  // error, and the rest come back in the table's spelling.
  EXPECT_EQ(quarn::UsedUnits("program P;\n{ uses Json; }\n// uses Folders;\nuses maps, Foo,\n  STRINGS;\n"
                             "var S: string;\nbegin S := 'uses Processes;'; end."),
            (std::vector<std::string>{"Maps", "Strings"}));
  EXPECT_EQ(quarn::UsedUnits("#!/usr/bin/env qn\nuses Json;\nbegin end."), std::vector<std::string>{"Json"});
  EXPECT_TRUE(quarn::UsedUnits("begin end.").empty());
  EXPECT_TRUE(quarn::UsedUnits("").empty());
}

TEST(Units, VisibleRoutinesFollowTheUsesClause) {
  const auto plain = quarn::VisibleRoutineDeclarations("begin end.");
  EXPECT_EQ(plain.size(), quarn::RoutineDeclarations().size());
  EXPECT_TRUE(Has(plain, "CopyFile"));
  EXPECT_FALSE(Has(plain, "Split"));
  const auto withUnits = quarn::VisibleRoutineDeclarations("uses TextFiles, Strings;\nbegin end.");
  EXPECT_TRUE(Has(withUnits, "Split"));
  EXPECT_TRUE(Has(withUnits, "ReadLine"));
  EXPECT_FALSE(Has(withUnits, "MapCreate"));
  const auto& split = quarn::UnitRoutineDeclarations("strings");
  const auto it = std::find_if(split.begin(), split.end(), [](const auto& r) { return r.name == "Split"; });
  // Stops here when Split is absent, as the next line dereferences the iterator.
  ASSERT_NE(it, split.end());
  EXPECT_EQ(it->Heading(), "function Split(S: string; Separator: string): TStringArray;");
  EXPECT_TRUE(quarn::UnitRoutineDeclarations("Nothing").empty());
}

}  // namespace
