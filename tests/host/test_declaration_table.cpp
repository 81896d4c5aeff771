// The declaration table made when the program is built holds what parsing
// and registering the declaration texts gives now: a stale or wrong table
// fails here, not in a script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/prebuiltheaders.h"
#include "host/declarations.h"
#include "host/quarn.h"
#include "host/units.h"

namespace {

// Checks the prebuilt declaration data against the live parser and compiler at three levels:
// single headings field by field, registered routines as rows of text, and whole compiled images.
// The expected side is computed from the declaration texts while the test runs, so it follows
// changes to them. ExpectSameForm serves both heading tests; LiveRow and TableRows bring the two
// sources of routines into the one format made by Row, and RegisterFromTexts supplies the compiler
// with units without using the table.
void ExpectSameForm(const HeaderFormData& built, const HeaderForm& parsed) {
  SCOPED_TRACE(std::string(built.text));
  EXPECT_EQ(built.orgName, parsed.orgName);
  EXPECT_EQ(built.name, parsed.name);
  EXPECT_EQ(built.nameHash, parsed.nameHash);
  EXPECT_EQ(built.isFunction, parsed.isFunction);
  EXPECT_EQ(built.wellFormed, parsed.wellFormed);
  EXPECT_EQ(built.resultName, parsed.resultName);
  // Asserted rather than expected, because the loop indexes the built list with the parsed list's
  // size.
  ASSERT_EQ(built.params.size(), parsed.params.size());
  for (std::size_t i = 0; i < parsed.params.size(); ++i) {
    EXPECT_EQ(built.params[i].orgName, parsed.params[i].orgName);
    EXPECT_EQ(built.params[i].name, parsed.params[i].name);
    EXPECT_EQ(built.params[i].mode, parsed.params[i].mode);
    EXPECT_EQ(built.params[i].pos, parsed.params[i].pos);
    EXPECT_EQ(built.params[i].row, parsed.params[i].row);
    EXPECT_EQ(built.params[i].col, parsed.params[i].col);
  }
  ASSERT_EQ(built.groups.size(), parsed.groups.size());
  for (std::size_t i = 0; i < parsed.groups.size(); ++i) {
    EXPECT_EQ(built.groups[i].paramEnd, parsed.groups[i].paramEnd);
    EXPECT_EQ(built.groups[i].type.kind, parsed.groups[i].type.kind);
    EXPECT_EQ(built.groups[i].type.upperName, parsed.groups[i].type.upperName);
  }
}

TEST(DeclarationTable, EveryUnitHeadingIsTheFormItsTextParsesTo) {
  for (const quarn::DeclarationList& list : quarn::DeclarationLists()) {
    SCOPED_TRACE(std::string(list.unit));
    const PackedForms* forms = quarn::PrebuiltForms(list.unit);
    ASSERT_NE(forms, nullptr);
    const std::vector<std::string>& headings = *list.headings;
    ASSERT_EQ(forms->forms.size(), headings.size());
    // One unpacker serves the whole list, so each form is compared in full before the next Unpack
    // call on the same object.
    UnpackedForm unpacked;
    for (std::size_t i = 0; i < headings.size(); ++i) {
      const HeaderFormData& built = unpacked.Unpack(*forms, forms->forms[i]);
      EXPECT_EQ(built.text, headings[i]);
      // The flags are openArrays and requireSemicolon, in the order the built-in test passes them.
      // Unit headings may have open array parameters, and they are parsed without demanding a
      // closing semicolon.
      ExpectSameForm(built, ParsedHeader(headings[i], true, false));
    }
  }
  EXPECT_EQ(quarn::PrebuiltForms("NOSUCHUNIT"), nullptr);
}

TEST(DeclarationTable, EveryBuiltInHeaderIsTheFormItsTextParsesTo) {
  const PackedForms& table = PrebuiltHeaders();
  // A lower bound, so that an empty or badly shortened table can't pass by giving the loop nothing
  // to compare.
  ASSERT_GT(table.forms.size(), 40u);
  UnpackedForm unpacked;
  for (const PackedForm& f : table.forms) {
    const HeaderFormData& built = unpacked.Unpack(table, f);
    ExpectSameForm(built, ParsedHeader(built.text, f.openArrays, f.requireSemicolon));
    // Holding the right form is not enough: the lookup must also find it by its text and both
    // options together.
    EXPECT_EQ(PrebuiltHeader(table.Str(f.text), f.openArrays, f.requireSemicolon)->text, built.text);
  }
  EXPECT_EQ(PrebuiltHeader("function IntToStr(i: Int64): String;", true, true), nullptr)
      << "the same text under other options is not a built-in";
  EXPECT_EQ(PrebuiltHeader("function NotBuiltIn: Integer;", false, true), nullptr);
}

// Flattens a routine into one string, so that whole lists compare with a single EXPECT_EQ and a
// mismatch prints readably. importDecl and paramBases hold small numbers as characters, which are
// written out as digits. CopyFile, a procedure with three plain parameters, starts as
// "COPYFILE|CopyFile|0000|0|".
std::string Row(std::string_view upper, std::string_view name, std::string_view importDecl, int resultBase,
                std::string_view paramBases, std::string_view resultType, const std::vector<std::string>& params) {
  std::string row = std::string(upper) + "|" + std::string(name) + "|";
  for (char c : importDecl) row += std::to_string(static_cast<int>(c));
  row += "|" + std::to_string(resultBase) + "|";
  // Through unsigned char, so that a code above 127 doesn't print as negative where char is
  // signed. The comma keeps codes of several digits apart.
  for (char c : paramBases) row += std::to_string(static_cast<unsigned char>(c)) + ",";
  row += "|" + std::string(resultType) + "|";
  for (const std::string& p : params) row += p + ";";
  return row;
}

// Prefers the spelling as written and falls back to Name. A null type gives an empty string, which
// is how a procedure's missing result appears in a row.
std::string TypeName(const TPSType* type) {
  if (!type) return {};
  return type->OriginalName.empty() ? type->Name : type->OriginalName;
}

// Builds the row from what the compiler registered. The first character of importDecl tells
// whether there is a result and each further one whether that parameter is not pmIn: GetQuarnVer,
// a procedure with four var parameters, gives "01111".
std::string LiveRow(const TPSRegProc& p) {
  std::string importDecl(1, p.Decl.Result ? 1 : 0), bases;
  std::vector<std::string> params;
  for (const TPSParameterDecl& param : p.Decl.Params) {
    importDecl += static_cast<char>(param.Mode != pmIn ? 1 : 0);
    bases += static_cast<char>(param.ParamType ? param.ParamType->BaseType : 0);
    // importDecl marks var and out alike with 1; only this prefix tells them apart in the row.
    const std::string prefix = param.Mode == pmInOut ? "var " : param.Mode == pmOut ? "out " : "";
    params.push_back(prefix + param.OrgName + (param.ParamType ? ": " + TypeName(param.ParamType) : ""));
  }
  return Row(p.Name, p.OrgName.empty() ? p.Name : p.OrgName, importDecl, p.Decl.Result ? p.Decl.Result->BaseType : 0,
             bases, TypeName(p.Decl.Result), params);
}

// Rows come in table order, and the caller compares them in order. The empty unit name selects the
// compiler's own built-ins.
std::vector<std::string> TableRows(std::string_view unit) {
  std::vector<std::string> rows;
  for (const quarn::PrebuiltRoutine& r : quarn::PrebuiltRoutines(unit)) {
    std::vector<std::string> params;
    for (const quarn::PrebuiltParam& p : r.params)
      params.push_back(std::string(p.prefix) + std::string(p.name) + std::string(p.type));
    rows.push_back(Row(r.upperName, r.name, r.importDecl, r.resultBase, r.paramBases, r.resultType, params));
  }
  return rows;
}

// Registers SYSTEM and the units from their texts, as before the table.
bool RegisterFromTexts(TPSPascalCompiler& c, const std::string& unit) {
  // SYSTEM is registered from its own list of texts; other names are looked up as script units,
  // and an unknown one is refused by returning false.
  if (unit == "SYSTEM") {
    for (const std::string& d : quarn::SystemDeclarations()) c.RegisterHostFunction(d);
    return true;
  }
  const quarn::ScriptUnit* u = quarn::FindScriptUnit(unit);
  if (!u) return false;
  quarn::RegisterScriptUnit(c, *u);
  return true;
}

TEST(DeclarationTable, RoutinesAreWhatRegisteringTheTextsDeclares) {
  ASSERT_GT(quarn::DeclarationLists().size(), 1u);
  for (const quarn::DeclarationList& list : quarn::DeclarationLists()) {
    SCOPED_TRACE(list.unit);
    std::vector<std::string> builtIns, live;
    TPSPascalCompiler compiler;
    compiler.OnUses = [&](TPSPascalCompiler& c, const std::string& unit) {
      // Whatever is registered before the unit under test is not part of it, so this count splits
      // the list: with 50 routines before and 53 after, indices 50 to 52 belong to the unit.
      const std::size_t before = c.RegProcs().size();
      if (!RegisterFromTexts(c, unit)) return false;
      // Other units, such as SYSTEM ahead of a named unit, must still be registered but are not
      // recorded.
      if (unit != list.unit) return true;
      for (std::size_t i = 0; i < before; ++i) builtIns.push_back(LiveRow(c.RegProcs()[i]));
      for (std::size_t i = before; i < c.RegProcs().size(); ++i) live.push_back(LiveRow(c.RegProcs()[i]));
      return true;
    };
    // SYSTEM is requested without a uses clause; naming it there would be a duplicate identifier
    // and fail the compilation.
    ASSERT_TRUE(compiler.CompileText(list.unit == "SYSTEM" ? "begin end." : "uses " + list.unit + "; begin end."));
    EXPECT_EQ(TableRows(list.unit), live);
    // Only when SYSTEM is the unit under test does the part before it consist of the built-ins
    // alone; for a later unit it holds SYSTEM's routines too.
    if (list.unit == "SYSTEM") {
      EXPECT_EQ(TableRows(""), builtIns);
    }
  }
  quarn::PrebuiltRoutine found;
  ASSERT_TRUE(quarn::FindPrebuiltRoutine("COPYFILE", found));
  EXPECT_EQ(found.name, "CopyFile");
  EXPECT_FALSE(quarn::FindPrebuiltRoutine("NOSUCHROUTINE", found));
  EXPECT_TRUE(quarn::PrebuiltRoutines("NOSUCHUNIT").empty());
}

// The image a script compiles to is the same whether SYSTEM comes from the
// table or from its texts.
TEST(DeclarationTable, ImagesAreTheSameAsWithTheTextsRegistered) {
  // The scripts cover no calls at all, routines and a type from named units, and a mix of
  // built-ins and SYSTEM routines with by-reference parameters.
  const std::vector<std::string> scripts = {
      "begin end.",
      "uses Strings, Maps;\nvar a: TStringArray; m: Integer;\n"
      "begin\n  a := Split('a,b', ',');\n  m := MapCreate;\n  MapSet(m, a[0], Join(a, ';'));\nend.",
      "var s: string; n: Integer; c: Cardinal; b: Int64; e: Word;\n"
      "begin\n  WriteLn(IntToStr(Length('x')));\n  CopyFile('a', 'b', True);\n"
      "  if LoadLineFromFile('f', 1, s) then WriteLn(s);\n  CalcFileCRC32('f', c, b, e);\n"
      "  n := Execute('ls', '-l', '');\n  s := ReplaceString(s, 'a', 'b', True, False);\n"
      "  WriteLn(DateTimeToStr(Now, 'yyyy') + Copy(s, 1, 2) + FloatToStr(Sqrt(2.0)));\nend.",
  };
  for (const std::string& script : scripts) {
    TPSPascalCompiler compiler;
    compiler.OnUses = RegisterFromTexts;
    ASSERT_TRUE(compiler.CompileText(script)) << script;
    std::string fromTexts;
    compiler.ReadOutput(fromTexts);
    const quarn::CompileResult fromTable = quarn::Compile(script);
    ASSERT_TRUE(fromTable.ok) << fromTable.reported.text;
    // The images are compared byte for byte, so a difference in types or parameter modes that
    // reaches the image shows up even if the script compiles both ways.
    EXPECT_EQ(fromTable.image, fromTexts) << script;
  }
}

}  // namespace
