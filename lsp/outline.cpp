/*
 * Builds an outline of a script and answers questions about it by byte offset. BuildOutline sets
 * comments apart, then Reader walks the remaining tokens once, recording scopes, symbols and
 * types, and afterwards ties the other identifiers to those symbols as uses. Records refer to each
 * other by index, with -1 for none, because the vectors grow while they are filled. The Outline
 * queries rely on scopes, uses, tokens and comments being in text order, which lets them search by
 * halves. TypeOfChain and SymbolOfToken call each other to follow expressions such as `a.b[i].c`.
 */
#include "lsp/outline.h"

#include <algorithm>
#include <unordered_set>

namespace quarn::lsp {

namespace {

// Whitespace runs as one space, cut to a length that fits a tooltip line.
std::string Collapse(std::string_view text, std::size_t limit = 120) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // Leading whitespace is dropped because `out` is still empty, and trailing whitespace
      // because a space is written only before a further character: "  a \n b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  if (out.size() > limit) {
    out.resize(limit);
    // Never cut inside a UTF-8 sequence.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    // What is left at the end may be a lead byte whose continuation bytes were just removed, so it
    // goes too. The limit counts bytes, and the dots come on top of it.
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    out += "...";
  }
  return out;
}

// A parser around one cursor, `i_`: a method starts at the current token and leaves `i_` after
// what it read. References into `o_.symbols` must be taken after calls that may declare something,
// since an added symbol can move the vector.
class Reader {
 public:
  Reader(std::string_view text, Outline& o) : text_(text), o_(o), t_(o.tokens) {}

  void Run() {
    // The order matters: the global scope must get index 0, `isDeclaration_` must have its size
    // before Declare writes to it, and uses are resolved last because a name may be declared after
    // the place that uses it.
    NewScope(0, static_cast<std::uint32_t>(text_.size()), -1, -1);
    isDeclaration_.assign(t_.size(), false);
    Block(0, true);
    ResolveUses();
  }

 private:
  bool AtEnd() const { return i_ >= t_.size(); }
  // Past the end this gives a default token of kind Unknown, which matches no symbol or keyword,
  // so callers need not test for the end first.
  const Token& Cur() const {
    static const Token kEnd;
    return AtEnd() ? kEnd : t_[i_];
  }
  bool CurIs(std::string_view symbol) const { return !AtEnd() && t_[i_].Is(symbol); }
  bool CurKeyword(TPSPasToken word) const { return !AtEnd() && t_[i_].IsKeyword(word); }
  bool CurIdentifier() const { return !AtEnd() && t_[i_].kind == Token::Identifier; }
  std::uint32_t CurStart() const { return AtEnd() ? static_cast<std::uint32_t>(text_.size()) : t_[i_].start; }
  // The end of the last token consumed, so text cut off here carries no trailing whitespace or
  // comment.
  std::uint32_t PrevEnd() const { return i_ == 0 ? 0 : t_[std::min(i_, t_.size()) - 1].end; }
  std::string_view Text(std::uint32_t from, std::uint32_t to) const {
    return from < to ? text_.substr(from, to - from) : std::string_view();
  }
  void Skip(std::string_view symbol) {
    if (CurIs(symbol)) ++i_;
  }
  // Words that start a declaration part or the block: a part ends before them.
  bool AtSectionWord() const {
    // The end of the text counts as a section word, so loops that stop on one stop there too.
    if (AtEnd()) return true;
    const Token& t = t_[i_];
    if (t.kind != Token::Keyword) return false;
    switch (t.keyword) {
    case CSTII_const:
    case CSTII_type:
    case CSTII_var:
    case CSTII_label:
    case CSTII_procedure:
    case CSTII_function:
    case CSTII_begin:
    case CSTII_uses:
    case CSTII_implementation:
    case CSTII_interface:
    case CSTII_initialization: return true;
    default: return false;
    }
  }
  // Steps to the next `;` at bracket depth 0 (not past a section word).
  void SkipToSemicolon() {
    // The `;` is left for the caller, so PrevEnd() is still the end of the declaration proper.
    // Inside brackets neither `;` nor a section word stops the walk, which keeps `(a; b)` whole; a
    // stray closing bracket does not take the depth below 0.
    int depth = 0;
    while (!AtEnd()) {
      const Token& t = t_[i_];
      if (t.Is("(") || t.Is("[")) ++depth;
      else if ((t.Is(")") || t.Is("]")) && depth > 0) --depth;
      else if (depth == 0 && t.Is(";")) return;
      else if (depth == 0 && AtSectionWord()) return;
      ++i_;
    }
  }
  // Steps past a bracket group that starts at the current token.
  void SkipGroup(std::string_view open, std::string_view close) {
    // Expects the cursor on the opening bracket. Without a matching close the group runs to the
    // last token.
    int depth = 0;
    while (!AtEnd()) {
      if (Cur().Is(open)) ++depth;
      else if (Cur().Is(close) && --depth == 0) {
        ++i_;
        return;
      }
      ++i_;
    }
  }

