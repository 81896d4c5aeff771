// Conversions: the assign table and its run-time conversions, scalar reads
// and writes for host routines, constants from the image, and number text.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "interpreter/values.h"
#include "interpreter/values_detail.h"

namespace qvm {

using namespace detail;

// ---- Numbers ----------------------------------------------------------------------

namespace detail {

// Narrows to the destination's precision and raises only when a finite value became infinite, so
// 1e39 overflows a Single while an infinity or NaN passes unchanged. The raise comes before the
// copy, which leaves the destination as it was. Callers must pass a real kind, since any kind
// other than Single and Double gets a whole long double.
void StoreReal(Kind k, void* p, long double v) {
  switch (k) {
  case Kind::Single: {
    float f = static_cast<float>(v);
    if (std::isinf(f) && std::isfinite(v)) Raise(ErrorKind::ErMathError, "overflow");
    std::memcpy(p, &f, sizeof f);
    return;
  }
  case Kind::Double: {
    double d = static_cast<double>(v);
    if (std::isinf(d) && std::isfinite(v)) Raise(ErrorKind::ErMathError, "overflow");
    std::memcpy(p, &d, sizeof d);
    return;
  }
  default: std::memcpy(p, &v, sizeof v); return;
  }
}

bool RoundToInt64(long double v, int64_t& out) {
  if (!(v >= -9223372036854775808.0L && v < 9223372036854775808.0L)) return false;
  long double r = std::nearbyint(v);  // the default mode: half to even
  // Rounding can carry a value that passed the first test out of range: 9223372036854775807.5 is
  // representable here and rounds to 2^63. Casting that to int64_t would be undefined, hence the
  // second test.
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

int64_t CurrencyFromReal(long double v, Kind precision) {
  // The scaling is done in the source's own precision, as fpc does: Double
  // 1.23455 (just below) scales to exactly 12345.5 and rounds to 1.2346.
  long double scaled;
  if (precision == Kind::Single) scaled = static_cast<float>(v) * 10000.0f;
  else if (precision == Kind::Double) scaled = static_cast<double>(v) * 10000.0;
  else scaled = v * kCurrencyScale;
  int64_t c = 0;
  // RoundToInt64 also refuses NaN and the infinities, so these raise here just as values too large
  // for the scaled integer do.
  if (!RoundToInt64(scaled, c)) Raise(ErrorKind::ErMathError, "Currency overflow");
  return c;
}

int64_t CurrencyFromInt(int64_t v) {
  int64_t c = 0;
  // The product is checked rather than the input: 922337203685477 still fits once scaled by 10000,
  // 922337203685478 does not.
  if (__builtin_mul_overflow(v, kCurrencyScale, &c)) Raise(ErrorKind::ErMathError, "Currency overflow");
  return c;
}

// Rounds half to even in integer arithmetic, so no precision is lost. 25000 (2.5) has q = 2 and
// twice = 10000, a tie on an even q, and stays 2; 35000 has q = 3 and becomes 4.
int64_t CurrencyToInt(int64_t c) {
  int64_t q = c / kCurrencyScale, r = c % kCurrencyScale;
  int64_t twice = 2 * (r < 0 ? -r : r);
  // The step takes its sign from the remainder, because q has none when it is 0: -6000 (-0.6)
  // divides to q = 0, r = -6000 and must become -1.
  if (twice > kCurrencyScale || (twice == kCurrencyScale && (q & 1))) q += r < 0 ? -1 : 1;
  return q;
}

std::string FormatCurrency(int64_t c) {
  bool negative = c < 0;
  // Negating in unsigned arithmetic gives the most negative value its magnitude 2^63; a signed
  // negation would overflow.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
  std::string s = std::to_string(u / kCurrencyScale);
  uint64_t frac = u % kCurrencyScale;
  if (frac) {
    char digits[8];
    // The padding keeps the leading zeros of the fraction: 10500 has frac 500, printed as "0500"
    // and cut to "05", giving "1.05". As frac is not zero here, the trimming loop stops at a digit
    // before the string is empty.
    std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(frac));
    std::string f(digits);
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return negative ? "-" + s : s;
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

// Accepts surrounding blanks, one sign, then decimal digits or a `$` or `0x` prefix with hex
// digits, so "-$10" is -16. The whole text must be consumed, and `out` is written only on success.
bool ParseInteger(std::string_view s, int64_t& out) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Catches blank text, a lone sign and a prefix without digits. A plain "0" is not mistaken for a
  // prefix because the `0x` test needs at least two characters.
  if (s.empty()) return false;
  uint64_t v = 0;
  // A negative number may reach a magnitude of 2^63, one more than a positive one, so the lowest
  // Int64 can be parsed.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Tests before multiplying, so v cannot wrap. For a final 8 on a positive number the bound is
    // (9223372036854775807 - 8) / 10 = 922337203685477579; a v of 922337203685477580 exceeds it
    // and is refused, while the same digits after a minus sign pass.
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Checks the grammar itself and hands strtold only a rebuilt copy, which keeps out forms strtold
// would take, such as "inf", "nan" and hex. A comma counts as the decimal point and is copied as
// '.'. ".5" and "5." are valid, "." alone is not.
bool ParseReal(std::string_view s, long double& out) {
  s = Trim(s);
  std::string text;
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') text += s[i++];
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) text += s[i++];
  size_t whole = digits(), frac = 0;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    text += '.';
    ++i;
    frac = digits();
  }
  if (whole + frac == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    text += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) text += s[i++];
    // An exponent mark needs at least one digit, so "1e" and "1e+" fail instead of being read as
    // 1.
    if (digits() == 0) return false;
  }
  if (i != s.size()) return false;
  out = std::strtold(text.c_str(), nullptr);
  return true;
}

std::string QuoteForMessage(std::string_view s) {
  if (s.size() > 40) return "'" + std::string(s.substr(0, 40)) + "...'";
  return "'" + std::string(s) + "'";
}

[[noreturn]] void CannotConvertSource(const TypeInfo& from, const char* to) {
  Raise(ErrorKind::ErTypeMismatch, std::string("cannot convert ") + KindName(from.kind) + " to " + to);
}

// An ordinal, Currency, real or Variant source as an integer of `target`.
int64_t SourceInt(const TypeInfo& st, const void* s, const char* target) {
  // Reals and text are refused here, in step with PairAllowed, which admits only ordinals and
  // variants for an integer destination. ReadInt is the more lenient way in for host routines.
  // `target` serves the error message.
  if (IsOrdinal(st.kind)) return LoadOrdinal(st.kind, s);
  if (st.kind == Kind::Variant) return VariantToInt(*static_cast<const Variant*>(s), target);
  CannotConvertSource(st, target);
}

long double SourceReal(const TypeInfo& st, const void* s, const char* target) {
  if (IsOrdinal(st.kind)) return static_cast<long double>(LoadOrdinal(st.kind, s));
  if (IsReal(st.kind)) return LoadReal(st.kind, s);
  // Currency is held as an integer scaled by kCurrencyScale, so the raw 12346 reads as 1.2346.
  if (st.kind == Kind::Currency) return static_cast<long double>(LoadOrdinal(Kind::S64, s)) / kCurrencyScale;
  if (st.kind == Kind::Variant) return VariantToReal(*static_cast<const Variant*>(s), target);
  CannotConvertSource(st, target);
}

int64_t SourceCurrency(const TypeInfo& st, const void* s) {
  if (IsOrdinal(st.kind)) return CurrencyFromInt(LoadOrdinal(st.kind, s));
  // The source's kind goes along so that CurrencyFromReal can scale in that precision. Passing
  // Extended for a Double would change how values near a tie round.
  if (IsReal(st.kind)) return CurrencyFromReal(LoadReal(st.kind, s), st.kind);
  if (st.kind == Kind::Currency) return LoadOrdinal(Kind::S64, s);
  if (st.kind == Kind::Variant) return VariantToCurrency(*static_cast<const Variant*>(s));
  CannotConvertSource(st, "Currency");
}

}  // namespace detail

