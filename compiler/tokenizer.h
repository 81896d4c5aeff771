#pragma once
// The script tokenizer: single-byte script text in, one token at a time out,
// with the position of the current token as offset, row and column.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Token codes. The numbers are fixed: messages, the compiler and the tests
// depend on them.
enum TPSPasToken : std::uint8_t {
  CSTI_EOF = 0,
  CSTI_Comment = 1,
  CSTI_Whitespace = 2,
  CSTI_Identifier = 3,
  CSTI_SemiColon = 4,
  CSTI_Comma = 5,
  CSTI_Period = 6,
  CSTI_Colon = 7,
  CSTI_OpenRound = 8,
  CSTI_CloseRound = 9,
  CSTI_OpenBlock = 10,
  CSTI_CloseBlock = 11,
  CSTI_Assignment = 12,
  CSTI_Equal = 13,
  CSTI_NotEqual = 14,
  CSTI_Greater = 15,
  CSTI_GreaterEqual = 16,
  CSTI_Less = 17,
  CSTI_LessEqual = 18,
  CSTI_Plus = 19,
  CSTI_Minus = 20,
  CSTI_Divide = 21,
  CSTI_Multiply = 22,
  CSTI_Integer = 23,
  CSTI_Real = 24,
  CSTI_String = 25,
  CSTI_Char = 26,
  CSTI_HexInt = 27,
  CSTI_AddressOf = 28,
  CSTI_Dereference = 29,
  CSTI_TwoDots = 30,
  // Reserved words.
  CSTII_and = 31,
  CSTII_array = 32,
  CSTII_begin = 33,
  CSTII_case = 34,
  CSTII_const = 35,
  CSTII_div = 36,
  CSTII_do = 37,
  CSTII_downto = 38,
  CSTII_else = 39,
  CSTII_end = 40,
  CSTII_for = 41,
  CSTII_function = 42,
  CSTII_if = 43,
  CSTII_in = 44,
  CSTII_mod = 45,
  CSTII_not = 46,
  CSTII_of = 47,
  CSTII_or = 48,
  CSTII_procedure = 49,
  CSTII_program = 50,
  CSTII_repeat = 51,
  CSTII_record = 52,
  CSTII_set = 53,
  CSTII_shl = 54,
  CSTII_shr = 55,
  CSTII_then = 56,
  CSTII_to = 57,
  CSTII_type = 58,
  CSTII_until = 59,
  CSTII_uses = 60,
  CSTII_var = 61,
  CSTII_while = 62,
  CSTII_with = 63,
  CSTII_xor = 64,
  CSTII_exit = 65,
  CSTII_class = 66,
  CSTII_constructor = 67,
  CSTII_destructor = 68,
  CSTII_inherited = 69,
  CSTII_private = 70,
  CSTII_public = 71,
  CSTII_published = 72,
  CSTII_protected = 73,
  CSTII_property = 74,
  CSTII_virtual = 75,
  CSTII_override = 76,
  CSTII_as = 77,
  CSTII_is = 78,
  CSTII_unit = 79,
  CSTII_try = 80,
  CSTII_except = 81,
  CSTII_finally = 82,
  CSTII_external = 83,
  CSTII_forward = 84,
  CSTII_export = 85,
  CSTII_label = 86,
  CSTII_goto = 87,
  CSTII_chr = 88,
  CSTII_ord = 89,
  CSTII_interface = 90,
  CSTII_implementation = 91,
  CSTII_initialization = 92,
  CSTII_finalization = 93,
  CSTII_out = 94,
  CSTII_nil = 95,
};

inline constexpr int kFirstReservedWord = CSTII_and;
inline constexpr int kLastReservedWord = CSTII_nil;

// Lexical errors passed to OnLexError.
enum class TPSParserErrorKind : std::uint8_t {
  None = 0,
  CommentError = 1,  // comment not closed
  StringError = 2,   // string not closed
  CharError = 3,     // character code followed by a letter
  SyntaxError = 4,   // character that starts no token
};

// ASCII a-z to A-Z; every other byte stays. Names are compared in this form.
std::string FastUpperCase(std::string_view s);
// The same into `out`, reusing its buffer.
void AssignUpperCase(std::string& out, std::string_view s);

// The reserved-word code of an upper-case identifier, or CSTI_Identifier.
TPSPasToken LookupReservedWord(std::string_view upper);

class TPSPascalParser {
 public:
  using LexErrorHandler = std::function<void(TPSParserErrorKind)>;

  // Copies the text (up to its first NUL byte, which ends it), resets the
  // position and reads the first token.
  void SetScriptText(std::string_view text);
  // Advances to the next returned token; after a lexical error the current
  // token is CSTI_EOF with empty texts and the position of the bad token.
  void NextToken();

  TPSPasToken TokenKind() const { return kind_; }
  // Identifiers upper-cased; literals, comments and whitespace as written;
  // symbols and reserved words empty.
  const std::string& TokenText() const { return upperText_ ? text_ : raw_; }
  const std::string& RawText() const { return raw_; }
  std::uint32_t TokenPos() const { return pos_; }
  std::uint32_t TokenLength() const { return length_; }
  std::uint32_t Row() const { return row_; }
  std::uint32_t Col() const { return pos_ - lineStart_ + 1; }

  LexErrorHandler OnLexError;
  bool KeepComments = false;
  bool KeepWhitespace = false;

 private:
  // Scans one token at pos_, setting kind_ and length_; returns the error.
  TPSParserErrorKind Scan();
  // One routine per token class; each starts at pos_. Inline: they are
  // Scan's own steps, defined and used in the tokenizer's file alone.
  inline TPSParserErrorKind ScanBlanks();
  inline TPSParserErrorKind ScanCharCode();
  inline TPSParserErrorKind ScanHexInteger();
  inline TPSParserErrorKind ScanString();
  inline TPSParserErrorKind ScanParenOrComment();
  inline TPSParserErrorKind ScanBraceComment();
  inline TPSParserErrorKind ScanSlashOrComment();
  inline TPSParserErrorKind ScanNumber();
  inline TPSParserErrorKind ScanWord();
  inline TPSParserErrorKind ScanPair(char next, TPSPasToken twoChars, TPSPasToken oneChar);
  inline TPSParserErrorKind Token(TPSPasToken kind, std::uint32_t end);
  inline TPSParserErrorKind Failed(TPSParserErrorKind error, std::uint32_t end);
  // The copy ends in a NUL, every scan stops at a NUL, and no scan looks
  // more than one byte past a byte that is not NUL: no read passes the end.
  char At(std::uint32_t i) const { return script_.data()[i]; }
  void CountLineBreaks(std::uint32_t from, std::uint32_t to);

  std::string script_;
  bool hasText_ = false;
  std::uint32_t lineStart_ = 0;
  std::uint32_t row_ = 1;
  std::uint32_t pos_ = 0;
  std::uint32_t length_ = 0;
  TPSPasToken kind_ = CSTI_EOF;
  std::string text_;  // the upper-case form of an identifier
  std::string raw_;
  bool upperText_ = false;  // TokenText is text_, else it is raw_
};
