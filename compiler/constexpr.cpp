// The constant-expression reader and the reading of literals.

#include "compiler/constexpr.h"

#include <charconv>
#include <limits>

#include "compiler/compiler.h"
#include "compiler/operators.h"

namespace {

// Turns literal tokens and constant expressions into typed values by recursive descent, folding
// while it reads, so no expression tree is built. Control runs from the relational level down
// through additive and multiplicative operators to a single factor, and a parenthesis starts again
// at the top. At each level `out` is both the accumulated left operand and the target of the next
// fold. Token conversion is done here, while nearly all arithmetic and type checking is left to
// EvalBinary and EvalUnary. A false result means that an error was recorded, and each caller
// passes it straight up.
constexpr std::int64_t kS32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kS32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Tries the narrowest type first: 2147483647 is S32, 2147483648 is U32 and 4294967296 is S64. A
// negative value below the S32 range skips U32 and becomes S64.
TPSType* IntegerLiteralType(TPSPascalCompiler& c, std::int64_t v) {
  if (v >= kS32Min && v <= kS32Max) return c.FindBaseType(btS32);
  if (v >= 0 && v <= kU32Max) return c.FindBaseType(btU32);
  return c.FindBaseType(btS64);
}

// AddError places the message at the main parser's current token, so callers here fail before
// stepping past the offending one.
bool Fail(TPSPascalCompiler& c, TPSPascalCompilerErrorType code) {
  c.AddError(code);
  return false;
}

// The value of a #n or #$nn token; false when it has no digits or exceeds
// the range of a wide character.
bool CharCode(std::string_view token, std::uint32_t& code) {
  std::string_view digits = token.substr(1);
  int base = 10;
  if (!digits.empty() && digits[0] == '$') {
    digits.remove_prefix(1);
    base = 16;
  }
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // from_chars stops quietly at the first character it can't use, so the end test is what rejects
  // a partly read number. The 0xFFFF limit keeps the code within one UTF-16 unit.
  if (ec != std::errc() || end != digits.data() + digits.size() || v > 0xFFFF) return false;
  code = static_cast<std::uint32_t>(v);
  return true;
}

// string-literal -> (string | char-code) {string | char-code}
// One character is a Char (WideChar above 255), more a String (WideString).
bool ReadStringLiteral(TPSPascalCompiler& c, TPSPascalParser& parser, ConstValue& out) {
  std::u16string units;
  bool wide = false;
  while (parser.TokenKind() == CSTI_String || parser.TokenKind() == CSTI_Char) {
    if (parser.TokenKind() == CSTI_String) {
      // The loop variable is unsigned so that byte 0xE9 becomes unit 0x00E9; a signed char would
      // be sign-extended to 0xFFE9.
      for (unsigned char ch : UnquoteString(parser.TokenText())) units += static_cast<char16_t>(ch);
    } else {
      std::uint32_t code = 0;
      if (!CharCode(parser.TokenText(), code)) return Fail(c, ecCharError);
      // Once set, this stays set: a single code above 255 makes the whole joined literal wide,
      // including the parts already read.
      wide = wide || code > 255;
      units += static_cast<char16_t>(code);
    }
    parser.NextToken();
  }
  // The count is taken after joining, so 'a'#66 is a String of two characters. An empty literal
  // has no units and ends as an empty String in the last branch.
  if (units.size() == 1) {
    out.Type = c.FindBaseType(wide ? btWideChar : btChar);
    out.Int = units[0];
  } else if (wide) {
    out.Type = c.FindBaseType(btWideString);
    out.WideStr = std::move(units);
  } else {
    out.Type = c.FindBaseType(btString);
    out.Str.reserve(units.size());
    // No unit exceeds 255 here, since a larger one would have set `wide`, so the cast loses
    // nothing.
    for (char16_t u : units) out.Str += static_cast<char>(u);
  }
  return true;
}

}  // namespace

bool IsLiteralToken(const TPSPascalParser& parser) {
  switch (parser.TokenKind()) {
  case CSTI_Integer:
  case CSTI_HexInt:
  case CSTI_Real:
  case CSTI_String:
  case CSTI_Char: return true;
  default: return false;
  }
}

