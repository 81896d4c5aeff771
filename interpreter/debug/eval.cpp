/*
 * Parses a Pascal-style debugger expression into a tree and evaluates it against one stack frame,
 * and also writes values back into variables. Expression runs Parser once, and Parser pulls tokens
 * from Lexer one at a time to build Node objects; Evaluate then walks that stored tree with a
 * fresh Evaluator per call, so one parsed expression can be evaluated repeatedly. Selections such
 * as names, fields and elements may come back as a Place, a typed pointer to storage, and
 * operators pass their operands through Load before using them. IsTrue and StoreInto consume such
 * results as a condition and as an assignment. Bad input is reported by throwing EvalError, and
 * ScriptError from the runtime is converted to it in Evaluate and StoreInto.
 */
#include "interpreter/debug/eval.h"

#include <cmath>
#include <cstring>

#include "interpreter/slots.h"

namespace qdbg {

using qvm::Kind;
using qvm::TypeInfo;

// ---- Syntax -------------------------------------------------------------------

struct Node {
  enum class K : uint8_t { Name, Int, Real, Str, Unary, Binary, Field, Index, Call };
  K kind = K::Int;
  std::string text;   // Name, Field, Call: the name (upper case); Str: run code page; Unary, Binary: the operator
  std::string shown;  // Name, Field: as written, for messages
  // i is filled for Int nodes and r for Real nodes; the other kinds leave both at zero.
  int64_t i = 0;
  long double r = 0;
  // The layout depends on kind: Unary has its operand, Binary left then right, Field its base,
  // Index the base then one index, and Call its arguments in order. Eval relies on these positions
  // without checking them.
  std::vector<std::unique_ptr<Node>> kids;
};

namespace {

// A default-constructed token is End, which is what Next returns once the input is used up.
struct Token {
  enum class T : uint8_t { End, Ident, Int, Real, Str, Sym } t = T::End;
  std::string text;  // Ident: as written; Sym: the symbol; Str: the bytes (UTF-8)
  int64_t i = 0;
  long double r = 0;
  // Counted from 1, in bytes, because it is printed in error messages.
  size_t pos = 0;
};

// Plain range tests keep names to ASCII whatever the locale; a byte of a multi-byte UTF-8
// character outside quotes therefore ends up as an unexpected character.
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps a view of the text and not a copy, so the text must outlive the lexer. Tokens own their
// strings and have no such limit.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Token Next() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    Token t;
    t.pos = i_ + 1;
    // i_ does not move here, so further calls keep returning End.
    if (i_ >= s_.size()) return t;
    const char c = s_[i_];
    if (IsIdentStart(c)) {
      const size_t b = i_;
      while (i_ < s_.size() && (IsIdentStart(s_[i_]) || IsDigit(s_[i_]))) ++i_;
      t.t = Token::T::Ident;
      t.text = std::string(s_.substr(b, i_ - b));
      return t;
    }
    if (IsDigit(c) || c == '$') return Number(t);
    if (c == '\'' || c == '#') return String(t);
    // Two-character symbols are tried before single ones; otherwise "<=" would come out as "<"
    // followed by "=".
    static const char* const two[] = {"<>", "<=", ">=", ".."};
    for (const char* op : two)
      if (s_.compare(i_, 2, op) == 0) {
        i_ += 2;
        t.t = Token::T::Sym;
        t.text = op;
        return t;
      }
    if (std::strchr("+-*/=<>()[].,", c)) {
      ++i_;
      t.t = Token::T::Sym;
      t.text = std::string(1, c);
      return t;
    }
    throw EvalError{"unexpected character '" + std::string(1, c) + "' at " + std::to_string(t.pos)};
  }

