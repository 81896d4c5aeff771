// Dates and times: Now, GetSystemDate, GetSystemTime, DateTimeToStr,
// DatesDelta, GetFileDate.

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "interpreter/host.h"
#include "interpreter/lib/string_routines.h"
#include "interpreter/lib/time_routines.h"

namespace qlib {

namespace {

// Converts between calendar fields and a day count with a fraction, reads the local clock and file
// times in that form, and prints them by a format string. Calendar work goes through DaysFromCivil
// and CivilFromDays, shifted by kUnixEpochDays; the clock and file readers fill a DateTimeParts
// and encode it. Printing runs the other way: FormatDateTime decodes the number once, then a
// Formatter walks the format and takes names and nested formats from a TimeNames. The script
// routines at the end unpack arguments and call these functions. DateTimeToStr loads the locale's
// names at its first call and keeps them.
constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 as a TDateTime
constexpr int64_t kFirstDay = -693593;     // 0001-01-01
constexpr int64_t kLastDay = 2958465;      // 9999-12-31

// Howard Hinnant's days_from_civil / civil_from_days, counted from 1970-01-01.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. 30 December gives (153 * 9 + 2) / 5 + 29 = 304; for 1899
  // the function then returns -25569, which DateToDays shifts to day 0.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Moves the origin to 1 March of year 0, the start of a 400-year era of 146097 days, so the
  // steps below undo DaysFromCivil one by one.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The three corrections take out the leap days counted so far in the era, so that dividing by
  // 365 doesn't run into the next year too early.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

std::string DateText(int64_t d, int64_t m, int64_t y) {
  // Large enough for any arguments: three 64-bit numbers of up to 20 characters, two dots and the
  // terminator make 63. DatesDelta prints unchecked script values through here.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld.%02lld.%04lld", static_cast<long long>(d), static_cast<long long>(m),
                static_cast<long long>(y));
  return buf;
}

DateTimeParts FromTm(const tm& t, int ms) {
  DateTimeParts p;
  p.year = t.tm_year + 1900, p.month = t.tm_mon + 1, p.day = t.tm_mday;
  // A leap second, which tm may report as 60, is held at 59 so that the encoded time doesn't roll
  // into the next minute.
  p.hour = t.tm_hour, p.minute = t.tm_min, p.second = t.tm_sec > 59 ? 59 : t.tm_sec, p.ms = ms;
  p.dayOfWeek = t.tm_wday;
  return p;
}

DateTimeParts LocalParts(time_t seconds, int ms) {
  tm t{};
  localtime_r(&seconds, &t);
  return FromTm(t, ms);
}

}  // namespace

