// SumToString, NumToString and Translit. Words are built in UTF-8 and turned
// into Windows-1251 at the end for a run in that code page.
#include "interpreter/lib/russian.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "interpreter/host.h"

namespace qlib {

using qvm::ErrorKind;
using qvm::Raise;

namespace {

// ---- Code pages -----------------------------------------------------------

// Our words hold only ASCII and А..я, all of which 1251 has.
std::string Utf8WordsToCp1251(std::string_view utf8) {
  // The loop header has no increment: DecodeUtf8 takes i by reference and must move it past each
  // character it reads. A zero from To1251 means the code page has no such character, and it is
  // written as '?', so one character in always gives one byte out.
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t b = qvm::To1251(qvm::DecodeUtf8(utf8, i));
    out += b ? static_cast<char>(b) : '?';
  }
  return out;
}

// The last step for both kinds of words. It expects UTF-8, so anything that looks at the letters,
// such as CapitaliseFirst, has to run before it.
std::string InCodePage(std::string utf8, CodePage cp) { return cp == CodePage::Utf8 ? utf8 : Utf8WordsToCp1251(utf8); }

// The first letter of UTF-8 words in capitals (а..я only, which is enough here).
std::string CapitaliseFirst(std::string words) {
  // Works on the raw bytes, because the small Cyrillic letters lie in two lead-byte blocks while
  // their capitals lie in one. Text that is shorter than a letter, or that starts with another
  // character, comes back unchanged.
  if (words.size() >= 2) {
    auto b0 = static_cast<unsigned char>(words[0]);
    auto b1 = static_cast<unsigned char>(words[1]);
    // а..п are D0 B0..D0 BF and their capitals D0 90..D0 9F, so only the second byte moves: "м" D0
    // BC becomes "М" D0 9C.
    if (b0 == 0xD0 && b1 >= 0xB0 && b1 <= 0xBF) {
      words[1] = static_cast<char>(b1 - 0x20);  // а..п
    } else if (b0 == 0xD1 && b1 >= 0x80 && b1 <= 0x8F) {
      // р..я are D1 80..D1 8F but their capitals are D0 A0..D0 AF, so the lead byte changes too:
      // "с" D1 81 becomes "С" D0 A1.
      words[0] = static_cast<char>(0xD0);  // р..я
      words[1] = static_cast<char>(b1 + 0x20);
    }
  }
  return words;
}

// ---- Decimal strings --------------------------------------------------------

struct Decimal {
  // Set from the sign alone, so "-0" has it as well. The callers write "минус" only after checking
  // that something other than zero is left.
  bool negative = false;
  std::string whole;     // digits without leading zeros ("" for zero)
  // Trailing zeros matter here: NumberInWords takes the name of the decimal place from the length,
  // so "5" is tenths and "50" is hundredths.
  std::string fraction;  // digits as written
};

// Fills d by appending, so d must be freshly made. Accepts blanks around the number, one optional
// sign, digits and one '.' or ',' as the separator; there is no exponent and no grouping of
// thousands.
bool ParseDecimal(std::string_view s, Decimal& d) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.negative = s[i++] == '-';
  // Counts every digit seen, including the leading zeros that are not stored. Without it "0" would
  // look the same as an input with no digits, since both leave whole empty.
  size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
    if (!(d.whole.empty() && s[i] == '0')) d.whole += s[i];
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) d.fraction += s[i];
  }
  // Digits on one side of the separator are enough, so ".5" and "5." pass while "", "-" and "." do
  // not. The second test turns down whatever is left over, as in "1.2.3" or "1 000".
  return digits > 0 && i == s.size();
}

// Fifteen nines: five groups of three digits, which is what WholeInWords can name, from units up
// to trillions. Raising it means adding a scale there and changing the digit limit in WholeValue
// and the text in RaiseTooLarge.
constexpr uint64_t kMaxWhole = 999'999'999'999'999;

