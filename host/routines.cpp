// The routines a script may call without declaring them, read back from a
// compiler after it registered its built-ins and the SYSTEM declarations, so
// that what the editor shows is what the compiler accepts.

#include "compiler/compiler.h"
#include "host/quarn.h"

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

}  // namespace quarn