  // Scopes and scopeNames grow together, so one index serves both. Routine passes a provisional
  // end and sets the real one once it has read the body.
  int NewScope(std::uint32_t start, std::uint32_t end, int parent, int routine) {
    o_.scopes.push_back({start, end, parent, routine});
    o_.scopeNames.emplace_back();
    return static_cast<int>(o_.scopes.size()) - 1;
  }

  // A symbol named by the current (identifier) token, which is consumed.
  int Declare(SymbolKind kind, int scope, std::uint32_t declStart) {
    Symbol s;
    const Token& name = t_[i_];
    s.name = std::string(Text(name.start, name.end));
    s.upper = name.upper;
    s.kind = kind;
    s.nameStart = name.start;
    s.nameEnd = name.end;
    s.declStart = declStart;
    s.declEnd = name.end;
    s.scope = scope;
    // Marks the token as done: Add records its use here, and ResolveUses would otherwise record it
    // a second time.
    isDeclaration_[i_] = true;
    ++i_;
    return Add(std::move(s));
  }
  int Add(Symbol s) {
    const int index = static_cast<int>(o_.symbols.size());
    // Fields come with scope -1 and enter no name table; they are reached only through their
    // record type. An implicit symbol is not written in the text, so it gets no use.
    if (s.scope >= 0) o_.scopeNames[s.scope][s.upper].push_back(index);
    if (!s.implicit) o_.uses.push_back({s.nameStart, s.nameEnd, index, false, true});
    o_.symbols.push_back(std::move(s));
    return index;
  }

  // Declarations and, at the end, the block `begin ... end`.
  void Block(int scope, bool global) {
    while (!AtEnd()) {
      const Token& t = t_[i_];
      if (t.kind != Token::Keyword) {
        // Stepping over one token is the recovery from broken input: reading resumes at the next
        // keyword that is recognised.
        ++i_;  // a stray token: carry on with the next one
        continue;
      }
      switch (t.keyword) {
      case CSTII_program:
      case CSTII_unit:
      case CSTII_label:
        ++i_;
        SkipToSemicolon();
        Skip(";");
        break;
      case CSTII_uses:
        ++i_;
        while (CurIdentifier()) {
          o_.units.emplace_back(Text(Cur().start, Cur().end));
          ++i_;
          Skip(",");
        }
        SkipToSemicolon();
        Skip(";");
        break;
      // A declaration section has no closing word. Entries are read as long as one starts with an
      // identifier, and each reader consumes at least that name, so the loop moves on.
      case CSTII_const:
        ++i_;
        while (CurIdentifier()) Constant(scope);
        break;
      case CSTII_type:
        ++i_;
        while (CurIdentifier()) TypeDeclaration(scope);
        break;
      case CSTII_var:
        ++i_;
        while (CurIdentifier()) Variables(scope, SymbolKind::Variable);
        break;
      case CSTII_procedure:
      case CSTII_function: Routine(scope); break;
      case CSTII_begin:
        Body();
        // A routine's block ends with its `begin ... end`, and Routine then closes the scope. The
        // global one reads on, so that declarations after a block are still found.
        if (!global) return;
        break;
      default: ++i_; break;
      }
      if (!global && AtEnd()) return;
    }
  }

