#pragma once
// What the server knows beside the script: the routines a script may call
// with their declarations and help pages, the built-in types, the reserved
// words and the editor's code templates.

#include <string>
#include <string_view>
#include <vector>

#include "host/quarn.h"

namespace quarn::lsp {

struct RoutinePage {
  std::string_view name;      // as the page's title writes it: "CopyFile"
  std::string_view markdown;  // the page after its title
};
struct CodeTemplate {
  std::string_view name;  // what is typed: "cases"
  std::string_view description;
  std::string_view body;  // lines joined by "\n"; the first '|' is the caret
};

// Built from doc/ and the editor's template file when the server is built.
const std::vector<RoutinePage>& RoutinePages();
const std::vector<CodeTemplate>& CodeTemplates();
// The message codes ("ecUnknownIdentifier") the help's messages chapter has an entry for.
const std::vector<std::string_view>& MessageAnchors();

// The help page of a routine or constant (any case), or null.
const RoutinePage* FindRoutinePage(std::string_view name);
// The routine a script may call without declaring it, or null.
const RoutineDeclaration* FindRoutine(std::string_view name);
// The type names a script may use without declaring them ("Integer", "string").
const std::vector<std::string>& BuiltInTypes();
// The reserved words a script writes, in lower case.
const std::vector<std::string>& Keywords();

// A template's body as a snippet: the caret as $0, `$`, `}` and `\` escaped.
std::string SnippetOf(const CodeTemplate& t);
// The same body as plain text, the caret marker removed.
std::string PlainTextOf(const CodeTemplate& t);

}  // namespace quarn::lsp
