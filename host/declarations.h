#pragma once
// The declaration lists behind a script's units, and the table made from
// them when the program is built (host/generate/declgen.cpp parses every
// heading once, then), so that a compilation registers a unit without
// parsing a line of it and a tool lists the routines without compiling.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/packedforms.h"

class TPSPascalCompiler;

namespace quarn {

// A unit's types ("TStringArray=array of string", registered by their text
// before the routines) and routine headings, registered in this order, each
// exactly as written: SYSTEM, which every script sees, then the units of
// ScriptUnits() (host/units.h). The lists live in files named
// *_declarations.cpp, which the table generator reads.
struct DeclarationList {
  std::string unit;                       // upper case: "SYSTEM"
  const std::vector<std::string>* types;  // none for SYSTEM
  const std::vector<std::string>* headings;
};
const std::vector<DeclarationList>& DeclarationLists();

// A parameter as shown: prefix + name + type is "var s: string".
struct PrebuiltParam {
  std::string_view prefix;  // "var ", "out " or ""
  std::string_view name;    // as declared
  std::string_view type;    // ": string", or "" for an untyped parameter
};

// A routine as the compiler declares it once its unit is registered.
struct PrebuiltRoutine {
  std::string_view upperName;   // "WRITELN"; the compiler's own names start with '!'
  std::string_view name;        // as written: "WriteLn"
  std::string_view importDecl;  // [has result][1 for var/out, 0 for value, per parameter]
  std::uint8_t resultBase = 0;  // the compiler's base type codes; 0 for none or untyped
  std::string_view paramBases;  // one base type code per parameter
  std::string_view resultType;  // as written; empty for a procedure
  std::vector<PrebuiltParam> params;
};

// The compiler's built-in routines (unit "") or what registering a unit
// adds, in registration order; empty for an unknown unit.
std::vector<PrebuiltRoutine> PrebuiltRoutines(std::string_view upperUnit);
// The routine of that upper-case name declared last (a unit's over a
// built-in of the same name); false when none has it.
bool FindPrebuiltRoutine(std::string_view upperName, PrebuiltRoutine& routine);
// The unit's headings parsed, in order; null for an unknown unit.
const PackedForms* PrebuiltForms(std::string_view upperUnit);

// Registers the unit's routines with `compiler` (inside its OnUses; a unit's
// types are registered first, see RegisterUnitByName); false for a unit no
// declaration list names.
bool RegisterUnit(TPSPascalCompiler& compiler, std::string_view upperUnit);

// ---- The generated table (relocation-free: strings are offsets into text)

struct PackedRoutine {
  PackedString upperName, name, importDecl, paramBases, resultType;
  std::uint8_t resultBase = 0;
  std::uint32_t firstParam = 0;  // into DeclarationTable::routineParams, three per parameter
  std::uint32_t paramCount = 0;
};

struct PackedUnit {
  PackedString unit;
  PackedForms forms;
  std::uint32_t firstRoutine = 0;  // into DeclarationTable::routines
  std::uint32_t routineCount = 0;
};

struct DeclarationTable {
  const char* text = nullptr;
  std::span<const PackedString> routineParams;
  std::span<const PackedRoutine> routines;  // the built-ins first, then each unit's
  std::uint32_t builtInCount = 0;
  std::span<const PackedUnit> units;
};
const DeclarationTable& GeneratedDeclarations();

}  // namespace quarn
