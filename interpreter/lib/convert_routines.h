#pragma once
// Number <-> text conversions of the script library as plain functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interpreter/errors.h"

namespace qlib {

// Optional leading blanks, a sign, then decimal digits or '$' / '0x' and hex
// digits; nothing may follow. Empty when the text is not such a number or
// its value is outside lo..hi.
std::optional<int64_t> ParseInteger(std::string_view s, int64_t lo, int64_t hi);
// The same for StrToInt (Longint) and StrToInt64; erException
// "'x' is not a valid integer" when the text does not parse.
int64_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);

// Blanks trimmed, a sign, digits with '.' or ',' as the separator, an
// optional exponent. erException when invalid; ErMathError when the value is
// beyond Extended.
long double StrToFloat(std::string_view s);

}  // namespace qlib
