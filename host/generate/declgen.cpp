// Writes the table of host/declarations.h: every heading of every
// declaration list parsed into its form, and the routines the compiler
// declares from them, as constant C++ data without pointers. Run when the
// program is built; the output is only rewritten when it changes.
//
// Usage: declgen OUTPUT.cpp

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/generate/formwriter.h"
#include "host/declarations.h"

namespace {

std::string TypeName(const TPSType* type) {
  if (!type) return {};
  return type->OriginalName.empty() ? type->Name : type->OriginalName;
}

std::uint8_t BaseOf(const TPSType* t) { return t ? static_cast<std::uint8_t>(t->BaseType) : 0; }

// The compiler's routines [from, to) as PackedRoutine rows.
class Routines {
 public:
  explicit Routines(formwriter::Text& text) : text_(text) {}

  void Add(const TPSPascalCompiler& c, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const TPSRegProc& p = c.RegProcs()[i];
      std::string importDecl(1, static_cast<char>(p.Decl.Result ? 1 : 0)), bases;
      const std::size_t firstParam = params_.size();
      for (const TPSParameterDecl& param : p.Decl.Params) {
        importDecl += static_cast<char>(param.Mode != pmIn ? 1 : 0);
        bases += static_cast<char>(BaseOf(param.ParamType));
        params_.push_back(text_.Place(param.Mode == pmInOut ? "var " : param.Mode == pmOut ? "out " : ""));
        params_.push_back(text_.Place(param.OrgName));
        params_.push_back(text_.Place(param.ParamType ? ": " + TypeName(param.ParamType) : ""));
      }
      rows_.push_back("{" + text_.Place(p.Name) + ", " + text_.Place(p.OrgName.empty() ? p.Name : p.OrgName) + ", " +
                      text_.Place(importDecl) + ", " + text_.Place(bases) + ", " +
                      text_.Place(TypeName(p.Decl.Result)) + ", " + std::to_string(BaseOf(p.Decl.Result)) + ", " +
                      std::to_string(firstParam) + ", " + std::to_string(p.Decl.Params.size()) + "}");
    }
  }
  std::size_t Count() const { return rows_.size(); }
  std::string Write() const {
    return formwriter::Forms::Array("PackedString", "kRoutineParams", params_) +
           formwriter::Forms::Array("PackedRoutine", "kRoutines", rows_);
  }

 private:
  formwriter::Text& text_;
  std::vector<std::string> params_, rows_;
};

// Compiles an empty program that uses the list's unit (SYSTEM is always
// used) and hands the compiler and the first routine of the unit to `seen`.
template <class Seen>
void Declare(const quarn::DeclarationList& list, Seen seen) {
  TPSPascalCompiler compiler;
  compiler.OnUses = [&](TPSPascalCompiler& c, const std::string& unit) {
    for (const quarn::DeclarationList& l : quarn::DeclarationLists()) {
      if (l.unit != unit) continue;
      // The types (those not declared yet) first, as the compile entries do.
      for (const std::string& type : *l.types) {
        const std::size_t eq = type.find('=');
        if (!c.FindType(type.substr(0, eq))) c.RegisterTypeText(type.substr(0, eq), type.substr(eq + 1));
      }
      const std::size_t before = c.RegProcs().size();
      for (const std::string& heading : *l.headings) c.RegisterHostFunction(heading);
      if (l.unit == list.unit) seen(c, before);
      return true;
    }
    return false;
  };
  const std::string text = list.unit == "SYSTEM" ? "begin end." : "uses " + list.unit + "; begin end.";
  if (!compiler.CompileText(text)) {
    const std::string why = compiler.MessageCount() ? compiler.MessageAt(0)->FullText() : "no message";
    throw std::runtime_error("declgen: the unit " + list.unit + " does not compile: " + why);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: declgen OUTPUT.cpp\n";
    return 2;
  }
  formwriter::Text text;
  Routines routines(text);
  std::string forms;
  std::vector<std::string> units;
  std::size_t builtIns = 0;
  try {
    const auto& lists = quarn::DeclarationLists();
    if (lists.empty() || lists[0].unit != "SYSTEM")
      throw std::runtime_error("declgen: the first declaration list must be SYSTEM");
    for (std::size_t n = 0; n < lists.size(); ++n) {
      const quarn::DeclarationList& list = lists[n];
      formwriter::Forms unitForms(text);
      for (const std::string& heading : *list.headings) unitForms.Add(heading, true, false);
      const std::string name = "kUnit" + std::to_string(n);
      forms += unitForms.Write(name, "kText");
      std::size_t first = 0, count = 0;
      Declare(list, [&](const TPSPascalCompiler& c, std::size_t before) {
        if (n == 0) {  // everything before SYSTEM is the compiler's own
          routines.Add(c, 0, before);
          builtIns = before;
        }
        first = routines.Count();
        routines.Add(c, before, c.RegProcs().size());
        count = routines.Count() - first;
      });
      units.push_back("{" + text.Place(list.unit) + ", " + name + ", " + std::to_string(first) + ", " +
                      std::to_string(count) + "}");
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  const std::string rest = routines.Write();  // before the text is written out
  const std::string out =
      "// Made by host/generate/declgen.cpp from the declaration lists when the\n"
      "// program was built. Do not edit: change the lists.\n\n"
      "#include \"host/declarations.h\"\n\nnamespace quarn {\n\nnamespace {\n\n"
      "constexpr char kText[] =\n    " +
      text.Literal() + ";\n\n" + forms + rest + formwriter::Forms::Array("PackedUnit", "kUnits", units) +
      "\n"
      "constexpr DeclarationTable kTable{kText, kRoutineParams, kRoutines, " +
      std::to_string(builtIns) +
      ", kUnits};\n\n}  // namespace\n\n"
      "const DeclarationTable& GeneratedDeclarations() { return kTable; }\n\n"
      "}  // namespace quarn\n";
  if (!formwriter::WriteIfChanged(argv[1], out)) {
    std::cerr << "declgen: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