std::string UnquoteString(std::string_view token) {
  std::string out;
  if (token.size() < 2) return out;
  token = token.substr(1, token.size() - 2);
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    out += token[i];
    // Keeps the first quote of a doubled pair and skips the second.
    if (token[i] == '\'' && i + 1 < token.size() && token[i + 1] == '\'') ++i;
  }
  return out;
}

// literal -> integer | hex-integer | real | string-literal
bool ReadLiteral(TPSPascalCompiler& c, TPSPascalParser& parser, ConstValue& out) {
  const std::string& text = parser.TokenText();
  // Each case below sets only the type and one value field, so a reused `out` must not carry over
  // fields from an earlier value.
  out = ConstValue{};
  switch (parser.TokenKind()) {
  case CSTI_Integer: {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return Fail(c, ecMathError);
    out.Type = IntegerLiteralType(c, v);
    out.Int = v;
    parser.NextToken();
    return true;
  }
  case CSTI_HexInt: {
    std::string_view digits = std::string_view(text).substr(1);
    if (digits.empty()) return Fail(c, ecSyntaxError);
    // Up to 16 hex digits: the bit pattern of a 64-bit integer.
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    if (ec != std::errc() || end != digits.data() + digits.size()) return Fail(c, ecMathError);
    out.Int = static_cast<std::int64_t>(v);
    // The type follows the signed reading of the bits: $FFFFFFFF is the U32 4294967295, while
    // $FFFFFFFFFFFFFFFF becomes -1 and therefore S32.
    out.Type = IntegerLiteralType(c, out.Int);
    parser.NextToken();
    return true;
  }
  case CSTI_Real: {
    long double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return Fail(c, ecMathError);
    out.Type = c.FindBaseType(btExtended);
    out.Real = v;
    parser.NextToken();
    return true;
  }
  case CSTI_String:
  case CSTI_Char: return ReadStringLiteral(c, parser, out);
  default: return Fail(c, ecSyntaxError);
  }
}

namespace {

// const-expr -> simple { relop simple }
// simple     -> [+|-] term { (+ | - | OR | XOR) term }
// term       -> factor { (* | / | DIV | MOD | AND | SHL | SHR) factor }
// factor     -> literal | ( const-expr ) | NOT factor | CHR ( const-expr )
//             | ORD ( const-expr ) | constant | type-ident ( const-expr )
class ConstExprReader {
 public:
  ConstExprReader(TPSPascalCompiler& c, TPSPascalParser& p) : c_(c), p_(p) {}

  bool Relational(ConstValue& out) {
    if (!Simple(out)) return false;
    for (;;) {
      const auto op = RelationalOperator(p_.TokenKind());
      if (!op || *op == otIs) return true;  // IS and AS test types, which no constant is
      p_.NextToken();
      ConstValue right;
      if (!Simple(right) || !EvalBinary(c_, *op, out, right, out)) return false;
    }
  }

 private:
  bool Simple(ConstValue& out) {
    const TPSPasToken sign = p_.TokenKind();
    if (sign == CSTI_Minus || sign == CSTI_Plus) p_.NextToken();
    if (!Term(out)) return false;
    // The sign covers the whole first term, so -7 mod 4 is -(7 mod 4) = -3. For -2147483648 the
    // literal is first read as U32, and the negated result, which doesn't fit there, becomes S32.
    if (sign == CSTI_Minus && !EvalUnary(c_, otNegate, out, out)) return false;
    for (;;) {
      const auto op = AdditiveOperator(p_.TokenKind());
      if (!op) return true;
      p_.NextToken();
      ConstValue right;
      if (!Term(right)) return false;
      if (*op == otAdd && AppendInPlace(out, right)) continue;
      if (!EvalBinary(c_, *op, out, right, out)) return false;
    }
  }

  // A long chain of string additions grows one string instead of copying it
  // for every term.
  bool AppendInPlace(ConstValue& acc, const ConstValue& right) {
    // Returning false leaves `acc` untouched for EvalBinary, which handles a leading Char and wide
    // operands.
    if (acc.BaseType() != btString) return false;
    if (right.BaseType() == btString) acc.Str += right.Str;
    else if (right.BaseType() == btChar) acc.Str += static_cast<char>(right.Int);
    else return false;
    return true;
  }

