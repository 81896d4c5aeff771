/*
 * Answers lookups about the script language for the editor features. The two Find functions search
 * maps built on first use and keyed by upper-cased name, so case does not matter. The built-in
 * types are collected once from a running compiler, and the template functions turn a body's caret
 * marker into a snippet stop or remove it.
 */
#include "lsp/reference.h"

#include <algorithm>
#include <unordered_map>

#include "compiler/compiler.h"

namespace quarn::lsp {

const RoutinePage* FindRoutinePage(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string, const RoutinePage*> map;
    // emplace keeps the first page when two names differ in case alone. The map holds pointers
    // into the vector, so that vector must not change after the first lookup.
    for (const RoutinePage& page : RoutinePages()) map.emplace(FastUpperCase(page.name), &page);
    return map;
  }();
  const auto found = index.find(FastUpperCase(name));
  return found == index.end() ? nullptr : found->second;
}

const RoutineDeclaration* FindRoutine(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string, const RoutineDeclaration*> map;
    for (const RoutineDeclaration& r : RoutineDeclarations()) map.emplace(FastUpperCase(r.name), &r);
    return map;
  }();
  const auto found = index.find(FastUpperCase(name));
  return found == index.end() ? nullptr : found->second;
}

const std::vector<std::string>& BuiltInTypes() {
  // Read back from a compiler, as it defines them before any script.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    TPSPascalCompiler compiler;
    // The names are copied out during CompileText, because the compiler and its types end with
    // this lambda.
    compiler.OnUses = [&out](TPSPascalCompiler& c, const std::string&) {
      for (const auto& type : c.Types()) {
        const std::string& name = type->OriginalName.empty() ? type->Name : type->OriginalName;
        // Unnamed types and names starting with '!' are left out of the list.
        if (name.empty() || name[0] == '!') continue;
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
      }
      return true;
    };
    compiler.CompileText("begin end.");
    return out;
  }();
  return names;
}

const std::vector<std::string>& Keywords() {
  static const std::vector<std::string> words = {
      "and",  "array",   "begin", "case",    "const",     "div",     "do",     "downto", "else",  "end", "except",
      "exit", "finally", "for",   "forward", "function",  "goto",    "if",     "in",     "label", "mod", "nil",
      "not",  "of",      "or",    "out",     "procedure", "program", "record", "repeat", "set",   "shl", "shr",
      "then", "to",      "try",   "type",    "until",     "uses",    "var",    "while",  "with",  "xor",
  };
  return words;
}

std::string SnippetOf(const CodeTemplate& t) {
  std::string out;
  bool caret = false;
  for (char c : t.body) {
    // Later bars are ordinary text: "a|b|c$" becomes "a$0b|c\$".
    if (c == '|' && !caret) {
      out += "$0";
      caret = true;
      continue;
    }
    if (c == '$' || c == '}' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string PlainTextOf(const CodeTemplate& t) {
  std::string out(t.body);
  const std::size_t bar = out.find('|');
  if (bar != std::string::npos) out.erase(bar, 1);
  return out;
}

}  // namespace quarn::lsp
