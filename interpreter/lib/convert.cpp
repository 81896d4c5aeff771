// Number <-> text conversions: IntToStr, Int64ToStr, StrToInt, StrToInt64,
// StrToIntDef, StrToFloat, FloatToStr.

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "interpreter/host.h"
#include "interpreter/lib/convert_routines.h"

namespace qlib {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quotes the text as it was given, blanks included.
[[noreturn]] void NotAnInteger(std::string_view s) {
  qvm::Raise(qvm::ErrorKind::erException, "'" + std::string(s) + "' is not a valid integer");
}

}  // namespace

std::optional<int64_t> ParseInteger(std::string_view s, int64_t lo, int64_t hi) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  // The sign comes before the base prefix, so "-$10" is -16 and "$-10" is refused.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  // Catches an empty text, a lone sign and a prefix without digits, such as "$" or "0x".
  if (i == s.size()) return std::nullopt;
  // The magnitude, stopped as soon as it passes 2^63 (the largest one allowed).
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const int d = base == 16 ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) return std::nullopt;
    // Tested before multiplying, so the product cannot wrap. In decimal, after 922337203685477580
    // a digit 8 is accepted and reaches exactly 2^63, while a digit 9 is refused.
    if (magnitude > (kLimit - static_cast<unsigned>(d)) / base) return std::nullopt;
    magnitude = magnitude * base + static_cast<unsigned>(d);
  }
  // A magnitude of 2^63 is valid only with a minus sign.
  if (!negative && magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  // Negated as unsigned, because 2^63 has no positive int64_t form; 0 - 2^63 wraps to 2^63 and
  // converts to the lowest int64_t.
  const int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

int64_t StrToInt(std::string_view s) {
  // The range also applies to hex: "$FFFFFFFF" is 4294967295, above 2147483647, and so is refused
  // rather than read as -1.
  const auto v = ParseInteger(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!v) NotAnInteger(s);
  return *v;
}

int64_t StrToInt64(std::string_view s) {
  const auto v = ParseInteger(s, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!v) NotAnInteger(s);
  return *v;
}

long double StrToFloat(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  // [sign] digits [sep digits] [(e|E) [sign] digits], with a digit before or after the separator.
  std::string text;
  size_t i = b;
  // Copies a run of digits to text and returns how many there were; it moves i, which the steps
  // below share.
  auto digits = [&] {
    const size_t start = i;
    while (i < e && s[i] >= '0' && s[i] <= '9') text += s[i++];
    return i - start;
  };
  if (i < e && (s[i] == '+' || s[i] == '-')) text += s[i++];
  size_t mantissa = digits();
  if (i < e && (s[i] == '.' || s[i] == ',')) {
    // Either separator is written as '.', so "1,5" is converted as "1.5".
    text += '.', ++i;
    mantissa += digits();
  }
  // Digits on both sides count together: "5." and ".5" pass, "." does not.
  bool valid = mantissa > 0;
  if (valid && i < e && (s[i] == 'e' || s[i] == 'E')) {
    text += 'e', ++i;
    if (i < e && (s[i] == '+' || s[i] == '-')) text += s[i++];
    // An exponent mark needs digits after it, so "1e" and "1e+" are invalid.
    valid = digits() > 0;
  }
  if (!valid || i != e)
    qvm::Raise(qvm::ErrorKind::erException, "'" + std::string(s) + "' is not a valid floating point value");
  // The C locale's '.', whatever locale the process runs under.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  // strtold_l sets errno only on failure, so an older ERANGE has to be cleared first.
  errno = 0;
  const long double v = strtold_l(text.c_str(), nullptr, cLocale);
  // ERANGE is also reported for values too close to zero; those are not infinite and are returned
  // as converted.
  if (errno == ERANGE && std::isinf(v))
    qvm::Raise(qvm::ErrorKind::ErMathError, "StrToFloat: '" + std::string(s) + "' is too large");
  return v;
}

}  // namespace qlib

namespace qvm {
namespace {

// Also serves INT64TOSTR, since Int reads every integer argument as int64_t.
void IntToStr(HostCall& c) { c.ReturnStr(std::to_string(c.Int(0))); }
void StrToInt(HostCall& c) { c.ReturnInt(qlib::StrToInt(c.Str(0))); }
void StrToInt64(HostCall& c) { c.ReturnInt(qlib::StrToInt64(c.Str(0))); }

void StrToIntDef(HostCall& c) {
  const auto v = qlib::ParseInteger(c.Str(0), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  // The default replaces a number outside the 32-bit range as well as text that is no number.
  c.ReturnInt(v ? *v : c.Int(1));
}

void StrToFloat(HostCall& c) { c.ReturnReal(qlib::StrToFloat(c.Str(0))); }
void FloatToStr(HostCall& c) { c.ReturnStr(FormatFloat(c.Real(0))); }

const HostRoutine kRoutines[] = {
    {"INTTOSTR", IntToStr},       {"INT64TOSTR", IntToStr},   {"STRTOINT", StrToInt},     {"STRTOINT64", StrToInt64},
    {"STRTOINTDEF", StrToIntDef}, {"STRTOFLOAT", StrToFloat}, {"FLOATTOSTR", FloatToStr},
};

}  // namespace

void RegisterConvert(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