 private:
  // Reads $hex, whole and real literals. A sign is never part of the number; the parser handles it
  // as a unary operator.
  Token Number(Token& t) {
    const size_t b = i_;
    if (s_[i_] == '$') {
      ++i_;
      // Accumulated unsigned so that all 64 bits can be written: $FFFFFFFFFFFFFFFF becomes -1. The
      // limit of 16 digits, leading zeros included, keeps v from overflowing.
      uint64_t v = 0;
      size_t digits = 0;
      while (i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
        const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i_++])));
        if (++digits > 16) throw EvalError{"the number at " + std::to_string(t.pos) + " is too large"};
        v = v * 16 + static_cast<uint64_t>(IsDigit(d) ? d - '0' : d - 'a' + 10);
      }
      if (!digits) throw EvalError{"a hexadecimal number needs digits after '$'"};
      t.t = Token::T::Int;
      t.i = static_cast<int64_t>(v);
      return t;
    }
    while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    bool real = false;
    // A point counts as a decimal point only when a digit follows, so "1.5" is one real while
    // "1..5" gives the integer 1 and then "..".
    if (i_ + 1 < s_.size() && s_[i_] == '.' && IsDigit(s_[i_ + 1])) {
      real = true;
      ++i_;
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      // k looks ahead past an optional sign, and i_ moves only if a digit is found. "2e3" is a
      // real, but "2e" stays the integer 2 followed by the name e.
      size_t k = i_ + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && IsDigit(s_[k])) {
        real = true;
        i_ = k;
        while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
      }
    }
    const std::string text(s_.substr(b, i_ - b));
    if (real) {
      t.t = Token::T::Real;
      t.r = std::strtold(text.c_str(), nullptr);
      return t;
    }
    // Strings of 19 digits have equal length, so comparing them as text orders them as numbers.
    // This check keeps stoll below from throwing its own out-of-range exception.
    if (text.size() > 19 || (text.size() == 19 && text > "9223372036854775807"))
      throw EvalError{"the number " + text + " is too large"};
    t.t = Token::T::Int;
    t.i = std::stoll(text);
    return t;
  }

  // 'text', 'it''s', #13, #$0D, and runs of them: 'a'#13#10'b'.
  Token String(Token& t) {
    t.t = Token::T::Str;
    // Quoted parts and character codes that touch are joined into one token, so 'a'#13#10'b' gives
    // four bytes. A space between parts ends the token.
    while (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '#')) {
      if (s_[i_] == '#') {
        ++i_;
        int base = 10;
        if (i_ < s_.size() && s_[i_] == '$') {
          base = 16;
          ++i_;
        }
        uint32_t code = 0;
        size_t digits = 0;
        while (i_ < s_.size() && (base == 16 ? std::isxdigit(static_cast<unsigned char>(s_[i_])) : IsDigit(s_[i_]))) {
          const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i_++])));
          code = code * static_cast<uint32_t>(base) + static_cast<uint32_t>(IsDigit(d) ? d - '0' : d - 'a' + 10);
          // Testing after each digit keeps code far from overflow, and the digit count bounds runs
          // of leading zeros.
          if (++digits > 6 || code > 255) throw EvalError{"a character code after '#' must be 0..255"};
        }
        if (!digits) throw EvalError{"'#' needs a character code"};
        t.text += static_cast<char>(code);
        continue;
      }
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) throw EvalError{"the string starting at " + std::to_string(t.pos) + " is not closed"};
        if (s_[i_] == '\'') {
          // A doubled quote stands for one quote and the string goes on; a single quote closes
          // this part, and the outer loop then looks for another.
          if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
            t.text += '\'';
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        t.text += s_[i_++];
      }
    }
    return t;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Recursive descent with one token of lookahead: tok_ is the next token not yet consumed.
// Relation, Simple, Term and Factor go from loosest to tightest binding, so each level calls the
// next for its operands.
class Parser {
 public:
  // Loads the first token, which the other methods expect to find in tok_. A bad first token
  // therefore already throws here.
  explicit Parser(std::string_view text) : lex_(text) { Advance(); }

  std::unique_ptr<Node> Whole() {
    if (tok_.t == Token::T::End) throw EvalError{"the expression is empty"};
    auto n = Relation();
    // Leftover tokens are an error; without this test "1 2" would quietly evaluate to 1.
    if (tok_.t != Token::T::End) throw EvalError{"unexpected '" + tok_.text + "' at " + std::to_string(tok_.pos)};
    return n;
  }

 private:
  void Advance() { tok_ = lex_.Next(); }
  bool IsSym(const char* s) const { return tok_.t == Token::T::Sym && tok_.text == s; }
  // w must be given in upper case, since only the token's side is folded.
  bool IsWord(const char* w) const { return tok_.t == Token::T::Ident && Upper(tok_.text) == w; }
  void Expect(const char* s) {
    if (!IsSym(s))
      throw EvalError{std::string("'") + s + "' expected" +
                      (tok_.t == Token::T::End ? " at the end" : " at " + std::to_string(tok_.pos))};
    Advance();
  }

  static std::unique_ptr<Node> Binary(std::string op, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
    auto n = std::make_unique<Node>();
    n->kind = Node::K::Binary;
    n->text = std::move(op);
    n->kids.push_back(std::move(l));
    n->kids.push_back(std::move(r));
    return n;
  }

