/*
 * Builds the JSON replies to a language client's requests about one document, from completion and
 * hover to rename. A request at a position is turned into a byte offset, then into a token or
 * symbol of the document's outline, and the byte ranges found go back to client positions through
 * RangeJson. SymbolAt is the common step for requests about names the script declares; completion,
 * signature help and hover also consult the built-in routines and those of the units in use. No
 * state is kept here between requests. Where there is nothing to show the reply is null or empty,
 * while the rename functions refuse with a RequestError.
 */
#include "lsp/features.h"

#include <algorithm>
#include <unordered_map>

#include "host/units.h"
#include "lsp/reference.h"

namespace quarn::lsp {

namespace {

using json = nlohmann::json;

// Invalid params answers a new name that cannot be taken, request failed a place where there is
// nothing to rename. Rename can throw either, the second by way of PrepareRename.
constexpr int kInvalidParams = -32602;
constexpr int kRequestFailed = -32803;

// Completion item kinds and symbol kinds of the protocol.
enum CompletionKind {
  // These numbers go into the JSON as they are, so they must stay those of the protocol.
  ckFunction = 3,
  ckField = 5,
  ckVariable = 6,
  ckClass = 7,
  ckModule = 9,
  ckKeyword = 14,
  ckSnippet = 15,
  ckConstant = 21,
  ckStruct = 22
};
// Symbol kinds are numbered apart from completion kinds: 5 is a class here but a field above, so a
// value of one enum must not be sent in place of the other.
enum SymbolKindCode { skFunction = 12, skVariable = 13, skConstant = 14, skField = 8, skStruct = 23, skClass = 5 };

// ASCII only: a byte of a longer UTF-8 sequence ends the word in Completion and makes a new name
// invalid in Rename.
bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

json Markup(const std::string& text, const ClientTraits& client) {
  return {{"kind", client.markdown ? "markdown" : "plaintext"}, {"value", text}};
}

std::string CodeBlock(const std::string& code) { return "```quarn\n" + code + "\n```"; }

// The identifier token that holds `offset` (a caret just after it counts), or -1.
int IdentifierAt(const Outline& o, std::uint32_t offset) {
  int k = o.TokenBefore(offset);
  // A token that ends before the caret leaves it in blank space, on no name. One that ends exactly
  // at the caret still counts.
  if (k >= 0 && o.tokens[k].end < offset) k = -1;
  // Keywords pass too, so that Hover can show the page of a reserved word; SymbolAt drops them
  // again.
  if (k >= 0 && o.tokens[k].kind != Token::Identifier && o.tokens[k].kind != Token::Keyword) k = -1;
  // Between two tokens, as in "a|.b": the one that ends at the caret.
  if (k < 0 || o.tokens[k].start == offset) {
    const int before = o.TokenBefore(offset > 0 ? offset - 1 : 0);
    // The token that ends at the caret is taken only if no identifier starts there. In "a|.b" the
    // dot was rejected above, and `a` ends at offset 1, the caret, so `a` is the answer.
    if (before >= 0 && o.tokens[before].end == offset &&
        (o.tokens[before].kind == Token::Identifier || o.tokens[before].kind == Token::Keyword) &&
        (k < 0 || o.tokens[k].kind != Token::Identifier))
      k = before;
  }
  return k;
}

// The script symbol named at a position, or -1.
int SymbolAt(const Document& doc, Position at, const ClientTraits& client, int* tokenIndex = nullptr) {
  const Outline& o = doc.GetOutline();
  const int k = IdentifierAt(o, doc.OffsetAt(at, client.encoding));
  // Set before the checks below, so the caller gets the token even when no symbol is found.
  if (tokenIndex) *tokenIndex = k;
  if (k < 0 || o.tokens[k].kind != Token::Identifier) return -1;
  // Declarations (record fields among them) and resolved uses alike.
  const Use* use = o.UseAt(o.tokens[k].start);
  // The start is compared so that a use that does not begin with this very token is not taken for
  // it.
  return use && use->start == o.tokens[k].start ? use->symbol : -1;
}

json Location(const Document& doc, const std::string& uri, std::uint32_t from, std::uint32_t to,
              const ClientTraits& client) {
  return {{"uri", uri}, {"range", RangeJson(doc, from, to, client.encoding)}};
}

int CompletionKindOf(const Outline& o, const Symbol& s) {
  switch (s.kind) {
  case SymbolKind::Routine: return ckFunction;
  case SymbolKind::Constant: return ckConstant;
  // The index is tested before it is used, since a type symbol may have no type expression. Such a
  // type is shown as a class, like any type that is not a record.
  case SymbolKind::Type: return s.type >= 0 && o.types[s.type].kind == TypeExpr::Record ? ckStruct : ckClass;
  case SymbolKind::Field: return ckField;
  default: return ckVariable;
  }
}

// Items a client shows as typed: a prefix match sorts before a match
// inside the name, and the script's names before the built-in ones.
struct ItemList {
  std::string typed;  // upper case
  json items = json::array();