  bool Term(ConstValue& out) {
    if (!Factor(out)) return false;
    for (;;) {
      const auto op = MultiplicativeOperator(p_.TokenKind());
      if (!op || *op == otAs) return true;  // see IS above
      p_.NextToken();
      ConstValue right;
      if (!Factor(right) || !EvalBinary(c_, *op, out, right, out)) return false;
    }
  }

  // ( const-expr ) after a function-like name.
  bool Parenthesised(ConstValue& out) {
    if (p_.TokenKind() != CSTI_OpenRound) {
      c_.AddError(ecOpenRoundExpected);
      return false;
    }
    p_.NextToken();
    if (!Relational(out)) return false;
    if (p_.TokenKind() != CSTI_CloseRound) {
      c_.AddError(ecCloseRoundExpected);
      return false;
    }
    p_.NextToken();
    return true;
  }

  bool Factor(ConstValue& out) {
    // Parentheses, casts and NOT all recurse through here, so each level is counted once; a long
    // flat chain of operators adds no depth.
    NestingGuard guard(c_);
    if (!guard) return false;
    if (IsLiteralToken(p_)) return ReadLiteral(c_, p_, out);
    switch (p_.TokenKind()) {
    case CSTI_OpenRound: return Parenthesised(out);
    // NOT binds to the next factor only: not 1 + 1 is (-2) + 1 = -1.
    case CSTII_not: p_.NextToken(); return Factor(out) && EvalUnary(c_, otNot, out, out);
    case CSTII_chr:
      p_.NextToken();
      if (!Parenthesised(out)) return false;
      // The cast alone would also accept characters and enumerations, so the integer rule has to
      // be enforced here.
      if (!IsIntegerValue(out)) {
        c_.AddError(ecTypeMismatch);
        return false;
      }
      // The cast keeps the low 8 bits: chr(321) gives character 65.
      return EvalUnary(c_, otCast, out, out, c_.FindBaseType(btChar));
    case CSTII_ord:
      p_.NextToken();
      if (!Parenthesised(out)) return false;
      if (!IsOrdinalValue(out)) {
        c_.AddError(ecTypeMismatch);
        return false;
      }
      // The result is always U32, so ord(-1) is 4294967295.
      return EvalUnary(c_, otCast, out, out, c_.FindBaseType(btU32));
    case CSTI_Identifier: return Identifier(out);
    case CSTI_EOF: c_.AddError(ecUnexpectedEndOfFile); return false;
    default: c_.AddError(ecSyntaxError); return false;
    }
  }

  bool Identifier(ConstValue& out) {
    const std::string upper = p_.TokenText();
    // Constants are looked up before types, so a constant hides a type of the same name.
    if (const TPSConstant* constant = c_.FindConstant(upper)) {
      // A copy is needed because later operators fold into `out` and must not alter the declared
      // constant.
      out = constant->Value;
      p_.NextToken();
      return true;
    }
    if (TPSType* type = c_.FindType(upper)) {
      p_.NextToken();
      // A type name acts as a cast, with ordinals truncated to the target's width: 300 cast to an
      // unsigned 8-bit type gives 44.
      return Parenthesised(out) && EvalUnary(c_, otCast, out, out, type);
    }
    // Tells a known but non-constant name from an unknown one. Registered routines are looked up
    // separately because they join the procedure list only on first reference.
    if (c_.CheckDuplicate(upper, dkProcedures | dkVariables) || c_.FindRegProc(upper))
      c_.AddError(ecCustomError, "Constant expression expected");
    else c_.AddError(ecUnknownIdentifier, p_.RawText());
    return false;
  }

  TPSPascalCompiler& c_;
  TPSPascalParser& p_;
};

}  // namespace

// const-expr, on `parser`: the main one, or that of a host type text
bool TPSPascalCompiler::ReadConstantExpression(TPSPascalParser& parser, ConstValue& out) {
  // After a failure `out` may still hold a partly folded value, so use it only when the result is
  // true.
  return ConstExprReader(*this, parser).Relational(out);
}