// The whole part as a number; false when it is above kMaxWhole.
bool WholeValue(const std::string& digits, uint64_t& value) {
  // The parser has dropped leading zeros, so the length is the count of significant digits.
  // Checking it first also keeps the multiplication below within 64 bits for input of any length.
  if (digits.size() > 15) return false;
  value = 0;
  for (char c : digits) value = value * 10 + static_cast<uint64_t>(c - '0');
  return value <= kMaxWhole;
}

// The routine's script name is passed in only for the error text, which quotes the value as the
// caller gave it, blanks included.
Decimal ReadNumber(const char* routine, std::string_view value) {
  Decimal d;
  if (!ParseDecimal(value, d))
    Raise(ErrorKind::erException, std::string(routine) + ": '" + std::string(value) + "' is not a number");
  return d;
}

// Marked noreturn, so callers may go on to use the converted number without another branch.
[[noreturn]] void RaiseTooLarge(const char* routine, std::string_view value) {
  Raise(ErrorKind::ErOutOfRange,
        std::string(routine) + ": '" + std::string(value) + "' is above 999 999 999 999 999.99");
}

// ---- Words --------------------------------------------------------------------

constexpr const char* kUnitsMasculine[] = {"",     "один",  "два",  "три",    "четыре",
                                           "пять", "шесть", "семь", "восемь", "девять"};
// Differs from the masculine table only at 1 and 2, the two units that change with gender in the
// nominative.
constexpr const char* kUnitsFeminine[] = {"",     "одна",  "две",  "три",    "четыре",
                                          "пять", "шесть", "семь", "восемь", "девять"};
constexpr const char* kTeens[] = {"десять",     "одиннадцать", "двенадцать", "тринадцать",   "четырнадцать",
                                  "пятнадцать", "шестнадцать", "семнадцать", "восемнадцать", "девятнадцать"};
constexpr const char* kTens[] = {"",          "",           "двадцать",  "тридцать",    "сорок",
                                 "пятьдесят", "шестьдесят", "семьдесят", "восемьдесят", "девяносто"};
constexpr const char* kHundreds[] = {"",        "сто",      "двести",  "триста",    "четыреста",
                                     "пятьсот", "шестьсот", "семьсот", "восемьсот", "девятьсот"};

// A noun in its three counted forms: 1 рубль, 2 рубля, 5 рублей.
using Forms = std::array<const char*, 3>;

// Which of the three forms a count takes, from its last two digits.
int FormOf(uint64_t n) {
  // 11 to 14 are tested first because they take the third form despite their last digit: 11 and
  // 111 give "рублей", while 21 gives "рубль" and 22 "рубля". Zero falls through to the third form
  // as well, "ноль рублей".
  const uint64_t lastTwo = n % 100, last = n % 10;
  if (lastTwo >= 11 && lastTwo <= 14) return 2;
  if (last == 1) return 0;
  if (last >= 2 && last <= 4) return 1;
  return 2;
}

void AddWord(std::string& words, const char* word) {
  // Empty table entries stand for a zero digit. Skipping them here, before the space is added,
  // keeps double spaces out of numbers such as 105, "сто пять".
  if (!*word) return;
  if (!words.empty()) words += ' ';
  words += word;
}

// n must be below 1000, since its hundreds digit indexes a table of ten. Zero adds nothing.
void AddTriad(std::string& words, unsigned n, bool feminine) {
  AddWord(words, kHundreds[n / 100]);
  const unsigned lastTwo = n % 100;
  // 10 to 19 are single words that already include the unit, hence the early return: 215 is
  // "двести" and "пятнадцать", with no tens or units after it.
  if (lastTwo >= 10 && lastTwo <= 19) {
    AddWord(words, kTeens[lastTwo - 10]);
    return;
  }
  AddWord(words, kTens[lastTwo / 10]);
  AddWord(words, (feminine ? kUnitsFeminine : kUnitsMasculine)[lastTwo % 10]);
}