  void Constant(int scope) {
    const std::uint32_t start = CurStart();
    const int c = Declare(SymbolKind::Constant, scope, start);
    if (CurIs(":")) {
      ++i_;
      // The right side is evaluated first in C++17, so the symbol is looked up after Type, which
      // may add enumeration values to `o_.symbols`.
      o_.symbols[c].type = Type(scope, -1);
    }
    // The value text starts at the `=`, after any type: `Max: Integer = 10` is shown as "const Max
    // = 10".
    const std::uint32_t valueStart = CurStart();
    SkipToSemicolon();
    Symbol& s = o_.symbols[c];
    s.detail = "const " + s.name + " " + Collapse(Text(valueStart, PrevEnd()));
    s.declEnd = PrevEnd();
    Skip(";");
  }

  void TypeDeclaration(int scope) {
    const std::uint32_t start = CurStart();
    const int type = Declare(SymbolKind::Type, scope, start);
    Skip("=");
    const std::uint32_t denotation = CurStart();
    // The symbol's own index goes along as owner, so that a record's fields can name it as their
    // parent.
    o_.symbols[type].type = Type(scope, type);
    SkipToSemicolon();
    Symbol& s = o_.symbols[type];
    // Cut before Skip takes the `;`. A record is shown by the bare word because its body could be
    // long.
    const std::string_view written = Text(denotation, PrevEnd());
    s.detail = "type " + s.name + " = " +
               (o_.types[s.type].kind == TypeExpr::Record ? std::string("record") : Collapse(written));
    s.declEnd = PrevEnd();
    Skip(";");
  }

  // `a, b: T`: names of one kind sharing a type (declared in `scope`, the
  // type's names looked up in `typeScope`).
  struct NameGroup {
    std::vector<int> names;
    int type = -1;
    std::string typeText;  // as written, whitespace collapsed
  };
  NameGroup NamesWithType(SymbolKind kind, int scope, int typeScope, std::uint32_t start) {
    NameGroup group;
    while (CurIdentifier()) {
      // The names share one `start`, so in `a, b: T` the declaration of `b` also begins at `a`.
      // Without a `:` the type stays -1 and its text empty.
      group.names.push_back(Declare(kind, scope, start));
      if (!CurIs(",")) break;
      ++i_;
    }
    if (CurIs(":")) {
      ++i_;
      const std::uint32_t from = CurStart();
      group.type = Type(typeScope, -1);
      group.typeText = Collapse(Text(from, PrevEnd()));
    }
    return group;
  }

  // `a, b: T [= value];` as variables, or as the fields of a record.
  std::vector<int> Variables(int scope, SymbolKind kind, int owner = -1) {
    const bool field = kind == SymbolKind::Field;
    // Type uses its scope to declare enumeration values. A field's own scope is -1, so an
    // enumeration written in a record puts its values in the global scope instead.
    const NameGroup group = NamesWithType(kind, scope, field ? 0 : scope, CurStart());
    // SkipToSemicolon does not stop at `end`, so a field that stands at no `;` must stay where it
    // is or the walk would leave the record.
    if (CurIs("=")) SkipToSemicolon();
    // A record's last field may end without `;` before `end`.
    if (!field || CurIs(";")) SkipToSemicolon();
    for (int n : group.names) {
      Symbol& s = o_.symbols[n];
      s.type = group.type;
      s.parent = owner;
      s.declEnd = PrevEnd();
      s.detail = (field ? "(field) " : "var ") + s.name + ": " + group.typeText;
    }
    Skip(";");
    return group.names;
  }

  int NewType(TypeExpr type) {
    o_.types.push_back(std::move(type));
    return static_cast<int>(o_.types.size()) - 1;
  }