// Rounds "-d.dddde+XX" in place, half up, to `digits` significant digits
// (the exponent moves when 9.99... carries over).
static void RoundScientificText(char* text, int digits) {
  char* mantissa = text[0] == '-' ? text + 1 : text;
  char* e = std::strchr(mantissa, 'e');
  if (!e) return;
  std::string m(mantissa, e);  // "d.ddd..."
  int exponent = std::atoi(e + 1);
  // Index 1 is taken to be the decimal point, so the text must have at least one fraction digit,
  // as the 16 digits requested by FormatFloat ensure.
  std::string d = m.substr(0, 1) + m.substr(2);
  if (static_cast<int>(d.size()) > digits) {
    const bool up = d[static_cast<size_t>(digits)] >= '5';
    d.resize(static_cast<size_t>(digits));
    // Carries leftwards through nines and stops at the first other digit. With two digits kept,
    // "9.96e+01" gives d = "99" and a 6 dropped; both nines turn to 0, a 1 goes in front, the
    // surplus 0 is removed and the exponent rises, giving "1.0e+02".
    for (int i = digits - 1; up && i >= 0; --i) {
      if (d[static_cast<size_t>(i)] != '9') {
        ++d[static_cast<size_t>(i)];
        break;
      }
      d[static_cast<size_t>(i)] = '0';
      if (i == 0) {
        d.insert(d.begin(), '1');
        d.pop_back();
        ++exponent;
      }
    }
  }
  // Writes over the caller's buffer, which must have room for 40 bytes from the mantissa on. The
  // sign before it is left alone, and the exponent keeps a sign and at least two digits.
  std::snprintf(mantissa, 40, "%c.%se%+03d", d[0], d.c_str() + 1, exponent);
}