// A whole number in words; the units agree with a feminine noun when asked.
std::string WholeInWords(uint64_t n, bool feminine) {
  // Every table has an empty word for zero, so without this case the result would be an empty
  // string.
  if (n == 0) return "ноль";
  struct Scale {
    uint64_t size;
    Forms noun;
    bool feminine;
  };
  // Largest first, as the words are spoken. Each scale has its own gender, so 2000 is "две тысячи"
  // but 2000000 is "два миллиона", whatever the caller's feminine says.
  static const Scale kScales[] = {
      {1'000'000'000'000, {"триллион", "триллиона", "триллионов"}, false},
      {1'000'000'000, {"миллиард", "миллиарда", "миллиардов"}, false},
      {1'000'000, {"миллион", "миллиона", "миллионов"}, false},
      {1'000, {"тысяча", "тысячи", "тысяч"}, true},
  };
  std::string words;
  for (const Scale& s : kScales) {
    // Cuts out the three digits that belong to this scale: for 1234567 the thousands are 1234567 /
    // 1000 % 1000 = 234.
    const auto triad = static_cast<unsigned>(n / s.size % 1000);
    // An empty group must leave out its noun too, or 1000000 would read "один миллион тысяч".
    if (triad == 0) continue;
    AddTriad(words, triad, s.feminine);
    AddWord(words, s.noun[FormOf(triad)]);
  }
  // Only the last group follows the gender of the noun being counted: 21 is "двадцать один" for
  // roubles and "двадцать одна" for the whole part of a decimal.
  AddTriad(words, static_cast<unsigned>(n % 1000), feminine);
  return words;
}

struct Currency {
  Forms whole;
  Forms cents;
};
// Indexed by the script's valute code, so the order has to match enum Valute. SumInWords takes its
// range check from the size of this table, but its error text names the codes outright.
const Currency kCurrencies[] = {
    {{"рубль", "рубля", "рублей"}, {"копейка", "копейки", "копеек"}},
    {{"доллар", "доллара", "долларов"}, {"цент", "цента", "центов"}},
    {{"евро", "евро", "евро"}, {"цент", "цента", "центов"}},
};

// Six decimal places at most, each a noun in the singular and the plural.
const std::array<const char*, 2> kFractionNouns[] = {
    {"десятая", "десятых"},         {"сотая", "сотых"},
    {"тысячная", "тысячных"},       {"десятитысячная", "десятитысячных"},
    {"стотысячная", "стотысячных"}, {"миллионная", "миллионных"},
};

// ---- Transliteration -------------------------------------------------------

struct Translit {
  char32_t lower;
  char32_t upper;
  const char* latin;  // lower case
};
// Searched from the start for each character. The soft sign has an empty spelling and so vanishes
// from the output, which is why code that capitalises a spelling must check that it is not empty.
constexpr Translit kTranslit[] = {
    {U'а', U'А', "a"},  {U'б', U'Б', "b"},    {U'в', U'В', "v"},  {U'г', U'Г', "g"},  {U'д', U'Д', "d"},
    {U'е', U'Е', "e"},  {U'ё', U'Ё', "e"},    {U'ж', U'Ж', "zh"}, {U'з', U'З', "z"},  {U'и', U'И', "i"},
    {U'й', U'Й', "i"},  {U'к', U'К', "k"},    {U'л', U'Л', "l"},  {U'м', U'М', "m"},  {U'н', U'Н', "n"},
    {U'о', U'О', "o"},  {U'п', U'П', "p"},    {U'р', U'Р', "r"},  {U'с', U'С', "s"},  {U'т', U'Т', "t"},
    {U'у', U'У', "u"},  {U'ф', U'Ф', "f"},    {U'х', U'Х', "kh"}, {U'ц', U'Ц', "ts"}, {U'ч', U'Ч', "ch"},
    {U'ш', U'Ш', "sh"}, {U'щ', U'Щ', "shch"}, {U'ъ', U'Ъ', "ie"}, {U'ы', U'Ы', "y"},  {U'ь', U'Ь', ""},
    {U'э', U'Э', "e"},  {U'ю', U'Ю', "iu"},   {U'я', U'Я', "ia"}, {U'і', U'І', "i"},  {U'ї', U'Ї', "i"},
    {U'є', U'Є', "ie"}, {U'ґ', U'Ґ', "g"},    {U'ў', U'Ў', "u"},
};

// One character of the input: its bytes, and the letter it is, if any.
struct Piece {
  std::string_view bytes;
  // Points into kTranslit and is null for whatever is copied through, Latin letters included;
  // those still set upper and isLetter, because they count as neighbours of a Cyrillic capital.
  const Translit* letter = nullptr;
  bool upper = false;     // a capital, Cyrillic or Latin
  bool isLetter = false;  // a letter, Cyrillic or Latin
};

Piece PieceOf(std::string_view bytes, char32_t code) {
  Piece p{bytes};
  for (const Translit& t : kTranslit) {
    if (code == t.lower || code == t.upper) {
      p.letter = &t;
      p.upper = code == t.upper;
      p.isLetter = true;
      return p;
    }
  }
  // Only single bytes can be Latin letters here. A two-byte character outside the table stays a
  // non-letter.
  if (bytes.size() == 1) {
    const char c = bytes[0];
    p.upper = c >= 'A' && c <= 'Z';
    p.isLetter = p.upper || (c >= 'a' && c <= 'z');
  }
  return p;
}

// The pieces hold views into text, so text must outlive them. Put together in order they give back
// the input byte for byte.
std::vector<Piece> Split(std::string_view text, CodePage cp) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (cp == CodePage::Cp1251) {
      pieces.push_back(PieceOf(text.substr(i, 1), qvm::From1251(b)));
      ++i;
      continue;
    }
    // Two-byte sequences cover every letter of the table; anything else,
    // valid or not, is kept byte by byte.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      // Five bits of the lead byte and six of the next: "Щ" is D0 A9, so (0x10 << 6) | 0x29 =
      // 0x429.
      const char32_t code = ((b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      pieces.push_back(PieceOf(text.substr(i, 2), code));
      i += 2;
      continue;
    }
    // Code 0 matches nothing in the table, so the byte is copied through, while PieceOf can still
    // see an ASCII letter in it.
    pieces.push_back(PieceOf(text.substr(i, 1), 0));
    ++i;
  }
  return pieces;
}

}  // namespace