  // Takes at most one comparison, so "a < b < c" stops at the second "<" and Whole rejects it.
  // Because AND binds tighter than "=", "x = 1 and y = 2" reads as x = (1 and y) and fails at the
  // second "="; each comparison needs parentheses.
  std::unique_ptr<Node> Relation() {
    auto l = Simple();
    for (const char* op : {"=", "<>", "<", "<=", ">", ">="})
      if (IsSym(op)) {
        Advance();
        return Binary(op, std::move(l), Simple());
      }
    if (IsWord("IN")) {
      Advance();
      return Binary("IN", std::move(l), Simple());
    }
    return l;
  }

  // The loop makes these operators left-associative: 10 - 3 - 2 becomes (10 - 3) - 2, which is 5.
  std::unique_ptr<Node> Simple() {
    auto l = Term();
    for (;;) {
      std::string op;
      if (IsSym("+") || IsSym("-")) op = tok_.text;
      else if (IsWord("OR") || IsWord("XOR")) op = Upper(tok_.text);
      else return l;
      Advance();
      l = Binary(op, std::move(l), Term());
    }
  }

  std::unique_ptr<Node> Term() {
    auto l = Factor();
    for (;;) {
      std::string op;
      if (IsSym("*") || IsSym("/")) op = tok_.text;
      else if (IsWord("DIV") || IsWord("MOD") || IsWord("AND") || IsWord("SHL") || IsWord("SHR")) op = Upper(tok_.text);
      else return l;
      Advance();
      l = Binary(op, std::move(l), Factor());
    }
  }

  // A prefix operator binds tighter than the binary operators but looser than selectors: "-a.b"
  // negates the field, and "not a = b" means (not a) = b. The recursion permits repeated prefixes
  // such as "not not x".
  std::unique_ptr<Node> Factor() {
    if (IsSym("-") || IsSym("+") || IsWord("NOT")) {
      auto n = std::make_unique<Node>();
      n->kind = Node::K::Unary;
      n->text = Upper(tok_.text);
      Advance();
      n->kids.push_back(Factor());
      return n;
    }
    return Selectors(Primary());
  }

  std::unique_ptr<Node> Primary() {
    auto n = std::make_unique<Node>();
    switch (tok_.t) {
    case Token::T::Int:
      n->kind = Node::K::Int;
      n->i = tok_.i;
      Advance();
      return n;
    case Token::T::Real:
      n->kind = Node::K::Real;
      n->r = tok_.r;
      Advance();
      return n;
    case Token::T::Str:
      n->kind = Node::K::Str;
      // Converted once at parse time, so later comparisons and length tests work on text in the
      // run code page.
      n->text = qvm::FromUtf8(tok_.text);
      Advance();
      return n;
    case Token::T::Ident: {
      n->shown = tok_.text;
      n->text = Upper(tok_.text);
      // Operator words arrive as ordinary identifiers, so they are turned away here; otherwise "1
      // + div" would look up a variable called div.
      static const char* const reserved[] = {"DIV", "MOD", "AND", "OR", "XOR", "NOT", "SHL", "SHR", "IN"};
      for (const char* w : reserved)
        if (n->text == w) throw EvalError{"'" + tok_.text + "' cannot start an operand"};
      Advance();
      // An opening parenthesis is what tells a call from a name. Any name and any number of
      // arguments parse; Evaluator's Call checks both.
      if (IsSym("(")) {
        n->kind = Node::K::Call;
        Advance();
        if (!IsSym(")")) {
          n->kids.push_back(Relation());
          while (IsSym(",")) {
            Advance();
            n->kids.push_back(Relation());
          }
        }
        Expect(")");
        return n;
      }
      n->kind = Node::K::Name;
      return n;
    }
    case Token::T::Sym:
      if (IsSym("(")) {
        Advance();
        auto inner = Relation();
        Expect(")");
        return inner;
      }
      throw EvalError{"unexpected '" + tok_.text + "' at " + std::to_string(tok_.pos)};
    case Token::T::End: throw EvalError{"the expression ends too early"};
    }
    return n;
  }

