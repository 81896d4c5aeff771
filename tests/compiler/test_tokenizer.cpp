// The tokenizer: token kinds and texts, reserved words, rows and columns,
// lexical errors, and texts that end early or run long.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/tokenizer.h"

namespace {

// A copy of what the parser reports at one token. The defaulted comparison covers all five fields,
// so an expected token fixes text and position as well as kind.
struct Token {
  int kind;
  std::string text;  // TokenText
  std::string raw;   // RawText
  std::uint32_t row, col;
  bool operator==(const Token&) const = default;
};

// The test framework uses this to print tokens when a comparison fails; without it a mismatch
// would show as raw bytes.
std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << "{" << t.kind << ", '" << t.text << "', '" << t.raw << "', " << t.row << ":" << t.col << "}";
}

// Every token up to the end of text (included), and the lexical error.
std::vector<Token> Tokens(const std::string& text, TPSParserErrorKind* error = nullptr) {
  TPSPascalParser p;
  TPSParserErrorKind seen = TPSParserErrorKind::None;
  // The handler is set before the text, because SetScriptText already reads the first token and
  // that one may be the bad one, as with "?".
  p.OnLexError = [&seen](TPSParserErrorKind e) { seen = e; };
  p.SetScriptText(text);
  std::vector<Token> out;
  // The current token is recorded before moving on, since the first is ready once the text is set.
  // The bound stops the loop if the end never comes; it also cuts a text of 100000 tokens or more
  // before its end token.
  for (int guard = 0; guard < 100000; ++guard) {
    out.push_back({p.TokenKind(), p.TokenText(), p.RawText(), p.Row(), p.Col()});
    if (p.TokenKind() == CSTI_EOF) break;
    p.NextToken();
  }
  // Written on success too, as None, so callers may pass a variable they have not initialized.
  if (error) *error = seen;
  return out;
}

std::vector<int> Kinds(const std::string& text) {
  std::vector<int> kinds;
  for (const Token& t : Tokens(text)) kinds.push_back(t.kind);
  return kinds;
}

// An identifier's text is upper-cased while its raw text stays as written, and symbols leave both
// empty. The end token stands one column past the last character: five characters, so column 6.
TEST(Tokenizer, TokensOfAStatement) {
  const std::vector<Token> expected = {
      {CSTI_Identifier, "A", "a", 1, 1}, {CSTI_Assignment, "", "", 1, 2}, {CSTI_Integer, "1", "1", 1, 4},
      {CSTI_SemiColon, "", "", 1, 5},    {CSTI_EOF, "", "", 1, 6},
  };
  EXPECT_EQ(Tokens("a:=1;"), expected);
}