  // Drops the item unless the typed text occurs somewhere in its label; an empty text matches at 0
  // and keeps everything. Groups run from 0 for the script's own names, through routines, types
  // and keywords, to 4 for templates. They must stay single digits, because the sort key is
  // compared as text.
  void Add(json item, int group) {
    const std::string label = item["label"];
    const std::string upper = FastUpperCase(label);
    std::size_t at = 0;
    if (!typed.empty() && (at = upper.find(typed)) == std::string::npos) return;
    // The place of the match weighs more than the group. With "STR" typed, StrToInt in group 1
    // gets "01STRTOINT" and IntToStr gets "11INTTOSTR", so even a keyword that starts with the
    // text comes before a script name that merely contains it.
    item["sortText"] = std::string(at == 0 ? "0" : "1") + std::to_string(group) + upper;
    item["filterText"] = label;
    items.push_back(std::move(item));
  }
};

// The routine a script may call by this name without declaring it: a
// built-in, a SYSTEM routine, or one of a unit the script uses.
const RoutineDeclaration* FindCallable(const Outline& o, std::string_view name) {
  // The first match wins: FindRoutine's answer comes before the units, and these are tried in the
  // order of o.units.
  if (const RoutineDeclaration* r = FindRoutine(name)) return r;
  const std::string upper = FastUpperCase(name);
  for (const std::string& unit : o.units) {
    for (const RoutineDeclaration& r : UnitRoutineDeclarations(unit))
      if (FastUpperCase(r.name) == upper) return &r;
  }
  return nullptr;
}

// Searches all units, used by the script or not, unlike FindCallable. Hover needs the difference
// to hold back the page of a routine whose unit is not in use.
bool IsUnitRoutine(std::string_view name) {
  const std::string upper = FastUpperCase(name);
  for (const std::string& unit : UnitNames())
    for (const RoutineDeclaration& r : UnitRoutineDeclarations(unit))
      if (FastUpperCase(r.name) == upper) return true;
  return false;
}

// The types the units a script uses bring ("TStringArray").
std::vector<std::string> UnitTypes(const Outline& o) {
  std::vector<std::string> names;
  for (const std::string& unit : o.units) {
    // An entry of the form `name=definition` is cut at the `=`; one without it stays whole, since
    // find then gives npos. A unit that is not found adds nothing.
    if (const ScriptUnit* u = FindScriptUnit(unit))
      for (const std::string& type : u->types) names.push_back(type.substr(0, type.find('=')));
  }
  return names;
}

}  // namespace

// `to` is the offset just past the last byte. Both ends go through PositionAt, so an end on a line
// break is drawn back to the end of that line's text.
json RangeJson(const Document& doc, std::uint32_t from, std::uint32_t to, Encoding encoding) {
  const Position a = doc.PositionAt(from, encoding);
  const Position b = doc.PositionAt(to, encoding);
  return {{"start", {{"line", a.line}, {"character", a.character}}},
          {"end", {{"line", b.line}, {"character", b.character}}}};
}

// Three cases are tried in turn: fields after a dot, unit names in a `uses` clause, and otherwise
// all that can be named at the caret. The first two return early, so that keywords and templates
// do not mix with their items.
json Completion(const Document& doc, Position at, const ClientTraits& client) {
  const Outline& o = doc.GetOutline();
  const std::string& text = doc.Text();
  const std::uint32_t offset = doc.OffsetAt(at, client.encoding);
  json result = {{"isIncomplete", false}, {"items", json::array()}};
  if (o.InCommentOrString(offset)) return result;
  std::uint32_t wordStart = offset;
  while (wordStart > 0 && IsWordByte(text[wordStart - 1])) --wordStart;
  ItemList list;
  // Only the part before the caret filters: with the caret after `Wri` in `Write`, the typed text
  // is "WRI".
  list.typed = FastUpperCase(std::string_view(text).substr(wordStart, offset - wordStart));
  // The token before the word being typed.
  int before = wordStart > 0 ? o.TokenBefore(wordStart - 1) : -1;
  // A token that reaches past wordStart contains the typed word itself, so it is no separate token
  // before it.
  if (before >= 0 && o.tokens[before].end > wordStart) before = -1;

  // `before` is the dot, so the chain to resolve ends one token earlier: after `a.b.` it ends at
  // `b`.
  if (before >= 0 && o.tokens[before].Is(".")) {
    // After `X.` only X's fields, and nothing when X has none.
    if (const std::vector<int>* fields = o.FieldsOf(o.TypeOfChain(before - 1))) {
      for (int f : *fields) {
        const Symbol& s = o.symbols[f];
        list.Add({{"label", s.name}, {"kind", ckField}, {"detail", s.detail}}, 0);
      }
    }
    result["items"] = std::move(list.items);
    return result;
  }
  // After `uses` (up to its `;`) the unit names not named yet.
  for (int k = before; k >= 0 && !o.tokens[k].Is(";"); --k) {
    if (o.tokens[k].IsKeyword(CSTII_uses)) {
      for (const std::string& unit : UnitNames()) {
        bool named = false;
        // The word being typed lies after `before`, so it does not count as named and its unit is
        // still offered when typed in full.
        for (int n = k + 1; n <= before; ++n) named = named || o.tokens[n].upper == FastUpperCase(unit);
        if (!named) list.Add({{"label", unit}, {"kind", ckModule}, {"detail", "uses " + unit}}, 0);
      }
      result["items"] = std::move(list.items);
      return result;
    }
    // A `uses` list holds just names and commas, so another token shows that the caret is
    // elsewhere. From `uses A, B` with the caret after `B`, the walk passes the comma and `A` and
    // then meets `uses`.
    if (o.tokens[k].kind != Token::Identifier && !o.tokens[k].Is(",")) break;
  }

  // Upper-case names already offered. Later sources check this list, so a field opened by `with`
  // hides a variable of the same name, and a name of the script hides a built-in routine or type.
  // The order of the loops below is therefore the order of precedence.
  std::vector<std::string> own;
  for (int index : o.WithFieldsAt(offset)) {
    const Symbol& s = o.symbols[index];
    if (std::find(own.begin(), own.end(), s.upper) != own.end()) continue;
    own.push_back(s.upper);
    list.Add({{"label", s.name}, {"kind", ckField}, {"detail", s.detail}}, 0);
  }
  for (int index : o.Visible(offset)) {
    const Symbol& s = o.symbols[index];
    // A bare field name means something only inside `with`, and those fields were added by the
    // loop above.
    if (s.kind == SymbolKind::Field || std::find(own.begin(), own.end(), s.upper) != own.end()) continue;
    own.push_back(s.upper);
    list.Add({{"label", s.name}, {"kind", CompletionKindOf(o, s)}, {"detail", s.detail}}, 0);
  }
  const auto declared = [&own](const std::string& upper) {
    return std::find(own.begin(), own.end(), upper) != own.end();
  };
  const auto addRoutine = [&](const RoutineDeclaration& r, const std::string& unit) {
    if (declared(FastUpperCase(r.name))) return;
    json item = {{"label", r.name}, {"kind", ckFunction}, {"detail", r.Heading()}};
    if (!unit.empty()) item["labelDetails"] = {{"description", unit}};
    if (const RoutinePage* page = FindRoutinePage(r.name))
      item["documentation"] = Markup(std::string(page->markdown), client);
    list.Add(std::move(item), 1);
  };
  for (const RoutineDeclaration& r : RoutineDeclarations()) addRoutine(r, "");
  // A unit's routines only where the script uses the unit.
  for (const std::string& unit : o.units)
    for (const RoutineDeclaration& r : UnitRoutineDeclarations(unit)) addRoutine(r, unit);
  std::vector<std::string> types = BuiltInTypes();
  for (const std::string& type : UnitTypes(o)) types.push_back(type);
  for (const std::string& type : types) {
    if (!declared(FastUpperCase(type))) list.Add({{"label", type}, {"kind", ckClass}, {"detail", "type " + type}}, 2);
  }
  for (const std::string& word : Keywords()) list.Add({{"label", word}, {"kind", ckKeyword}}, 3);
  for (const CodeTemplate& t : CodeTemplates()) {
    json item = {{"label", std::string(t.name)},
                 {"kind", ckSnippet},
                 {"detail", std::string(t.description)},
                 {"documentation", Markup(CodeBlock(PlainTextOf(t)), client)}};
    // Format 2 is the protocol's snippet format, in which the client expands tab stops and
    // placeholders. A client without it would insert their marks literally, so it gets plain text.
    if (client.snippets) {
      item["insertText"] = SnippetOf(t);
      item["insertTextFormat"] = 2;
    } else {
      item["insertText"] = PlainTextOf(t);
    }
    list.Add(std::move(item), 4);
  }
  result["items"] = std::move(list.items);
  return result;
}

json SignatureHelp(const Document& doc, Position at, const ClientTraits& client) {
  const Outline& o = doc.GetOutline();
  const std::uint32_t offset = doc.OffsetAt(at, client.encoding);
  if (o.InCommentOrString(offset)) return nullptr;
  // Back from the caret to the `(` of the call it is in, counting commas.
  int depth = 0, active = 0, open = -1;
  // The search begins one byte before the caret so that a `(` just typed is found.
  for (int k = o.TokenBefore(offset > 0 ? offset - 1 : 0); k >= 0; --k) {
    const Token& t = o.tokens[k];
    if (t.start >= offset) continue;
    // Going backwards, a closing bracket enters a nested group, whose commas must not count. In
    // `F(a, G(b, c), ` the comma inside G is passed at depth 1, the two others make active 2, and
    // the third parameter is marked.
    if (t.Is(")") || t.Is("]")) ++depth;
    else if (t.Is("[")) {
      // The caret is inside an open index or set, so the commas counted so far belong to that and
      // not to a call.
      if (depth == 0) return nullptr;
      --depth;
    } else if (t.Is("(")) {
      if (depth == 0) {
        open = k;
        break;
      }
      --depth;
    } else if (depth == 0 && t.Is(",")) {
      ++active;
    } else if (t.Is(";") || (t.kind == Token::Keyword && (t.keyword == CSTII_begin || t.keyword == CSTII_then ||
                                                          t.keyword == CSTII_do || t.keyword == CSTII_var))) {
      // A call's arguments cannot contain these, so the search ends here instead of running back
      // to a `(` of an earlier statement.
      return nullptr;
    }
  }
  // Below 1 covers both no `(` found (-1) and a `(` that is the first token. Without a name before
  // it, the bracket only groups an expression.
  if (open < 1 || o.tokens[open - 1].kind != Token::Identifier) return nullptr;
  std::string label;
  std::vector<std::string> params;
  json documentation;
  // The script's own routine comes first, and the built-in ones are asked only when the name has
  // no symbol. A symbol that is no routine, such as a variable, gets no help even if a built-in
  // routine shares its name.
  const int s = o.SymbolOfToken(open - 1);
  if (s >= 0 && o.symbols[s].kind == SymbolKind::Routine) {
    const Symbol& r = o.symbols[s];
    for (int p : r.params) params.push_back(o.symbols[p].paramText);
    // One parameter a name, so that each has its own place in the label.
    label = (r.resultText.empty() ? "procedure " : "function ") + r.name;
    // With the parameter texts `a: Real` and `b: Real` and the result `Real`, a routine Add reads
    // "function Add(a: Real; b: Real): Real".
    for (std::size_t i = 0; i < params.size(); ++i) label += (i ? "; " : "(") + params[i];
    if (!params.empty()) label += ")";
    if (!r.resultText.empty()) label += ": " + r.resultText;
  } else if (s < 0) {
    const RoutineDeclaration* r = FindCallable(o, o.tokens[open - 1].upper);
    if (!r) return nullptr;
    params = r->params;
    label = r->Heading();
    if (const RoutinePage* page = FindRoutinePage(r->name)) documentation = Markup(std::string(page->markdown), client);
  } else {
    return nullptr;
  }
  // Parameters as [start, end) offsets in the label, in UTF-16 units.
  json parameters = json::array();
  // The search starts at the bracket so that a parameter's text is not found within the routine's
  // name, and moves on after each match so that equal texts get places of their own.
  std::size_t from = label.find('(');
  for (const std::string& p : params) {
    const std::size_t start = from == std::string::npos ? std::string::npos : label.find(p, from);
    if (start == std::string::npos) {
      // The protocol also takes the parameter's text as its label, which serves when the heading
      // does not hold it word for word.
      parameters.push_back({{"label", p}});
      continue;
    }
    // In "procedure Put(x: Real)" the parameter starts at 14 and is 7 units long, which gives [14,
    // 21].
    const int a = Utf16Length(label.substr(0, start));
    const int b = a + Utf16Length(p);
    parameters.push_back({{"label", {a, b}}});
    from = start + p.size();
  }
  json signature = {{"label", label}, {"parameters", parameters}};
  if (!documentation.is_null()) signature["documentation"] = documentation;
  // Surplus arguments keep the last parameter marked: active 5 with two parameters gives 1. The
  // index is sent here and again beside the signatures, for clients that read only the outer one.
  if (!params.empty()) signature["activeParameter"] = std::min<int>(active, static_cast<int>(params.size()) - 1);
  return {{"signatures", {signature}},
          {"activeSignature", 0},
          {"activeParameter", params.empty() ? 0 : std::min<int>(active, static_cast<int>(params.size()) - 1)}};
}

json Hover(const Document& doc, Position at, const ClientTraits& client) {
  const Outline& o = doc.GetOutline();
  const std::uint32_t offset = doc.OffsetAt(at, client.encoding);
  if (o.InCommentOrString(offset)) return nullptr;
  const int k = IdentifierAt(o, offset);
  if (k < 0) return nullptr;
  const Token& t = o.tokens[k];
  std::string text;
  const Use* use = t.kind == Token::Identifier ? o.UseAt(t.start) : nullptr;
  const int s = use && use->start == t.start ? use->symbol : -1;
  if (s >= 0) {
    text = CodeBlock(o.symbols[s].detail);
  } else {
    // Keywords come here as well as names without a symbol, since no use is looked up for them.
    const std::string name(std::string_view(doc.Text()).substr(t.start, t.end - t.start));
    const RoutineDeclaration* r = FindCallable(o, name);
    // A unit routine's page only where the script uses its unit; other pages
    // (reserved words such as Chr, constants) whenever they are named.
    const RoutinePage* page = r ? FindRoutinePage(r->name) : IsUnitRoutine(name) ? nullptr : FindRoutinePage(name);
    // A help page starts with the declaration as the reference writes it.
    if (page) text = std::string(page->markdown);
    else if (r) text = CodeBlock(r->Heading());
    // Built-in types are the last resort, for a name with neither a page nor a routine.
    if (text.empty()) {
      for (const std::string& type : BuiltInTypes()) {
        if (FastUpperCase(type) == t.upper) text = CodeBlock("type " + type);
      }
    }
  }
  if (text.empty()) return nullptr;
  return {{"contents", Markup(text, client)}, {"range", RangeJson(doc, t.start, t.end, client.encoding)}};
}

json Definition(const Document& doc, const std::string& uri, Position at, const ClientTraits& client) {
  const int s = SymbolAt(doc, at, client);
  if (s < 0) return nullptr;
  const Symbol& symbol = doc.GetOutline().symbols[s];
  // The target is the declared name alone, not the whole declaration, and lies in the same
  // document as the request.
  return Location(doc, uri, symbol.nameStart, symbol.nameEnd, client);
}

json References(const Document& doc, const std::string& uri, Position at, bool withDeclaration,
                const ClientTraits& client) {
  const int s = SymbolAt(doc, at, client);
  json out = json::array();
  if (s < 0) return out;
  for (const Use& u : doc.GetOutline().uses) {
    // Declarations stand among the uses with a flag, so one pass serves both forms of the request.
    if (u.symbol == s && (withDeclaration || !u.declaration)) out.push_back(Location(doc, uri, u.start, u.end, client));
  }
  return out;
}

json Highlights(const Document& doc, Position at, const ClientTraits& client) {
  const int s = SymbolAt(doc, at, client);
  json out = json::array();
  if (s < 0) return out;
  for (const Use& u : doc.GetOutline().uses) {
    if (u.symbol != s) continue;
    // The protocol's kinds are 1 for text, 2 for read and 3 for write. The declaration is tested
    // first, so it stays 1 even if it is also marked as a write.
    out.push_back({{"range", RangeJson(doc, u.start, u.end, client.encoding)},
                   {"kind", u.declaration ? 1
                            : u.write     ? 3
                                          : 2}});
  }
  return out;
}

json DocumentSymbols(const Document& doc, const std::string& uri, const ClientTraits& client) {
  const Outline& o = doc.GetOutline();
  const auto kindOf = [&o](const Symbol& s) {
    switch (s.kind) {
    case SymbolKind::Routine: return skFunction;
    case SymbolKind::Constant: return skConstant;
    case SymbolKind::Type: return s.type >= 0 && o.types[s.type].kind == TypeExpr::Record ? skStruct : skClass;
    case SymbolKind::Field: return skField;
    default: return skVariable;
    }
  };
  // The protocol wants selectionRange inside range, so the range is stretched to the name's end
  // where the declaration's recorded end falls short of it.
  const auto symbolJson = [&](const Symbol& s) {
    return json{{"name", s.name},
                {"detail", s.detail},
                {"kind", kindOf(s)},
                {"range", RangeJson(doc, s.declStart, std::max(s.declEnd, s.nameEnd), client.encoding)},
                {"selectionRange", RangeJson(doc, s.nameStart, s.nameEnd, client.encoding)}};
  };
  // The children of a routine are its parameters and locals; of a record type, its fields.
  std::unordered_map<int, std::vector<int>> locals;
  // Scope 0 holds the top-level names, which are listed further down; the other scopes are
  // gathered under the routine they belong to.
  for (std::size_t scope = 1; scope < o.scopes.size(); ++scope) {
    if (o.scopes[scope].routine < 0) continue;
    std::vector<int>& list = locals[o.scopes[scope].routine];
    for (const auto& [name, symbols] : o.scopeNames[scope])
      for (int c : symbols)
        if (!o.symbols[c].implicit && o.symbols[c].kind != SymbolKind::Routine) list.push_back(c);
  }
  const auto children = [&](int index) {
    const Symbol& s = o.symbols[index];
    std::vector<int> out;
    if (s.kind == SymbolKind::Type) {
      if (const std::vector<int>* fields = o.FieldsOf(s.type)) out = *fields;
    } else if (s.kind == SymbolKind::Routine) {
      if (const auto found = locals.find(index); found != locals.end()) out = found->second;
      // unique removes only neighbours that are equal, so the indices must be sorted first.
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return out;
  };
  std::vector<int> top;
  for (const auto& [name, list] : o.scopeNames[0])
    for (int s : list) top.push_back(s);
  // scopeNames groups the symbols by name; sorting puts them in the order of their indices
  // instead.
  std::sort(top.begin(), top.end());
  json out = json::array();
  for (int index : top) {
    const Symbol& s = o.symbols[index];
    // Clients that know the hierarchy get children nested one level deep. The others get a flat
    // list, where containerName ties a child to its parent.
    if (client.hierarchicalSymbols) {
      json item = symbolJson(s);
      json kids = json::array();
      for (int c : children(index)) kids.push_back(symbolJson(o.symbols[c]));
      if (!kids.empty()) item["children"] = std::move(kids);
      out.push_back(std::move(item));
    } else {
      out.push_back({{"name", s.name},
                     {"kind", kindOf(s)},
                     {"location", Location(doc, uri, s.declStart, std::max(s.declEnd, s.nameEnd), client)}});
      for (int c : children(index)) {
        const Symbol& child = o.symbols[c];
        out.push_back(
            {{"name", child.name},
             {"kind", kindOf(child)},
             {"containerName", s.name},
             {"location", Location(doc, uri, child.declStart, std::max(child.declEnd, child.nameEnd), client)}});
      }
    }
  }
  return out;
}

json PrepareRename(const Document& doc, Position at, const ClientTraits& client) {
  int k = -1;
  const int s = SymbolAt(doc, at, client, &k);
  if (s < 0) throw RequestError{kRequestFailed, "Only a name that this script declares can be renamed"};
  const Outline& o = doc.GetOutline();
  if (o.symbols[s].implicit)
    throw RequestError{kRequestFailed, "Result is the function's own value: it has no other name"};
  const Token& t = o.tokens[k];
  // The range is the occurrence under the caret, while the placeholder is the name as declared,
  // which may differ in case.
  return {{"range", RangeJson(doc, t.start, t.end, client.encoding)}, {"placeholder", o.symbols[s].name}};
}

json Rename(const Document& doc, const std::string& uri, Position at, const std::string& newName,
            const ClientTraits& client) {
  // Called for its exceptions alone. Once it returns, the symbol index below cannot be negative.
  PrepareRename(doc, at, client);
  const int s = SymbolAt(doc, at, client);
  const Outline& o = doc.GetOutline();
  const Symbol& symbol = o.symbols[s];
  const bool identifier = !newName.empty() && !(newName[0] >= '0' && newName[0] <= '9') &&
                          std::all_of(newName.begin(), newName.end(), IsWordByte);
  if (!identifier) throw RequestError{kInvalidParams, "'" + newName + "' is not a name: use letters, digits and _"};
  const std::string upper = FastUpperCase(newName);
  if (LookupReservedWord(upper) != CSTI_Identifier)
    throw RequestError{kInvalidParams, "'" + newName + "' is a reserved word"};
  // Names are compared in upper case, so `total` clashes with `Total`. A symbol with a negative
  // scope skips this lookup.
  bool taken = symbol.scope >= 0 && o.scopeNames[symbol.scope].count(upper);
  // A field's neighbours are the other fields of its record.
  for (const TypeExpr& t : o.types) {
    if (t.kind != TypeExpr::Record || std::find(t.fields.begin(), t.fields.end(), s) == t.fields.end()) continue;
    for (int f : t.fields) taken = taken || o.symbols[f].upper == upper;
  }
  // A change of case alone finds the symbol itself as taken, so it is let through: `total` may
  // become `Total`.
  if (taken && upper != symbol.upper)
    throw RequestError{kInvalidParams, "'" + newName + "' is already declared beside '" + symbol.name + "'"};
  json edits = json::array();
  // The declaration is among the uses and is renamed with them. The ranges all refer to the text
  // before any edit, as the protocol expects of edits sent together.
  for (const Use& u : o.uses) {
    if (u.symbol == s)
      edits.push_back({{"range", RangeJson(doc, u.start, u.end, client.encoding)}, {"newText", newName}});
  }
  return {{"changes", {{uri, edits}}}};
}

}  // namespace quarn::lsp