  // Wraps n from the inside out, so a.b[1] becomes Index(Field(a, b), 1). It follows any primary,
  // including literals and parentheses: 'abc'[2] is valid.
  std::unique_ptr<Node> Selectors(std::unique_ptr<Node> n) {
    for (;;) {
      if (IsSym(".")) {
        Advance();
        if (tok_.t != Token::T::Ident) throw EvalError{"a field name expected after '.'"};
        auto f = std::make_unique<Node>();
        f->kind = Node::K::Field;
        f->shown = tok_.text;
        f->text = Upper(tok_.text);
        f->kids.push_back(std::move(n));
        n = std::move(f);
        Advance();
      } else if (IsSym("[")) {
        Advance();
        // "a[1,2]" builds the same nested nodes as "a[1][2]".
        for (;;) {
          auto ix = std::make_unique<Node>();
          ix->kind = Node::K::Index;
          ix->kids.push_back(std::move(n));
          ix->kids.push_back(Relation());
          n = std::move(ix);
          if (!IsSym(",")) break;
          Advance();
        }
        Expect("]");
      } else {
        return n;
      }
    }
  }

  Lexer lex_;
  Token tok_;
};

// ---- Evaluation -------------------------------------------------------------

const char* TagName(const Value& v) {
  switch (v.tag) {
  case Value::Tag::Int: return "Integer";
  case Value::Tag::Real: return "Extended";
  case Value::Tag::Str: return "String";
  case Value::Tag::Char: return "Char";
  case Value::Tag::Bool: return "Boolean";
  case Value::Tag::Place: return "a structured value";
  }
  return "";
}

// Places and enumeration values are described by their declared type, anything else by its tag.
std::string Describe(const Names& names, const Value& v) {
  if (v.tag == Value::Tag::Place || (v.tag == Value::Tag::Int && v.type)) return TypeText(names, v);
  return TagName(v);
}

// An Int that carries a type is an enumeration value; leaving it out here keeps enumerations out
// of arithmetic and out of comparison with plain integers.
bool IsNumber(const Value& v) { return (v.tag == Value::Tag::Int && !v.type) || v.tag == Value::Tag::Real; }
bool IsText(const Value& v) { return v.tag == Value::Tag::Str || v.tag == Value::Tag::Char; }
// Valid only after IsNumber has accepted v, as AsText is only after IsText; neither checks the tag
// itself.
long double AsReal(const Value& v) { return v.tag == Value::Tag::Real ? v.r : static_cast<long double>(v.i); }
std::string AsText(const Value& v) { return v.tag == Value::Tag::Str ? v.s : std::string(1, static_cast<char>(v.i)); }

Value Real(long double r) {
  Value v;
  v.tag = Value::Tag::Real;
  v.r = r;
  return v;
}

Value Str(std::string s) {
  Value v;
  v.tag = Value::Tag::Str;
  v.s = std::move(s);
  return v;
}

[[noreturn]] void Mismatch(const Names& names, const std::string& op, const Value& l, const Value& r) {
  throw EvalError{"operator " + op + " cannot take " + Describe(names, l) + " and " + Describe(names, r)};
}

int Order(long double a, long double b) { return a < b ? -1 : a > b ? 1 : 0; }

// Reduces both sides to c, which is negative, zero or positive, and then applies the operator to
// c. Text is compared byte by byte, so case matters.
Value Compare(const Names& names, const std::string& op, const Value& l, const Value& r) {
  int c = 0;
  bool unordered = false;
  if (IsNumber(l) && IsNumber(r)) {
    // Integers are compared as integers because a long double need not hold all 64 bits on every
    // platform.
    if (l.tag == Value::Tag::Int && r.tag == Value::Tag::Int) c = l.i < r.i ? -1 : l.i > r.i ? 1 : 0;
    else {
      const long double a = AsReal(l), b = AsReal(r);
      unordered = std::isnan(a) || std::isnan(b);
      c = Order(a, b);
    }
  } else if (IsText(l) && IsText(r)) {
    const std::string a = AsText(l), b = AsText(r);
    const int k = a.compare(b);
    c = k < 0 ? -1 : k > 0 ? 1 : 0;
  } else if (l.tag == Value::Tag::Bool && r.tag == Value::Tag::Bool) {
    c = static_cast<int>(l.i - r.i);
  } else if (l.tag == Value::Tag::Int && r.tag == Value::Tag::Int && l.type == r.type) {
    c = l.i < r.i ? -1 : l.i > r.i ? 1 : 0;
  } else {
    Mismatch(names, op, l, r);
  }
  // Order returns 0 when either side is NaN, which would make "=" true, so NaN is answered first:
  // only "<>" holds.
  if (unordered) return Value::Bool(op == "<>");
  if (op == "=") return Value::Bool(c == 0);
  if (op == "<>") return Value::Bool(c != 0);
  if (op == "<") return Value::Bool(c < 0);
  if (op == "<=") return Value::Bool(c <= 0);
  if (op == ">") return Value::Bool(c > 0);
  return Value::Bool(c >= 0);
}

