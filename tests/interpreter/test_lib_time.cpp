// TDateTime arithmetic and FormatDateTime letters with the English names;
// the local clock with QN_FAKE_NOW and a fixed TZ.
#include <gtest/gtest.h>

#include <locale.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "interpreter/lib/time_routines.h"
#include "qn_run.h"

namespace {

// Checks the date routines of qlib against fixed values: conversion between calendar dates and day
// counts, the format letters, the names taken from a locale, and the clock. Day 45000, which is 15
// March 2023, recurs with different fractions, so results can be compared between tests. The
// formatter takes its names as an argument and this wrapper passes the English ones, which keeps
// those cases independent of the machine's locale. Environment variables belong to the whole
// process, so a test that sets one removes it before the next test runs.
std::string Format(const char *format, double dt) { return qlib::FormatDateTime(format, dt, qlib::EnglishTimeNames()); }

TEST(LibTime, DatesAreDaysSince1899_12_30) {
  EXPECT_EQ(qlib::DateToDays(1899, 12, 30), 0);
  EXPECT_EQ(qlib::DateToDays(2023, 3, 15), 45000);
  // This value and the next are the ends of the accepted range; the rejection test further down
  // uses the days just outside them.
  EXPECT_EQ(qlib::DateToDays(1, 1, 1), -693593);
  EXPECT_EQ(qlib::DateToDays(9999, 12, 31), 2958465);
  // The fraction 0.75123 is 64906.272 seconds: 18 hours take 64800 and one minute 60, which leaves
  // 46.272. The weekday counts from Sunday as 0, so 3 is Wednesday.
  const qlib::DateTimeParts p = qlib::DecodeDateTime(45000.75123);
  EXPECT_EQ(std::vector<int>({p.year, p.month, p.day, p.hour, p.minute, p.second, p.ms, p.dayOfWeek}),
            std::vector<int>({2023, 3, 15, 18, 1, 46, 272, 3}));
  // One half is exact in binary, so the round trip can be compared for equality without a
  // tolerance.
  EXPECT_EQ(qlib::EncodeDateTime(qlib::DecodeDateTime(45000.5)), 45000.5);
}

TEST(LibTime, DatesDeltaCountsDaysAndRejectsNonDates) {
  // The arguments are day, month, year, and the result is the second date minus the first. Going
  // back from 1 March 2024 passes 29 February, hence -2 and not -1.
  EXPECT_EQ(qlib::DatesDelta(1, 3, 2024, 28, 2, 2024), -2);  // leap year
  EXPECT_EQ(qlib::DatesDelta(28, 2, 2023, 1, 3, 2023), 1);
  // 100 years of 365 days plus the 24 leap days from 1904 to 1996; 1900 has none.
  EXPECT_EQ(qlib::DatesDelta(1, 1, 1900, 1, 1, 2000), 36524);
  EXPECT_EQ(qlib::DatesDelta(5, 5, 2020, 5, 5, 2020), 0);
  struct Bad {
    int d, m, y;
    const char *text;
  } bad[] = {{31, 2, 2026, "31.02.2026 is not a date"},
             {29, 2, 1900, "29.02.1900 is not a date"},
             {1, 13, 2020, "01.13.2020 is not a date"},
             {0, 1, 2020, "00.01.2020 is not a date"},
             {1, 1, 0, "01.01.0000 is not a date"}};
  for (const Bad &b : bad) {
    try {
      // The first date is valid, so the error can come from the second one alone.
      qlib::DatesDelta(1, 1, 2000, b.d, b.m, b.y);
      ADD_FAILURE() << b.text;
    } catch (const qvm::ScriptError &e) {
      EXPECT_EQ(e.kind, qvm::ErrorKind::ErOutOfRange);
      EXPECT_EQ(e.param, b.text);
    }
  }
  // A century year is a leap year when 400 divides it: 2000 passes here, while 1900 is refused in
  // the table above.
  EXPECT_NO_THROW(qlib::DatesDelta(29, 2, 2000, 29, 2, 2024));
}

TEST(LibTime, FormatDateTimeLetters) {
  // An m after an hour letter means minutes, elsewhere the month. The slash prints the date
  // separator, a dot with these names. In 45000.0001 the fraction is 8.64 seconds, so s gives 8
  // and z 640. In 45000.9999999999 it rounds up to a full day, and the carry must reach the date:
  // 16 March at midnight.
  struct Case {
    const char *format;
    double dt;
    const char *want;
  } cases[] = {
      {"dd.mm.yyyy hh:mm:ss:zzz", 45000.5, "15.03.2023 12:00:00:000"},  // fpc
      {"d/m/yy", 45000.25, "15.3.23"},
      {"ddd dddd mmm mmmm yy d m", 45000.25, "Wed Wednesday Mar March 23 15 3"},
      {"h:n:s hh:nn:ss z", 45000.0001, "0:0:8 00:00:08 640"},
      {"hh:m:s am/pm a/p ampm", 45000.75, "06:0:0 pm p PM"},
      {"h:m hh:mm am/pm", 45000.75, "18:0 06:00 pm"},  // the first h sees an h first (Delphi)
      {"h 'am/pm' a", 45000.75, "18 am/pm a"},
      {"hh AM/PM", 45000.0, "12 AM"},
      {"hh:nn", 45000.75, "18:00"},
      {"\"text\" 'lit' yyyy/mm/dd", 45000.75, "text lit 2023.03.15"},
      {"yyy y yyyyy", 45000.75, "2023 23 2023"},
      {"hhh nnn sss zz", 45000.75123, "18 01 46 272"},
      {"mmmmm", 45000.75, "March"},
      {"ddddd", 45000.25, "03.15.23"},
      {"dddddd", 45000.25, "15 March 2023"},
      {"t", 45000.25, "06:00"},
      {"tt", 45000.25, "06:00:00"},
      {"c", 45000.5, "03.15.23 12:00:00"},
      {"c", 45000.0, "03.15.23"},
      {"", 45000.5, "03.15.23 12:00:00"},
      {"x-q!", 45000.5, "x-q!"},
      // Negative: the integer part is the day, the time its absolute fraction.
      {"dd.mm.yyyy hh:nn:ss.zzz", -1.25, "29.12.1899 06:00:00.000"},
      {"dd.mm.yyyy hh:nn:ss.zzz", -0.25, "30.12.1899 06:00:00.000"},
      {"dd.mm.yyyy hh:nn:ss.zzz", 45000.9999999999, "16.03.2023 00:00:00.000"},
      {"dd.mm.yyyy", 2958465.5, "31.12.9999"},
  };
  for (const Case &c : cases) EXPECT_EQ(Format(c.format, c.dt), c.want) << c.format << " " << c.dt;
}

TEST(LibTime, FormatDateTimeRejectsDatesOutsideYears1To9999) {
  // 2958466 is 1 January 10000, and -693594.5 has the integer part -693594, the day before 1
  // January of year 1. 1e300 fits no integer type, and NaN compares false with every limit, so a
  // check of the form "below or above" would let it through.
  for (double dt : {2958466.0, -693594.5, 1e300, std::nan("")}) {
    try {
      Format("c", dt);
      ADD_FAILURE() << dt;
    } catch (const qvm::ScriptError &e) {
      EXPECT_EQ(e.kind, qvm::ErrorKind::ErOutOfRange);
    }
  }
}

TEST(LibTime, LocaleFormatsBecomeFormatLetters) {
  EXPECT_EQ(qlib::FormatFromStrftime("%d.%m.%Y"), "dd.mm.yyyy");
  EXPECT_EQ(qlib::FormatFromStrftime("%m/%d/%y"), "mm/dd/yy");
  EXPECT_EQ(qlib::FormatFromStrftime("%r"), "hh:nn:ss ampm");
  EXPECT_EQ(qlib::FormatFromStrftime("%Y年%m月%d日"), "yyyy年mm月dd日");
  // A plain h in the locale's text has to be quoted, or the formatter would read it as an hour
  // letter.
  EXPECT_EQ(qlib::FormatFromStrftime("%H h %M"), "hh \"h\" nn");
  setenv("LC_ALL", "C", 1);
  const qlib::TimeNames c = qlib::LocaleTimeNames(qvm::CodePage::Utf8);
  unsetenv("LC_ALL");
  // Both name lists start at index 0, with Sunday and January, so a month number from 1 to 12 is
  // one more than its index.
  EXPECT_EQ(c.longDays[0], "Sunday");
  EXPECT_EQ(c.shortMonths[11], "Dec");
  EXPECT_EQ(c.shortDate, "mm/dd/yy");
  EXPECT_EQ(c.longTime, "hh:nn:ss");
  EXPECT_EQ(c.shortTime, "hh:nn");
}

TEST(LibTime, RussianNamesComeFromTheLocale) {
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  // An empty locale name makes newlocale read the environment, where LC_ALL outranks the other
  // variables. The handle serves as a probe for the installed locale and is freed at once.
  locale_t ru = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (!ru) {
    // GTEST_SKIP returns from the test, so the variable has to be removed first.
    unsetenv("LC_ALL");
    GTEST_SKIP() << "the ru_RU.UTF-8 locale is not installed";
  }
  freelocale(ru);
  const qlib::TimeNames utf8 = qlib::LocaleTimeNames(qvm::CodePage::Utf8);
  // Both sets are fetched while LC_ALL is still set; the formatting below works from these
  // structures after it is gone.
  const qlib::TimeNames cp1251 = qlib::LocaleTimeNames(qvm::CodePage::Cp1251);
  unsetenv("LC_ALL");
  // "Среда 15 марта, 15.03.2023 18:00:00": the month after a day number in the genitive.
  EXPECT_EQ(
      qlib::FormatDateTime("dddd d mmmm, c", 45000.75, utf8),
      "\xD0\xA1\xD1\x80\xD0\xB5\xD0\xB4\xD0\xB0 15 \xD0\xBC\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0, 15.03.2023 18:00:00");
  EXPECT_EQ(qlib::FormatDateTime("mmmm", 45000.75, cp1251), "\xCC\xE0\xF0\xF2");  // "Март" alone
  // The month follows a weekday name here and not a day number, so it keeps the nominative.
  EXPECT_EQ(qlib::FormatDateTime("dddd, mmmm", 45000.75, cp1251), "\xD1\xF0\xE5\xE4\xE0, \xCC\xE0\xF0\xF2");
}

TEST(LibTime, TheClockFollowsQnFakeNowAndTz) {
  setenv("QN_FAKE_NOW", "2023-03-15 12:34:56.789", 1);
  const qlib::DateTimeParts p = qlib::LocalNow();
  EXPECT_EQ(std::vector<int>({p.year, p.month, p.day, p.hour, p.minute, p.second, p.ms, p.dayOfWeek}),
            std::vector<int>({2023, 3, 15, 12, 34, 56, 789, 3}));
  // Now passes through a double. Near 45000 its steps are well under a microsecond, so the
  // milliseconds survive.
  EXPECT_EQ(Format("dd.mm.yyyy hh:nn:ss.zzz", qlib::Now()), "15.03.2023 12:34:56.789");
  unsetenv("QN_FAKE_NOW");

  // The real clock and a file's date are local times.
  setenv("TZ", "JST-9", 1);  // UTC+9 as a POSIX rule: no time zone files needed
  tzset();
  qntest::TempDir dir;
  const std::string path = dir.Write("f.txt", "x");
  // The access time is 0 and the modification time two days, so a FileDate that read the wrong one
  // would give 1 January.
  utimbuf times{0, 86400 * 2};  // 1970-01-03 00:00 UTC
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  EXPECT_EQ(Format("yyyy-mm-dd hh:nn", qlib::FileDate(path)), "1970-01-03 09:00");
  EXPECT_EQ(qlib::FileDate(path + ".missing"), -1);
  const time_t before = time(nullptr);
  const double now = qlib::Now();
  // 25569 is the day number of 1 January 1970. Nine hours are added because Now is local time.
  const double expected = 25569.0 + (static_cast<double>(before) + 9 * 3600) / 86400.0;
  // time() drops the fraction of a second and Now is called a little later, so two seconds are
  // allowed.
  EXPECT_NEAR(now, expected, 2.0 / 86400);
  unsetenv("TZ");
  // The C library keeps the zone it last read; without this call later tests could still run in
  // UTC+9.
  tzset();
}

}  // namespace

namespace {

TEST(TimeRun, AScriptSeesTheInjectedClock) {
  // The variable goes into the environment of the qn process, not of this one. Three separate
  // clock reads in the script must agree to the millisecond, which holds because the injected time
  // stands still.
  const qntest::QnResult r = qntest::RunScript(
      "var y, m, d, h, n, s, z: Word;\nbegin\n"
      "  WriteLn(DateTimeToStr(Now, 'yyyy-mm-dd hh:nn:ss.zzz dddd'));\n"
      "  GetSystemDate(y, m, d);\n  GetSystemTime(h, n, s, z);\n"
      "  WriteLn(IntToStr(y) + ' ' + IntToStr(m) + ' ' + IntToStr(d) + ' ' + "
      "IntToStr(h) + ' ' + IntToStr(n) + ' ' + "
      "IntToStr(s) + ' ' + IntToStr(z));\nend.\n",
      {"--timeout", "30"}, {}, {{"QN_FAKE_NOW", "2024-02-29 23:59:58.125"}});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "2024-02-29 23:59:58.125 Thursday\n2024 2 29 23 59 58 125\n");
}

}  // namespace
