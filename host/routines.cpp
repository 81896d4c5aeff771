// The routines a script may call without declaring them, read back from a
// compiler after it registered its built-ins, the SYSTEM declarations and
// the units, so that what the editor shows is what the compiler accepts.

#include <map>

#include "compiler/compiler.h"
#include "compiler/tokenizer.h"
#include "host/quarn.h"
#include "host/units.h"

namespace quarn {

namespace {

std::string TypeName(const TPSType* type) {
  if (!type) return {};
  return type->OriginalName.empty() ? type->Name : type->OriginalName;
}

RoutineDeclaration Describe(const TPSRegProc& proc) {
  RoutineDeclaration routine;
  routine.name = proc.OrgName;
  const std::vector<std::string>& shown = ParameterNames(proc.OrgName);
  const bool renamed = shown.size() == proc.Decl.Params.size();
  for (std::size_t i = 0; i < proc.Decl.Params.size(); ++i) {
    const TPSParameterDecl& param = proc.Decl.Params[i];
    std::string text = param.Mode == pmInOut ? "var " : param.Mode == pmOut ? "out " : "";
    text += renamed ? shown[i] : param.OrgName;
    if (param.ParamType) text += ": " + TypeName(param.ParamType);
    routine.params.push_back(text);
  }
  routine.resultType = TypeName(proc.Decl.Result);
  return routine;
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
    TPSPascalCompiler compiler;
    compiler.OnUses = [&routines](TPSPascalCompiler& c, const std::string& unit) {
      if (unit != "SYSTEM") return false;
      for (const std::string& declaration : SystemDeclarations()) c.RegisterHostFunction(declaration);
      for (std::size_t i = 0; i < c.RegProcs().size(); ++i) {
        const TPSRegProc& proc = c.RegProcs()[i];
        // Names the compiler gave itself ("!ASSIGNED") are not for scripts.
        if (!proc.OrgName.empty() && proc.OrgName[0] != '!') routines.push_back(Describe(proc));
      }
      return true;
    };
    compiler.CompileText("begin end.");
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
    for (const ScriptUnit& u : ScriptUnits()) {
      TPSPascalCompiler compiler;
      compiler.OnUses = [&](TPSPascalCompiler& c, const std::string& name) {
        if (name != "SYSTEM") return false;
        const std::size_t before = c.RegProcs().size();
        RegisterScriptUnit(c, u);
        for (std::size_t i = before; i < c.RegProcs().size(); ++i)
          units[u.name].push_back(Describe(c.RegProcs()[i]));
        return true;
      };
      compiler.CompileText("begin end.");
    }
    return units;
  }();
  static const std::vector<RoutineDeclaration> none;
  const ScriptUnit* u = FindScriptUnit(unit);
  const auto it = u ? table.find(u->name) : table.end();
  return it == table.end() ? none : it->second;
}

// uses-clause -> USES ident {, ident} ; read with the compiler's tokenizer,
// so that comments and strings hide what they hide from the compiler.
std::vector<std::string> UsedUnits(const std::string& script) {
  std::vector<std::string> used;
  TPSPascalParser parser;
  parser.SetScriptText(script);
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