// Operands must already be loaded. The order of the tests matters: text joining and the logical
// operators come before the number check that would refuse strings and Booleans.
Value Arithmetic(const Names& names, const std::string& op, const Value& l, const Value& r) {
  if (op == "+" && IsText(l) && IsText(r)) return Str(AsText(l) + AsText(r));
  // Two Booleans give a logical result and two plain integers a bitwise one, so 6 and 3 is 2.
  // Mixing the two kinds is refused.
  if (op == "AND" || op == "OR" || op == "XOR") {
    if (l.tag == Value::Tag::Bool && r.tag == Value::Tag::Bool) {
      if (op == "AND") return Value::Bool(l.i && r.i);
      if (op == "OR") return Value::Bool(l.i || r.i);
      return Value::Bool(l.i != r.i);
    }
    if (l.tag == Value::Tag::Int && r.tag == Value::Tag::Int && !l.type && !r.type) {
      if (op == "AND") return Value::Int(l.i & r.i);
      if (op == "OR") return Value::Int(l.i | r.i);
      return Value::Int(l.i ^ r.i);
    }
    Mismatch(names, op == "AND" ? "and" : op == "OR" ? "or" : "xor", l, r);
  }
  if (!IsNumber(l) || !IsNumber(r)) Mismatch(names, op == "DIV" ? "div" : op == "MOD" ? "mod" : op, l, r);
  const bool ints = l.tag == Value::Tag::Int && r.tag == Value::Tag::Int;
  if (op == "DIV" || op == "MOD" || op == "SHL" || op == "SHR") {
    if (!ints)
      throw EvalError{Upper(op) == "DIV"   ? "div needs whole numbers"
                      : Upper(op) == "MOD" ? "mod needs whole numbers"
                                           : "shifts need whole numbers"};
    // Masking keeps the count within 0..63, since a shift by 64 or more is undefined in C++; 1 shl
    // 64 therefore gives 1. The unsigned cast makes SHR fill with zeros: -1 shr 60 is 15.
    if (op == "SHL") return Value::Int(static_cast<int64_t>(static_cast<uint64_t>(l.i) << (r.i & 63)));
    if (op == "SHR") return Value::Int(static_cast<int64_t>(static_cast<uint64_t>(l.i) >> (r.i & 63)));
    if (r.i == 0) throw EvalError{"division by zero"};
    // The smallest int64 divided by -1 does not fit and is undefined in C++, so this divisor is
    // handled by a wrapping negation, with remainder 0.
    if (r.i == -1) return Value::Int(op == "DIV" ? static_cast<int64_t>(0 - static_cast<uint64_t>(l.i)) : 0);
    // Rounds toward zero, and the remainder takes the sign of the left operand: -7 div 2 is -3 and
    // -7 mod 2 is -1.
    return Value::Int(op == "DIV" ? l.i / r.i : l.i % r.i);
  }
  // The result is real even for two integers: 7 / 2 is 3.5.
  if (op == "/") {
    if (AsReal(r) == 0) throw EvalError{"division by zero"};
    return Real(AsReal(l) / AsReal(r));
  }
  if (ints) {
    // Signed overflow is undefined in C++, so the sums are done unsigned and wrap:
    // 9223372036854775807 + 1 gives the smallest int64.
    const auto a = static_cast<uint64_t>(l.i), b = static_cast<uint64_t>(r.i);
    if (op == "+") return Value::Int(static_cast<int64_t>(a + b));
    if (op == "-") return Value::Int(static_cast<int64_t>(a - b));
    return Value::Int(static_cast<int64_t>(a * b));
  }
  const long double a = AsReal(l), b = AsReal(r);
  return Real(op == "+" ? a + b : op == "-" ? a - b : a * b);
}

Value In(const Names& names, const Value& l, const Value& set) {
  if (set.tag != Value::Tag::Place || set.type->kind != Kind::Set) Mismatch(names, "in", l, set);
  // Set on every path that continues, because Mismatch never returns.
  int64_t n;
  if (l.tag == Value::Tag::Int || l.tag == Value::Tag::Char || l.tag == Value::Tag::Bool) n = l.i;
  else Mismatch(names, "in", l, set);
  // A value beyond the set's range is simply not a member; the test also keeps the read below
  // inside the set's storage.
  if (n < 0 || n >= static_cast<int64_t>(set.type->setBits)) return Value::Bool(false);
  const auto* bytes = static_cast<const unsigned char*>(set.p);
  // Members are stored lowest bit first: value 10 is bit 2 of byte 1.
  return Value::Bool(bytes[n / 8] >> (n % 8) & 1);
}

