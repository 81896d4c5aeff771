// The routines a script may call without declaring them, from the table the
// build made by registering the compiler's built-ins, the SYSTEM declarations
// and the units, so that what the editor shows is what the compiler accepts.

#include <map>

#include "compiler/tokenizer.h"
#include "host/declarations.h"
#include "host/quarn.h"
#include "host/units.h"

namespace quarn {

namespace {

RoutineDeclaration Describe(const PrebuiltRoutine& proc) {
  RoutineDeclaration routine;
  routine.name = proc.name;
  const std::vector<std::string>& shown = ParameterNames(proc.name);
  const bool renamed = shown.size() == proc.params.size();
  for (std::size_t i = 0; i < proc.params.size(); ++i) {
    const PrebuiltParam& param = proc.params[i];
    routine.params.push_back(std::string(param.prefix) + (renamed ? shown[i] : std::string(param.name)) +
                             std::string(param.type));
  }
  routine.resultType = proc.resultType;
  return routine;
}

void AddRoutines(std::string_view upperUnit, std::vector<RoutineDeclaration>& to) {
  for (const PrebuiltRoutine& p : PrebuiltRoutines(upperUnit))
    // Names the compiler gave itself ("!ASSIGNED") are not for scripts.
    if (!p.name.empty() && p.name[0] != '!') to.push_back(Describe(p));
}

}  // namespace

std::string RoutineDeclaration::Heading() const {
  std::string text = (resultType.empty() ? "procedure " : "function ") + name;
  if (!params.empty()) {
    text += '(';
    for (std::size_t i = 0; i < params.size(); ++i) text += (i ? "; " : "") + params[i];
    text += ')';
  }
  if (!resultType.empty()) text += ": " + resultType;
  return text + ';';
}

const std::vector<RoutineDeclaration>& RoutineDeclarations() {
  static const std::vector<RoutineDeclaration> table = [] {
    std::vector<RoutineDeclaration> routines;
    AddRoutines("", routines);
    AddRoutines("SYSTEM", routines);
    return routines;
  }();
  return table;
}

std::vector<std::string> UnitNames() {
  std::vector<std::string> names;
  for (const ScriptUnit& unit : ScriptUnits()) names.push_back(unit.name);
  return names;
}

const std::vector<RoutineDeclaration>& UnitRoutineDeclarations(const std::string& unit) {
  static const std::map<std::string, std::vector<RoutineDeclaration>> table = [] {
    std::map<std::string, std::vector<RoutineDeclaration>> units;
    for (const ScriptUnit& u : ScriptUnits()) AddRoutines(FastUpperCase(u.name), units[u.name]);
    return units;
  }();
  static const std::vector<RoutineDeclaration> none;
  const ScriptUnit* u = FindScriptUnit(unit);
  const auto it = u ? table.find(u->name) : table.end();
  return it == table.end() ? none : it->second;
}

// uses-clause -> USES ident {, ident} ; read with the compiler's tokenizer,
// so that comments and strings hide what they hide from the compiler. A "#!"
// first line is left out, as the compile entries leave it out.
std::vector<std::string> UsedUnits(const std::string& script) {
  std::vector<std::string> used;
  TPSPascalParser parser;
  const std::size_t start = script.compare(0, 2, "#!") == 0 ? std::min(script.find_first_of("\r\n"), script.size()) : 0;
  parser.SetScriptText(std::string_view(script).substr(start));
  while (parser.TokenKind() != CSTI_EOF) {
    if (parser.TokenKind() != CSTII_uses) {
      parser.NextToken();
      continue;
    }
    for (parser.NextToken(); parser.TokenKind() == CSTI_Identifier || parser.TokenKind() == CSTI_Comma;
         parser.NextToken()) {
      const ScriptUnit* unit = parser.TokenKind() == CSTI_Identifier ? FindScriptUnit(parser.TokenText()) : nullptr;
      if (unit && std::find(used.begin(), used.end(), unit->name) == used.end()) used.push_back(unit->name);
    }
  }
  return used;
}

std::vector<RoutineDeclaration> VisibleRoutineDeclarations(const std::string& script) {
  std::vector<RoutineDeclaration> routines = RoutineDeclarations();
  for (const std::string& unit : UsedUnits(script)) {
    const std::vector<RoutineDeclaration>& more = UnitRoutineDeclarations(unit);
    routines.insert(routines.end(), more.begin(), more.end());
  }
  return routines;
}

}  // namespace quarn
