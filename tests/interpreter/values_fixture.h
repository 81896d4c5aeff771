#pragma once
// Run-time types for value tests: one script declares a variable of every
// type, is compiled, and its type table is built as the loader builds it.
// Each test then asks for the type of a variable by name ("vS32").

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compiler/imagereader.h"
#include "host/quarn.h"
#include "interpreter/values.h"

namespace valuetest {

inline const char* kTypesScript = R"(
type
  TSmall = (a1, a2, a3);
  TSmallSet = set of TSmall;
  TCharSet = set of Char;
  TRec = record b: Byte; s: string; d: Double; w: WideChar; end;
  TRec2 = record x: Byte; t: string; e: Double; c: WideChar; end;
  TPair = record a: Integer; b: Integer; end;
  TStatic = array[1..3] of Integer;
  TStatic5 = array[-2..2] of string;
  TDyn = array of Integer;
  TDynByte = array of Byte;
  TDynStr = array of string;
  TVarArr = array of Variant;
  TProc = procedure(x: Integer);
var
  vU8: Byte; vS8: ShortInt; vU16: Word; vS16: SmallInt; vU32: Cardinal; vS32: Integer; vS64: Int64;
  vSingle: Single; vDouble: Double; vExt: Extended; vCur: Currency;
  vStr: string; vPChar: PChar; vWide: WideString; vChar: Char; vWChar: WideChar;
  vVar: Variant; vRec: TRec; vRec2: TRec2; vPair: TPair; vSmallSet: TSmallSet; vCharSet: TCharSet;
  vStatic: TStatic; vStatic5: TStatic5; vDyn: TDyn; vDynByte: TDynByte; vDynStr: TDynStr;
  vVarArr: TVarArr; vProc: TProc; vBool: Boolean;
begin
end.
)";

struct ScriptTypes {
  qimage::Image image;
  qvm::TypeTable table;
  std::map<std::string, const qvm::TypeInfo*> byName;

  ScriptTypes() {
    quarn::RunCompileResult r = quarn::CompileForRun(kTypesScript);
    if (!r.compile.ok) {
      ADD_FAILURE() << "types script does not compile: " << r.compile.reported.text;
      return;
    }
    std::string error;
    if (!qimage::ReadImage(r.compile.image, image, error) || !table.Build(image, error)) {
      ADD_FAILURE() << error;
      return;
    }
    for (size_t i = 0; i < image.vars.size() && i < r.debug.varNames.size(); ++i)
      byName[r.debug.varNames[i]] = &table[image.vars[i].typeNo];
  }
};

inline const ScriptTypes& Types() {
  static const ScriptTypes types;
  return types;
}

// The type of the script variable `name`.
inline const qvm::TypeInfo& T(const std::string& name) {
  auto it = Types().byName.find(name);
  if (it == Types().byName.end()) {
    ADD_FAILURE() << "no variable " << name;
    static qvm::TypeInfo none;
    return none;
  }
  return *it->second;
}

// Zeroed storage for one value of a type, finalised when it goes.
class Cell {
 public:
  explicit Cell(const qvm::TypeInfo& t) : type_(&t), bytes_(t.size + 16, 0) {}
  Cell(const std::string& varName) : Cell(T(varName)) {}
  ~Cell() { qvm::FinalizeValue(*type_, p()); }
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  void* p() { return Aligned(); }
  const qvm::TypeInfo& type() const { return *type_; }
  template <typename V>
  V as() {
    V v;
    std::memcpy(&v, p(), sizeof v);
    return v;
  }
  template <typename V>
  void set(V v) {
    std::memcpy(p(), &v, sizeof v);
  }
  std::string str() { return qvm::ReadStr(*type_, p()); }
  qvm::Variant& var() { return *static_cast<qvm::Variant*>(p()); }

 private:
  void* Aligned() {
    auto at = reinterpret_cast<uintptr_t>(bytes_.data());
    return bytes_.data() + ((16 - at % 16) % 16);
  }
  const qvm::TypeInfo* type_;
  std::vector<char> bytes_;
};

// Sets the run code page for one test and puts the old one back.
struct CodePageGuard {
  qvm::CodePage saved = qvm::RunCodePage();
  explicit CodePageGuard(qvm::CodePage cp) { qvm::SetRunCodePage(cp); }
  ~CodePageGuard() { qvm::SetRunCodePage(saved); }
};

// Catches the run-time error a value operation raises.
template <typename F>
qvm::ScriptError ErrorOf(F&& f) {
  try {
    f();
  } catch (const qvm::ScriptError& e) {
    return e;
  }
  return qvm::ScriptError{qvm::ErrorKind::ErNoError, "no error raised"};
}

}  // namespace valuetest
