// String routines: Copy, Pos, Delete, Insert, the character access of
// StrGet/StrSet, case, Trim, padding, ReplaceString and StrConvert.

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "interpreter/host.h"
#include "interpreter/lib/string_routines.h"

namespace qlib {

// A start before the string moves to 1 without shortening the count: from -2 with count 3 on
// "abcdef" gives "abc". A count past the end is cut by substr.
std::string_view Copy(std::string_view s, int64_t from, int64_t count) {
  const auto length = static_cast<int64_t>(s.size());
  if (from < 1) from = 1;  // count stays as it is (fpc)
  // Must come before the casts: a negative count would turn into a huge unsigned one, and substr
  // throws when its start lies past the end.
  if (from > length || count <= 0) return {};
  return s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(count));
}

// Returns the 1-based byte position of the first match, or 0 for none; "c" in "abc" is 3. An empty
// sub counts as not found. In UTF-8 text the position counts bytes, not letters.
int64_t Pos(std::string_view sub, std::string_view s) {
  if (sub.empty() || sub.size() > s.size()) return 0;
  const void* at =
      sub.size() == 1 ? std::memchr(s.data(), sub[0], s.size()) : memmem(s.data(), s.size(), sub.data(), sub.size());
  return at ? static_cast<const char*>(at) - s.data() + 1 : 0;
}

std::string Delete(std::string_view s, int64_t from, int64_t count) {
  const auto length = static_cast<int64_t>(s.size());
  std::string r(s);
  // Unlike Copy and Insert, a start below 1 is not moved to 1: the string comes back whole.
  if (from < 1 || from > length || count <= 0) return r;
  // Written with a subtraction because from + count could overflow for a very large count. With
  // length 5, from 4 and count 10 it leaves 2.
  if (count > length - from + 1) count = length - from + 1;
  r.erase(static_cast<size_t>(from - 1), static_cast<size_t>(count));
  return r;
}

std::string Insert(std::string_view sub, std::string_view s, int64_t pos) {
  const auto length = static_cast<int64_t>(s.size());
  if (pos < 1) pos = 1;
  // length + 1 is the place after the last byte, so any larger position appends. Without the clamp
  // std::string::insert would throw.
  if (pos > length + 1) pos = length + 1;
  std::string r(s);
  r.insert(static_cast<size_t>(pos - 1), sub);
  return r;
}