  // A type denotation; `owner` is the type symbol it defines, if any.
  int Type(int scope, int owner) {
    // Each path adds an entry to `o_.types` and returns its index, so callers may use the result
    // as an index without a test. When nothing fits, the kind is None and no token is consumed.
    TypeExpr type;
    if (CurKeyword(CSTII_record)) {
      ++i_;
      type.kind = TypeExpr::Record;
      // The record takes its place before its fields are read, since they add types of their own.
      // In `record x: Integer end` the record may be types[0] and the type of `x` types[1]; the
      // field list is filled in by index afterwards.
      const int index = NewType(type);
      std::vector<int> fields;
      while (!AtEnd() && !CurKeyword(CSTII_end)) {
        if (!CurIdentifier()) {
          // A section word here means the record was never closed. It is left for Block, so the
          // declarations that follow are still read.
          if (AtSectionWord()) return index;
          ++i_;
          continue;
        }
        for (int f : Variables(-1, SymbolKind::Field, owner)) fields.push_back(f);
      }
      if (CurKeyword(CSTII_end)) ++i_;
      o_.types[index].fields = std::move(fields);
      return index;
    }
    if (CurKeyword(CSTII_array)) {
      ++i_;
      if (CurIs("[")) SkipGroup("[", "]");
      if (CurKeyword(CSTII_of)) ++i_;
      type.kind = TypeExpr::Array;
      // The element is added first, so an array's index is higher than that of its element. Bounds
      // are skipped, and a missing `[...]` is accepted.
      const int element = Type(scope, -1);
      type.element = element;
      return NewType(std::move(type));
    }
    type.kind = TypeExpr::Other;
    if (CurKeyword(CSTII_set)) {
      ++i_;
      if (CurKeyword(CSTII_of)) ++i_;
      // Read only for its effect: `set of (a, b)` declares `a` and `b`, while the set itself stays
      // Other.
      Type(scope, -1);
    } else if (CurIs("(")) {
      // An enumeration: its values are constants of the scope.
      ++i_;
      // The cursor is already past the bracket, so the values' declarations start one token back,
      // at the `(`.
      const std::uint32_t start = t_[i_ - 1].start;
      while (CurIdentifier()) {
        const int value = Declare(SymbolKind::Constant, scope, start);
        o_.symbols[value].detail = "const " + o_.symbols[value].name;
        Skip(",");
      }
      Skip(")");
    } else if (CurIs("^")) {
      // The target's name is consumed but not kept in the type. ResolveUses still visits that
      // token, so it can count as a use.
      ++i_;
      if (CurIdentifier()) ++i_;
    } else if (CurKeyword(CSTII_procedure) || CurKeyword(CSTII_function)) {
      ++i_;
      if (CurIs("(")) SkipGroup("(", ")");
      if (CurIs(":")) {
        ++i_;
        if (CurIdentifier()) ++i_;
      }
      if (CurKeyword(CSTII_of) && i_ + 1 < t_.size()) i_ += 2;  // of object
    } else if (CurIdentifier()) {
      type.kind = TypeExpr::Named;
      // Only the name is kept, because the type may be declared further down. FieldsOf and
      // TypeOfChain look it up when they need the definition.
      type.upperName = Cur().upper;
      ++i_;
      if (CurIs("[")) SkipGroup("[", "]");  // string[20]
    } else {
      type.kind = TypeExpr::None;
    }
    return NewType(std::move(type));
  }

