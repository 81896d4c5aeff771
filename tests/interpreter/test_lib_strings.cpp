// The string routines on bytes: positions and clamping as fpc gives them,
// case in both run code pages, padding, ReplaceString and StrConvert.
#include <gtest/gtest.h>

#include "interpreter/lib/string_routines.h"

namespace {

using qvm::CodePage;

// The tests call the string routines directly and compare whole results, byte for byte. Positions
// start at 1 and lengths count bytes, while the routines that fold case or convert text take the
// run's code page as an argument. Most non-ASCII text is spelled as hex escapes, which fixes the
// bytes whatever the encoding of the source.
TEST(LibStrings, CopyClampsTheStartAndKeepsTheCount) {
  struct Case {
    // A start below 1 moves to 1 without shortening the count, so (-2, 4) still yields four bytes.
    // The count 1LL << 40 has 32 zero low bits: cut to 32 bits it would be 0 and return nothing.
    int64_t from, count;
    const char *want;
  } cases[] = {
      {2, 3, "bcd"}, {-2, 4, "abcd"}, {0, 2, "ab"}, {6, 5, "f"},
      {7, 1, ""},    {1, 0, ""},      {3, -1, ""},  {1, 1LL << 40, "abcdef"},
  };
  for (const Case &c : cases) EXPECT_EQ(qlib::Copy("abcdef", c.from, c.count), c.want) << c.from << "," << c.count;
}

TEST(LibStrings, PosFindsTheFirstMatch) {
  EXPECT_EQ(qlib::Pos("c", "abcabc"), 3);
  EXPECT_EQ(qlib::Pos("bc", "abcabc"), 2);
  EXPECT_EQ(qlib::Pos("abcabc", "abcabc"), 1);
  // 0 means not found, which cannot clash with a match because the first position is 1; an empty
  // needle also counts as not found.
  EXPECT_EQ(qlib::Pos("x", "abc"), 0);
  EXPECT_EQ(qlib::Pos("", "abc"), 0);
  EXPECT_EQ(qlib::Pos("abcd", "abc"), 0);
  // The explicit lengths are needed: built from the bare literal, the needle would stop at its
  // zero byte and be empty, which gives 0.
  EXPECT_EQ(qlib::Pos(std::string("\0b", 2), std::string("a\0b", 3)), 2);  // bytes, not C strings
}

// Delete does not move a bad start the way Copy does: from 0 it removes nothing. Only a count
// running past the end is cut, so (5, 100) removes "ef".
TEST(LibStrings, DeleteAndInsertClampAsFpcDoes) {
  struct Case {
    int64_t from, count;
    const char *want;
  } deletes[] = {{0, 2, "abcdef"}, {5, 100, "abcd"}, {7, 1, "abcdef"}, {2, -1, "abcdef"}, {2, 2, "adef"}};
  for (const Case &c : deletes) EXPECT_EQ(qlib::Delete("abcdef", c.from, c.count), c.want) << c.from;
  // Insert moves its position into 1 to length + 1, so for "abc" both 4 and 10 append.
  struct Ins {
    int64_t pos;
    const char *want;
  } inserts[] = {{0, "Xabc"}, {-5, "Xabc"}, {1, "Xabc"}, {3, "abXc"}, {4, "abcX"}, {10, "abcX"}};
  for (const Ins &c : inserts) EXPECT_EQ(qlib::Insert("X", "abc", c.pos), c.want) << c.pos;
}

TEST(LibStrings, PlainCaseTouchesAsciiOnly) {
  EXPECT_EQ(qlib::Uppercase("abc\xC3\xA4\xD1\x8F z"), "ABC\xC3\xA4\xD1\x8F Z");  // 'äя' stay (fpc)
  // These two bytes are letters in Windows-1251, yet without a code page argument they must stay.
  EXPECT_EQ(qlib::Lowercase("ABC\xC0\xDF"), "abc\xC0\xDF");
}

TEST(LibStrings, AnsiCaseFollowsTheRunCodePage) {
  // Windows-1251: 'абвя ёў' and back.
  EXPECT_EQ(qlib::AnsiUppercase("\xE0\xE1\xE2\xFF \xB8\xA2 q", CodePage::Cp1251), "\xC0\xC1\xC2\xDF \xA8\xA1 Q");
  // Ё and Ў lie outside the block where the two cases differ by 0x20: 0xA8 maps to 0xB8, and 0xA1
  // to 0xA2, so they need mappings of their own.
  EXPECT_EQ(qlib::AnsiLowercase("\xC0\xC1\xC2\xDF \xA8\xA1 Q", CodePage::Cp1251), "\xE0\xE1\xE2\xFF \xB8\xA2 q");
  // UTF-8: 'привет äö' upper-cases per code point.
  EXPECT_EQ(qlib::AnsiUppercase("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xC3\xA4\xC3\xB6", CodePage::Utf8),
            "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xC3\x84\xC3\x96");
  // The lead byte changes as well, from D0 to D1, so folding only the second byte of each pair
  // would be wrong.
  EXPECT_EQ(qlib::AnsiLowercase("\xD0\x81\xD0\xAF", CodePage::Utf8), "\xD1\x91\xD1\x8F");  // Ёя
  // 'ı' (2 bytes) upper-cases to 'I' (1 byte): left as it is; a broken sequence is kept.
  EXPECT_EQ(qlib::AnsiUppercase("\xC4\xB1 \xD0", CodePage::Utf8), "\xC4\xB1 \xD0");
}

TEST(LibStrings, TrimStripsControlCharactersAndBlanks) {
  EXPECT_EQ(qlib::Trim("\t x \x01"), "x");
  EXPECT_EQ(qlib::Trim(" a b "), "a b");
  EXPECT_EQ(qlib::Trim(std::string("\0\0", 2)), "");
  EXPECT_EQ(qlib::Trim("\xA0x\xA0"), "\xA0x\xA0");  // above #32: kept
}

// The width is the wanted total length, not the number of fill characters; a width at or below the
// current length, even a negative one, returns the text unchanged.
TEST(LibStrings, PaddingNeverTruncates) {
  EXPECT_EQ(qlib::PadLeft("42", 5, ' '), "   42");
  EXPECT_EQ(qlib::PadLeft("42", 5, '0'), "00042");
  EXPECT_EQ(qlib::PadRight("42", 4), "42  ");
  EXPECT_EQ(qlib::PadLeft("12345", 3, ' '), "12345");
  EXPECT_EQ(qlib::PadRight("12345", -1), "12345");
  EXPECT_EQ(qlib::Replicate('x', 3), "xxx");
  EXPECT_EQ(qlib::Replicate('x', 0), "");
  EXPECT_EQ(qlib::Replicate('x', -4), "");
}

// The search goes on after each replacement and does not read inserted text again: "aaaa" with
// "aa" to "a" gives "aa", where repeated passes would give "a". Ignoring case affects only the
// matching, so the unmatched "bB" keeps its letters. An empty search text changes nothing.
TEST(LibStrings, ReplaceStringAsStringReplace) {
  struct Case {
    const char *s, *from, *to;
    bool all, ignoreCase;
    const char *want;
  } cases[] = {
      {"aAbBaa", "a", "x", true, true, "xxbBxx"},  {"aAbBaa", "a", "x", false, false, "xAbBaa"},
      {"aAbBaa", "a", "x", true, false, "xAbBxx"}, {"aaaa", "aa", "a", true, false, "aa"},
      {"abc", "", "x", true, false, "abc"},        {"abc", "abc", "", true, false, ""},
      {"abc", "z", "y", true, true, "abc"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(qlib::ReplaceString(c.s, c.from, c.to, c.all, c.ignoreCase, CodePage::Utf8), c.want) << c.s;
  // Cyrillic folds as AnsiUppercase does, in both code pages.
  EXPECT_EQ(qlib::ReplaceString("\xC4\xE0 \xE4\xE0", "\xE4\xc0", "+", true, true, CodePage::Cp1251), "+ +");
  EXPECT_EQ(
      qlib::ReplaceString("\xD0\x94\xD0\xB0 \xD0\xB4\xD0\xB0", "\xD0\xB4\xD0\x90", "+", true, true, CodePage::Utf8),
      "+ +");
}

// The second argument picks the conversion. Codes 0 to 5 have the run's code page on one side,
// which is why 4 turns Windows-1251 into UTF-8 in one run and changes nothing in the other. The
// pairs 0 and 1, 2 and 3, and 6 and 7 are opposite directions.
TEST(LibStrings, StrConvertBetweenCodePages) {
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82!";  // "Привет!"
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2!";
  const std::string cp866 = "\x8F\xE0\xA8\xA2\xA5\xE2!";
  const std::string koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4!";
  EXPECT_EQ(qlib::StrConvert(utf8, 0, CodePage::Utf8), cp866);
  EXPECT_EQ(qlib::StrConvert(cp866, 1, CodePage::Utf8), utf8);
  EXPECT_EQ(qlib::StrConvert(cp1251, 2, CodePage::Cp1251), koi8);
  EXPECT_EQ(qlib::StrConvert(koi8, 3, CodePage::Cp1251), cp1251);
  EXPECT_EQ(qlib::StrConvert(cp1251, 4, CodePage::Cp1251), utf8);
  EXPECT_EQ(qlib::StrConvert(utf8, 5, CodePage::Cp1251), cp1251);
  EXPECT_EQ(qlib::StrConvert(utf8, 6, CodePage::Utf8), cp1251);
  EXPECT_EQ(qlib::StrConvert(cp1251, 7, CodePage::Utf8), utf8);
  EXPECT_EQ(qlib::StrConvert(utf8, 4, CodePage::Utf8), utf8);
  // One '?' per character the target cannot hold: '€' and '日' have no CP866 code.
  EXPECT_EQ(qlib::StrConvert("a\xE2\x82\xAC\xE6\x97\xA5z", 0, CodePage::Utf8), "a??z");
  // A byte that is not UTF-8.
  EXPECT_EQ(qlib::StrConvert("a\xFFz", 6, CodePage::Utf8), "a?z");
  // -1 and 8 are the nearest values on either side of the valid codes 0 to 7.
  for (int64_t dc : {-1, 8}) try {
      qlib::StrConvert("x", dc, CodePage::Utf8);
      // Reached only when the call did not throw; without it an accepted code would pass
      // unnoticed.
      ADD_FAILURE() << dc;
    } catch (const qvm::ScriptError &e) {
      EXPECT_EQ(e.kind, qvm::ErrorKind::ErOutOfRange);
    }
}

}  // namespace