bool IsValidDate(int64_t year, int64_t month, int64_t day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it indexes kDays below. Years stop at 9999 to match
  // kFirstDay and kLastDay.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // 2000 is a leap year through the division by 400, while 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Does no checking of its own, so a caller with values from outside tests them with IsValidDate
// first, as DatesDelta does.
int64_t DateToDays(int64_t year, int64_t month, int64_t day) {
  return DaysFromCivil(year, month, day) + kUnixEpochDays;
}

double EncodeDateTime(const DateTimeParts& p) {
  // The 60LL makes the whole sum 64-bit. 06:00 is 21600000 ms, a quarter of kMsPerDay, so
  // 1970-01-01 06:00 encodes as 25569.25.
  const int64_t ms = ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.ms;
  return static_cast<double>(DateToDays(p.year, p.month, p.day)) +
         static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

DateTimeParts DecodeDateTime(double dt) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too. It must
  // come before the cast below, since converting a double that doesn't fit int64_t is undefined.
  if (!(dt >= kFirstDay - 1.0 && dt < kLastDay + 1.0))
    qvm::Raise(qvm::ErrorKind::ErOutOfRange, qvm::FormatFloat(dt) + " is not a date and time (years 1 to 9999)");
  const double whole = std::trunc(dt);
  int64_t day = static_cast<int64_t>(whole);
  // The day is cut toward zero and the sign of the fraction dropped: -1.25 is day -1, 1899-12-29,
  // at 0.25 of a day, 06:00.
  int64_t ms = std::llround(std::fabs(dt - whole) * static_cast<double>(kMsPerDay));
  if (ms >= kMsPerDay) {  // rounded up to the next midnight, away from day 0
    ms -= kMsPerDay;
    day += dt < 0 ? -1 : 1;
  }
  // Checked again because the first test lets through values between -693594 and the day before
  // kFirstDay's range, and because rounding can carry the last millisecond of 9999-12-31 into a
  // day beyond kLastDay.
  if (day < kFirstDay || day > kLastDay)
    qvm::Raise(qvm::ErrorKind::ErOutOfRange, qvm::FormatFloat(dt) + " is not a date and time (years 1 to 9999)");
  DateTimeParts p;
  CivilFromDays(day - kUnixEpochDays, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.ms = static_cast<int>(ms % 1000);
  // The remainder of a negative number is negative in C++, hence the second + 7 and % 7. Day 0
  // gives 6, and day -7 gives (-1 + 7) % 7 = 6 as well.
  p.dayOfWeek = static_cast<int>(((day + 6) % 7 + 7) % 7);  // day 0 was a Saturday
  return p;
}

// Takes day, month, year, while IsValidDate and DateToDays take year, month, day, so the arguments
// are swapped at each call. The result is negative when the second date is earlier: 28.02.2024 to
// 01.03.2024 is 2, and the reverse is -2.
int64_t DatesDelta(int64_t d1, int64_t m1, int64_t y1, int64_t d2, int64_t m2, int64_t y2) {
  if (!IsValidDate(y1, m1, d1)) qvm::Raise(qvm::ErrorKind::ErOutOfRange, DateText(d1, m1, y1) + " is not a date");
  if (!IsValidDate(y2, m2, d2)) qvm::Raise(qvm::ErrorKind::ErOutOfRange, DateText(d2, m2, y2) + " is not a date");
  return DateToDays(y2, m2, d2) - DateToDays(y1, m1, d1);
}

DateTimeParts LocalNow() {
  if (const char* fake = std::getenv("QN_FAKE_NOW")) {
    // Here tm is just a holder for the scanned numbers: the year is the full year and the month
    // runs from 1, unlike what localtime_r fills in, so FromTm must not be used on it.
    tm t{};
    int ms = 0;
    // %*c skips one character between date and time, a space or a T alike, and isn't counted in
    // the result. Six fields are therefore enough and the milliseconds may be missing. Text that
    // doesn't scan, or has an impossible date, falls through to the real clock.
    if (std::sscanf(fake, "%d-%d-%d%*c%d:%d:%d.%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec,
                    &ms) >= 6 &&
        IsValidDate(t.tm_year, t.tm_mon, t.tm_mday)) {
      DateTimeParts p;
      p.year = t.tm_year, p.month = t.tm_mon, p.day = t.tm_mday;
      p.hour = t.tm_hour, p.minute = t.tm_min, p.second = t.tm_sec, p.ms = ms;
      return DecodeDateTime(EncodeDateTime(p));  // normalised, with the day of the week
    }
  }
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return LocalParts(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000));
}

double Now() { return EncodeDateTime(LocalNow()); }

// stat follows symlinks, so a link gives the date of its target.
double FileDate(const std::string& osPath) {
  struct stat st;
  if (stat(osPath.c_str(), &st) != 0) return -1;
  return EncodeDateTime(LocalParts(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec / 1000000)));
}

// Also the starting point of LocaleTimeNames, which leaves longDate and the two separators as they
// are here.
TimeNames EnglishTimeNames() {
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  TimeNames n;
  for (int i = 0; i < 7; ++i) n.longDays[i] = kDays[i], n.shortDays[i] = n.longDays[i].substr(0, 3);
  for (int i = 0; i < 12; ++i) {
    n.longMonths[i] = n.genitiveMonths[i] = kMonths[i];
    n.shortMonths[i] = n.longMonths[i].substr(0, 3);
  }
  return n;
}