  void Routine(int scope) {
    const std::uint32_t start = CurStart();
    const bool isFunction = CurKeyword(CSTII_function);
    ++i_;
    // A heading without a name yet costs just its keyword, and Block carries on from the next
    // token.
    if (!CurIdentifier()) return;
    // The body of a routine declared `forward` names the same symbol.
    int routine = -1;
    const auto known = o_.scopeNames[scope].find(Cur().upper);
    if (known != o_.scopeNames[scope].end()) {
      // Only the latest declaration of the name counts, and only while its body is awaited.
      // Otherwise the heading declares a new symbol.
      const int last = known->second.back();
      if (o_.symbols[last].kind == SymbolKind::Routine && o_.symbols[last].forward) routine = last;
    }
    bool redeclared = routine >= 0;
    if (redeclared) {
      ++i_;  // resolved as a use of the forward declaration
    } else {
      routine = Declare(SymbolKind::Routine, scope, start);
    }
    // The scope opens right after the name, so parameters belong to it while the routine's own
    // name stays in the surrounding scope. Its end is provisional until the body or directive has
    // been read.
    const int inner = NewScope(PrevEnd(), PrevEnd(), scope, routine);
    std::vector<int> params;
    if (CurIs("(")) {
      ++i_;
      while (!AtEnd() && !CurIs(")") && !AtSectionWord()) {
        std::string mode;
        if (CurKeyword(CSTII_var) || CurKeyword(CSTII_const) || CurKeyword(CSTII_out)) {
          // The mode is rebuilt in lower case and applies to the whole group: `VAR a, b: Integer`
          // gives "var a: Integer" and "var b: Integer".
          mode = FastUpperCase(Text(Cur().start, Cur().end)) == "VAR" ? "var "
                 : Cur().keyword == CSTII_out                         ? "out "
                                                                      : "const ";
          ++i_;
        }
        const NameGroup group = NamesWithType(SymbolKind::Parameter, inner, inner, CurStart());
        if (CurIs("=")) {
          while (!AtEnd() && !CurIs(";") && !CurIs(")")) ++i_;
        }
        for (int p : group.names) {
          Symbol& s = o_.symbols[p];
          s.type = group.type;
          s.parent = routine;
          s.paramText = mode + s.name + (group.typeText.empty() ? "" : ": " + group.typeText);
          s.detail = "(parameter) " + s.paramText;
          s.declEnd = PrevEnd();
          params.push_back(p);
        }
        // If no name was read and the token is neither `;` nor `)`, one token is stepped over, or
        // the loop would stay on it for good.
        if (CurIs(";")) ++i_;
        else if (group.names.empty() && !CurIs(")")) ++i_;
      }
      Skip(")");
    }
    int result = -1;
    std::string resultText;
    if (CurIs(":")) {
      ++i_;
      const std::uint32_t from = CurStart();
      result = Type(inner, -1);
      resultText = Collapse(Text(from, PrevEnd()));
    }
    // Taken before the `;`, which the detail adds itself, so a heading typed without one looks the
    // same.
    const std::uint32_t headingEnd = PrevEnd();
    Skip(";");
    {
      Symbol& s = o_.symbols[routine];
      // A body may repeat its forward heading in short form. What the first heading gave is kept,
      // and only the parts it lacked are taken from the second.
      if (!redeclared || s.params.empty()) s.params = params;
      if (!redeclared || s.type < 0) s.type = result;
      if (!redeclared || s.resultText.empty()) s.resultText = resultText;
      s.detail = Collapse(Text(start, headingEnd), 400) + ";";
    }
    if (isFunction) {
      Symbol r;
      r.name = "Result";
      r.upper = "RESULT";
      r.kind = SymbolKind::Variable;
      // Result has no name in the text, so it borrows the position of the routine's name. That
      // lies before the body, so lookups there see it as already declared.
      r.nameStart = o_.symbols[routine].nameStart;
      r.nameEnd = o_.symbols[routine].nameEnd;
      r.declStart = start;
      r.declEnd = headingEnd;
      r.scope = inner;
      r.type = result;
      r.implicit = true;
      r.detail = "var Result: " + resultText;
      Add(std::move(r));
    }
    // Directives: a heading alone, its body elsewhere.
    while (CurKeyword(CSTII_forward) || CurKeyword(CSTII_external)) {
      o_.symbols[routine].forward = true;
      SkipToSemicolon();
      Skip(";");
    }
    // No body follows here, so Block must not run: it would take the next routines for nested
    // ones.
    if (o_.symbols[routine].forward && !redeclared) {
      o_.scopes[inner].end = PrevEnd();
      o_.symbols[routine].declEnd = PrevEnd();
      return;
    }
    // Clearing the flag pairs this body with its heading; a third heading of the same name then
    // declares a new symbol.
    if (redeclared) o_.symbols[routine].forward = false;
    Block(inner, false);
    o_.scopes[inner].end = PrevEnd();
    Skip(";");
    // With a forward heading the declaration keeps the span of that heading, and only the new
    // scope covers the body.
    if (!redeclared) o_.symbols[routine].declEnd = PrevEnd();
  }

  // `begin ... end`, nested blocks counted.
  void Body() {
    // Counts the words that an `end` closes; `repeat` is absent because `until` closes it. In
    // `begin case x of 1: y; end; end` the depth goes 1, 2, 1, 0, and the cursor stops after the
    // last `end`.
    int depth = 0;
    while (!AtEnd()) {
      const Token& t = t_[i_];
      if (t.kind == Token::Keyword) {
        if (t.keyword == CSTII_begin || t.keyword == CSTII_case || t.keyword == CSTII_try ||
            t.keyword == CSTII_record) {
          ++depth;
        } else if (t.keyword == CSTII_end && --depth == 0) {
          ++i_;
          return;
        } else if ((t.keyword == CSTII_procedure || t.keyword == CSTII_function) && depth <= 1 && i_ + 1 < t_.size() &&
                   t_[i_ + 1].kind == Token::Identifier) {
          // A routine heading inside a block: the block was never closed.
          return;
        }
      }
      ++i_;
    }
  }