TEST(Tokenizer, KindsOfEverySymbol) {
  struct Case {
    const char* text;
    std::vector<int> kinds;
  };
  // The number cases show how far a literal reaches. "3." is a real, but in "1..5" the dots form a
  // token of their own. An exponent without digits is not part of the number: "2e+" gives the
  // integer 2, the identifier "e" and a plus. A lone "#" or "$" still counts as a character or
  // hexadecimal token.
  const Case cases[] = {
      {"; , . : ( ) [ ] := = <> > >= < <= + - / * @ ^ ..",
       {CSTI_SemiColon,    CSTI_Comma,      CSTI_Period,      CSTI_Colon,   CSTI_OpenRound, CSTI_CloseRound,
        CSTI_OpenBlock,    CSTI_CloseBlock, CSTI_Assignment,  CSTI_Equal,   CSTI_NotEqual,  CSTI_Greater,
        CSTI_GreaterEqual, CSTI_Less,       CSTI_LessEqual,   CSTI_Plus,    CSTI_Minus,     CSTI_Divide,
        CSTI_Multiply,     CSTI_AddressOf,  CSTI_Dereference, CSTI_TwoDots, CSTI_EOF}},
      {"1..5", {CSTI_Integer, CSTI_TwoDots, CSTI_Integer, CSTI_EOF}},
      {"1.5e+3", {CSTI_Real, CSTI_EOF}},
      {"1.5E-3 2e5 3.", {CSTI_Real, CSTI_Real, CSTI_Real, CSTI_EOF}},
      {"2e", {CSTI_Integer, CSTI_Identifier, CSTI_EOF}},
      {"2e+", {CSTI_Integer, CSTI_Identifier, CSTI_Plus, CSTI_EOF}},
      {"12abc", {CSTI_Integer, CSTI_Identifier, CSTI_EOF}},
      {"#13#10", {CSTI_Char, CSTI_Char, CSTI_EOF}},
      {"#$0D # $FF $", {CSTI_Char, CSTI_Char, CSTI_HexInt, CSTI_HexInt, CSTI_EOF}},
      {"a{c}b(*c*)c//c\nd", {CSTI_Identifier, CSTI_Identifier, CSTI_Identifier, CSTI_Identifier, CSTI_EOF}},
      // The search for "*)" starts at the opening "*": "(*)" is a whole comment.
      {"(*)*) x", {CSTI_Multiply, CSTI_CloseRound, CSTI_Identifier, CSTI_EOF}},
      {"( *)", {CSTI_OpenRound, CSTI_Multiply, CSTI_CloseRound, CSTI_EOF}},
      {"_a1 Begin BEGIN1 begin", {CSTI_Identifier, CSTII_begin, CSTI_Identifier, CSTII_begin, CSTI_EOF}},
  };
  for (const Case& c : cases) EXPECT_EQ(Kinds(c.text), c.kinds) << c.text;
}

// Unlike identifiers, literals are neither upper-cased nor decoded: "$ff" stays in lower case, and
// the string keeps its outer quotes and its doubled inner quote, seven characters in all. Whoever
// needs the value has to convert the text.
TEST(Tokenizer, LiteralsKeepTheirTextAsWritten) {
  const std::vector<Token> tokens = Tokens("x := 'it''s' + #$41 + $ff + 1.5e3;");
  EXPECT_EQ(tokens[2], (Token{CSTI_String, "'it''s'", "'it''s'", 1, 6}));
  EXPECT_EQ(tokens[2].raw.size(), 7u);
  EXPECT_EQ(tokens[4], (Token{CSTI_Char, "#$41", "#$41", 1, 16}));
  EXPECT_EQ(tokens[6], (Token{CSTI_HexInt, "$ff", "$ff", 1, 23}));
  EXPECT_EQ(tokens[8], (Token{CSTI_Real, "1.5e3", "1.5e3", 1, 29}));
}