std::string FormatFloat(long double v) {
  if (std::isnan(v)) return "Nan";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Negative zero compares equal to 0 too, so it prints without a sign.
  if (v == 0) return "0";
  char buf[64];
  const double asDouble = static_cast<double>(v);
  // Only a value that survives the trip through Double unchanged takes the two-step rounding; an
  // Extended with more significant bits is rounded once, by snprintf. Both branches leave 15
  // significant digits in scientific form for the layout code below.
  if (static_cast<long double>(asDouble) == v) {
    // Every Double, Single and most Extended values. fpc writes such a value
    // with 17 significant digits and rounds that text half up to 15, which
    // differs from one rounding where the 16th and 17th digits are "50" or
    // more ("826640.7647692645" gives ...265): do the same.
    auto end = std::to_chars(buf, buf + sizeof buf - 1, asDouble, std::chars_format::scientific, 16).ptr;
    *end = '\0';
    RoundScientificText(buf, 15);
  } else {
    std::snprintf(buf, sizeof buf, "%.14Le", v);  // -d.ddddddddddddddde+XXXX
  }
  const char* p = buf;
  std::string out;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  std::string digits;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  int exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Exponents from -5 to 14 print in plain notation and the rest with an E: 1e14 is written out in
  // full, 1e15 becomes "1E15", and 1e-5 becomes "0.00001" through four zeros after the point.
  if (exponent < -5 || exponent >= 15) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "E" + std::to_string(exponent);
  }
  if (exponent < 0) return out + "0." + std::string(-exponent - 1, '0') + digits;
  size_t whole = static_cast<size_t>(exponent) + 1;
  // Trailing zeros were stripped above, so whole numbers get them back: 1200 has digits "12" and
  // exponent 3, so whole is 4 and two zeros are appended. 1234.5 has five digits and is split
  // after the fourth.
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0');
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

// ---- Reads of any scalar as a number or text ------------------------------------