// Keeps references to the scope and its names, so it must not outlive them; Evaluate uses it only
// as a temporary.
class Evaluator {
 public:
  explicit Evaluator(const FrameScope& scope) : scope_(scope), names_(scope.names()) {}

  // Name, Field and Index results are returned without a Load here, so that a Place can still be
  // selected from, measured by Call or written by StoreInto.
  Value Eval(const Node& n) {
    switch (n.kind) {
    case Node::K::Int: return Value::Int(n.i);
    case Node::K::Real: return Real(n.r);
    case Node::K::Str: {
      // A one-byte constant is a Char, so it can be stored in a Char variable, which StoreInto
      // fills from Char values only. The empty string and longer ones are Str.
      if (n.text.size() == 1) {
        Value v;
        v.tag = Value::Tag::Char;
        v.i = static_cast<uint8_t>(n.text[0]);
        return v;
      }
      return Str(n.text);
    }
    case Node::K::Name: {
      Value v;
      // The scope is asked first, so a variable the scope finds under the name NIL hides the
      // built-in zero.
      if (scope_.Find(n.text, v)) return v;
      if (n.text == "NIL") return Value::Int(0);
      throw EvalError{"unknown name '" + n.shown + "'"};
    }
    case Node::K::Field: return Field(n);
    case Node::K::Index: return Index(n);
    case Node::K::Call: return Call(n);
    case Node::K::Unary: {
      const Value v = Load(names_, Eval(*n.kids[0]));
      if (n.text == "NOT") {
        if (v.tag == Value::Tag::Bool) return Value::Bool(!v.i);
        if (v.tag == Value::Tag::Int && !v.type) return Value::Int(~v.i);
        throw EvalError{"not cannot take " + Describe(names_, v)};
      }
      if (!IsNumber(v)) throw EvalError{"unary " + n.text + " cannot take " + Describe(names_, v)};
      if (n.text == "+") return v;
      return v.tag == Value::Tag::Int ? Value::Int(static_cast<int64_t>(0 - static_cast<uint64_t>(v.i))) : Real(-v.r);
    }
    case Node::K::Binary: {
      // Both sides are evaluated before the operator is looked at, so there is no short circuit:
      // an error on the right of "and" is raised even when the left is False.
      const Value l = Load(names_, Eval(*n.kids[0]));
      const Value r = Load(names_, Eval(*n.kids[1]));
      if (n.text == "IN") return In(names_, l, r);
      // The symbols tell comparisons from arithmetic: no operator that goes to Arithmetic starts
      // with one of these characters.
      if (n.text.size() <= 2 && (n.text[0] == '=' || n.text[0] == '<' || n.text[0] == '>'))
        return Compare(names_, n.text, l, r);
      return Arithmetic(names_, n.text, l, r);
    }
    }
    throw EvalError{"cannot evaluate this"};
  }

 private:
  // The base is not loaded, because fields can only be found through a record's Place. Both names
  // are folded to upper case, so case does not matter, and the first match wins.
  Value Field(const Node& n) {
    const Value base = Eval(*n.kids[0]);
    if (base.tag != Value::Tag::Place || base.type->kind != Kind::Record)
      throw EvalError{"." + n.shown + ": " + Describe(names_, base) + " is not a record"};
    for (const Child& c : Children(names_, base, 0, 0))
      if (Upper(c.name) == n.text) return c.value;
    throw EvalError{"the record has no field '" + n.shown + "'"};
  }