TEST(Tokenizer, EveryReservedWordHasItsCode) {
  // The codes are written as numbers, not as the CSTII names, so that a renumbering shows up here.
  // They run from 31 to 95 without a gap.
  const std::pair<const char*, int> words[] = {
      {"and", 31},
      {"array", 32},
      {"begin", 33},
      {"case", 34},
      {"const", 35},
      {"div", 36},
      {"do", 37},
      {"downto", 38},
      {"else", 39},
      {"end", 40},
      {"for", 41},
      {"function", 42},
      {"if", 43},
      {"in", 44},
      {"mod", 45},
      {"not", 46},
      {"of", 47},
      {"or", 48},
      {"procedure", 49},
      {"program", 50},
      {"repeat", 51},
      {"record", 52},
      {"set", 53},
      {"shl", 54},
      {"shr", 55},
      {"then", 56},
      {"to", 57},
      {"type", 58},
      {"until", 59},
      {"uses", 60},
      {"var", 61},
      {"while", 62},
      {"with", 63},
      {"xor", 64},
      {"exit", 65},
      {"class", 66},
      {"constructor", 67},
      {"destructor", 68},
      {"inherited", 69},
      {"private", 70},
      {"public", 71},
      {"published", 72},
      {"protected", 73},
      {"property", 74},
      {"virtual", 75},
      {"override", 76},
      {"as", 77},
      {"is", 78},
      {"unit", 79},
      {"try", 80},
      {"except", 81},
      {"finally", 82},
      {"external", 83},
      {"forward", 84},
      {"export", 85},
      {"label", 86},
      {"goto", 87},
      {"chr", 88},
      {"ord", 89},
      {"interface", 90},
      {"implementation", 91},
      {"initialization", 92},
      {"finalization", 93},
      {"out", 94},
      {"nil", 95},
  };
  ASSERT_EQ(std::size(words), 65u);
  for (const auto& [word, code] : words) {
    // The lookup is given the upper-case form, while the tokenizer gets the word in lower case and
    // must arrive at the same code.
    const std::string upper = FastUpperCase(word);
    EXPECT_EQ(LookupReservedWord(upper), code) << word;
    EXPECT_EQ(Tokens(word)[0].kind, code) << word;
    // One more letter makes an ordinary identifier, so the whole word has to be read before it is
    // looked up.
    EXPECT_EQ(Tokens(std::string(word) + "x")[0].kind, CSTI_Identifier) << word;
    // A symbol or reserved word carries no text.
    EXPECT_EQ(Tokens(word)[0].text, "") << word;
  }
  // Near misses for the search: words that sort before the first entry and after the last, a
  // shortened and a lengthened keyword, and familiar Pascal names that are not reserved.
  for (const char* notReserved : {"A", "ANDX", "ZZZ", "BEGI", "INTEGER", "RESULT", "_AND", "BREAK"})
    EXPECT_EQ(LookupReservedWord(notReserved), CSTI_Identifier) << notReserved;
}

// "\r\n" is one break, but "\n\r" is two. In "a { x\r\ny\nz } b" the comment holds two breaks, so
// b is on row 3, and its column counts from the "z" that starts that row: 5.
TEST(Tokenizer, RowsAndColumnsCountEachLineBreakOnce) {
  struct Case {
    const char* text;
    std::uint32_t row, col;  // of the last token before the end
  };
  const Case cases[] = {
      {"begin\r\n  end", 2, 3},
      {"a\rb", 2, 1},
      {"a\nb", 2, 1},
      {"a\r\n\r\nb", 3, 1},
      {"a\n\rb", 3, 1},             // LF then CR: two breaks
      {"a { x\r\ny\nz } b", 3, 5},  // breaks inside block comments count
      {"a (* \n\n *) b", 3, 5},
      {"a // c\nb", 2, 1},  // the break after a line comment counts once
      {"\t\tx", 1, 3},      // a tab is one column
  };
  for (const Case& c : cases) {
    const std::vector<Token> t = Tokens(c.text);
    // The token before the end is read at size minus two, which would wrap around to a huge index
    // if only the end token had come back.
    ASSERT_GE(t.size(), 2u) << c.text;
    EXPECT_EQ(t[t.size() - 2].row, c.row) << c.text;
    EXPECT_EQ(t[t.size() - 2].col, c.col) << c.text;
  }
}

// After a lexical error the end token takes the position where the bad token starts, not where the
// fault was noticed: "x := 'open" ends at column 6, the opening quote. Tokens before it are kept
// and the rest of the text is dropped.
TEST(Tokenizer, LexicalErrorsEndTheTextAtTheBadToken) {
  struct Case {
    const char* text;
    TPSParserErrorKind error;
    std::uint32_t row, col;
  };
  const Case cases[] = {
      {"a { open", TPSParserErrorKind::CommentError, 1, 3},  {"a (* open *", TPSParserErrorKind::CommentError, 1, 3},
      {"x := 'open", TPSParserErrorKind::StringError, 1, 6}, {"x := 'line\r\n'", TPSParserErrorKind::StringError, 1, 6},
      {"#13x", TPSParserErrorKind::CharError, 1, 1},         {"a\n  #1_", TPSParserErrorKind::CharError, 2, 3},
      {"?", TPSParserErrorKind::SyntaxError, 1, 1},          {"a \xC0", TPSParserErrorKind::SyntaxError, 1, 3},
  };
  for (const Case& c : cases) {
    TPSParserErrorKind error;
    const std::vector<Token> t = Tokens(c.text, &error);
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(t.back(), (Token{CSTI_EOF, "", "", c.row, c.col})) << c.text;
  }
}

