#pragma once
// What a script declares and where it uses it: read from the tokens with a
// forgiving parser, so that a script being typed (and not compiling) still
// has its names, scopes, record fields and uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lsp/lexer.h"

namespace quarn::lsp {

enum class SymbolKind : std::uint8_t { Variable, Constant, Type, Routine, Parameter, Field };

// A type as written: a name, a record with fields, an array of an element
// type, or something without fields (a set, an enumeration, a routine type).
struct TypeExpr {
  enum Kind : std::uint8_t { None, Named, Record, Array, Other };
  Kind kind = None;
  std::string upperName;    // Named
  std::vector<int> fields;  // Record: symbol indices
  int element = -1;         // Array: index into Outline::types
};

struct Symbol {
  std::string name;  // as written
  std::string upper;
  SymbolKind kind = SymbolKind::Variable;
  std::uint32_t nameStart = 0, nameEnd = 0;  // the name's bytes
  std::uint32_t declStart = 0, declEnd = 0;  // the whole declaration
  int scope = 0;                             // Outline::scopes index it is visible in
  int type = -1;                             // Outline::types index: of a variable, field, parameter,
                                             // a type's definition, a function's result
  std::string detail;                        // the declaration as shown: "var Count: Integer"
  std::vector<int> params;                   // Routine: its parameters, in order
  std::string paramText;                     // Parameter: "var s: string", as in a heading
  std::string resultText;                    // Routine: a function's result type as written
  int parent = -1;                           // Field: its record's type symbol (or -1); Parameter: its routine
  bool implicit = false;                     // a function's Result: declared by the heading, not written
  bool forward = false;                      // Routine: declared `forward` (or `external`), body elsewhere
};

struct Scope {
  std::uint32_t start = 0, end = 0;  // bytes where its own names are visible
  int parent = -1;                   // -1 for the global scope
  int routine = -1;                  // the routine symbol, for a routine's scope
};

// One identifier of the text that names a symbol of the script.
struct Use {
  std::uint32_t start = 0, end = 0;
  int symbol = -1;
  bool write = false;        // the target of an assignment
  bool declaration = false;  // the symbol's own name where it is declared
};

// `with R do statement`: inside the statement R's fields are names.
struct WithBlock {
  int record = -1;                   // the token that ends R's expression
  std::uint32_t start = 0, end = 0;  // bytes of the statement
};

struct Outline {
  std::vector<Token> tokens;
  std::vector<Symbol> symbols;
  std::vector<Scope> scopes;  // [0] is the global scope
  std::vector<TypeExpr> types;
  std::vector<Use> uses;           // in text order
  std::vector<std::string> units;  // the names after `uses`, as written
  std::vector<Token> comments;     // in text order
  std::vector<WithBlock> withs;    // in text order

  // The innermost scope that holds byte `offset`.
  int ScopeAt(std::uint32_t offset) const;
  // The symbol `upper` names at `offset`: the innermost scope first, and in
  // a scope the latest declaration before `offset` (any, when none is before).
  int Lookup(std::string_view upper, std::uint32_t offset) const;
  // Every symbol visible at `offset` (inner names hide outer ones).
  std::vector<int> Visible(std::uint32_t offset) const;
  // The use or declaration at byte `offset` (its identifier holds it), or null.
  const Use* UseAt(std::uint32_t offset) const;
  // The index of the token that holds `offset` or is the last before it; -1 when none.
  int TokenBefore(std::uint32_t offset) const;
  // The fields of the record that a type (Outline::types index) ends in, or
  // null when it has none.
  const std::vector<int>* FieldsOf(int type) const;
  // The type of the value that the tokens up to `last` (inclusive) name,
  // as in `a.b[i].c` or `F(x)`; -1 when unknown.
  int TypeOfChain(int last) const;
  // The symbol the identifier token `index` names, fields after `.` included.
  int SymbolOfToken(int index) const;
  // The record fields that `with` statements make names at `offset`, the
  // innermost first.
  std::vector<int> WithFieldsAt(std::uint32_t offset) const;
  // True inside a comment or a string literal (where names mean nothing).
  bool InCommentOrString(std::uint32_t offset) const;

  // Per scope: upper-case name -> its symbols in declaration order.
  std::vector<std::unordered_map<std::string, std::vector<int>>> scopeNames;
};

Outline BuildOutline(std::string_view text);

}  // namespace quarn::lsp