  // Static arrays count from their declared low bound, dynamic and variant arrays from 0, and
  // strings from 1. The base stays unloaded until it is known not to be an array.
  Value Index(const Node& n) {
    const Value base = Eval(*n.kids[0]);
    const Value ix = Load(names_, Eval(*n.kids[1]));
    if (ix.tag != Value::Tag::Int && ix.tag != Value::Tag::Char && ix.tag != Value::Tag::Bool)
      throw EvalError{"an index must be ordinal, not " + Describe(names_, ix)};
    const int64_t i = ix.i;
    if (base.tag == Value::Tag::Place && base.type->kind == Kind::StaticArray) {
      const TypeInfo& t = *base.type;
      // e is the zero-based element number: with low 5, index 7 and 4-byte elements, e is 2 and
      // the element starts 8 bytes in.
      const int64_t e = i - t.low;
      if (e < 0 || e >= static_cast<int64_t>(t.length))
        throw EvalError{"index " + std::to_string(i) + " is outside " + std::to_string(t.low) + ".." +
                        std::to_string(t.low + static_cast<int64_t>(t.length) - 1)};
      return Value::Place(*t.element, static_cast<char*>(base.p) + static_cast<size_t>(e) * t.element->size);
    }
    if (base.tag == Value::Tag::Place && (base.type->kind == Kind::Array || base.type->kind == Kind::Variant)) {
      const uint64_t count = ChildShape(names_, base).indexed;
      // A variant that holds no array and has no indexed children is loaded and treated as text,
      // which counts from 1.
      if (base.type->kind == Kind::Variant && count == 0 &&
          !(static_cast<const qvm::Variant*>(base.p)->vt & qvm::varArray))
        return IndexText(Load(names_, base), i);
      if (i < 0 || static_cast<uint64_t>(i) >= count)
        throw EvalError{"index " + std::to_string(i) + " is outside 0.." +
                        std::to_string(static_cast<int64_t>(count) - 1)};
      return Children(names_, base, static_cast<uint64_t>(i), 1).at(0).value;
    }
    return IndexText(Load(names_, base), i);
  }

  Value IndexText(const Value& text, int64_t i) {
    if (text.tag != Value::Tag::Str) throw EvalError{Describe(names_, text) + " cannot be indexed"};
    if (i < 1 || static_cast<uint64_t>(i) > text.s.size())
      throw EvalError{"index " + std::to_string(i) + " is outside 1.." + std::to_string(text.s.size())};
    Value c;
    c.tag = Value::Tag::Char;
    // Going through uint8_t keeps codes above 127 positive where char is signed.
    c.i = static_cast<uint8_t>(text.s[static_cast<size_t>(i - 1)]);
    return c;
  }

  Value Call(const Node& n) {
    const std::string& f = n.text;
    if (f != "LENGTH" && f != "LOW" && f != "HIGH" && f != "ORD" && f != "CHR")
      throw EvalError{"only Length, Low, High, Ord and Chr can be called here, not " + n.shown};
    if (n.kids.size() != 1) throw EvalError{n.shown + " takes one argument"};
    // Kept unloaded because array bounds are taken from the Place; the scalar cases load it
    // themselves.
    const Value raw = Eval(*n.kids[0]);
    if (f == "ORD" || f == "CHR") {
      const Value v = Load(names_, raw);
      if (f == "CHR") {
        if (v.tag != Value::Tag::Int || v.type) throw EvalError{"Chr takes a whole number"};
        Value c;
        c.tag = Value::Tag::Char;
        // Only the low byte counts: Chr(321) gives the character with code 65.
        c.i = v.i & 0xFF;
        return c;
      }
      // The result carries no type, so Ord of an enumeration value can be used in arithmetic.
      if (v.tag == Value::Tag::Int || v.tag == Value::Tag::Char || v.tag == Value::Tag::Bool) return Value::Int(v.i);
      throw EvalError{"Ord takes an ordinal value, not " + Describe(names_, v)};
    }
    if (raw.tag == Value::Tag::Place && raw.type->kind == Kind::StaticArray) {
      const TypeInfo& t = *raw.type;
      if (f == "LENGTH") return Value::Int(t.length);
      // With low 3 and length 4, High is 6.
      return Value::Int(f == "LOW" ? t.low : t.low + static_cast<int64_t>(t.length) - 1);
    }
    if (raw.tag == Value::Tag::Place &&
        (raw.type->kind == Kind::Array ||
         (raw.type->kind == Kind::Variant && static_cast<const qvm::Variant*>(raw.p)->vt & qvm::varArray))) {
      const auto count = static_cast<int64_t>(ChildShape(names_, raw).indexed);
      if (f == "LENGTH") return Value::Int(count);
      // High of an empty array is -1, so Low to High spans nothing.
      return Value::Int(f == "LOW" ? 0 : count - 1);
    }
    const Value v = Load(names_, raw);
    if (v.tag == Value::Tag::Str || v.tag == Value::Tag::Char) {
      const auto len = static_cast<int64_t>(v.tag == Value::Tag::Str ? v.s.size() : 1);
      if (f == "LENGTH") return Value::Int(len);
      // Strings count from 1, so High equals the length and is 0 for an empty string.
      return Value::Int(f == "LOW" ? 1 : len);
    }
    if (f != "LENGTH" && v.tag == Value::Tag::Int && v.type) {
      const auto* d = names_.Type(*v.type);
      // The type is passed along so that the result is still an enumeration value and compares
      // with others of that type.
      return Value::Int(f == "LOW" ? 0 : static_cast<int64_t>(d->members.size()) - 1, v.type);
    }
    if (f != "LENGTH" && v.tag == Value::Tag::Bool) return Value::Bool(f == "HIGH");
    throw EvalError{n.shown + " cannot take " + Describe(names_, v)};
  }