  // Every `with a, b do statement`: one block per record expression.
  void FindWiths() {
    for (std::size_t k = 0; k < t_.size(); ++k) {
      if (!t_[k].IsKeyword(CSTII_with)) continue;
      // Holds the index of the last token of each record expression, which is where TypeOfChain
      // starts. With `with a, b.c do` as tokens 0 to 6, the list is 1 for `a` and 5 for `c`.
      std::vector<int> records;
      std::size_t d = k + 1;
      for (int depth = 0; d < t_.size(); ++d) {
        const Token& t = t_[d];
        if (t.Is("(") || t.Is("[")) ++depth;
        else if (t.Is(")") || t.Is("]")) --depth;
        else if (depth == 0 && (t.Is(",") || t.IsKeyword(CSTII_do))) records.push_back(static_cast<int>(d) - 1);
        else if (depth == 0 && (t.Is(";") || t.kind == Token::Keyword)) break;
        if (t.IsKeyword(CSTII_do)) break;
      }
      // The header broke off before its `do`, so there is no statement to cover.
      if (d >= t_.size() || !t_[d].IsKeyword(CSTII_do)) continue;
      // The statement: a block to its `end`, else up to `;`, `end`, `else` or `until`.
      std::size_t e = d + 1;
      for (int depth = 0; e < t_.size(); ++e) {
        const Token& t = t_[e];
        if (t.kind == Token::Keyword && (t.keyword == CSTII_begin || t.keyword == CSTII_case ||
                                         t.keyword == CSTII_try || t.keyword == CSTII_repeat)) {
          ++depth;
        } else if (t.kind == Token::Keyword && (t.keyword == CSTII_end || t.keyword == CSTII_until)) {
          // At depth 0 this word closes something around the `with`, so the statement ends before
          // it.
          if (depth == 0) break;
          // A statement that starts with `begin` is over at the matching `end`, which is included.
          // One that starts with `case` or `try` runs on to what follows its `end`, usually a `;`.
          if (--depth == 0 && t.keyword == CSTII_end && t_[d + 1].IsKeyword(CSTII_begin)) {
            ++e;
            break;
          }
        } else if (depth == 0 && (t.Is(";") || t.IsKeyword(CSTII_else))) {
          break;
        }
      }
      const std::uint32_t from = t_[d].end;
      const std::uint32_t to = e < t_.size() ? t_[e].start : static_cast<std::uint32_t>(text_.size());
      // In `with a, b do` both blocks get the same range and `b` is added last, so the backward
      // walk in WithFieldsAt finds its fields first.
      for (int r : records) o_.withs.push_back({r, from, to});
    }
  }

  void ResolveUses() {
    // Has to come first, since SymbolOfToken consults the `with` blocks.
    FindWiths();
    for (std::size_t k = 0; k < t_.size(); ++k) {
      if (t_[k].kind != Token::Identifier || isDeclaration_[k]) continue;
      const int symbol = o_.SymbolOfToken(static_cast<int>(k));
      // Names the script does not declare, such as built-in ones, leave no use.
      if (symbol < 0) continue;
      // Only a name directly before `:=` is written: `r.x := 1` writes `x` and merely uses `r`,
      // and in `a[1] := 2` the `a` is not marked as a write.
      const bool write = k + 1 < t_.size() && t_[k + 1].Is(":=");
      o_.uses.push_back({t_[k].start, t_[k].end, symbol, write, false});
    }
    // Declarations were added while parsing and the other uses just now, so the two runs have to
    // be merged for the search in UseAt.
    std::sort(o_.uses.begin(), o_.uses.end(), [](const Use& a, const Use& b) { return a.start < b.start; });
  }

  std::string_view text_;
  Outline& o_;
  // Refers to the outline's own tokens, which must be complete before Reader runs and are not
  // changed by it.
  const std::vector<Token>& t_;
  std::size_t i_ = 0;
  std::vector<bool> isDeclaration_;
};

}  // namespace

// The result holds offsets and copied strings but no view of `text`, so it can outlive it. Its
// offsets fit only the text it was built from.
Outline BuildOutline(std::string_view text) {
  Outline o;
  for (Token& t : Tokenize(text)) {
    if (t.kind == Token::Comment) {
      o.comments.push_back(std::move(t));
    } else {
      o.tokens.push_back(std::move(t));
    }
  }
  Reader(text, o).Run();
  return o;
}

