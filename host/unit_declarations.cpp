// The declarations of the `uses` units. Each string is a routine heading as
// registered; the routines themselves live in interpreter/lib/units.

#include <algorithm>

#include "compiler/compiler.h"
#include "compiler/tokenizer.h"
#include "host/units.h"

namespace quarn {

namespace {

// The result type of the routines that give lists of names or lines.
const char* const kStringArray = "TStringArray=array of string";

}  // namespace

// The list is built on the first call and then shared, so pointers and references into it stay
// valid while the program runs. A unit that uses TStringArray lists the type itself, because a
// script may name that unit alone; Processes needs no type of its own. A unit added here also
// needs its row in the generated declaration table, or RegisterUnitByName raises for it.
const std::vector<ScriptUnit>& ScriptUnits() {
  static const std::vector<ScriptUnit> kUnits = {
      {"Folders",
       {kStringArray},
       {
           "function ListFolder(Folder, Mask: string; Recursive: Boolean): TStringArray",
           "function ListSubfolders(Folder, Mask: string; Recursive: Boolean): TStringArray",
           "function ListFolderSkipped: Integer",
           "function GetFileInfo(Name: string; var Size: Int64; var Modified: Double; var Attributes: Integer): "
           "Boolean",
           "procedure CopyFolder(Source, Destination: string; FailIfExists: Boolean)",
           "function TempFolder: string",
           "function HomeFolder: string",
           "function JoinPath(Folder, Name: string): string",
           "function ExtractFileName(Path: string): string",
           "function ExtractFilePath(Path: string): string",
           "function ExtractFileExt(Path: string): string",
           "function ChangeFileExt(Path, Extension: string): string",
       }},
      {"TextFiles",
       {kStringArray},
       {
           "function ReadTextFile(FileName: string): string",
           "procedure WriteTextFile(FileName, Text: string)",
           "procedure AppendTextFile(FileName, Text: string)",
           "function ReadLines(FileName: string): TStringArray",
           "function OpenText(FileName: string): Integer",
           "function ReadLine(Handle: Integer; var Line: string): Boolean",
           "procedure CloseText(Handle: Integer)",
           "function Eof: Boolean",
       }},
      {"Strings",
       {kStringArray},
       {
           "function Split(S, Separator: string): TStringArray",
           "function Join(Parts: array of string; Separator: string): string",
           "function PosFrom(SubStr, S: string; From: Integer): Integer",
           "function StartsWith(S, Prefix: string): Boolean",
           "function EndsWith(S, Suffix: string): Boolean",
           "function ContainsText(S, SubStr: string): Boolean",
           "function TrimLeft(S: string): string",
           "function TrimRight(S: string): string",
           "function Format(Fmt: string; Args: array of Variant): string",
           "function RegexMatch(S, Pattern: string): Boolean",
           "function RegexGroups(S, Pattern: string): TStringArray",
           "function RegexReplace(S, Pattern, Replacement: string): string",
       }},
      {"Maps",
       {kStringArray},
       {
           "function MapCreate: Integer",
           "procedure MapSet(Map: Integer; Key, Value: string)",
           "function MapGet(Map: Integer; Key, Default: string): string",
           "function MapHas(Map: Integer; Key: string): Boolean",
           "function MapDelete(Map: Integer; Key: string): Boolean",
           "function MapKeys(Map: Integer): TStringArray",
           "function MapCount(Map: Integer): Integer",
           "procedure MapClear(Map: Integer)",
           "procedure MapFree(Map: Integer)",
           "procedure MapSetInt(Map: Integer; Key: string; Value: Int64)",
           "function MapGetInt(Map: Integer; Key: string; Default: Int64): Int64",
           "function MapAdd(Map: Integer; Key: string; Delta: Int64): Int64",
       }},
      {"Processes",
       {},
       {
           "function Run(FileName: string; Args: array of string; var Output: string): Integer",
           "function RunCapture(FileName: string; Args: array of string; var Output, Errors: string): Integer",
           "function RunTimeout(FileName: string; Args: array of string; TimeoutMs: Integer; var Output: string): "
           "Integer",
           "function RunWithInput(FileName: string; Args: array of string; Input: string; var Output: string): Integer",
       }},
      {"Json",
       {kStringArray},
       {
           "function JsonGet(Text, Path: string): string",
           "function JsonHas(Text, Path: string): Boolean",
           "function JsonKeys(Text, Path: string): TStringArray",
           "function JsonCount(Text, Path: string): Integer",
           "function JsonFromMap(Map: Integer): string",
           "function JsonQuote(S: string): string",
       }},
  };
  return kUnits;
}

// Both sides are put in upper case before comparing, so "textfiles" and "TEXTFILES" both find
// "TextFiles". SYSTEM gives null because it is not in the list, which is why RegisterUnitByName
// handles that name before calling this. The result points into the shared list and must not be
// freed.
const ScriptUnit* FindScriptUnit(std::string_view name) {
  const std::string upper = FastUpperCase(name);
  for (const ScriptUnit& unit : ScriptUnits())
    if (FastUpperCase(unit.name) == upper) return &unit;
  return nullptr;
}

// The names are copied before sorting, since the list itself has to keep its own order, which
// UnitNames passes on.
std::string ScriptUnitNames() {
  std::vector<std::string> names;
  for (const ScriptUnit& unit : ScriptUnits()) names.push_back(unit.name);
  std::sort(names.begin(), names.end());
  std::string text;
  // The separator goes before every name but the first, which is the one that finds the text still
  // empty.
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Can be called for several units of one script: a type that an earlier unit brought in is
// skipped, not registered twice.
void RegisterScriptUnitTypes(TPSPascalCompiler& compiler, const ScriptUnit& unit) {
  for (const std::string& type : unit.types) {
    // Each entry must hold an equals sign, and the first one splits it: in "TStringArray=array of
    // string" it is at index 12, so the name is the 12 characters before it and the type text
    // starts at 13.
    const std::size_t eq = type.find('=');
    const std::string name = type.substr(0, eq);
    // A script that uses both Folders and Strings meets TStringArray twice; the second time
    // FindType already knows it.
    if (!compiler.FindType(name)) compiler.RegisterTypeText(name, type.substr(eq + 1));
  }
}

// Registers from the heading texts alone and so needs no row in the generated table, unlike
// RegisterUnitByName. The types must go first because the headings refer to them by name, as
// ListFolder does with TStringArray.
void RegisterScriptUnit(TPSPascalCompiler& compiler, const ScriptUnit& unit) {
  RegisterScriptUnitTypes(compiler, unit);
  for (const std::string& declaration : unit.declarations) compiler.RegisterHostFunction(declaration);
}

}  // namespace quarn