std::string FormatFromStrftime(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      // A literal letter is quoted so that the Formatter doesn't take it for a token: "%d de"
      // becomes dd "d""e". A lone '%' at the end is copied as it is.
      if (std::isalpha(static_cast<unsigned char>(c))) out += std::string("\"") + c + "\"";
      else out += c;
      continue;
    }
    char spec = pattern[++i];
    while ((spec == 'E' || spec == 'O' || spec == '-' || spec == '_' || spec == '0') && i + 1 < pattern.size())
      spec = pattern[++i];  // modifiers and flags: the plain conversion
    switch (spec) {
    case 'd': out += "dd"; break;
    case 'e': out += "d"; break;
    case 'm': out += "mm"; break;
    case 'y': out += "yy"; break;
    case 'Y': out += "yyyy"; break;
    case 'H':
    // The 12-hour conversion has no letter of its own. "%I:%M %p" becomes "hh:nn ampm", and
    // TwelveHourAfter finds the ampm when the hour is printed.
    case 'I': out += "hh"; break;
    case 'k':
    case 'l': out += "h"; break;
    case 'M': out += "nn"; break;
    case 'S': out += "ss"; break;
    case 'p':
    case 'P': out += "ampm"; break;
    case 'b':
    case 'h': out += "mmm"; break;
    case 'B': out += "mmmm"; break;
    case 'a': out += "ddd"; break;
    case 'A': out += "dddd"; break;
    case 'D': out += "mm/dd/yy"; break;
    case 'F': out += "yyyy-mm-dd"; break;
    case 'T': out += "hh:nn:ss"; break;
    case 'R': out += "hh:nn"; break;
    case 'r': out += "hh:nn:ss ampm"; break;
    case '%': out += '%'; break;
    default: break;  // time zones and the like: not part of a TDateTime
    }
  }
  return out;
}

TimeNames LocaleTimeNames(qvm::CodePage cp) {
  // Filled with English first, so a failed newlocale still returns a complete set.
  TimeNames n = EnglishTimeNames();
  // A separate locale object leaves the process-wide locale alone. LC_CTYPE is included because
  // CODESET comes from it, and the conversion in text() relies on that name.
  locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) return n;
  const std::string codeset = nl_langinfo_l(CODESET, loc);
  const char* ansi = cp == qvm::CodePage::Utf8 ? "UTF-8" : "CP1251";
  auto text = [&](nl_item item) {
    const std::string raw = nl_langinfo_l(item, loc);
    // ANSI_X3.4-1968 is glibc's name for plain ASCII, which reads the same in both target code
    // pages and needs no conversion.
    return codeset == "ANSI_X3.4-1968" ? raw : ConvertCodePage(raw, codeset.c_str(), ansi);
  };
  for (int i = 0; i < 7; ++i) {
    // ABDAY_1 and DAY_1 are Sunday, which matches index 0 of dayOfWeek.
    n.shortDays[i] = text(ABDAY_1 + i);
    n.longDays[i] = text(DAY_1 + i);
  }
  for (int i = 0; i < 12; ++i) {
    n.shortMonths[i] = text(ABMON_1 + i);
    // MON_ is the form after a day number (genitive in ru_RU), ALTMON_ the one standing alone.
    n.genitiveMonths[i] = text(MON_1 + i);
    n.longMonths[i] = text(ALTMON_1 + i);
    if (n.longMonths[i].empty()) n.longMonths[i] = n.genitiveMonths[i];
  }
  // Locales on the 24-hour clock may have empty strings here. Then both English defaults stay, so
  // the pair is never mixed.
  if (!text(AM_STR).empty()) n.am = text(AM_STR), n.pm = text(PM_STR);
  const std::string dateFormat = FormatFromStrftime(nl_langinfo_l(D_FMT, loc));
  const std::string timeFormat = FormatFromStrftime(nl_langinfo_l(T_FMT, loc));
  if (!dateFormat.empty()) n.shortDate = dateFormat;
  if (!timeFormat.empty()) {
    n.longTime = timeFormat;
    // The short time is the long one without its seconds: "hh:nn:ss ampm" becomes "hh:nn ampm".
    const size_t seconds = timeFormat.find(":ss");
    n.shortTime =
        seconds == std::string::npos ? timeFormat : timeFormat.substr(0, seconds) + timeFormat.substr(seconds + 3);
  }
  freelocale(loc);
  return n;
}