int Outline::ScopeAt(std::uint32_t offset) const {
  // Scopes are made in text order, a nested one after the one around it.
  auto it = std::upper_bound(scopes.begin(), scopes.end(), offset,
                             [](std::uint32_t at, const Scope& s) { return at < s.start; });
  // The search gives the last scope that starts at or before `offset`, which may already be
  // closed, hence the climb to its parents. With the global scope at 0..100 and a routine at
  // 10..40, offset 50 first finds the routine, then its parent. The end is inclusive, so a caret
  // right after `end` is still inside.
  int s = static_cast<int>(it - scopes.begin()) - 1;
  while (s > 0 && !(scopes[s].start <= offset && offset <= scopes[s].end)) s = scopes[s].parent;
  return std::max(s, 0);
}

int Outline::Lookup(std::string_view upper, std::uint32_t offset) const {
  const std::string key(upper);
  for (int s = ScopeAt(offset); s >= 0; s = scopes[s].parent) {
    const auto found = scopeNames[s].find(key);
    if (found == scopeNames[s].end()) continue;
    // Starts from the first declaration, so a name declared only further down in this scope still
    // hides one outside. With `x` at 10 and 50, offset 30 gives the first and offset 60 the
    // second.
    int best = found->second.front();
    for (int candidate : found->second) {
      if (symbols[candidate].nameStart <= offset) best = candidate;
    }
    return best;
  }
  return -1;
}

std::vector<int> Outline::Visible(std::uint32_t offset) const {
  std::vector<int> out;
  // The views point at keys in scopeNames, which do not change during the call.
  std::unordered_set<std::string_view> seen;  // an inner name hides an outer one
  for (int s = ScopeAt(offset); s >= 0; s = scopes[s].parent) {
    for (const auto& [name, list] : scopeNames[s]) {
      if (!seen.insert(name).second) continue;
      int best = list.front();
      for (int candidate : list) {
        if (symbols[candidate].nameStart <= offset) best = candidate;
      }
      out.push_back(best);
    }
  }
  // Hash map order is arbitrary; sorting the indices restores the order of declaration.
  std::sort(out.begin(), out.end());
  return out;
}

const Use* Outline::UseAt(std::uint32_t offset) const {
  auto it =
      std::upper_bound(uses.begin(), uses.end(), offset, [](std::uint32_t at, const Use& u) { return at < u.start; });
  if (it == uses.begin()) return nullptr;
  --it;
  // A caret just after the name still points at it.
  return offset <= it->end ? &*it : nullptr;
}

int Outline::TokenBefore(std::uint32_t offset) const {
  auto it = std::upper_bound(tokens.begin(), tokens.end(), offset,
                             [](std::uint32_t at, const Token& t) { return at < t.start; });
  return static_cast<int>(it - tokens.begin()) - 1;
}

bool Outline::InCommentOrString(std::uint32_t offset) const {
  const auto inside = [offset](const Token& t) {
    // A caret before the opening or after the closing mark is outside: for a string at 5..10,
    // offsets 6 to 9 are inside. An open token also holds its end, since text typed there would
    // extend it.
    return (t.start < offset && offset < t.end) || (t.open && offset == t.end && offset > t.start);
  };
  // Comments do not overlap, so only the last one starting at or before `offset` can hold it.
  auto c = std::upper_bound(comments.begin(), comments.end(), offset,
                            [](std::uint32_t at, const Token& t) { return at < t.start; });
  if (c != comments.begin() && inside(*std::prev(c))) return true;
  const int k = TokenBefore(offset);
  return k >= 0 && tokens[k].kind == Token::String && inside(tokens[k]);
}

const std::vector<int>* Outline::FieldsOf(int type) const {
  // Follows aliases from name to name through the global scope. The guard ends circular ones such
  // as `A = B; B = A`, which then have no fields.
  for (int guard = 0; type >= 0 && guard < 32; ++guard) {
    const TypeExpr& t = types[type];
    if (t.kind == TypeExpr::Record) return &t.fields;
    if (t.kind != TypeExpr::Named) return nullptr;
    const auto found = scopeNames[0].find(t.upperName);
    if (found == scopeNames[0].end()) return nullptr;
    const Symbol& s = symbols[found->second.back()];
    if (s.kind != SymbolKind::Type) return nullptr;
    type = s.type;
  }
  return nullptr;
}