TEST(Tokenizer, ANulByteEndsTheText) {
  // The length is passed explicitly because a plain C string would already stop at the NUL, and
  // the "b" after it would not reach the tokenizer.
  const std::string text("a\0b", 3);
  EXPECT_EQ(Kinds(text), (std::vector<int>{CSTI_Identifier, CSTI_EOF}));
  // An unclosed string or comment that runs into the NUL is still an error.
  TPSParserErrorKind error;
  // The closing quote stands after the NUL and so does not count; the same goes for the closing
  // brace below.
  Tokens(std::string("'ab\0cd'", 7), &error);
  EXPECT_EQ(error, TPSParserErrorKind::StringError);
  Tokens(std::string("{ab\0}", 5), &error);
  EXPECT_EQ(error, TPSParserErrorKind::CommentError);
}

// Moving on without a text is allowed and changes nothing: the kind stays at the end and the
// position at 0.
TEST(Tokenizer, WithoutTextItStaysAtTheEnd) {
  TPSPascalParser p;
  p.NextToken();
  EXPECT_EQ(p.TokenKind(), CSTI_EOF);
  EXPECT_EQ(p.TokenPos(), 0u);
}

TEST(Tokenizer, CommentsAndWhitespaceOnRequest) {
  TPSPascalParser p;
  // Both switches are set before the text, because setting it already reads the first token. Left
  // off, comments and blanks are skipped, as the other tests expect.
  p.KeepComments = true;
  p.KeepWhitespace = true;
  p.SetScriptText("a {c} //d\n");
  std::vector<std::pair<int, std::string>> seen;
  // A line comment stops before its line break, which comes back as whitespace of its own.
  for (; p.TokenKind() != CSTI_EOF; p.NextToken()) seen.emplace_back(p.TokenKind(), p.RawText());
  const std::vector<std::pair<int, std::string>> expected = {{CSTI_Identifier, "a"}, {CSTI_Whitespace, " "},
                                                             {CSTI_Comment, "{c}"},  {CSTI_Whitespace, " "},
                                                             {CSTI_Comment, "//d"},  {CSTI_Whitespace, "\n"}};
  EXPECT_EQ(seen, expected);
}

TEST(Tokenizer, LongInputsStayWhole) {
  // A 300-character identifier, a 1 MB string literal, a 1 MB line of tokens.
  const std::string name(300, 'x');
  EXPECT_EQ(Tokens(name)[0].raw, name);
  const std::string literal = "'" + std::string(1 << 20, 'a') + "'";
  EXPECT_EQ(Tokens(literal)[0].raw.size(), literal.size());
  std::string line;
  for (int i = 0; i < 100000; ++i) line += "a+";
  line += "a";
  // The parser is driven directly here, as the helper above stops after 100000 tokens and this
  // line has about twice that many.
  TPSPascalParser p;
  p.SetScriptText(line);
  std::size_t count = 0;
  std::uint32_t lastCol = 0;
  for (; p.TokenKind() != CSTI_EOF; p.NextToken()) {
    ++count;
    lastCol = p.Col();
  }
  // Each "a+" gives two tokens and the last "a" one more: 2 * 100000 + 1.
  EXPECT_EQ(count, 200001u);
  // Everything is on one row and the last token is a single character, so its column equals the
  // length of the line.
  EXPECT_EQ(lastCol, line.size());
}

}  // namespace