std::string Uppercase(std::string_view s) {
  std::string r(s);
  // Bytes from 0x80 up are never touched, so this works alike in both code pages and cannot break
  // a UTF-8 sequence.
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string Lowercase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

namespace {

// Windows-1251 case pairs beyond ASCII: {upper, lower}.
constexpr unsigned char kCp1251Pairs[][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2},
    {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

// Two lookup tables, one per direction, indexed by the byte as unsigned. The constructor fills
// them once and ChangeCase only reads them.
struct Cp1251Case {
  unsigned char upper[256], lower[256];
  Cp1251Case() {
    // Each byte first maps to itself, so digits, signs and letters without a partner pass through
    // unchanged; the pairs then overwrite their own entries.
    for (int i = 0; i < 256; ++i) upper[i] = lower[i] = static_cast<unsigned char>(i);
    auto pair = [this](int u, int l) {
      upper[l] = static_cast<unsigned char>(u);
      lower[u] = static_cast<unsigned char>(l);
    };
    for (int i = 0; i < 26; ++i) pair('A' + i, 'a' + i);
    // А..Я are 0xC0..0xDF and а..я are 0xE0..0xFF in the same order. Ё lies outside this run and
    // comes from kCp1251Pairs.
    for (int i = 0; i < 32; ++i) pair(0xC0 + i, 0xE0 + i);
    for (const auto& p : kCp1251Pairs) pair(p[0], p[1]);
  }
};
const Cp1251Case kCp1251;

// The length of the valid UTF-8 sequence at s[i] and its code point; 0 when
// the bytes there do not form one.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  // The host's decoder moves the index it is given, so a copy is passed and the distance it moved
  // is the length.
  size_t next = i;
  cp = qvm::DecodeUtf8(s, next);
  return cp == qvm::kBadUtf8 ? 0 : next - i;
}

size_t Utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// out must have room for Utf8Length(cp) bytes; no terminator is written.
void EncodeUtf8(char32_t cp, char* out) {
  const size_t n = Utf8Length(cp);
  if (n == 1) {
    out[0] = static_cast<char>(cp);
    return;
  }
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  // Fills from the last byte back, six bits at a time, and what remains goes under the lead mark.
  // For Ж, U+0416, the second byte is 0x80 | 0x16 = 0x96 and the first 0xC0 | 0x10 = 0xD0.
  for (size_t k = n - 1; k > 0; --k) {
    out[k] = static_cast<char>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  out[0] = static_cast<char>(kLead[n] | cp);
}

locale_t Utf8Locale() {
  // Made once and kept for the life of the process. Having its own locale object makes case
  // folding independent of what setlocale has set. It is null when the system lacks C.UTF-8, and
  // then ChangeCase folds only ASCII letters in UTF-8 text.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

std::string ChangeCase(std::string_view s, qvm::CodePage cp, bool toUpper) {
  std::string r(s);
  if (cp == qvm::CodePage::Cp1251) {
    // The cast to unsigned char in the loop below matters: where char is signed, the Cyrillic
    // bytes would give negative indexes.
    const unsigned char* table = toUpper ? kCp1251.upper : kCp1251.lower;
    for (char& c : r) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
    return r;
  }
  const locale_t loc = Utf8Locale();
  // Edits r in place while walking it, which works because a replacement always fills exactly the
  // bytes of the character it replaces.
  for (size_t i = 0; i < r.size();) {
    char32_t code = 0;
    const size_t n = DecodeUtf8(r, i, code);
    if (n == 0) {  // not UTF-8 here: the byte stays
      ++i;
      continue;
    }
    char32_t other = code;
    // ASCII is folded by hand, so it needs no locale.
    if (n == 1) {
      if (toUpper && code >= 'a' && code <= 'z') other = code - 'a' + 'A';
      if (!toUpper && code >= 'A' && code <= 'Z') other = code - 'A' + 'a';
    } else if (loc) {
      other = static_cast<char32_t>(toUpper ? towupper_l(static_cast<wint_t>(code), loc)
                                            : towlower_l(static_cast<wint_t>(code), loc));
    }
    if (other != code && Utf8Length(other) == n) EncodeUtf8(other, &r[i]);
    i += n;
  }
  return r;
}

}  // namespace

std::string AnsiUppercase(std::string_view s, qvm::CodePage cp) { return ChangeCase(s, cp, true); }
std::string AnsiLowercase(std::string_view s, qvm::CodePage cp) { return ChangeCase(s, cp, false); }

std::string_view Trim(std::string_view s) {
  // The range b..e shrinks from both ends and b never passes e, so a string of blanks gives an
  // empty view. Comparing as unsigned keeps bytes from 0x80 up, which a signed char would make
  // negative and so strip.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string PadLeft(std::string_view s, int64_t n, char fill) {
  // The width is in bytes, so a Cyrillic letter in UTF-8 counts as two. The early return also
  // covers a negative n, which the cast below would make huge.
  if (n <= static_cast<int64_t>(s.size())) return std::string(s);
  std::string r(static_cast<size_t>(n) - s.size(), fill);
  r += s;
  return r;
}

std::string PadRight(std::string_view s, int64_t n) {
  std::string r(s);
  if (n > static_cast<int64_t>(s.size())) r.append(static_cast<size_t>(n) - s.size(), ' ');
  return r;
}

std::string Replicate(char c, int64_t n) { return n <= 0 ? std::string() : std::string(static_cast<size_t>(n), c); }

std::string ReplaceString(std::string_view s, std::string_view from, std::string_view to, bool all, bool ignoreCase,
                          qvm::CodePage cp) {
  // An empty needle is found at every position without moving at forward, so the loop below would
  // never end.
  if (from.empty()) return std::string(s);
  // Folding keeps lengths, so positions in the folded text are positions in s.
  const std::string foldedText = ignoreCase ? AnsiUppercase(s, cp) : std::string();
  const std::string foldedFrom = ignoreCase ? AnsiUppercase(from, cp) : std::string();
  const std::string_view hay = ignoreCase ? std::string_view(foldedText) : s;
  const std::string_view needle = ignoreCase ? std::string_view(foldedFrom) : from;
  std::string r;
  size_t at = 0;
  // at may equal the length after a match at the very end; find then reports nothing and the loop
  // stops.
  while (at <= hay.size()) {
    const size_t found = hay.find(needle, at);
    if (found == std::string_view::npos) break;
    // The search runs on the folded text but the copy is taken from s, so text outside the matches
    // keeps its own case.
    r.append(s.substr(at, found - at));
    r.append(to);
    // Continues after the match in the source, so matches do not overlap and the inserted text is
    // not searched again: "aa" to "b" in "aaa" gives "ba".
    at = found + needle.size();
    if (!all) break;
  }
  r.append(s.substr(at));
  return r;
}

std::string ConvertCodePage(std::string_view s, const char* from, const char* to) {
  // Equal names return the bytes as they are, with no '?' for invalid ones, since nothing is
  // decoded.
  if (std::strcmp(from, to) == 0) return std::string(s);
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    qvm::Raise(qvm::ErrorKind::erCouldNotCallProc, std::string("StrConvert: the conversion from ") + from + " to " +
                                                       to + " is not available (package libc6)");
  const bool fromUtf8 = std::strcmp(from, "UTF-8") == 0;
  std::string out;
  char buf[4096];
  // iconv takes a non-const pointer to its input but does not write through it.
  char* in = const_cast<char*>(s.data());
  size_t inLeft = s.size();
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    // Moves in and o forward and lowers both counts, even when it stops with an error, so what was
    // converted before the stop is appended first.
    const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    // E2BIG only means that buf is full: the next round goes on from the new position with an
    // empty buffer.
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL: one character that cannot be converted.
    out += '?';
    // At least one byte is skipped each time, so the loop always ends. From UTF-8 a whole valid
    // character is skipped, so "€", three bytes that CP866 cannot hold, becomes one '?'; a broken
    // sequence gives one per byte.
    size_t skip = 1;
    if (fromUtf8) {
      char32_t code;
      const std::string_view rest(in, inLeft);
      skip = std::max<size_t>(1, DecodeUtf8(rest, 0, code));
    }
    in += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  return out;
}

std::string StrConvert(std::string_view s, int64_t dc, qvm::CodePage cp) {
  const char* ansi = cp == qvm::CodePage::Utf8 ? "UTF-8" : "CP1251";
  static const char* const kOther[] = {"CP866", "KOI8-R", "UTF-8", "CP1251"};
  if (dc < 0 || dc > 7)
    qvm::Raise(qvm::ErrorKind::ErOutOfRange, "StrConvert: " + std::to_string(dc) + " is not a conversion code (0..7)");
  // Codes go in pairs: dc / 2 picks the other code page and an even dc converts to it, an odd one
  // from it. dc 3 is KOI8-R to the run's code page. In a UTF-8 run dc 4 and 5 have the same page
  // on both sides and change nothing.
  const char* other = kOther[dc / 2];
  return dc % 2 == 0 ? ConvertCodePage(s, ansi, other) : ConvertCodePage(s, other, ansi);
}

}  // namespace qlib

namespace qvm {
namespace {

using qlib::ConvertCodePage;

// A 1-based index into a string of `length` units, checked.
size_t CheckedIndex(const char* routine, int64_t i, size_t length) {
  // length is in the caller's units: bytes for the Str routines, UTF-16 units for the WStr ones.
  // An empty string has no valid index, so every i raises.
  if (i < 1 || i > static_cast<int64_t>(length))
    Raise(ErrorKind::ErOutOfRange,
          std::string(routine) + ": index " + std::to_string(i) + " is outside 1.." + std::to_string(length));
  return static_cast<size_t>(i - 1);
}

// A Char read as its byte.
char CharArg(const HostCall& c, int i) {
  // The script may pass a Char or a string here. Of a string only the first byte counts, and an
  // empty one gives a zero byte.
  if (c.arg(i).type->kind == Kind::Char) return *static_cast<const char*>(c.arg(i).p);
  const std::string s = c.Str(i);
  return s.empty() ? '\0' : s[0];
}

void ReturnChar(const HostCall& c, char ch) {
  // Follows the declared type of the result: a Char result is written in place, any other is
  // returned as a one-byte string.
  if (c.result().type->kind == Kind::Char) *static_cast<char*>(c.result().p) = ch;
  else c.ReturnStr(std::string_view(&ch, 1));
}

void Copy(HostCall& c) { c.ReturnStr(qlib::Copy(c.StrRef(0), c.Int(1), c.Int(2))); }
void Pos(HostCall& c) { c.ReturnInt(qlib::Pos(c.StrRef(0), c.StrRef(1))); }
// Delete and Insert return nothing and store the new string back into an argument: the first for
// Delete, the second for Insert, whose first is the text to put in.
void Delete(HostCall& c) { c.SetStr(0, qlib::Delete(c.StrRef(0), c.Int(1), c.Int(2))); }
void Insert(HostCall& c) { c.SetStr(1, qlib::Insert(c.StrRef(0), c.StrRef(1), c.Int(2))); }

void StrGet(HostCall& c) {
  const std::string_view s = StrView(c.arg(0).p);
  ReturnChar(c, s[CheckedIndex("StrGet", c.Int(1), s.size())]);
}

void StrGet2(HostCall& c) {
  const std::string_view s = c.StrRef(0);
  ReturnChar(c, s[CheckedIndex("StrGet2", c.Int(1), s.size())]);
}

void StrSet(HostCall& c) {
  void* storage = c.arg(2).p;
  // Checked before UniqueStr is called, so a bad index raises with the string still as it was.
  const size_t i = CheckedIndex("StrSet", c.Int(1), StrView(storage).size());
  UniqueStr(storage)[i] = CharArg(c, 0);
}

void WStrGet(HostCall& c) {
  const std::u16string_view s = WideView(c.arg(0).p);
  // Counts UTF-16 units, so a character outside the Basic Multilingual Plane takes two positions
  // and each gives one half of its pair.
  const char16_t unit = s[CheckedIndex("WStrGet", c.Int(1), s.size())];
  if (c.result().type->kind == Kind::WideChar) *static_cast<char16_t*>(c.result().p) = unit;
  else c.ReturnStr(FromUtf16(std::u16string_view(&unit, 1)));
}

void WStrSet(HostCall& c) {
  void* storage = c.arg(2).p;
  const size_t i = CheckedIndex("WStrSet", c.Int(1), WideView(storage).size());
  // The new unit is worked out in full before UniqueWide is asked for the buffer to write into.
  char16_t unit;
  if (c.arg(0).type->kind == Kind::WideChar) {
    unit = *static_cast<const char16_t*>(c.arg(0).p);
  } else {
    const std::u16string units = ToUtf16(c.Str(0));
    // Only the first unit of a longer string is stored; an empty one stores a zero unit.
    unit = units.empty() ? u'\0' : units[0];
  }
  UniqueWide(storage)[i] = unit;
}

void Uppercase(HostCall& c) { c.ReturnStr(qlib::Uppercase(c.StrRef(0))); }
void Lowercase(HostCall& c) { c.ReturnStr(qlib::Lowercase(c.StrRef(0))); }
void AnsiUppercase(HostCall& c) { c.ReturnStr(qlib::AnsiUppercase(c.StrRef(0), RunCodePage())); }
void AnsiLowercase(HostCall& c) { c.ReturnStr(qlib::AnsiLowercase(c.StrRef(0), RunCodePage())); }
void Trim(HostCall& c) { c.ReturnStr(qlib::Trim(c.StrRef(0))); }
void Padl(HostCall& c) { c.ReturnStr(qlib::PadLeft(c.StrRef(0), c.Int(1), ' ')); }
void Padz(HostCall& c) { c.ReturnStr(qlib::PadLeft(c.StrRef(0), c.Int(1), '0')); }
void Padr(HostCall& c) { c.ReturnStr(qlib::PadRight(c.StrRef(0), c.Int(1))); }
// The first argument goes through CharArg, so a longer string repeats only its first byte.
void Replicate(HostCall& c) { c.ReturnStr(qlib::Replicate(CharArg(c, 0), c.Int(1))); }

void ReplaceString(HostCall& c) {
  c.ReturnStr(qlib::ReplaceString(c.StrRef(0), c.StrRef(1), c.StrRef(2), c.Bool(3), c.Bool(4), RunCodePage()));
}

void StrConvert(HostCall& c) { c.ReturnStr(qlib::StrConvert(c.Str(0), c.Int(1), RunCodePage())); }

// The names on the right are the bindings of this namespace, not the qlib functions they share
// names with. REPLICATE and STRINGOFCHAR are one routine under two script names.
const HostRoutine kRoutines[] = {
    {"COPY", Copy},
    {"POS", Pos},
    {"DELETE", Delete},
    {"INSERT", Insert},
    {"STRGET", StrGet},
    {"STRGET2", StrGet2},
    {"STRSET", StrSet},
    {"WSTRGET", WStrGet},
    {"WSTRSET", WStrSet},
    {"UPPERCASE", Uppercase},
    {"LOWERCASE", Lowercase},
    {"ANSIUPPERCASE", AnsiUppercase},
    {"ANSILOWERCASE", AnsiLowercase},
    {"TRIM", Trim},
    {"PADL", Padl},
    {"PADR", Padr},
    {"PADZ", Padz},
    {"REPLICATE", Replicate},
    {"STRINGOFCHAR", Replicate},
    {"REPLACESTRING", ReplaceString},
    {"STRCONVERT", StrConvert},
};

}  // namespace

void RegisterStrings(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
