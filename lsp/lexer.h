#pragma once
// A tolerant tokenizer for the editor features: it never stops at a lexical
// error (an unclosed string ends at its line, an unclosed comment at the end
// of the text), so the features keep working while the script is typed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/tokenizer.h"

namespace quarn::lsp {

struct Token {
  enum Kind : std::uint8_t { Identifier, Keyword, Number, String, Char, Comment, Symbol, Unknown };
  Kind kind = Unknown;
  TPSPasToken keyword = CSTI_EOF;  // for Keyword: the reserved word's code
  std::uint32_t start = 0;         // byte offsets in the text, end exclusive
  std::uint32_t end = 0;
  std::string upper;  // Identifier: upper case; Symbol: the symbol ("(", ":=")
  bool open = false;  // a string or comment that runs on to its line's or the text's end

  bool Is(std::string_view symbol) const { return kind == Symbol && upper == symbol; }
  bool IsKeyword(TPSPasToken word) const { return kind == Keyword && keyword == word; }
};

// Every token of `text` except whitespace, comments included.
std::vector<Token> Tokenize(std::string_view text);

}  // namespace quarn::lsp