namespace {

// The width is a minimum and nothing is cut: 7 in width 2 gives "07", 123 stays "123".
std::string Padded(int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

// The word must be given in upper case, since only the text is converted. at must not exceed
// s.size(), or the subtraction would wrap around.
bool StartsWithNoCase(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(s[at + k])) != word[k]) return false;
  return true;
}

// Delphi: an h is on the 12-hour clock when the next 'a' or 'h' outside
// quotes starts an am/pm form (fpc looks at the whole format instead).
bool TwelveHourAfter(std::string_view f, size_t from) {
  char quote = 0;
  for (size_t i = from; i < f.size(); ++i) {
    const char c = f[i];
    // Quoted text can't decide the clock, so an 'a' inside quotes is passed over. A quote that is
    // never closed hides the rest of the format.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == 'h' || c == 'H') {
      return false;
    } else if (c == 'a' || c == 'A') {
      return StartsWithNoCase(f, i, "AM/PM") || StartsWithNoCase(f, i, "A/P") || StartsWithNoCase(f, i, "AMPM");
    }
  }
  return false;
}

struct Formatter {
  // Held by reference, so the parts and names must outlive the Formatter.
  const DateTimeParts& p;
  const TimeNames& names;
  std::string out;
  bool twelveHour = false;

  // Appends the output of one format. Formats can name other formats (c, t, ddddd), which are
  // expanded by calling this again. The depth limit of 2 ends the recursion if a short date were
  // itself to contain ddddd. last and dayNumber start afresh in each nested format.
  void Append(std::string_view f, int depth) {
    char last = 0;           // the previous letter token, upper case
    bool dayNumber = false;  // ... and it was d or dd
    for (size_t i = 0; i < f.size();) {
      const char c = f[i];
      size_t count = 1;
      while (i + count < f.size() && f[i + count] == c) ++count;
      char token = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Saved before the current token overwrites it. Only letters change the flag, so spaces,
      // dots and quoted text between day and month keep it: in "d. mmmm" the month is still
      // genitive.
      const bool afterDayNumber = dayNumber;
      if (std::isalpha(static_cast<unsigned char>(c))) {
        // An m right after the hour means minutes: "hh:mm" prints 14:05 for five past two. last
        // then holds N, so a further mm is the month again.
        if (token == 'M' && last == 'H') token = 'N';
        last = token;
        dayNumber = token == 'D' && count <= 2;
      }
      switch (token) {
      case 'Y': out += count <= 2 ? Padded(p.year % 100, 2) : Padded(p.year, 4); break;
      case 'M':
        out += count == 1       ? std::to_string(p.month)
               : count == 2     ? Padded(p.month, 2)
               : count == 3     ? names.shortMonths[p.month - 1]
               : afterDayNumber ? names.genitiveMonths[p.month - 1]
                                : names.longMonths[p.month - 1];
        break;
      case 'D':
        if (count <= 2) out += Padded(p.day, static_cast<int>(count));
        else if (count == 3) out += names.shortDays[p.dayOfWeek];
        else if (count == 4) out += names.longDays[p.dayOfWeek];
        else if (depth < 2) Append(count == 5 ? names.shortDate : names.longDate, depth + 1);
        break;
      case 'H': {
        twelveHour = TwelveHourAfter(f, i + count);
        int hour = p.hour;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
        out += Padded(hour, count == 1 ? 1 : 2);
        break;
      }
      case 'N': out += Padded(p.minute, count == 1 ? 1 : 2); break;
      case 'S': out += Padded(p.second, count == 1 ? 1 : 2); break;
      case 'Z': out += Padded(p.ms, count == 1 ? 1 : 3); break;
      case 'T':
        if (depth < 2) Append(count == 1 ? names.shortTime : names.longTime, depth + 1);
        break;
      case 'C':
        if (depth < 2) {
          Append(names.shortDate, depth + 1);
          // At exact midnight the c form prints the date alone.
          if (p.hour || p.minute || p.second || p.ms) {
            out += ' ';
            Append(names.longTime, depth + 1);
          }
        }
        break;
      // The run length counts repeated letters and says nothing about the length of an am/pm form,
      // so count is replaced by the characters really used.
      case 'A': count = AppendAmPm(f, i); break;
      // An unquoted slash stands for the separator: with '.', "dd/mm" prints 15.03. A slash inside
      // quotes is printed as itself.
      case '/': out.append(count, names.dateSeparator); break;
      case ':': out.append(count, names.timeSeparator); break;
      case '"':
      case '\'': {
        // Copies up to the matching quote and skips both quotes: for 'at' the close is at 3, two
        // characters are copied and count is 4. Without a closing quote the rest of the format is
        // literal.
        const size_t close = f.find(c, i + 1);
        const size_t end = close == std::string_view::npos ? f.size() : close;
        out.append(f.substr(i + 1, end - i - 1));
        count = (close == std::string_view::npos ? end : end + 1) - i;
        break;
      }
      default: out.append(f.substr(i, count)); break;
      }
      i += count;
    }
  }

