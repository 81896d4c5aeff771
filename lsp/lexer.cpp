/*
 * Splits script text into tokens with byte offsets in one forward pass, carrying on over malformed
 * input instead of reporting it. Run skips whitespace and notes where a token starts, Scan picks a
 * method by the first character, and that method moves the shared position `i_` past the token,
 * which gives its end. Scan must move `i_` by at least one byte, or Run would not finish. Tokens
 * own the strings they carry and hold no view of the text.
 */
#include "lsp/lexer.h"

namespace quarn::lsp {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  std::vector<Token> Run() {
    std::vector<Token> tokens;
    tokens.reserve(s_.size() / 4);
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        ++i_;
        continue;
      }
      Token t;
      t.start = static_cast<std::uint32_t>(i_);
      Scan(t);
      t.end = static_cast<std::uint32_t>(i_);
      tokens.push_back(std::move(t));
    }
    return tokens;
  }

 private:
  // Reads past the end as '\0', which is no letter, digit or symbol, so look-ahead and the
  // scanning loops stop there.
  char At(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

  void Scan(Token& t) {
    const char c = s_[i_];
    if (IsLetter(c)) return Word(t);
    if (IsDigit(c)) return Number(t);
    switch (c) {
    case '\'': return String(t);
    case '#':
      t.kind = Token::Char;
      ++i_;
      if (At(i_) == '$') {
        ++i_;
        while (IsHexDigit(At(i_))) ++i_;
      } else {
        while (IsDigit(At(i_))) ++i_;
      }
      return;
    case '$':
      t.kind = Token::Number;
      ++i_;
      while (IsHexDigit(At(i_))) ++i_;
      return;
    case '{': return CommentTo(t, 1, "}");
    case '(':
      if (At(i_ + 1) == '*') return CommentTo(t, 2, "*)");
      break;
    case '/':
      if (At(i_ + 1) == '/') {
        t.kind = Token::Comment;
        t.open = true;
        while (i_ < s_.size() && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
        return;
      }
      break;
    default: break;
    }
    // Pairs are tried before singles, or `:=` would come out as `:` and `=`.
    static constexpr std::string_view kPairs[] = {":=", "<=", ">=", "<>", ".."};
    for (std::string_view pair : kPairs) {
      if (s_.substr(i_, 2) == pair) return SymbolOf(t, 2);
    }
    static constexpr std::string_view kSingles = "()[];,.:=<>+-*/@^";
    if (kSingles.find(c) != std::string_view::npos) return SymbolOf(t, 1);
    // A byte that starts no token: one UTF-8 sequence is one unknown token.
    t.kind = Token::Unknown;
    ++i_;
    while (i_ < s_.size() && (static_cast<unsigned char>(s_[i_]) & 0xC0) == 0x80) ++i_;
  }

  void Word(Token& t) {
    const std::size_t from = i_;
    while (IsLetter(At(i_)) || IsDigit(At(i_))) ++i_;
    t.upper = FastUpperCase(s_.substr(from, i_ - from));
    const TPSPasToken word = LookupReservedWord(t.upper);
    if (word != CSTI_Identifier) {
      t.kind = Token::Keyword;
      t.keyword = word;
    } else {
      t.kind = Token::Identifier;
    }
  }

  void Number(Token& t) {
    t.kind = Token::Number;
    while (IsDigit(At(i_))) ++i_;
    // "1..10" is a number and a range, not a real.
    if (At(i_) == '.' && IsDigit(At(i_ + 1))) {
      ++i_;
      while (IsDigit(At(i_))) ++i_;
    }
    // An `e` belongs to the number only when digits follow, so `1end` is the number 1 and the word
    // `end`. The step of 2 passes the `e` and the sign or first digit.
    if ((At(i_) == 'e' || At(i_) == 'E') &&
        (IsDigit(At(i_ + 1)) || ((At(i_ + 1) == '+' || At(i_ + 1) == '-') && IsDigit(At(i_ + 2))))) {
      i_ += 2;
      while (IsDigit(At(i_))) ++i_;
    }
  }

  // A string ends at its closing quote ('' inside is a quote) or its line.
  void String(Token& t) {
    t.kind = Token::String;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '\r' && s_[i_] != '\n') {
      if (s_[i_++] == '\'') {
        // In `'it''s'` the second quote is followed by a third, so both are passed and the string
        // goes on to the last one.
        if (At(i_) != '\'') return;
        ++i_;
      }
    }
    t.open = true;
  }

  void CommentTo(Token& t, std::size_t open, std::string_view close) {
    t.kind = Token::Comment;
    // The search starts after the opener, so the `*` in `(*)` cannot also close the comment.
    // Comments do not nest: the first closer ends them.
    const std::size_t end = s_.find(close, i_ + open);
    t.open = end == std::string_view::npos;
    i_ = t.open ? s_.size() : end + close.size();
  }

  void SymbolOf(Token& t, std::size_t length) {
    t.kind = Token::Symbol;
    t.upper = std::string(s_.substr(i_, length));
    i_ += length;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view text) { return Scanner(text).Run(); }

}  // namespace quarn::lsp
