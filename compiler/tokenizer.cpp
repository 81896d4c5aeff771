#include "compiler/tokenizer.h"

#include <array>
#include <cstring>
#include <iterator>

namespace {

struct ReservedWord {
  std::string_view name;
  TPSPasToken code;
};

// Sorted by name for the binary search.
constexpr ReservedWord kReservedWords[] = {
    {"AND", CSTII_and},
    {"ARRAY", CSTII_array},
    {"AS", CSTII_as},
    {"BEGIN", CSTII_begin},
    {"CASE", CSTII_case},
    {"CHR", CSTII_chr},
    {"CLASS", CSTII_class},
    {"CONST", CSTII_const},
    {"CONSTRUCTOR", CSTII_constructor},
    {"DESTRUCTOR", CSTII_destructor},
    {"DIV", CSTII_div},
    {"DO", CSTII_do},
    {"DOWNTO", CSTII_downto},
    {"ELSE", CSTII_else},
    {"END", CSTII_end},
    {"EXCEPT", CSTII_except},
    {"EXIT", CSTII_exit},
    {"EXPORT", CSTII_export},
    {"EXTERNAL", CSTII_external},
    {"FINALIZATION", CSTII_finalization},
    {"FINALLY", CSTII_finally},
    {"FOR", CSTII_for},
    {"FORWARD", CSTII_forward},
    {"FUNCTION", CSTII_function},
    {"GOTO", CSTII_goto},
    {"IF", CSTII_if},
    {"IMPLEMENTATION", CSTII_implementation},
    {"IN", CSTII_in},
    {"INHERITED", CSTII_inherited},
    {"INITIALIZATION", CSTII_initialization},
    {"INTERFACE", CSTII_interface},
    {"IS", CSTII_is},
    {"LABEL", CSTII_label},
    {"MOD", CSTII_mod},
    {"NIL", CSTII_nil},
    {"NOT", CSTII_not},
    {"OF", CSTII_of},
    {"OR", CSTII_or},
    {"ORD", CSTII_ord},
    {"OUT", CSTII_out},
    {"OVERRIDE", CSTII_override},
    {"PRIVATE", CSTII_private},
    {"PROCEDURE", CSTII_procedure},
    {"PROGRAM", CSTII_program},
    {"PROPERTY", CSTII_property},
    {"PROTECTED", CSTII_protected},
    {"PUBLIC", CSTII_public},
    {"PUBLISHED", CSTII_published},
    {"RECORD", CSTII_record},
    {"REPEAT", CSTII_repeat},
    {"SET", CSTII_set},
    {"SHL", CSTII_shl},
    {"SHR", CSTII_shr},
    {"THEN", CSTII_then},
    {"TO", CSTII_to},
    {"TRY", CSTII_try},
    {"TYPE", CSTII_type},
    {"UNIT", CSTII_unit},
    {"UNTIL", CSTII_until},
    {"USES", CSTII_uses},
    {"VAR", CSTII_var},
    {"VIRTUAL", CSTII_virtual},
    {"WHILE", CSTII_while},
    {"WITH", CSTII_with},
    {"XOR", CSTII_xor},
};
static_assert(std::size(kReservedWords) == kLastReservedWord - kFirstReservedWord + 1,
              "one table entry per reserved-word code");

constexpr bool IsSorted() {
  for (std::size_t i = 1; i < std::size(kReservedWords); ++i)
    if (!(kReservedWords[i - 1].name < kReservedWords[i].name)) return false;
  return true;
}
static_assert(IsSorted(), "the reserved-word table is kept sorted by name");

constexpr std::size_t kLongestReservedWord = 14;  // IMPLEMENTATION, INITIALIZATION

// kFirstOfLetter[c] is the index of the first word starting with 'A' + c or
// later; the words of letter c lie in [kFirstOfLetter[c], kFirstOfLetter[c + 1]).
constexpr std::array<std::size_t, 27> MakeLetterIndex() {
  std::array<std::size_t, 27> index{};
  std::size_t w = 0;
  for (std::size_t c = 0; c < 26; ++c) {
    while (w < std::size(kReservedWords) && static_cast<std::size_t>(kReservedWords[w].name[0] - 'A') < c) ++w;
    index[c] = w;
  }
  index[26] = std::size(kReservedWords);
  return index;
}
constexpr std::array<std::size_t, 27> kFirstOfLetter = MakeLetterIndex();

// Bit n of kLengthsOfLetter[c] is set when some word of letter 'A' + c has n
// bytes: most identifiers are rejected by it without a comparison.
constexpr std::array<std::uint32_t, 26> MakeLengthIndex() {
  std::array<std::uint32_t, 26> lengths{};
  for (const ReservedWord& w : kReservedWords)
    lengths[static_cast<std::size_t>(w.name[0] - 'A')] |= std::uint32_t{1} << w.name.size();
  return lengths;
}
constexpr std::array<std::uint32_t, 26> kLengthsOfLetter = MakeLengthIndex();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsIdentChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string FastUpperCase(std::string_view s) {
  std::string out;
  AssignUpperCase(out, s);
  return out;
}

void AssignUpperCase(std::string& out, std::string_view s) {
  out.resize(s.size());
  char* d = out.data();
  for (const char c : s) *d++ = (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

TPSPasToken LookupReservedWord(std::string_view upper) {
  // Names longer than 255 bytes compare on their first 255; no reserved
  // word is that long, so they are identifiers either way.
  if (upper.empty() || upper.size() > kLongestReservedWord) return CSTI_Identifier;
  // The table is sorted, so the words of one first letter are adjacent:
  // search only those, the same answer as halving the whole table.
  const unsigned first = static_cast<unsigned char>(upper[0]) - 'A';
  if (first >= 26 || !(kLengthsOfLetter[first] & (std::uint32_t{1} << upper.size()))) return CSTI_Identifier;
  for (std::size_t i = kFirstOfLetter[first]; i < kFirstOfLetter[first + 1]; ++i) {
    const std::string_view entry = kReservedWords[i].name;
    if (entry.size() == upper.size() && std::memcmp(entry.data(), upper.data(), upper.size()) == 0)
      return kReservedWords[i].code;
  }
  return CSTI_Identifier;
}

void TPSPascalParser::SetScriptText(std::string_view text) {
  const std::size_t nul = text.find('\0');
  script_.assign(text.substr(0, nul));
  hasText_ = true;
  pos_ = 0;
  length_ = 0;
  kind_ = CSTI_EOF;
  lineStart_ = 0;
  row_ = 1;
  upperText_ = false;
  raw_.clear();
  NextToken();
}

void TPSPascalParser::NextToken() {
  if (!hasText_) {
    pos_ = 0;
    length_ = 0;
    kind_ = CSTI_EOF;
    return;
  }
  for (;;) {
    pos_ += length_;
    const TPSParserErrorKind error = Scan();
    if (error != TPSParserErrorKind::None) {
      length_ = 0;
      kind_ = CSTI_EOF;
      upperText_ = false;
      raw_.clear();
      if (OnLexError) OnLexError(error);
      return;
    }
    if ((kind_ == CSTI_Comment && !KeepComments) || (kind_ == CSTI_Whitespace && !KeepWhitespace)) continue;
    upperText_ = false;
    switch (kind_) {
    case CSTI_Comment:
    case CSTI_Whitespace:
    case CSTI_Integer:
    case CSTI_Real:
    case CSTI_String:
    case CSTI_Char:
    case CSTI_HexInt: raw_.assign(script_, pos_, length_); break;
    case CSTI_Identifier:
      // Scan left the upper-case form in text_.
      raw_.assign(script_, pos_, length_);
      upperText_ = true;
      break;
    default: raw_.clear();
    }
    return;
  }
}

// Inside whitespace and block comments each CR, LF or CR LF is one break.
void TPSPascalParser::CountLineBreaks(std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t i = from; i < to; ++i) {
    const char c = script_[i];
    if (c == '\r') {
      if (i + 1 < to && script_[i + 1] == '\n') ++i;
    } else if (c != '\n') {
      continue;
    }
    ++row_;
    lineStart_ = i + 1;
  }
}

// The token ends before byte `end`: sets its kind and length.
inline TPSParserErrorKind TPSPascalParser::Token(TPSPasToken kind, std::uint32_t end) {
  kind_ = kind;
  length_ = end - pos_;
  return TPSParserErrorKind::None;
}

// A bad token that ends before byte `end`.
inline TPSParserErrorKind TPSPascalParser::Failed(TPSParserErrorKind error, std::uint32_t end) {
  length_ = end - pos_;
  return error;
}

// A symbol of one byte, or of two when the next byte is `next`.
inline TPSParserErrorKind TPSPascalParser::ScanPair(char next, TPSPasToken twoChars, TPSPasToken oneChar) {
  if (At(pos_ + 1) == next) return Token(twoChars, pos_ + 2);
  return Token(oneChar, pos_ + 1);
}

// whitespace -> (' ' | TAB | CR | LF) {' ' | TAB | CR | LF}
inline TPSParserErrorKind TPSPascalParser::ScanBlanks() {
  std::uint32_t e = pos_ + 1;
  while (IsBlank(At(e))) ++e;
  CountLineBreaks(pos_, e);
  return Token(CSTI_Whitespace, e);
}

// char-code -> '#' ( '$' {hex-digit} | digit {digit} ) ; no letter may follow the digits
inline TPSParserErrorKind TPSPascalParser::ScanCharCode() {
  std::uint32_t e = pos_ + 1;
  if (At(e) == '$') {
    ++e;
    while (IsHexDigit(At(e))) ++e;
  } else if (IsDigit(At(e))) {
    while (IsDigit(At(e))) ++e;
    if (IsLetter(At(e)) || At(e) == '_') return Failed(TPSParserErrorKind::CharError, e);
  }
  return Token(CSTI_Char, e);
}

// hex-integer -> '$' {hex-digit}
inline TPSParserErrorKind TPSPascalParser::ScanHexInteger() {
  std::uint32_t e = pos_ + 1;
  while (IsHexDigit(At(e))) ++e;
  return Token(CSTI_HexInt, e);
}

// string -> "'" { character | "''" } "'" ; on one line
inline TPSParserErrorKind TPSPascalParser::ScanString() {
  std::uint32_t e = pos_ + 1;
  for (;;) {
    const char s = At(e);
    if (s == '\0' || s == '\r' || s == '\n') return Failed(TPSParserErrorKind::StringError, e);
    if (s == '\'') {
      if (At(e + 1) != '\'') return Token(CSTI_String, e + 1);
      ++e;
    }
    ++e;
  }
}

// paren-comment -> "(*" { character } "*)" ; otherwise '(' alone
inline TPSParserErrorKind TPSPascalParser::ScanParenOrComment() {
  std::uint32_t e = pos_ + 1;
  if (At(e) != '*') return Token(CSTI_OpenRound, e);
  // The search for "*)" starts at the opening "*", so "(*)" is closed.
  for (;;) {
    const char s = At(e);
    if (s == '\0') return Failed(TPSParserErrorKind::CommentError, e);
    if (s == '*' && At(e + 1) == ')') break;
    ++e;
  }
  e += 2;
  CountLineBreaks(pos_, e);
  return Token(CSTI_Comment, e);
}

// brace-comment -> '{' { character } '}'
inline TPSParserErrorKind TPSPascalParser::ScanBraceComment() {
  std::uint32_t e = pos_ + 1;
  for (;;) {
    const char s = At(e);
    if (s == '\0') return Failed(TPSParserErrorKind::CommentError, e);
    ++e;
    if (s == '}') break;
  }
  CountLineBreaks(pos_, e);
  return Token(CSTI_Comment, e);
}

// line-comment -> "//" { character } ; to the end of the line; otherwise '/' alone
inline TPSParserErrorKind TPSPascalParser::ScanSlashOrComment() {
  std::uint32_t e = pos_ + 1;
  if (At(e) != '/') return Token(CSTI_Divide, e);
  while (At(e) != '\0' && At(e) != '\r' && At(e) != '\n') ++e;
  return Token(CSTI_Comment, e);
}

// number -> digit {digit} [ '.' digit {digit} ] [ ('E' | 'e') ['+' | '-'] digit {digit} ]
// A '.' followed by another '.' is a range, not a fraction; a fraction or
// an exponent makes the number real.
inline TPSParserErrorKind TPSPascalParser::ScanNumber() {
  std::uint32_t e = pos_ + 1;
  bool real = false;
  while (IsDigit(At(e))) ++e;
  if (At(e) == '.' && At(e + 1) != '.') {
    real = true;
    ++e;
    while (IsDigit(At(e))) ++e;
  }
  if (At(e) == 'E' || At(e) == 'e') {
    const char n = At(e + 1);
    const bool sign = (n == '+' || n == '-');
    if (IsDigit(sign ? At(e + 2) : n)) {
      e += sign ? 2 : 1;
      while (IsDigit(At(e))) ++e;
      real = true;
    }
  }
  return Token(real ? CSTI_Real : CSTI_Integer, e);
}

// identifier -> (letter | '_') {letter | digit | '_'} ; a reserved word when it is one
inline TPSParserErrorKind TPSPascalParser::ScanWord() {
  std::uint32_t e = pos_ + 1;
  while (IsIdentChar(At(e))) ++e;
  length_ = e - pos_;
  // One upper-casing serves the reserved-word lookup and, for an
  // identifier, its TokenText.
  AssignUpperCase(text_, std::string_view(script_.data() + pos_, length_));
  kind_ = length_ <= kLongestReservedWord ? LookupReservedWord(text_) : CSTI_Identifier;
  return TPSParserErrorKind::None;
}

// token -> whitespace | comment | char-code | hex-integer | string | number
//        | identifier | symbol ; the byte that starts it chooses the class
TPSParserErrorKind TPSPascalParser::Scan() {
  const char c = At(pos_);
  switch (c) {
  case '\0': return Token(CSTI_EOF, pos_);
  case ' ':
  case '\t':
  case '\r':
  case '\n': return ScanBlanks();
  case '#': return ScanCharCode();
  case '$': return ScanHexInteger();
  case '\'': return ScanString();
  case '(': return ScanParenOrComment();
  case '{': return ScanBraceComment();
  case '/': return ScanSlashOrComment();
  case ':': return ScanPair('=', CSTI_Assignment, CSTI_Colon);
  case '<':
    if (At(pos_ + 1) == '>') return Token(CSTI_NotEqual, pos_ + 2);
    return ScanPair('=', CSTI_LessEqual, CSTI_Less);
  case '>': return ScanPair('=', CSTI_GreaterEqual, CSTI_Greater);
  case '.': return ScanPair('.', CSTI_TwoDots, CSTI_Period);
  case ')': return Token(CSTI_CloseRound, pos_ + 1);
  case '*': return Token(CSTI_Multiply, pos_ + 1);
  case '+': return Token(CSTI_Plus, pos_ + 1);
  case ',': return Token(CSTI_Comma, pos_ + 1);
  case '-': return Token(CSTI_Minus, pos_ + 1);
  case ';': return Token(CSTI_SemiColon, pos_ + 1);
  case '=': return Token(CSTI_Equal, pos_ + 1);
  case '@': return Token(CSTI_AddressOf, pos_ + 1);
  case '[': return Token(CSTI_OpenBlock, pos_ + 1);
  case ']': return Token(CSTI_CloseBlock, pos_ + 1);
  case '^': return Token(CSTI_Dereference, pos_ + 1);
  default: break;
  }
  if (IsDigit(c)) return ScanNumber();
  if (IsLetter(c) || c == '_') return ScanWord();
  return Failed(TPSParserErrorKind::SyntaxError, pos_ + 1);
}