// The range of valute is checked before the number is read, so when both are wrong the error is
// about the currency.
std::string SumInWords(std::string_view value, int valute, CodePage cp) {
  if (valute < 0 || valute >= static_cast<int>(std::size(kCurrencies)))
    Raise(ErrorKind::ErOutOfRange, "SumToString: valute " + std::to_string(valute) + " is not 0, 1 or 2");
  const Decimal d = ReadNumber("SumToString", value);
  uint64_t whole = 0;
  if (!WholeValue(d.whole, whole)) RaiseTooLarge("SumToString", value);
  // Two places, half up; a carry can take the whole part past the limit.
  const std::string f = d.fraction + "000";
  // The three zeros added above make the first three digits readable even when there is no
  // fraction: "5" becomes "5000" and gives 50 cents.
  unsigned cents = static_cast<unsigned>((f[0] - '0') * 10 + (f[1] - '0'));
  // Only the third decimal decides the rounding. "0.995" has 99 cents and a 5, reaches 100 and
  // carries, giving "Один рубль 00 копеек".
  if (f[2] >= '5' && ++cents == 100) {
    cents = 0;
    if (++whole > kMaxWhole) RaiseTooLarge("SumToString", value);
  }
  const Currency& cur = kCurrencies[valute];
  std::string words;
  // Tested after rounding, so "-0.004" comes out as zero without a minus.
  if (d.negative && (whole != 0 || cents != 0)) words = "минус ";
  words += WholeInWords(whole, false);
  words += ' ';
  words += cur.whole[FormOf(whole)];
  words += ' ';
  // Cents are always two digits, "05" rather than "5", while their noun follows the number itself:
  // "05 копеек", "01 копейка".
  words += static_cast<char>('0' + cents / 10);
  words += static_cast<char>('0' + cents % 10);
  words += ' ';
  words += cur.cents[FormOf(cents)];
  return InCodePage(CapitaliseFirst(words), cp);
}

