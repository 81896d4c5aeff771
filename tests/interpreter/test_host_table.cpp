// Every routine a script may call (the compiler's built-ins, SYSTEM and the
// units) has a provider in qn's routine table, and every provider has a
// declaration: a forgotten registration fails here, not in a script.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/declarations.h"
#include "interpreter/host.h"

namespace {

std::set<std::string> Declared() {
  std::set<std::string> names;
  for (const quarn::PrebuiltRoutine& r : quarn::PrebuiltRoutines("")) names.emplace(r.upperName);
  for (const quarn::DeclarationList& list : quarn::DeclarationLists())
    for (const quarn::PrebuiltRoutine& r : quarn::PrebuiltRoutines(list.unit)) names.emplace(r.upperName);
  return names;
}

TEST(HostTable, EveryDeclaredRoutineHasAProvider) {
  const std::set<std::string> declared = Declared();
  ASSERT_GT(declared.size(), 200u);
  for (const std::string& name : declared)
    EXPECT_NE(qvm::HostTable::Default().Find(name), nullptr) << name << " is declared but qn has no routine for it";
}

TEST(HostTable, EveryProviderIsDeclared) {
  const std::set<std::string> declared = Declared();
  std::set<std::string> provided;
  for (const qvm::HostRoutine& r : qvm::HostTable::Default().Routines()) {
    EXPECT_TRUE(provided.insert(r.name).second) << r.name << " is registered twice";
    EXPECT_EQ(declared.count(r.name), 1u) << r.name << " has a routine in qn but no declaration";
  }
}

}  // namespace
