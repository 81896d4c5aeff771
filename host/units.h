#pragma once
// The units a script may name in its `uses` clause beside SYSTEM: each is a
// list of declarations, registered only for the scripts that ask for it.

#include <string>
#include <string_view>
#include <vector>

#include "host/quarn.h"

class TPSPascalCompiler;

namespace quarn {

struct ScriptUnit {
  std::string name;                       // as written in the help: "TextFiles"
  std::vector<std::string> types;         // "TStringArray=array of string", registered first
  std::vector<std::string> declarations;  // routine headings, as the SYSTEM table has them
};

// Every unit, in the order the help lists them.
const std::vector<ScriptUnit>& ScriptUnits();
// The unit of that name in any letter case, or null.
const ScriptUnit* FindScriptUnit(std::string_view name);
// "Folders, Json, Maps, Processes, Strings, TextFiles"
std::string ScriptUnitNames();

// Registers the unit's types (those not declared yet), then its routines
// from their texts. Only inside a uses handler; a failure raises the
// compiler's exception. The compile entries register the routines from the
// table made when the program was built (host/declarations.h) instead.
void RegisterScriptUnitTypes(TPSPascalCompiler& compiler, const ScriptUnit& unit);
void RegisterScriptUnit(TPSPascalCompiler& compiler, const ScriptUnit& unit);

// The uses handler of every compile entry: SYSTEM and the units above, from
// the table. An unknown name raises, so that the compiler reports it at the
// name with the list of the units there are.
bool RegisterUnitByName(TPSPascalCompiler& compiler, const std::string& upperName);

}  // namespace quarn