namespace {

[[noreturn]] void CannotConvert(const TypeInfo& from, const char* to) {
  Raise(ErrorKind::ErTypeMismatch, std::string("cannot convert ") + KindName(from.kind) + " to " + to);
}

// Tries the exact integer form first, so large values do not pass through a real and hex is
// understood. Otherwise a decimal text is rounded half to even, "2.5" giving 2. Text such as
// "9223372036854775808" fails both ways and raises a type mismatch.
int64_t TextToInt(std::string_view s, const char* target) {
  int64_t v = 0;
  long double r = 0;
  if (ParseInteger(s, v)) return v;
  if (ParseReal(s, r) && RoundToInt64(r, v)) return v;
  Raise(ErrorKind::ErTypeMismatch, "cannot convert String " + QuoteForMessage(s) + " to " + target);
}

// The order is the reverse of TextToInt: decimal text is read as a real, and ParseInteger is there
// for hex such as "$10", which ParseReal refuses.
long double TextToReal(std::string_view s, const char* target) {
  int64_t v = 0;
  long double r = 0;
  if (ParseReal(s, r)) return r;
  if (ParseInteger(s, v)) return static_cast<long double>(v);
  Raise(ErrorKind::ErTypeMismatch, "cannot convert String " + QuoteForMessage(s) + " to " + target);
}

// One byte of the run code page for a UTF-16 unit; '?' when it has none.
char NarrowChar(char16_t u) {
  if (u < 0x80) return static_cast<char>(u);
  std::string s = FromUtf16(std::u16string_view(&u, 1));
  return s.size() == 1 ? s[0] : '?';
}

char16_t WidenChar(char c) {
  // The cast to unsigned char matters where char is signed: bytes from 0x80 up would otherwise be
  // negative and pass the test as ASCII.
  if (static_cast<unsigned char>(c) < 0x80) return static_cast<unsigned char>(c);
  std::u16string w = ToUtf16(std::string_view(&c, 1));
  return w.size() == 1 ? w[0] : u'?';
}

bool IsVariantArray(const TypeInfo& t) {
  return t.kind == Kind::Array && t.element && t.element->kind == Kind::Variant;
}

// Compares structure rather than identity, so two separately declared types with equal parts
// match. AssignElements relies on a true result to move bytes without converting, and AssignArray
// to share a block between two arrays.
bool SameLayout(const TypeInfo& a, const TypeInfo& b) {
  if (&a == &b) return true;
  if (a.kind != b.kind || a.size != b.size) return false;
  switch (a.kind) {
  case Kind::Record:
    if (a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
      if (!SameLayout(*a.fields[i].type, *b.fields[i].type)) return false;
    return true;
  case Kind::StaticArray: return a.length == b.length && SameLayout(*a.element, *b.element);
  case Kind::Array: return SameLayout(*a.element, *b.element);
  case Kind::ProcPtr: return a.procDecl == b.procDecl;
  default: return true;
  }
}

bool PairAllowed(const TypeInfo& d, const TypeInfo& s) {
  const Kind dk = d.kind, sk = s.kind;
  // As the compiler: a Variant on either side is accepted; what cannot
  // convert fails at run time with both types named.
  if (sk == Kind::Variant || dk == Kind::Variant) return true;
  switch (dk) {
  case Kind::U8:
  case Kind::S8:
  case Kind::U16:
  case Kind::S16:
  case Kind::U32:
  case Kind::S32:
  case Kind::S64:
  case Kind::Char:
  case Kind::WideChar: return IsOrdinal(sk);
  case Kind::Single:
  case Kind::Double:
  case Kind::Extended:
  case Kind::Currency: return IsNumeric(sk) || IsOrdinal(sk);  // Char: the compiler drops a cast like Integer(c)
  case Kind::String:
  case Kind::PChar:
  case Kind::WideString: return IsText(sk);
  case Kind::Set: return sk == Kind::Set;
  case Kind::Record: return sk == Kind::Record && SameLayout(d, s);
  case Kind::StaticArray:
    // Two static lengths are known in advance and can be compared here. The length of a dynamic
    // array is not, so AssignStaticArray checks it when the assignment runs.
    if (sk == Kind::StaticArray && s.length != d.length) return false;
    return (sk == Kind::StaticArray || sk == Kind::Array) && PairAllowed(*d.element, *s.element);
  case Kind::Array: return (sk == Kind::StaticArray || sk == Kind::Array) && PairAllowed(*d.element, *s.element);
  case Kind::Pointer: return sk == Kind::Pointer;
  case Kind::ProcPtr: return sk == Kind::ProcPtr && d.procDecl == s.procDecl;
  case Kind::Class: return sk == Kind::Class;
  case Kind::Interface: return sk == Kind::Interface || sk == Kind::Class;
  case Kind::Variant: return true;
  }
  return false;
}

// Element-wise assignment of `count` elements between two arrays' data.
void AssignElements(const TypeInfo& de, char* d, const TypeInfo& se, const char* s, uint32_t count) {
  // Equal layouts need no conversion: unmanaged elements move as one block, and memmove allows the
  // ranges to overlap. Managed elements are copied one at a time through CopyValue.
  if (SameLayout(de, se)) {
    if (!de.managed) {
      std::memmove(d, s, size_t(count) * de.size);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) CopyValue(de, d + size_t(i) * de.size, s + size_t(i) * se.size);
    return;
  }
  // A conversion may raise partway, leaving the earlier elements assigned. Callers that must keep
  // the old contents convert into a fresh block first.
  for (uint32_t i = 0; i < count; ++i) AssignValue(de, d + size_t(i) * de.size, se, s + size_t(i) * se.size);
}

// Gives d a new block holding `n` elements of `se` at `sdata`, converted.
void ReplaceWithConverted(const TypeInfo& dt, void* d, const TypeInfo& se, const char* sdata, uint32_t n) {
  // The new block is filled before d is touched, so a failed conversion releases it and leaves d
  // with its old value. Zero elements are represented by a null block.
  ArrBlock* nb = n ? NewArray(*dt.element, n) : nullptr;
  if (n) {
    try {
      AssignElements(*dt.element, nb->data(), se, sdata, n);
    } catch (...) {
      Release(nb);
      throw;
    }
  }
  // The old block goes last, since the source data may lie inside it.
  ArrBlock* old = ArrSlot(d);
  ArrSlot(d) = nb;
  Release(old);
}

// The block of a variant array, or null after clearing d for Empty; other
// variants cannot become an array.
ArrBlock* VariantArrayOf(const TypeInfo& dt, void* d, const Variant& v, bool& empty) {
  // The flag is needed because a null return has two meanings: Empty, where d is already cleared,
  // or a variant array whose block is null, which callers treat as zero elements.
  empty = v.vt == varEmpty;
  if (empty) {
    FinalizeValue(dt, d);
    return nullptr;
  }
  if (v.vt == varNull)
    Raise(ErrorKind::erNullVariantError, std::string("cannot convert Variant (Null) to ") + KindName(dt.kind));
  if (v.vt != (varArray | varVariant))
    Raise(ErrorKind::ErTypeMismatch, "cannot convert Variant (" + DescribeVariant(v) + ") to " + KindName(dt.kind));
  // No reference is added for the caller, so AssignArray and AssignStaticArray retain the block
  // themselves before changing d.
  return v.arr;
}

void AssignArray(const TypeInfo& dt, void* d, const TypeInfo& st, const void* s) {
  if (st.kind == Kind::Variant) {
    bool empty = false;
    ArrBlock* vb = VariantArrayOf(dt, d, *static_cast<const Variant*>(s), empty);
    if (empty) return;
    if (IsVariantArray(dt)) {
      // Retaining before the release keeps the block alive when d already holds this same one.
      Retain(vb);
      ArrBlock* old = ArrSlot(d);
      ArrSlot(d) = vb;
      Release(old);
      return;
    }
    Retain(vb);  // d may hold the last other reference
    try {
      ReplaceWithConverted(dt, d, VariantElementType(), vb ? vb->data() : nullptr, vb ? vb->length : 0);
    } catch (...) {
      Release(vb);
      throw;
    }
    Release(vb);
    return;
  }
  if (st.kind == Kind::Array && SameLayout(*dt.element, *st.element)) {
    CopyValue(dt, d, s);  // reference semantics: the block is shared
    return;
  }
  if (st.kind == Kind::StaticArray) {
    ReplaceWithConverted(dt, d, *st.element, static_cast<const char*>(s), st.length);
    return;
  }
  ArrBlock* sb = ArrOf(s);
  // The element layouts differ here, so unlike the shared case above, d gets a block of its own
  // and later writes to one array do not show in the other.
  ReplaceWithConverted(dt, d, *st.element, sb ? sb->data() : nullptr, sb ? sb->length : 0);
}

void AssignStaticArray(const TypeInfo& dt, void* d, const TypeInfo& st, const void* s) {
  const TypeInfo* se = st.element;
  ArrBlock* sb = nullptr;
  if (st.kind == Kind::Variant) {
    bool empty = false;
    sb = VariantArrayOf(dt, d, *static_cast<const Variant*>(s), empty);
    if (empty) return;
    se = &VariantElementType();
  } else if (st.kind == Kind::StaticArray) {
    if (st.length != dt.length)
      Raise(ErrorKind::ErOutOfRange, "cannot assign an array of " + std::to_string(st.length) + " elements to one of " +
                                         std::to_string(dt.length));
    // Assigning an array to itself is skipped; the lengths were compared first, so dt.length holds
    // for both sides.
    if (d != s) AssignElements(*dt.element, static_cast<char*>(d), *st.element, static_cast<const char*>(s), dt.length);
    return;
  } else {
    sb = ArrOf(s);
  }
  uint32_t n = sb ? sb->length : 0;
  // A static array cannot be resized, so the length must match exactly, and a null source counts
  // as 0 elements. The test precedes the first write, so a mismatch leaves the destination intact.
  if (n != dt.length)
    Raise(ErrorKind::ErOutOfRange,
          "cannot assign an array of " + std::to_string(n) + " elements to one of " + std::to_string(dt.length));
  // With both lengths 0 the source block may be null, and it must not be dereferenced below.
  if (!n) return;
  Retain(sb);  // the destination may hold the last other reference
  try {
    AssignElements(*dt.element, static_cast<char*>(d), *se, sb->data(), n);
  } catch (...) {
    Release(sb);
    throw;
  }
  Release(sb);
}

// Text of the destination's width is shared where possible, while a change of width builds a new
// string. Integers and reals are not turned into text here and raise; WriteInt and WriteReal
// format them before storing.
void AssignString(const TypeInfo& dt, void* d, const TypeInfo& st, const void* s) {
  const bool wide = dt.kind == Kind::WideString;
  switch (st.kind) {
  case Kind::String:
  case Kind::PChar:
    if (wide) {
      StoreWide(d, ToUtf16(Text8(st, s)));
    } else if (st.kind == Kind::PChar && dt.kind == Kind::String && Text8(st, s).size() != StrView(s).size()) {
      StoreStr(d, Text8(st, s));  // String from a PChar ends at its first NUL
    } else {
      ShareStr(d, StrOf(s), false);
    }
    return;
  case Kind::WideString:
    if (wide) ShareStr(d, StrOf(s), true);
    else StoreStr(d, FromUtf16(WideView(s)));
    return;
  case Kind::Char: {
    char c = *static_cast<const char*>(s);
    if (wide) {
      char16_t u = WidenChar(c);
      StoreWide(d, std::u16string_view(&u, 1));
    } else {
      StoreStr(d, std::string_view(&c, 1));
    }
    return;
  }
  case Kind::WideChar: {
    char16_t u;
    std::memcpy(&u, s, 2);
    if (wide) StoreWide(d, std::u16string_view(&u, 1));
    else StoreStr(d, FromUtf16(std::u16string_view(&u, 1)));
    return;
  }
  case Kind::Variant: {
    const auto& v = *static_cast<const Variant*>(s);
    // A variant already holding text of the right width shares its string; any other content is
    // formatted by the Variant conversions, which receive the destination's name for their
    // messages.
    if (!wide && v.vt == varString) ShareStr(d, v.s, false);
    else if (wide && v.vt == varOleStr) ShareStr(d, v.s, true);
    else if (wide) StoreWide(d, VariantToWide(v, KindName(dt.kind)));
    else StoreStr(d, VariantToStr(v, KindName(dt.kind)));
    return;
  }
  default: CannotConvert(st, KindName(dt.kind));
  }
}

// A type no variant converts to: Empty gives its empty value, Null and
// anything else fail naming both types.
void FromVariantOnlyEmpty(const TypeInfo& dt, void* d, const Variant& v) {
  if (v.vt == varEmpty) {
    FinalizeValue(dt, d);
    return;
  }
  if (v.vt == varNull)
    Raise(ErrorKind::erNullVariantError, std::string("cannot convert Variant (Null) to ") + KindName(dt.kind));
  Raise(ErrorKind::ErTypeMismatch, "cannot convert Variant (" + DescribeVariant(v) + ") to " + KindName(dt.kind));
}

}  // namespace

// The static half of the rules: it judges types alone and fills `why` only on refusal. A pair
// accepted because one side is a Variant can still raise in AssignValue once the content is known.
bool AssignAllowed(const TypeInfo& dst, const TypeInfo& src, std::string& why) {
  if (PairAllowed(dst, src)) return true;
  why = std::string("cannot assign ") + KindName(src.kind) + " (type " + std::to_string(src.number) + ") to " +
        KindName(dst.kind) + " (type " + std::to_string(dst.number) + ")";
  return false;
}

// Chooses the conversion by the destination's kind, then by the source's. For strings, arrays and
// variants d must already hold an initialised value, because the old one is released or replaced,
// not just overwritten.
void AssignValue(const TypeInfo& dt, void* d, const TypeInfo& st, const void* s) {
  switch (dt.kind) {
  case Kind::U8:
  case Kind::S8:
  case Kind::U16:
  case Kind::S16:
  case Kind::U32:
  case Kind::S32:
  case Kind::S64: StoreOrdinal(dt.kind, d, SourceInt(st, s, KindName(dt.kind))); return;
  case Kind::Char:
    if (st.kind == Kind::WideChar) {
      char16_t u;
      std::memcpy(&u, s, 2);
      *static_cast<char*>(d) = NarrowChar(u);
    } else if (st.kind == Kind::Variant) {
      // Takes the first byte of the variant's text, and an empty text gives the NUL character
      // instead of an error.
      std::string text = VariantToStr(*static_cast<const Variant*>(s), "Char");
      *static_cast<char*>(d) = text.empty() ? '\0' : text[0];
    } else {
      StoreOrdinal(Kind::Char, d, SourceInt(st, s, "Char"));
    }
    return;
  case Kind::WideChar: {
    char16_t u;
    if (st.kind == Kind::Char) {
      u = WidenChar(*static_cast<const char*>(s));
    } else if (st.kind == Kind::Variant) {
      std::u16string text = VariantToWide(*static_cast<const Variant*>(s), "WideChar");
      u = text.empty() ? u'\0' : text[0];
    } else {
      u = static_cast<char16_t>(SourceInt(st, s, "WideChar"));
    }
    std::memcpy(d, &u, 2);
    return;
  }
  case Kind::Single:
  case Kind::Double:
  case Kind::Extended: StoreReal(dt.kind, d, SourceReal(st, s, KindName(dt.kind))); return;
  case Kind::Currency: {
    int64_t c = SourceCurrency(st, s);
    std::memcpy(d, &c, 8);
    return;
  }
  case Kind::String:
  case Kind::PChar:
  case Kind::WideString: AssignString(dt, d, st, s); return;
  case Kind::Variant: StoreVariant(*static_cast<Variant*>(d), st, s); return;
  case Kind::Set: {
    if (st.kind == Kind::Variant) return FromVariantOnlyEmpty(dt, d, *static_cast<const Variant*>(s));
    if (st.kind != Kind::Set) CannotConvert(st, "Set");
    // Sets may differ in size: a 4-byte set stored into a 32-byte one has bytes 4 to 31 cleared,
    // so no old members remain. In the other direction, members beyond the destination's size are
    // dropped.
    uint32_t common = std::min(dt.size, st.size);
    std::memmove(d, s, common);
    std::memset(static_cast<char*>(d) + common, 0, dt.size - common);
    return;
  }
  case Kind::Record:
    if (st.kind == Kind::Variant) return FromVariantOnlyEmpty(dt, d, *static_cast<const Variant*>(s));
    if (st.kind != Kind::Record || !SameLayout(dt, st)) CannotConvert(st, "Record");
    CopyValue(dt, d, s);
    return;
  case Kind::StaticArray:
    if (st.kind != Kind::StaticArray && st.kind != Kind::Array && st.kind != Kind::Variant)
      CannotConvert(st, "Static array");
    AssignStaticArray(dt, d, st, s);
    return;
  case Kind::Array:
    if (st.kind != Kind::StaticArray && st.kind != Kind::Array && st.kind != Kind::Variant) CannotConvert(st, "Array");
    AssignArray(dt, d, st, s);
    return;
  case Kind::Pointer:
    if (st.kind != Kind::Pointer) CannotConvert(st, "Pointer");
    CopyValue(dt, d, s);
    return;
  case Kind::ProcPtr:
    if (st.kind == Kind::Variant) return FromVariantOnlyEmpty(dt, d, *static_cast<const Variant*>(s));
    if (st.kind != Kind::ProcPtr) CannotConvert(st, "Procedure");
    std::memmove(d, s, 8);
    return;
  case Kind::Class:
    if (st.kind == Kind::Variant) return FromVariantOnlyEmpty(dt, d, *static_cast<const Variant*>(s));
    std::memset(d, 0, 8);  // no objects exist: every such value is nil
    return;
  case Kind::Interface:
    std::memset(d, 0, 8);  // nil, also from a Variant (IDispatchInvoke's first argument)
    return;
  }
  CannotConvert(st, KindName(dt.kind));
}

// ---- Scalar reads and writes for host routines ----------------------------------

int64_t ReadInt(const TypeInfo& t, const void* p) {
  if (IsOrdinal(t.kind)) return LoadOrdinal(t.kind, p);
  int64_t v = 0;
  if (IsReal(t.kind)) {
    // Reals are rounded half to even as elsewhere, and a NaN or a value beyond Int64 raises a math
    // error rather than a type mismatch.
    if (!RoundToInt64(LoadReal(t.kind, p), v)) Raise(ErrorKind::ErMathError, "value outside Int64");
    return v;
  }
  switch (t.kind) {
  case Kind::Currency: return CurrencyToInt(LoadOrdinal(Kind::S64, p));
  case Kind::Variant: return VariantToInt(*static_cast<const Variant*>(p), "Int64");
  case Kind::String:
  case Kind::PChar: return TextToInt(Text8(t, p), "Int64");
  case Kind::WideString: return TextToInt(FromUtf16(WideView(p)), "Int64");
  default: CannotConvert(t, "Int64");
  }
}

long double ReadReal(const TypeInfo& t, const void* p) {
  // Only text needs handling here, since SourceReal covers ordinals, reals, Currency and variants
  // but refuses strings.
  switch (t.kind) {
  case Kind::String:
  case Kind::PChar: return TextToReal(Text8(t, p), "Extended");
  case Kind::WideString: return TextToReal(FromUtf16(WideView(p)), "Extended");
  default: return SourceReal(t, p, "Extended");
  }
}

std::string ReadStr(const TypeInfo& t, const void* p) {
  if (IsText8(t.kind)) return std::string(Text8(t, p));
  if (IsTextWide(t.kind)) return FromUtf16(TextWide(t, p));
  if (IsInteger(t.kind)) return std::to_string(LoadOrdinal(t.kind, p));
  if (IsReal(t.kind)) return FormatFloat(LoadReal(t.kind, p));
  if (t.kind == Kind::Currency) return FormatCurrency(LoadOrdinal(Kind::S64, p));
  if (t.kind == Kind::Variant) return VariantToStr(*static_cast<const Variant*>(p), "String");
  CannotConvert(t, "String");
}

void WriteInt(const TypeInfo& t, void* p, int64_t v) {
  if (IsOrdinal(t.kind)) {
    StoreOrdinal(t.kind, p, v);
    return;
  }
  // A temporary type describing the int64_t lets AssignValue do the rest, for example scaling for
  // Currency or wrapping in a Variant. Text is diverted to WriteStr first because AssignString has
  // no case for an integer source.
  TypeInfo source;
  source.kind = Kind::S64;
  source.size = 8;
  if (IsText(t.kind)) {
    WriteStr(t, p, std::to_string(v));
    return;
  }
  AssignValue(t, p, source, &v);
}

void WriteReal(const TypeInfo& t, void* p, long double v) {
  if (IsReal(t.kind)) {
    StoreReal(t.kind, p, v);
    return;
  }
  // Ordinals are rounded here because AssignValue refuses a real source for them.
  if (IsOrdinal(t.kind)) {
    int64_t i = 0;
    if (!RoundToInt64(v, i)) Raise(ErrorKind::ErMathError, "value outside Int64");
    StoreOrdinal(t.kind, p, i);
    return;
  }
  if (IsText(t.kind)) {
    WriteStr(t, p, FormatFloat(v));
    return;
  }
  TypeInfo source;
  source.kind = Kind::Extended;
  source.size = sizeof(long double);
  AssignValue(t, p, source, &v);
}

void WriteStr(const TypeInfo& t, void* p, std::string_view runText) {
  switch (t.kind) {
  case Kind::String:
  case Kind::PChar: StoreStr(p, runText); return;
  case Kind::WideString: StoreWide(p, ToUtf16(runText)); return;
  case Kind::Char: *static_cast<char*>(p) = runText.empty() ? '\0' : runText[0]; return;
  case Kind::WideChar: {
    std::u16string w = ToUtf16(runText);
    char16_t u = w.empty() ? u'\0' : w[0];
    std::memcpy(p, &u, 2);
    return;
  }
  case Kind::Variant: {
    // The new string is built before the old variant is finalised, so runText may point into the
    // text being replaced. The plain assignment then hands v's reference to d, and v must not be
    // finalised as well.
    Variant v{};
    v.vt = varString;
    v.s = nullptr;
    StoreStr(&v.s, runText);
    auto& d = *static_cast<Variant*>(p);
    FinalizeVariant(d);
    d = v;
    return;
  }
  default:
    if (IsInteger(t.kind)) {
      StoreOrdinal(t.kind, p, TextToInt(runText, KindName(t.kind)));
      return;
    }
    if (IsReal(t.kind) || t.kind == Kind::Currency) {
      // WriteReal passes the parsed number on as Extended, so a Currency destination is scaled in
      // that precision, not in Double's.
      WriteReal(t, p, TextToReal(runText, KindName(t.kind)));
      return;
    }
    Raise(ErrorKind::ErTypeMismatch, std::string("cannot convert String to ") + KindName(t.kind));
  }
}

// ---- Constants of the image --------------------------------------------------------

bool DecodeConstant(const TypeInfo& t, const std::string& data, void* storage, std::string& error) {
  // Demands the exact byte count, not a minimum, so surplus data is rejected too. On failure it
  // sets `error`, and the caller only has to return false.
  auto need = [&](size_t n) {
    if (data.size() == n) return true;
    error = std::string("constant of type ") + std::to_string(t.number) + " (" + KindName(t.kind) + ") has " +
            std::to_string(data.size()) + " data bytes, not " + std::to_string(n);
    return false;
  };
  switch (t.kind) {
  case Kind::U8:
  case Kind::S8:
  case Kind::Char:
  case Kind::U16:
  case Kind::S16:
  case Kind::WideChar:
  case Kind::U32:
  case Kind::S32:
  case Kind::Single:
  case Kind::S64:
  case Kind::Double:
  case Kind::Currency:
    if (!need(t.size)) return false;
    std::memcpy(storage, data.data(), t.size);
    return true;
  case Kind::Extended: {
    if (!need(10)) return false;
    static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended long double expected");
    // The image holds the 10 significant bytes of the x87 format, while a long double takes more
    // room in memory. Clearing it first gives the padding a fixed value.
    std::memset(storage, 0, sizeof(long double));
    std::memcpy(storage, data.data(), 10);
    return true;
  }
  case Kind::ProcPtr: {
    // The procedure number, widened; the loader puts the resolved procedure in its place.
    if (!need(4)) return false;
    uint64_t number = qcode::ReadLong(data, 0);
    std::memcpy(storage, &number, 8);
    return true;
  }
  case Kind::String:
  case Kind::PChar:
  case Kind::WideString: {
    const bool wide = t.kind == Kind::WideString;
    // The length prefix must be present before it is read. The size is known to be below 4 here,
    // so need(4) fails and only supplies the message.
    if (data.size() < 4) return need(4);
    uint64_t units = qcode::ReadLong(data, 0);
    // The prefix counts units, not bytes: a WideString of 3 units needs 4 + 3 * 2 = 10 bytes. The
    // check comes before the copy, so a wrong count cannot make it read past the data.
    if (!need(4 + units * (wide ? 2 : 1))) return false;
    if (wide) {
      std::u16string text(units, u'\0');
      std::memcpy(text.data(), data.data() + 4, units * 2);
      StrSlot(storage) = ImmortalWide(text);
    } else {
      StrSlot(storage) = ImmortalStr(std::string_view(data).substr(4));
    }
    return true;
  }
  case Kind::Set:
    if (!need(t.size)) return false;
    std::memcpy(storage, data.data(), t.size);
    return true;
  default:
    // Records, arrays, variants, pointers, classes: constants carry no data and are empty.
    if (!need(0)) return false;
    std::memset(storage, 0, t.size);
    return true;
  }
}

}  // namespace qvm
