// Writes the table behind PrebuiltHeader: the compiler's built-in headers
// parsed into their forms. Linked with the compiler's objects and the
// recording PrebuiltHeader below, it lets a compiler register its built-ins
// (parsing each text, as without a table) and writes what it asked for.
//
// Usage: formgen OUTPUT.cpp

#include <algorithm>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/generate/formwriter.h"
#include "compiler/prebuiltheaders.h"

namespace {

struct Asked {
  bool openArrays = false;
  bool requireSemicolon = false;
  std::string text;
  auto Key() const { return std::tie(openArrays, requireSemicolon, text); }
};

std::vector<Asked>& AskedFor() {
  static std::vector<Asked> asked;
  return asked;
}

// The function every generated table ends with.
constexpr const char* kLookup = R"(const PackedForms& PrebuiltHeaders() { return kBuiltIns; }

const HeaderFormData* PrebuiltHeader(std::string_view text, bool openArrays, bool requireSemicolon) {
  const PackedForm* form = FindPackedForm(kBuiltIns, text, openArrays, requireSemicolon);
  if (!form) return nullptr;
  thread_local UnpackedForm unpacked;
  return &unpacked.Unpack(kBuiltIns, *form);
}
)";

}  // namespace

// While the table is made there is none: every header is parsed, and
// remembered.
const PackedForms& PrebuiltHeaders() {
  static const PackedForms none;
  return none;
}

const HeaderFormData* PrebuiltHeader(std::string_view text, bool openArrays, bool requireSemicolon) {
  AskedFor().push_back({openArrays, requireSemicolon, std::string(text)});
  return nullptr;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: formgen OUTPUT.cpp\n";
    return 2;
  }
  // An empty program registers every built-in; no unit is registered.
  TPSPascalCompiler compiler;
  compiler.OnUses = [](TPSPascalCompiler&, const std::string&) { return true; };
  if (!compiler.CompileText("begin end.")) {
    std::cerr << "formgen: an empty program does not compile\n";
    return 1;
  }
  std::vector<Asked> asked = AskedFor();
  std::sort(asked.begin(), asked.end(), [](const Asked& a, const Asked& b) { return a.Key() < b.Key(); });
  asked.erase(
      std::unique(asked.begin(), asked.end(), [](const Asked& a, const Asked& b) { return a.Key() == b.Key(); }),
      asked.end());

  formwriter::Text text;
  formwriter::Forms forms(text);
  for (const Asked& a : asked) forms.Add(a.text, a.openArrays, a.requireSemicolon);
  const std::string tables = forms.Write("kBuiltIns", "kText");
  const std::string out =
      "// Made by compiler/generate/formgen.cpp when the program was built. Do not\n"
      "// edit: change the built-in headers in the compiler.\n\n"
      "#include \"compiler/prebuiltheaders.h\"\n\nnamespace {\n\n"
      "constexpr char kText[] =\n    " +
      text.Literal() + ";\n\n" + tables + "}  // namespace\n\n" + kLookup;
  if (!formwriter::WriteIfChanged(argv[1], out)) {
    std::cerr << "formgen: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