  const FrameScope& scope_;
  const Names& names_;
};

}  // namespace

Expression::Expression(std::string_view utf8Text) : text_(utf8Text) { root_ = Parser(utf8Text).Whole(); }
// The destructor and moves are defaulted here because deleting a Node needs its full definition,
// which this file holds.
Expression::~Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;

// The result may be a Place pointing into the running program's storage, so it is usable only
// while that storage lives. A moved-from Expression has no tree and must not be evaluated.
Value Expression::Evaluate(const FrameScope& scope) const {
  try {
    return Evaluator(scope).Eval(*root_);
  } catch (const qvm::ScriptError& e) {
    throw EvalError{qvm::ToUtf8(qvm::ExceptionText(e.kind, e.param))};
  }
}

// Accepts a Boolean or a plain integer, where nonzero is true; reals, text and enumeration values
// are refused.
bool IsTrue(const Names& names, const Value& in) {
  const Value v = Load(names, in);
  if (v.tag == Value::Tag::Bool || (v.tag == Value::Tag::Int && !v.type)) return v.i != 0;
  throw EvalError{"a condition must be a Boolean, not " + Describe(names, v)};
}

// Writes in to the storage behind place. The kind of the value is checked before the write, so a
// refused value leaves the target as it was.
void StoreInto(const Names& names, const Value& place, const Value& in) {
  if (place.tag != Value::Tag::Place) throw EvalError{"this value cannot be set"};
  const TypeInfo& t = *place.type;
  const Value v = Load(names, in);
  // Always throws, so the code after a refuse() call runs only for accepted values.
  auto refuse = [&]() -> void { throw EvalError{"a " + names.TypeName(t) + " cannot take " + Describe(names, v)}; };
  try {
    if (qvm::IsInteger(t.kind)) {
      // Booleans and enumerations have integer kinds too, so they are picked out first; otherwise
      // a plain 1 could be stored in a Boolean.
      if (names.IsBoolean(t)) {
        if (v.tag != Value::Tag::Bool) refuse();
      } else if (names.IsEnum(t)) {
        // Types are matched by address, so a member of another enumeration is refused even if its
        // number would fit.
        if (v.tag != Value::Tag::Int || v.type != &t) {
          std::string list;
          for (const auto& m : names.Type(t)->members) list += (list.empty() ? "" : ", ") + m;
          throw EvalError{names.TypeName(t) + " takes one of its members: " + list};
        }
      } else if (v.tag != Value::Tag::Int || v.type) {
        refuse();
      }
      qvm::StoreOrd(t.kind, place.p, v.i);
      return;
    }
    switch (t.kind) {
    case Kind::Char:
      if (v.tag == Value::Tag::Char) *static_cast<uint8_t*>(place.p) = static_cast<uint8_t>(v.i);
      else refuse();
      return;
    case Kind::WideChar: {
      if (!IsText(v)) refuse();
      const std::u16string w = qvm::ToUtf16(AsText(v));
      // The text must make exactly one UTF-16 unit; an empty string, or a character that needs a
      // surrogate pair, is refused.
      if (w.size() != 1) refuse();
      std::memcpy(place.p, w.data(), 2);
      return;
    }
    case Kind::Single:
    case Kind::Double:
    case Kind::Extended:
    case Kind::Currency:
      // Plain integers are accepted as well and widened by AsReal.
      if (!IsNumber(v)) refuse();
      qvm::WriteReal(t, place.p, AsReal(v));
      return;
    case Kind::String:
    case Kind::PChar:
    case Kind::WideString:
      // A Char is accepted too, and AsText turns it into a one-byte string.
      if (!IsText(v)) refuse();
      qvm::WriteStr(t, place.p, AsText(v));
      return;
    default:
      throw EvalError{"only numbers, strings, characters, Booleans and enumerations can be set; this is " +
                      TypeText(names, place)};
    }
  } catch (const qvm::ScriptError& e) {
    throw EvalError{qvm::ToUtf8(qvm::ExceptionText(e.kind, e.param))};
  }
}

}  // namespace qdbg
