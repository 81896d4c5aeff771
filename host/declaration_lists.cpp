// The units a script may see, each with its declaration list.

#include "compiler/tokenizer.h"
#include "host/declarations.h"
#include "host/quarn.h"
#include "host/units.h"

namespace quarn {

const std::vector<DeclarationList>& DeclarationLists() {
  static const std::vector<DeclarationList> lists = [] {
    static const std::vector<std::string> noTypes;
    std::vector<DeclarationList> out{{"SYSTEM", &noTypes, &SystemDeclarations()}};
    for (const ScriptUnit& unit : ScriptUnits())
      out.push_back({FastUpperCase(unit.name), &unit.types, &unit.declarations});
    return out;
  }();
  return lists;
}

}  // namespace quarn