  // am/pm and a/p keep the case the format writes them in; ampm gives the
  // locale's strings. Returns the characters used.
  size_t AppendAmPm(std::string_view f, size_t i) {
    const bool pm = p.hour >= 12;
    if (StartsWithNoCase(f, i, "AM/PM")) {
      // Copies from the format itself, which is how its case survives: offset 0 is the am half,
      // offset 3 the pm half.
      out.append(f.substr(pm ? i + 3 : i, 2));
      return 5;
    }
    if (StartsWithNoCase(f, i, "A/P")) {
      out += f[pm ? i + 2 : i];
      return 3;
    }
    if (StartsWithNoCase(f, i, "AMPM")) {
      out += pm ? names.pm : names.am;
      return 4;
    }
    out += f[i];
    return 1;
  }
};

}  // namespace

std::string FormatDateTime(std::string_view format, double dt, const TimeNames& names) {
  const DateTimeParts p = DecodeDateTime(dt);
  Formatter f{p, names, {}};
  // An empty format means c, the short date with the time.
  f.Append(format.empty() ? std::string_view("c") : format, 0);
  return f.out;
}

}  // namespace qlib

namespace qvm {
namespace {

void NowRoutine(HostCall& c) { c.ReturnReal(qlib::Now()); }

void GetSystemDate(HostCall& c) {
  // One reading of the clock serves all the fields, so they can't come from two sides of midnight.
  // GetSystemTime does the same.
  const qlib::DateTimeParts p = qlib::LocalNow();
  c.SetInt(0, p.year);
  c.SetInt(1, p.month);
  c.SetInt(2, p.day);
}

void GetSystemTime(HostCall& c) {
  const qlib::DateTimeParts p = qlib::LocalNow();
  c.SetInt(0, p.hour);
  c.SetInt(1, p.minute);
  c.SetInt(2, p.second);
  c.SetInt(3, p.ms);
}

void DateTimeToStr(HostCall& c) {
  // Built once per process, at the first call. A later change of the locale variables or of the
  // run code page has no effect on it.
  static const qlib::TimeNames names = qlib::LocaleTimeNames(RunCodePage());
  c.ReturnStr(qlib::FormatDateTime(c.Str(1), static_cast<double>(c.Real(0)), names));
}

void DatesDelta(HostCall& c) {
  c.ReturnInt(qlib::DatesDelta(c.Int(0), c.Int(1), c.Int(2), c.Int(3), c.Int(4), c.Int(5)));
}

void GetFileDate(HostCall& c) { c.ReturnReal(qlib::FileDate(ToUtf8(c.Str(0)))); }

const HostRoutine kRoutines[] = {
    {"NOW", NowRoutine},
    {"GETSYSTEMDATE", GetSystemDate},
    {"GETSYSTEMTIME", GetSystemTime},
    {"DATETIMETOSTR", DateTimeToStr},
    {"DATESDELTA", DatesDelta},
    {"GETFILEDATE", GetFileDate},
};

}  // namespace

void RegisterTime(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
