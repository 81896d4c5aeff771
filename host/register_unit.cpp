// Reading the declaration table made when the program was built, and the
// uses handler of the compile entries over it.

#include "compiler/compiler.h"
#include "host/declarations.h"
#include "host/units.h"

namespace quarn {

namespace {

// Finds rows of the generated declaration table and turns them into routine descriptions or into
// forms the compiler can register. Each string in a row is an offset and a length into one shared
// text, so reading a row means cutting views out of that text. Names are compared byte for byte,
// so callers must pass them in upper case. RegisterUnitByName drives the compile side: the unit's
// types go in first, then its packed forms.
const PackedUnit* FindUnit(std::string_view upperUnit) {
  const DeclarationTable& table = GeneratedDeclarations();
  for (const PackedUnit& unit : table.units)
    if (std::string_view(table.text + unit.unit.at, unit.unit.size) == upperUnit) return &unit;
  return nullptr;
}

PrebuiltRoutine Unpack(const DeclarationTable& table, const PackedRoutine& r) {
  auto str = [&](PackedString s) { return std::string_view(table.text + s.at, s.size); };
  PrebuiltRoutine routine{str(r.upperName),  str(r.name), str(r.importDecl), r.resultBase, str(r.paramBases),
                          str(r.resultType), {}};
  // Parameters lie flat, three strings each: with firstParam 10 and paramCount 2 this takes
  // entries 10 to 15.
  const auto parts = table.routineParams.subspan(r.firstParam, 3 * r.paramCount);
  for (std::size_t i = 0; i < parts.size(); i += 3)
    routine.params.push_back({str(parts[i]), str(parts[i + 1]), str(parts[i + 2])});
  return routine;
}

}  // namespace

const PackedForms* PrebuiltForms(std::string_view upperUnit) {
  const PackedUnit* unit = FindUnit(upperUnit);
  return unit ? &unit->forms : nullptr;
}

std::vector<PrebuiltRoutine> PrebuiltRoutines(std::string_view upperUnit) {
  const DeclarationTable& table = GeneratedDeclarations();
  // An empty name selects the built-ins, which are the first builtInCount rows.
  std::size_t first = 0, count = table.builtInCount;
  if (!upperUnit.empty()) {
    const PackedUnit* unit = FindUnit(upperUnit);
    if (!unit) return {};
    first = unit->firstRoutine;
    count = unit->routineCount;
  }
  std::vector<PrebuiltRoutine> out;
  out.reserve(count);
  for (const PackedRoutine& r : table.routines.subspan(first, count)) out.push_back(Unpack(table, r));
  return out;
}

bool FindPrebuiltRoutine(std::string_view upperName, PrebuiltRoutine& routine) {
  const DeclarationTable& table = GeneratedDeclarations();
  // Searching from the end makes the later of two rows with the same name win.
  for (std::size_t i = table.routines.size(); i-- > 0;) {
    const PackedString name = table.routines[i].upperName;
    if (std::string_view(table.text + name.at, name.size) == upperName) {
      routine = Unpack(table, table.routines[i]);
      return true;
    }
  }
  return false;
}

bool RegisterUnit(TPSPascalCompiler& compiler, std::string_view upperUnit) {
  const PackedForms* forms = PrebuiltForms(upperUnit);
  if (!forms) return false;
  UnpackedForm unpacked;
  for (const PackedForm& form : forms->forms) compiler.RegisterHostForm(unpacked.Unpack(*forms, form));
  return true;
}

bool RegisterUnitByName(TPSPascalCompiler& compiler, const std::string& upperName) {
  // SYSTEM is not among the script units, so it skips the lookup and the types and goes straight
  // to the table.
  if (upperName != "SYSTEM") {
    const ScriptUnit* unit = FindScriptUnit(upperName);
    if (!unit) throw EPSCompilerException("Unknown unit '" + upperName + "'; the units are " + ScriptUnitNames());
    RegisterScriptUnitTypes(compiler, *unit);
  }
  if (!RegisterUnit(compiler, upperName))
    throw EPSCompilerException("The unit " + upperName + " is missing from the declaration table");
  return true;
}

}  // namespace quarn
