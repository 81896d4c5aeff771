#pragma once
// Helpers shared by the value files (values, convert, arith, variant,
// typetable); not part of the interface the dispatch loop uses.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "interpreter/values.h"

namespace qvm::detail {

// 128-bit integers for exact Currency products and comparisons.
__extension__ typedef __int128 Int128;

// ---- Raw scalar storage -----------------------------------------------------

// An integer kind's value, sign- or zero-extended by its kind (Char and
// WideChar read as unsigned).
inline int64_t LoadOrdinal(Kind k, const void* p) {
  switch (k) {
  case Kind::U8:
  case Kind::Char: return *static_cast<const uint8_t*>(p);
  case Kind::S8: return *static_cast<const int8_t*>(p);
  case Kind::U16:
  case Kind::WideChar: {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  case Kind::S16: {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  case Kind::U32: {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  case Kind::S32: {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  default: {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  }
}

// Stores the low bits of v that the kind's width holds.
inline void StoreOrdinal(Kind k, void* p, int64_t v) {
  switch (k) {
  case Kind::U8:
  case Kind::S8:
  case Kind::Char: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v); break;
  case Kind::U16:
  case Kind::S16:
  case Kind::WideChar: {
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
    break;
  }
  case Kind::U32:
  case Kind::S32: {
    uint32_t w = static_cast<uint32_t>(v);
    std::memcpy(p, &w, 4);
    break;
  }
  default: std::memcpy(p, &v, 8); break;
  }
}

inline long double LoadReal(Kind k, const void* p) {
  switch (k) {
  case Kind::Single: {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
  }
  case Kind::Double: {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
  }
  default: {
    long double e;
    std::memcpy(&e, p, sizeof e);
    return e;
  }
  }
}

// Rounds to the kind; a finite value that does not fit raises ErMathError.
void StoreReal(Kind k, void* p, long double v);

inline StrBlock*& StrSlot(void* p) { return *static_cast<StrBlock**>(p); }
inline StrBlock* StrOf(const void* p) { return *static_cast<StrBlock* const*>(p); }
inline ArrBlock*& ArrSlot(void* p) { return *static_cast<ArrBlock**>(p); }
inline ArrBlock* ArrOf(const void* p) { return *static_cast<ArrBlock* const*>(p); }

inline bool IsText8(Kind k) { return k == Kind::String || k == Kind::PChar || k == Kind::Char; }
inline bool IsTextWide(Kind k) { return k == Kind::WideString || k == Kind::WideChar; }
inline bool IsText(Kind k) { return IsText8(k) || IsTextWide(k); }
inline bool IsNumeric(Kind k) { return IsInteger(k) || IsReal(k) || k == Kind::Currency; }

// A String, PChar or Char operand as bytes (PChar cut at its first NUL).
inline std::string_view Text8(const TypeInfo& t, const void* p) {
  if (t.kind == Kind::Char) return std::string_view(static_cast<const char*>(p), 1);
  StrBlock* b = StrOf(p);
  if (!b) return {};
  std::string_view s(b->bytes(), b->length);
  if (t.kind == Kind::PChar) {
    size_t nul = s.find('\0');
    if (nul != std::string_view::npos) s = s.substr(0, nul);
  }
  return s;
}
// A WideString or WideChar operand as UTF-16 units.
inline std::u16string_view TextWide(const TypeInfo& t, const void* p) {
  if (t.kind == Kind::WideChar) return std::u16string_view(static_cast<const char16_t*>(p), 1);
  StrBlock* b = StrOf(p);
  return b ? std::u16string_view(b->units(), b->length) : std::u16string_view();
}

// ---- Blocks -------------------------------------------------------------------

// A new block with one reference, `length` units used, room for `capacity`.
StrBlock* NewStr(size_t length, size_t capacity, bool wide);
// Replaces the block in a string slot, taking the new block's reference as given.
inline void PutStr(void* slot, StrBlock* b, bool wide) {
  StrBlock* old = StrSlot(slot);
  StrSlot(slot) = b;
  Release(old, wide);
}
// Shares a block into a slot (the source's reference is taken first).
inline void ShareStr(void* slot, StrBlock* b, bool wide) {
  Retain(b);
  PutStr(slot, b, wide);
}

// ---- Numbers --------------------------------------------------------------------

constexpr int64_t kCurrencyScale = 10000;

// Round half to even; false when the result is outside int64.
bool RoundToInt64(long double v, int64_t& out);
// Currency (x 10 000) from a real of the given kind, rounded half to even;
// ErMathError on overflow.
int64_t CurrencyFromReal(long double v, Kind precision = Kind::Extended);
// Currency from an integer; ErMathError on overflow.
int64_t CurrencyFromInt(int64_t v);
// Currency to an integer, rounded half to even.
int64_t CurrencyToInt(int64_t c);
// CurrToStr: up to four decimals, trailing zeros dropped.
std::string FormatCurrency(int64_t c);
// Numbers in text: blanks around, sign, decimal or $/0x hex for integers;
// '.' or ',' as the decimal separator and an exponent for reals.
bool ParseInteger(std::string_view s, int64_t& out);
bool ParseReal(std::string_view s, long double& out);

// A source operand converted as assign converts it (ordinals, reals,
// Currency, Variant); `target` names the type in error texts.
int64_t SourceInt(const TypeInfo& st, const void* s, const char* target);
long double SourceReal(const TypeInfo& st, const void* s, const char* target);
int64_t SourceCurrency(const TypeInfo& st, const void* s);

// Text for error messages: 'abc' quoted and cut after 40 bytes.
std::string QuoteForMessage(std::string_view s);

// The arithmetic of calculate on values already in the operation's type.
// Integers: a and b as `k` holds them; the result still needs wrapping to k.
int64_t IntegerCalculate(uint8_t code, Kind k, int64_t a, int64_t b);
// Reals in long double, with the division-by-zero, invalid and overflow checks.
long double RealCalculate(uint8_t code, long double a, long double b);
// Currency (x 10 000): exact + and -, * and / rounded half to even.
int64_t CurrencyCalculate(uint8_t code, int64_t a, int64_t b);

// ---- Variants -------------------------------------------------------------------

// The element type of the variant arrays qn makes itself (from arrays of other elements).
const TypeInfo& VariantElementType();
void FinalizeVariant(Variant& v);
void CopyVariant(Variant& dst, const Variant& src);
// Variant := a value of any type the assign table allows.
void StoreVariant(Variant& dst, const TypeInfo& st, const void* s);
int64_t VariantToInt(const Variant& v, const char* target);
long double VariantToReal(const Variant& v, const char* target);
int64_t VariantToCurrency(const Variant& v);
std::string VariantToStr(const Variant& v, const char* target);
std::u16string VariantToWide(const Variant& v, const char* target);
bool VariantIsTrue(const Variant& v);
void VariantCalculate(uint8_t code, Variant& d, const TypeInfo& st, const void* s);
bool VariantCompare(uint8_t code, const TypeInfo& lt, const void* l, const TypeInfo& rt, const void* r);
void VariantNegate(Variant& v);

// The result of a three-way comparison: less, equal, greater, or unordered (NaN).
enum class Order { Less, Equal, Greater, Unordered };
bool Decide(uint8_t code, Order o);
template <typename T>
Order OrderOf(const T& a, const T& b) {
  if (a < b) return Order::Less;
  if (b < a) return Order::Greater;
  if (a == b) return Order::Equal;
  return Order::Unordered;
}
Order OrderText(std::string_view a, std::string_view b);
Order OrderWide(std::u16string_view a, std::u16string_view b);

}  // namespace qvm::detail