namespace {

// The matching opening bracket of the closing one at `close`, or -1.
int MatchingOpen(const std::vector<Token>& tokens, int close, std::string_view open, std::string_view closeText) {
  int depth = 0;
  for (int k = close; k >= 0; --k) {
    if (tokens[k].Is(closeText)) ++depth;
    else if (tokens[k].Is(open) && --depth == 0) return k;
  }
  return -1;
}

}  // namespace

int Outline::TypeOfChain(int last) const {
  // Works from right to left. For `a.b[i].c` the field `c` needs the type of `a.b[i]`, that needs
  // `a.b`, and that needs `a`, which is looked up by name. Each step goes to a lower token index,
  // so the recursion ends.
  if (last < 0 || last >= static_cast<int>(tokens.size())) return -1;
  const Token& t = tokens[last];
  if (t.Is("]")) {
    const int open = MatchingOpen(tokens, last, "[", "]");
    if (open < 1) return -1;
    int type = TypeOfChain(open - 1);
    // a[i, j] indexes two dimensions
    int dims = 1, depth = 0;
    for (int k = open + 1; k < last; ++k) {
      if (tokens[k].Is("(") || tokens[k].Is("[")) ++depth;
      else if (tokens[k].Is(")") || tokens[k].Is("]")) --depth;
      else if (depth == 0 && tokens[k].Is(",")) ++dims;
    }
    // Each dimension first resolves named types to a definition, then moves to the array's
    // element. For `g[i, j]` with `g` an array of array of Integer, two rounds arrive at Integer;
    // anything that is not an array gives -1.
    for (int d = 0; d < dims && type >= 0; ++d) {
      for (int guard = 0; type >= 0 && guard < 32 && types[type].kind == TypeExpr::Named; ++guard) {
        const int named = Lookup(types[type].upperName, t.start);
        type = named >= 0 && symbols[named].kind == SymbolKind::Type ? symbols[named].type : -1;
      }
      type = type >= 0 && types[type].kind == TypeExpr::Array ? types[type].element : -1;
    }
    return type;
  }
  if (t.Is(")")) {
    const int open = MatchingOpen(tokens, last, "(", ")");
    // Only a call is understood here: `F(x)` has the result type of `F`, while a bracketed
    // expression or a cast gives -1.
    if (open < 1 || tokens[open - 1].kind != Token::Identifier) return -1;
    const int s = SymbolOfToken(open - 1);
    return s >= 0 && symbols[s].kind == SymbolKind::Routine ? symbols[s].type : -1;
  }
  if (t.kind != Token::Identifier) return -1;
  const int s = SymbolOfToken(last);
  // A type's name is not a value, so it has no value type. A function named without brackets
  // passes on its result type.
  if (s < 0 || symbols[s].kind == SymbolKind::Type) return -1;
  return symbols[s].type;
}

int Outline::SymbolOfToken(int index) const {
  if (index < 0 || index >= static_cast<int>(tokens.size())) return -1;
  const Token& t = tokens[index];
  if (t.kind != Token::Identifier) return -1;
  if (index > 0 && tokens[index - 1].Is(".")) {
    // After a `.` only the record's fields count, with no fall back to scopes, or `r.x` could find
    // an unrelated global `x`. A `.` as the first token passes -1, which ends in null.
    const std::vector<int>* fields = FieldsOf(TypeOfChain(index - 2));
    if (!fields) return -1;
    for (int f : *fields) {
      if (symbols[f].upper == t.upper) return f;
    }
    return -1;
  }
  // Fields opened by `with` come before scoped names, so inside the statement they hide variables
  // of the same name.
  for (int f : WithFieldsAt(t.start)) {
    if (symbols[f].upper == t.upper) return f;
  }
  return Lookup(t.upper, t.start);
}

std::vector<int> Outline::WithFieldsAt(std::uint32_t offset) const {
  std::vector<int> out;
  // An inner `with` starts later and so was added later, which is why the walk runs backwards to
  // put its fields first.
  for (auto w = withs.rbegin(); w != withs.rend(); ++w) {
    if (offset < w->start || offset >= w->end) continue;
    if (const std::vector<int>* fields = FieldsOf(TypeOfChain(w->record)))
      out.insert(out.end(), fields->begin(), fields->end());
  }
  return out;
}

}  // namespace quarn::lsp
