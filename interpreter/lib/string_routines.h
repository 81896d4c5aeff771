#pragma once
// The string routines of the script library as plain functions on bytes, so
// they can be tested without a run. Positions are 1-based, as the script sees
// them; the HostCall bindings live in strings.cpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "interpreter/values.h"

namespace qlib {

// Copy and Trim give views into s.
std::string_view Copy(std::string_view s, int64_t from, int64_t count);
int64_t Pos(std::string_view sub, std::string_view s);
std::string Delete(std::string_view s, int64_t from, int64_t count);
std::string Insert(std::string_view sub, std::string_view s, int64_t pos);

// ASCII letters only.
std::string Uppercase(std::string_view s);
std::string Lowercase(std::string_view s);
// The letters of the code page: Windows-1251 by table, UTF-8 per code point.
// A character whose other case has another UTF-8 length stays as it is, so
// the result always has the length of s.
std::string AnsiUppercase(std::string_view s, qvm::CodePage cp);
std::string AnsiLowercase(std::string_view s, qvm::CodePage cp);

// Strips characters <= #32 at both ends.
std::string_view Trim(std::string_view s);
// Fill on the left (Padl, and Padz with '0') or on the right up to width n;
// never truncates.
std::string PadLeft(std::string_view s, int64_t n, char fill);
std::string PadRight(std::string_view s, int64_t n);
std::string Replicate(char c, int64_t n);

// Delphi's StringReplace: every match or the first one, with case folded as
// AnsiUppercase folds it when ignoreCase.
std::string ReplaceString(std::string_view s, std::string_view from, std::string_view to, bool all, bool ignoreCase,
                          qvm::CodePage cp);

// Between code pages through iconv ("CP866", "KOI8-R", "UTF-8", "CP1251");
// what the target cannot hold, or the source does not decode, becomes '?'.
std::string ConvertCodePage(std::string_view s, const char* from, const char* to);
// StrConvert(st, dc): dc 0..7 as the script library documents them, with
// "ANSI" the code page cp; another dc raises ErOutOfRange.
std::string StrConvert(std::string_view s, int64_t dc, qvm::CodePage cp);

}  // namespace qlib
