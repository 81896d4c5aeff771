// Sums and numbers in Russian words, and the passport transliteration, in
// both run code pages.
#include <gtest/gtest.h>

#include "cp1251.h"
#include "interpreter/lib/russian.h"

namespace {

using qntest::ToCp1251;
using qvm::CodePage;
using qvm::ErrorKind;

// The tests feed tables of decimal texts and words to SumInWords, NumberInWords and Transliterate,
// and run each row once per code page. Expected Russian is written in UTF-8 and passed through
// ToCp1251 for the second run, so one table serves both. KindOf turns a call's outcome into a
// comparable value for the rejection checks; it takes a plain function pointer, so the lambdas
// given to it cannot capture anything.
ErrorKind KindOf(void (*call)()) {
  try {
    call();
  } catch (const qvm::ScriptError& e) {
    // Only ScriptError is translated; an exception of another type leaves KindOf and fails the
    // test.
    return e.kind;
  }
  // A call that returns normally ends here, so a check that expects an error kind fails when the
  // input is accepted.
  return ErrorKind::ErNoError;
}

// The noun follows the last two digits: 11 to 14 take the plural "рублей", otherwise the last
// digit decides, so 21 gives "рубль" but 111 gives "рублей". Thousands are feminine ("одна",
// "две") while roubles and millions are masculine. The hundredths stay as two digits, but their
// noun obeys the same rule.
TEST(SumToString, RoublesDollarsAndEuros) {
  struct Case {
    // The value is text, so rounding can work on the decimal digits: 0.995 must carry to one
    // rouble, though as a double it lies just below the half. A result that rounds to zero loses
    // its minus, as -0.001 does.
    const char* value;
    // 0 selects roubles, 1 dollars and 2 euros; the rejection test uses 3 as the first number out
    // of range.
    int valute;
    const char* words;
  } cases[] = {
      {"0", 0, "Ноль рублей 00 копеек"},
      {"1", 0, "Один рубль 00 копеек"},
      {"2", 0, "Два рубля 00 копеек"},
      {"5", 0, "Пять рублей 00 копеек"},
      {"11", 0, "Одиннадцать рублей 00 копеек"},
      {"12", 0, "Двенадцать рублей 00 копеек"},
      {"13", 0, "Тринадцать рублей 00 копеек"},
      {"14", 0, "Четырнадцать рублей 00 копеек"},
      {"21", 0, "Двадцать один рубль 00 копеек"},
      {"101", 0, "Сто один рубль 00 копеек"},
      {"111", 0, "Сто одиннадцать рублей 00 копеек"},
      {"1000", 0, "Одна тысяча рублей 00 копеек"},
      {"2000", 0, "Две тысячи рублей 00 копеек"},
      {"5000", 0, "Пять тысяч рублей 00 копеек"},
      {"11000", 0, "Одиннадцать тысяч рублей 00 копеек"},
      {"21000", 0, "Двадцать одна тысяча рублей 00 копеек"},
      {"1000000", 0, "Один миллион рублей 00 копеек"},
      {"2000001", 0, "Два миллиона один рубль 00 копеек"},
      {"1234.5", 0, "Одна тысяча двести тридцать четыре рубля 50 копеек"},
      {"1234,5", 0, "Одна тысяча двести тридцать четыре рубля 50 копеек"},
      {"0.01", 0, "Ноль рублей 01 копейка"},
      {"0.02", 0, "Ноль рублей 02 копейки"},
      {"0.11", 0, "Ноль рублей 11 копеек"},
      {"0.21", 0, "Ноль рублей 21 копейка"},
      {"2.345", 0, "Два рубля 35 копеек"},
      {"2.344", 0, "Два рубля 34 копейки"},
      {"0.995", 0, "Один рубль 00 копеек"},
      {"-3.5", 0, "Минус три рубля 50 копеек"},
      {"-0.001", 0, "Ноль рублей 00 копеек"},
      {" 7 ", 0, "Семь рублей 00 копеек"},
      {"1", 1, "Один доллар 00 центов"},
      {"3.01", 1, "Три доллара 01 цент"},
      {"5.02", 1, "Пять долларов 02 цента"},
      {"1", 2, "Один евро 00 центов"},
      {"22.22", 2, "Двадцать два евро 22 цента"},
      {"1000000000", 0, "Один миллиард рублей 00 копеек"},
      {"1002003004005", 0, "Один триллион два миллиарда три миллиона четыре тысячи пять рублей 00 копеек"},
      {"999999999999999.99", 0,
       "Девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов "
       "девятьсот девяносто девять миллионов девятьсот девяносто девять тысяч девятьсот "
       "девяносто девять рублей 99 копеек"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qlib::SumInWords(c.value, c.valute, CodePage::Utf8), c.words) << c.value;
    EXPECT_EQ(qlib::SumInWords(c.value, c.valute, CodePage::Cp1251), ToCp1251(c.words)) << c.value;
  }
}

// Two kinds of error are kept apart: text that is not a plain decimal number gives erException,
// while a readable number or currency outside the supported range gives ErOutOfRange.
TEST(SumToString, RejectsWhatIsNoSum) {
  EXPECT_EQ(KindOf([] { qlib::SumInWords("12a", 0, CodePage::Utf8); }), ErrorKind::erException);
  EXPECT_EQ(KindOf([] { qlib::SumInWords("", 0, CodePage::Utf8); }), ErrorKind::erException);
  EXPECT_EQ(KindOf([] { qlib::SumInWords(".", 0, CodePage::Utf8); }), ErrorKind::erException);
  EXPECT_EQ(KindOf([] { qlib::SumInWords("1e3", 0, CodePage::Utf8); }), ErrorKind::erException);
  EXPECT_EQ(KindOf([] { qlib::SumInWords("1", 3, CodePage::Utf8); }), ErrorKind::ErOutOfRange);
  // This is the first whole sum past the limit; the table above still accepts 999999999999999.99.
  EXPECT_EQ(KindOf([] { qlib::SumInWords("1000000000000000", 0, CodePage::Utf8); }), ErrorKind::ErOutOfRange);
  // Rounding carries past the limit.
  EXPECT_EQ(KindOf([] { qlib::SumInWords("999999999999999.995", 0, CodePage::Utf8); }), ErrorKind::ErOutOfRange);
  try {
    qlib::SumInWords("x1", 0, CodePage::Utf8);
  } catch (const qvm::ScriptError& e) {
    // The message names the routine SumToString, not the C++ function SumInWords, and quotes the
    // rejected text.
    EXPECT_EQ(e.param, "SumToString: 'x1' is not a number");
  }
}

// The count of decimals as written picks the fraction's name, so trailing zeros matter: 1.5 is
// five tenths, but 1.50 is fifty hundredths. Both parts take feminine forms once there is a
// fraction, which turns "один" into "одна целая". A lone ".5" reads as zero wholes, and "-0" drops
// its minus.
TEST(NumToString, WholeNumbersAndDecimals) {
  struct Case {
    const char* value;
    const char* words;
  } cases[] = {
      {"0", "ноль"},
      {"1", "один"},
      {"2", "два"},
      {"5", "пять"},
      {"11", "одиннадцать"},
      {"12", "двенадцать"},
      {"14", "четырнадцать"},
      {"21", "двадцать один"},
      {"101", "сто один"},
      {"1000", "одна тысяча"},
      {"1000000", "один миллион"},
      {"-15", "минус пятнадцать"},
      {"-0", "ноль"},
      {"1.5", "одна целая пять десятых"},
      {"2,25", "две целых двадцать пять сотых"},
      {"0.001", "ноль целых одна тысячная"},
      {"21.21", "двадцать одна целая двадцать одна сотая"},
      {"11.1", "одиннадцать целых одна десятая"},
      {"1.50", "одна целая пятьдесят сотых"},
      {"3.0001", "три целых одна десятитысячная"},
      {"4.00002", "четыре целых две стотысячных"},
      {"5.123456", "пять целых сто двадцать три тысячи четыреста пятьдесят шесть миллионных"},
      {".5", "ноль целых пять десятых"},
      {"-1.2", "минус одна целая две десятых"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qlib::NumberInWords(c.value, CodePage::Utf8), c.words) << c.value;
    EXPECT_EQ(qlib::NumberInWords(c.value, CodePage::Cp1251), ToCp1251(c.words)) << c.value;
  }
  // Seven decimals are one more than the longest fraction in the table, which ends at millionths.
  EXPECT_EQ(KindOf([] { qlib::NumberInWords("1.1234567", CodePage::Utf8); }), ErrorKind::ErOutOfRange);
  EXPECT_EQ(KindOf([] { qlib::NumberInWords("one", CodePage::Utf8); }), ErrorKind::erException);
}

// One capital may become several Latin letters, and its neighbours decide their case: "ЩИ" gives
// "SHCHI", but "Щука" and a lone "Щ" give "Shch" with only the first letter large. The choice is
// made per word, as "ЁЖ Ёж" shows. A hard sign becomes "ie", a soft sign vanishes, and text that
// is not Cyrillic passes through.
TEST(Translit, PassportRulesAndCapitals) {
  struct Case {
    const char* text;
    const char* latin;
  } cases[] = {
      {"Щука", "Shchuka"},
      {"ЩИ", "SHCHI"},
      {"Щ", "Shch"},
      {"ЁЖ", "EZH"},
      {"ЁЖ Ёж", "EZH Ezh"},
      {"Юлия Хрущёва", "Iuliia Khrushcheva"},
      {"ЮЛИЯ ХРУЩЁВА", "IULIIA KHRUSHCHEVA"},
      {"подъезд", "podieezd"},
      {"Ульяновск", "Ulianovsk"},
      {"Цой, Чехов, Шишкин", "Tsoi, Chekhov, Shishkin"},
      {"Эй-йо", "Ei-io"},
      {"Ready: 100%", "Ready: 100%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qlib::Transliterate(c.text, CodePage::Utf8), c.latin) << c.text;
    // The Latin column is plain ASCII, which has the same bytes in both code pages, so only the
    // input needs converting.
    EXPECT_EQ(qlib::Transliterate(ToCp1251(c.text), CodePage::Cp1251), c.latin) << c.text;
  }
  // Ukrainian and Belarusian letters, and bytes that are no letters.
  EXPECT_EQ(qlib::Transliterate("Їжак Євген Ґанок Ўсё", CodePage::Utf8), "Izhak Ievgen Ganok Use");
  // The last two bytes are Ї and є in Windows-1251; they become "I" and "ie".
  EXPECT_EQ(qlib::Transliterate("\xC4\xEC\xE8\xF2\xF0\xE8\xE9 \xAF\xBA", CodePage::Cp1251), "Dmitrii Iie");
  // 0xFF never occurs in UTF-8, and this 0xD0 is followed by another lead byte instead of a
  // continuation. Both must be copied unchanged, and decoding must resume exactly at Ж.
  EXPECT_EQ(qlib::Transliterate("a\xFF\xD0Жb€", CodePage::Utf8), "a\xFF\xD0Zhb€");
}

}  // namespace
