#pragma once
// Dates and times as the script sees them: TDateTime (days since 1899-12-30
// plus the fraction of the day), Delphi's FormatDateTime letters, and the
// local clock, which tests replace through QN_FAKE_NOW.

#include <cstdint>
#include <string>
#include <string_view>

#include "interpreter/values.h"

namespace qlib {

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, ms = 0;
  int dayOfWeek = 6;  // 0 Sunday .. 6 Saturday
};

bool IsValidDate(int64_t year, int64_t month, int64_t day);
// Days since 1899-12-30 of a valid date (proleptic Gregorian).
int64_t DateToDays(int64_t year, int64_t month, int64_t day);
double EncodeDateTime(const DateTimeParts& p);
// Delphi's decoding: the integer part is the day, the time is the absolute
// fraction, rounded to the millisecond. ErOutOfRange outside years 1..9999.
DateTimeParts DecodeDateTime(double dt);

// Days from the first date to the second; ErOutOfRange "31.02.2026 is not a
// date" for an invalid one.
int64_t DatesDelta(int64_t d1, int64_t m1, int64_t y1, int64_t d2, int64_t m2, int64_t y2);

// The local time now. QN_FAKE_NOW="yyyy-mm-dd hh:mm:ss[.zzz]" fixes it (tests).
DateTimeParts LocalNow();
double Now();
// The modification time of a file (OS name, UTF-8) as a local TDateTime; -1
// when it cannot be read.
double FileDate(const std::string& osPath);

// Names and default formats, as Delphi's FormatSettings.
struct TimeNames {
  std::string shortDays[7], longDays[7];  // from Sunday
  std::string shortMonths[12], longMonths[12];
  // The month after a day number ("15 марта"); in English the long names.
  std::string genitiveMonths[12];
  std::string am = "AM", pm = "PM";
  std::string shortDate = "mm/dd/yy", longDate = "d mmmm yyyy";
  std::string shortTime = "hh:nn", longTime = "hh:nn:ss";
  char dateSeparator = '.', timeSeparator = ':';
};
TimeNames EnglishTimeNames();
// From LC_TIME of the environment (LC_ALL, LC_TIME, LANG), converted to code page cp.
TimeNames LocaleTimeNames(qvm::CodePage cp);
// A strftime pattern of the locale ("%d.%m.%Y") as FormatDateTime letters.
std::string FormatFromStrftime(std::string_view pattern);

std::string FormatDateTime(std::string_view format, double dt, const TimeNames& names);

}  // namespace qlib