std::string NumberInWords(std::string_view value, CodePage cp) {
  const Decimal d = ReadNumber("NumToString", value);
  uint64_t whole = 0;
  if (!WholeValue(d.whole, whole)) RaiseTooLarge("NumToString", value);
  // There is no rounding here, unlike in SumInWords: a seventh decimal is an error, even a zero.
  // The check also bounds the index into kFractionNouns and keeps the fraction below a million.
  if (d.fraction.size() > std::size(kFractionNouns))
    Raise(ErrorKind::ErOutOfRange, "NumToString: '" + std::string(value) + "' has more than 6 decimals");
  uint64_t fraction = 0;
  for (char ch : d.fraction) fraction = fraction * 10 + static_cast<uint64_t>(ch - '0');
  std::string words;
  if (d.negative && (whole != 0 || fraction != 0)) words = "минус ";
  // With no decimals, "5." included, the number stands alone and takes the masculine units. With
  // decimals it counts "целая", which is feminine.
  if (d.fraction.empty()) return InCodePage(words + WholeInWords(whole, false), cp);
  words += WholeInWords(whole, true);
  words += FormOf(whole) == 0 ? " целая " : " целых ";
  words += WholeInWords(fraction, true);
  words += ' ';
  // The count of decimals picks the place and the value picks singular or plural: "0.21" ends in
  // "двадцать одна сотая", "0.10" in "десять сотых". Forms two and three share the plural, and so
  // does zero: "1.0" ends in "ноль десятых".
  words += kFractionNouns[d.fraction.size() - 1][FormOf(fraction) == 0 ? 0 : 1];
  return InCodePage(words, cp);
}

// Works in two passes, because the case of a letter's spelling depends on the pieces on both sides
// of it.
std::string Transliterate(std::string_view text, CodePage cp) {
  const std::vector<Piece> pieces = Split(text, cp);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    if (!p.letter) {
      out += p.bytes;
      continue;
    }
    std::string latin = p.letter->latin;
    if (p.upper && !latin.empty()) {
      // A capital spelled with several letters is all capitals inside a
      // word in capitals ("ЩИ" -> "SHCHI"), else only its first ("Щука").
      const bool nextUpper = i + 1 < pieces.size() && pieces[i + 1].upper;
      // The piece before matters only at the end of a word: in "МУЖ" nothing follows Ж but У is a
      // capital, so it gives "ZH", while a lone "Ж" gives "Zh".
      const bool nextLetter = i + 1 < pieces.size() && pieces[i + 1].isLetter;
      const bool prevUpper = i > 0 && pieces[i - 1].upper;
      const bool allCaps = nextUpper || (!nextLetter && prevUpper);
      // The spellings are stored in small ASCII letters, so this arithmetic is enough. The first
      // letter is raised in either case, the others only under allCaps.
      for (size_t k = 0; k < latin.size(); ++k)
        if (k == 0 || allCaps) latin[k] = static_cast<char>(latin[k] - 'a' + 'A');
    }
    out += latin;
  }
  return out;
}

}  // namespace qlib

namespace qvm {

namespace {

using namespace qlib;

// ---- Host routines --------------------------------------------------------------

void SumToString(HostCall& c) { c.ReturnStr(SumInWords(c.Str(0), static_cast<int>(c.Int(1)), RunCodePage())); }
// The run's code page says both how the argument is read and how the words are returned.
void NumToString(HostCall& c) { c.ReturnStr(NumberInWords(c.Str(0), RunCodePage())); }
void TranslitRoutine(HostCall& c) { c.ReturnStr(Transliterate(c.Str(0), RunCodePage())); }

const HostRoutine kRoutines[] = {
    {"SUMTOSTRING", SumToString},
    {"NUMTOSTRING", NumToString},
    {"TRANSLIT", TranslitRoutine},
};

}  // namespace

void RegisterRussian(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
