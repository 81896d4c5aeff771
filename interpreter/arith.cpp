// Calculate and compare on typed storage, truth tests and negation: the
// generic paths behind the dispatch loop's scalar fast paths.
#include <cmath>
#include <cstring>

#include "compiler/emitter.h"
#include "interpreter/values.h"
#include "interpreter/values_detail.h"

namespace qvm {

using namespace detail;

namespace {

// Does arithmetic, comparison, truth tests and negation on values given as a type description and
// an untyped pointer. CalculateValue and CompareValues branch on the operand kinds and pass the
// storage to a helper for that kind; a calculation writes its result over the left operand.
// Numbers, texts and pointers are first reduced to an Order, which Decide turns into a yes or no
// for the comparison code. CalculateAllowed and CompareAllowed judge a combination from its types
// alone, so their rules must stay in step with the functions that do the work.
enum Code : uint8_t { Add, Sub, Mul, Div, Mod, Shl, Shr, And, Or, Xor };

// A code without a name is shown as its number, so a message can be built for it too.
std::string OperationName(uint8_t code) {
  const char* name = qcode::ArithmeticName(code);
  return name ? std::string("'") + name + "'" : "code " + std::to_string(code);
}

std::string TypeText(const TypeInfo& t) {
  return std::string(KindName(t.kind)) + " (type " + std::to_string(t.number) + ")";
}

// Rounds n / d half to even.
Int128 RoundedQuotient(Int128 n, Int128 d) {
  // Division truncates toward zero and the remainder decides the correction. 7 / 2 gives q 3 and r
  // 1; twice 1 equals 2, a tie, and 3 is odd, so the result is 4. 5 / 2 ties at the even 2 and
  // stays there.
  Int128 q = n / d, r = n % d;
  if (r == 0) return q;
  Int128 twice = 2 * (r < 0 ? -r : r), den = d < 0 ? -d : d;
  // The sign comes from the operands because q may be 0: -3 / 4 gives q 0 and r -3, and 6 > 4 must
  // move it to -1.
  bool negative = (n < 0) != (d < 0);
  if (twice > den || (twice == den && (q & 1))) q += negative ? -1 : 1;
  return q;
}

// Brings a 128-bit intermediate back to the 64-bit storage and raises where a plain cast would
// silently drop the high bits.
int64_t CurrencyResult(Int128 v) {
  if (v > INT64_MAX || v < INT64_MIN) Raise(ErrorKind::ErMathError, "Currency overflow");
  return static_cast<int64_t>(v);
}

// One real operation in F with the checks: x/0 is a division by zero, 0/0
// and Inf-Inf are invalid, a finite pair giving an infinity is an overflow.
template <typename F>
F RealOperation(uint8_t code, F a, F b) {
  F r = 0;
  switch (code) {
  case Add: r = a + b; break;
  case Sub: r = a - b; break;
  case Mul: r = a * b; break;
  case Div:
    // Tested before dividing, since IEEE division would quietly give an infinity or a NaN. A
    // negative zero divisor is caught as well.
    if (b == 0) {
      if (a == 0 || std::isnan(a)) Raise(ErrorKind::ErMathError, "invalid operation");
      Raise(ErrorKind::ErDivideByZero);
    }
    r = a / b;
    break;
  default: Raise(ErrorKind::ErTypeMismatch, OperationName(code) + " on reals");
  }
  // Only a NaN or an infinity that this operation produced is an error; one that was already in an
  // operand passes through.
  if (std::isnan(r) && !std::isnan(a) && !std::isnan(b)) Raise(ErrorKind::ErMathError, "invalid operation");
  if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) Raise(ErrorKind::ErMathError, "overflow");
  return r;
}

// Applies f to each byte pair of the common part, eight bytes at a time.
template <typename F>
void CombineBytes(uint8_t* a, const uint8_t* b, uint32_t n, F f) {
  uint32_t i = 0;
  // The callers' functions are purely bitwise, so no bit affects its neighbour and eight bytes can
  // go at once in any byte order. With n = 11, one such step is followed by three single bytes.
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x = f(x, y);
    std::memcpy(a + i, &x, 8);
  }
  for (; i < n; ++i) a[i] = static_cast<uint8_t>(f(uint64_t{a[i]}, uint64_t{b[i]}));
}

void CalculateSet(uint8_t code, const TypeInfo& dt, void* d, const TypeInfo& st, const void* s) {
  auto* a = static_cast<uint8_t*>(d);
  const auto* b = static_cast<const uint8_t*>(s);
  // The sets may differ in size, and the result must fit the destination: source bytes beyond
  // dt.size are ignored.
  const uint32_t common = std::min(dt.size, st.size);
  switch (code) {
  case Add: CombineBytes(a, b, common, [](uint64_t x, uint64_t y) { return x | y; }); return;
  case Sub: CombineBytes(a, b, common, [](uint64_t x, uint64_t y) { return x & ~y; }); return;
  case Mul:
    CombineBytes(a, b, common, [](uint64_t x, uint64_t y) { return x & y; });
    // An intersection cannot keep members the shorter source has no room for, so the rest of the
    // destination is cleared. Union and difference rightly leave that rest as it is.
    std::memset(a + common, 0, dt.size - common);
    return;
  default: Raise(ErrorKind::ErTypeMismatch, OperationName(code) + " on sets");
  }
}

void AppendToString(const TypeInfo& dt, void* d, const TypeInfo& st, const void* s) {
  if (dt.kind == Kind::WideString) {
    if (IsTextWide(st.kind)) AppendWide(d, TextWide(st, s));
    else if (IsText8(st.kind)) AppendWide(d, ToUtf16(Text8(st, s)));
    else if (st.kind == Kind::Variant) AppendWide(d, VariantToWide(*static_cast<const Variant*>(s), "WideString"));
    else Raise(ErrorKind::ErTypeMismatch, std::string("cannot append ") + KindName(st.kind) + " to WideString");
    return;
  }
  // Here the destination is String or PChar, so wide text is converted to 8-bit text before it is
  // appended.
  if (IsText8(st.kind)) {
    AppendStr(d, Text8(st, s));  // in place; s may be d itself
  } else if (IsTextWide(st.kind)) {
    AppendStr(d, FromUtf16(TextWide(st, s)));
  } else if (st.kind == Kind::Variant) {
    const auto& v = *static_cast<const Variant*>(s);
    if (v.vt == varString) AppendStr(d, StrView(&v.s));
    else AppendStr(d, VariantToStr(v, "String"));
  } else {
    Raise(ErrorKind::ErTypeMismatch, std::string("cannot append ") + KindName(st.kind) + " to String");
  }
}

// For sets, zero-extending the shorter one: `sub` when every member of a is
// in b, `super` when every member of b is in a.
void SetRelation(const TypeInfo& at, const void* ap, const TypeInfo& bt, const void* bp, bool& sub, bool& super) {
  const auto* a = static_cast<const uint8_t*>(ap);
  const auto* b = static_cast<const uint8_t*>(bp);
  uint64_t onlyA = 0, onlyB = 0;
  const uint32_t common = std::min(at.size, bt.size);
  uint32_t i = 0;
  for (; i + 8 <= common; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    // Collects the bits found on one side only. For a = {1} and b = {1, 3} the bytes are 0x02 and
    // 0x0A: onlyA stays 0 and onlyB gets 0x08, so sub is true and super is false.
    onlyA |= x & ~y;
    onlyB |= y & ~x;
  }
  for (; i < common; ++i) {
    onlyA |= a[i] & ~b[i] & 0xFF;
    onlyB |= b[i] & ~a[i] & 0xFF;
  }
  // Past the common part the shorter set counts as empty, so any bit set there belongs to the
  // longer one alone.
  for (i = common; i < at.size; ++i) onlyA |= a[i];
  for (i = common; i < bt.size; ++i) onlyB |= b[i];
  sub = onlyA == 0;
  super = onlyB == 0;
}

bool InSet(const TypeInfo& lt, const void* l, const TypeInfo& rt, const void* r) {
  int64_t member =
      lt.kind == Kind::Variant ? VariantToInt(*static_cast<const Variant*>(l), "Set member") : LoadOrdinal(lt.kind, l);
  // A value outside the set's range is simply not a member, and this test also keeps the index
  // below within the set. Member 10 is then bit 2 of byte 1.
  if (member < 0 || member >= static_cast<int64_t>(rt.setBits)) return false;
  return (static_cast<const uint8_t*>(r)[member >> 3] >> (member & 7)) & 1;
}

Order OrderNumbers(const TypeInfo& lt, const void* l, const TypeInfo& rt, const void* r) {
  if (IsInteger(lt.kind) && IsInteger(rt.kind)) return OrderOf(LoadOrdinal(lt.kind, l), LoadOrdinal(rt.kind, r));
  const bool real = IsReal(lt.kind) || IsReal(rt.kind);
  // An integer is scaled up to Currency's unit in 128 bits, where the product cannot overflow and
  // no rounding through a real type is needed.
  if (!real) {  // Currency with Currency or an integer: exact
    auto scaled = [](const TypeInfo& t, const void* p) {
      Int128 v = LoadOrdinal(t.kind == Kind::Currency ? Kind::S64 : t.kind, p);
      return t.kind == Kind::Currency ? v : v * kCurrencyScale;
    };
    return OrderOf(scaled(lt, l), scaled(rt, r));
  }
  return OrderOf(SourceReal(lt, l, "Extended"), SourceReal(rt, r, "Extended"));
}

Order OrderTexts(const TypeInfo& lt, const void* l, const TypeInfo& rt, const void* r) {
  if (IsTextWide(lt.kind) || IsTextWide(rt.kind)) {
    // These own the converted text, and the views below may point into them, so they must live
    // until OrderWide returns.
    std::u16string lw, rw;
    std::u16string_view a = IsTextWide(lt.kind) ? TextWide(lt, l) : (lw = ToUtf16(Text8(lt, l)));
    std::u16string_view b = IsTextWide(rt.kind) ? TextWide(rt, r) : (rw = ToUtf16(Text8(rt, r)));
    return OrderWide(a, b);
  }
  return OrderText(Text8(lt, l), Text8(rt, r));
}

bool IsIdentityKind(Kind k) {
  return k == Kind::ProcPtr || k == Kind::Pointer || k == Kind::Class || k == Kind::Interface;
}

bool VariantOperand(const TypeInfo& t) { return IsNumeric(t.kind) || IsText(t.kind) || t.kind == Kind::Variant; }

}  // namespace

namespace detail {

int64_t IntegerCalculate(uint8_t code, Kind k, int64_t a, int64_t b) {
  // Unsigned arithmetic wraps on overflow, where signed overflow would be undefined in C++.
  const auto ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  switch (code) {
  case Add: return static_cast<int64_t>(ua + ub);
  case Sub: return static_cast<int64_t>(ua - ub);
  case Mul: return static_cast<int64_t>(ua * ub);
  case Div:
    if (b == 0) Raise(ErrorKind::ErDivideByZero);
    if (b == -1) return static_cast<int64_t>(0 - ua);  // MIN div -1 wraps to MIN
    return a / b;
  case Mod:
    if (b == 0) Raise(ErrorKind::ErDivideByZero);
    // The remainder is 0 for every a, and MIN % -1 would overflow in the processor's division.
    if (b == -1) return 0;
    return a % b;
  case Shl:
  case Shr:
    // Narrower types shift as 32-bit values; the count is taken modulo the width.
    if (k == Kind::S64) {
      unsigned n = static_cast<unsigned>(ub & 63);
      return static_cast<int64_t>(code == Shl ? ua << n : ua >> n);
    } else {
      // Shr fills with zeros even for signed types: -8 becomes 0xFFFFFFF8, and shr 1 gives
      // 0x7FFFFFFC. A count of 33 shifts by 1.
      auto x = static_cast<uint32_t>(ua);
      unsigned n = static_cast<unsigned>(ub & 31);
      return static_cast<uint32_t>(code == Shl ? x << n : x >> n);
    }
  case And: return a & b;
  case Or: return a | b;
  case Xor: return a ^ b;
  default: Raise(ErrorKind::ErTypeMismatch, OperationName(code) + " on integers");
  }
}

long double RealCalculate(uint8_t code, long double a, long double b) { return RealOperation(code, a, b); }

int64_t CurrencyCalculate(uint8_t code, int64_t a, int64_t b) {
  int64_t r = 0;
  switch (code) {
  case Add:
    if (__builtin_add_overflow(a, b, &r)) Raise(ErrorKind::ErMathError, "Currency overflow");
    return r;
  case Sub:
    if (__builtin_sub_overflow(a, b, &r)) Raise(ErrorKind::ErMathError, "Currency overflow");
    return r;
  // Both factors carry the scale, so their product carries it twice and one is divided out. The
  // 128-bit product of two 64-bit values cannot overflow.
  case Mul: return CurrencyResult(RoundedQuotient(static_cast<Int128>(a) * b, kCurrencyScale));
  case Div:
    if (b == 0) {
      if (a == 0) Raise(ErrorKind::ErMathError, "invalid operation");
      Raise(ErrorKind::ErDivideByZero);
    }
    // Scaling the dividend first keeps the fraction digits that dividing the raw values would
    // lose, as the two scales cancel.
    return CurrencyResult(RoundedQuotient(static_cast<Int128>(a) * kCurrencyScale, b));
  default: Raise(ErrorKind::ErTypeMismatch, OperationName(code) + " on Currency");
  }
}

bool Decide(uint8_t code, Order o) {
  // Unordered operands are unequal and nothing else: the ordering tests and equality are all false
  // for them.
  if (o == Order::Unordered) return code == qcode::CmpNotEqual;
  switch (code) {
  case qcode::CmpGreaterEqual: return o != Order::Less;
  case qcode::CmpLessEqual: return o != Order::Greater;
  case qcode::CmpGreater: return o == Order::Greater;
  case qcode::CmpLess: return o == Order::Less;
  case qcode::CmpNotEqual: return o != Order::Equal;
  case qcode::CmpEqual: return o == Order::Equal;
  default: return false;
  }
}

Order OrderText(std::string_view a, std::string_view b) {
  int c = a.compare(b);  // char_traits<char> compares as unsigned char
  return c < 0 ? Order::Less : c > 0 ? Order::Greater : Order::Equal;
}

Order OrderWide(std::u16string_view a, std::u16string_view b) {
  // Compares UTF-16 code units, not code points: U+1F600 starts with 0xD83D and so sorts before
  // U+FF21.
  int c = a.compare(b);
  return c < 0 ? Order::Less : c > 0 ? Order::Greater : Order::Equal;
}

}  // namespace detail

bool CalculateAllowed(uint8_t code, const TypeInfo& dst, const TypeInfo& src, std::string& why) {
  bool ok = false;
  // The limits rely on the order of Code: reals and Currency take Add to Div, sets only Add to
  // Mul. Reordering the enum would change what is allowed.
  if (code <= Xor) {
    const Kind dk = dst.kind, sk = src.kind;
    if (IsInteger(dk)) ok = IsOrdinal(sk) || sk == Kind::Variant;
    else if (IsReal(dk) || dk == Kind::Currency) ok = code <= Div && (IsNumeric(sk) || sk == Kind::Variant);
    else if (dk == Kind::String || dk == Kind::PChar || dk == Kind::WideString)
      ok = code == Add && (IsText(sk) || sk == Kind::Variant);
    else if (dk == Kind::Set) ok = code <= Mul && sk == Kind::Set;
    else if (dk == Kind::Variant) ok = VariantOperand(src);
  }
  if (!ok) why = "cannot calculate " + OperationName(code) + " on " + TypeText(dst) + " with " + TypeText(src);
  return ok;
}

void CalculateValue(uint8_t code, const TypeInfo& dt, void* d, const TypeInfo& st, const void* s) {
  switch (dt.kind) {
  case Kind::U8:
  case Kind::S8:
  case Kind::U16:
  case Kind::S16:
  case Kind::U32:
  case Kind::S32:
  case Kind::S64: {
    // The right operand keeps its own value (so Byte div 256 is 0, not a
    // division by zero); the result wraps to the destination.
    int64_t b = SourceInt(st, s, KindName(dt.kind));
    int64_t a = LoadOrdinal(dt.kind, d);
    // The right operand was read before this store, so both operands may be the same variable. A
    // Byte 250 plus 10 gives 260 and is stored as 4.
    StoreOrdinal(dt.kind, d, IntegerCalculate(code, dt.kind, a, b));
    return;
  }
  case Kind::Single:
  case Kind::Double:
  case Kind::Extended: {
    // Extended, Currency and Variant sources do not qualify and take the long double path below,
    // as do Single and Extended destinations.
    if (dt.kind == Kind::Double && (st.kind == Kind::Double || st.kind == Kind::Single || IsInteger(st.kind))) {
      // In double precision, as fpc's SSE code computes it: bit for bit the same
      // result, where a long double step and a second rounding can differ.
      double a, b;
      std::memcpy(&a, d, sizeof a);
      b = static_cast<double>(SourceReal(st, s, "Double"));
      double r = RealOperation(code, a, b);
      std::memcpy(d, &r, sizeof r);
      return;
    }
    long double b = SourceReal(st, s, KindName(dt.kind));
    StoreReal(dt.kind, d, RealCalculate(code, LoadReal(dt.kind, d), b));
    return;
  }
  case Kind::Currency: {
    int64_t b = SourceCurrency(st, s), a = LoadOrdinal(Kind::S64, d);
    int64_t r = CurrencyCalculate(code, a, b);
    std::memcpy(d, &r, 8);
    return;
  }
  case Kind::String:
  case Kind::PChar:
  case Kind::WideString:
    if (code != Add) Raise(ErrorKind::ErTypeMismatch, OperationName(code) + " on strings");
    AppendToString(dt, d, st, s);
    return;
  case Kind::Set:
    if (st.kind != Kind::Set) Raise(ErrorKind::ErTypeMismatch, "set operation with " + TypeText(st));
    CalculateSet(code, dt, d, st, s);
    return;
  case Kind::Variant: VariantCalculate(code, *static_cast<Variant*>(d), st, s); return;
  default: Raise(ErrorKind::ErTypeMismatch, "cannot calculate " + OperationName(code) + " on " + TypeText(dt));
  }
}

bool CompareAllowed(uint8_t code, const TypeInfo& left, const TypeInfo& right, std::string& why) {
  bool ok = false;
  const Kind lk = left.kind, rk = right.kind;
  if (code == qcode::CmpIn) {
    ok = rk == Kind::Set && (IsOrdinal(lk) || lk == Kind::Variant);
  } else if (code <= qcode::CmpEqual) {
    // Sets allow >= and <= as superset and subset tests but not > or <. Pointer-like kinds must
    // match exactly and can only be tested for equality.
    const bool equality = code == qcode::CmpEqual || code == qcode::CmpNotEqual;
    if (lk == Kind::Variant || rk == Kind::Variant) ok = VariantOperand(left) && VariantOperand(right);
    else if (IsNumeric(lk) && IsNumeric(rk)) ok = true;
    else if (IsText(lk) && IsText(rk)) ok = true;
    else if (lk == Kind::Set && rk == Kind::Set)
      ok = equality || code == qcode::CmpGreaterEqual || code == qcode::CmpLessEqual;
    else if (IsIdentityKind(lk) && lk == rk) ok = equality;
  }
  if (!ok) {
    const char* name = qcode::ComparisonName(code);
    why = std::string("cannot compare ") + (name ? std::string("'") + name + "'" : "code " + std::to_string(code)) +
          " " + TypeText(left) + " with " + TypeText(right);
  }
  return ok;
}

bool CompareValues(uint8_t code, const TypeInfo& lt, const void* l, const TypeInfo& rt, const void* r) {
  if (code == qcode::CmpIn) {
    if (rt.kind != Kind::Set) Raise(ErrorKind::ErTypeMismatch, "'in' needs a set");
    return InSet(lt, l, rt, r);
  }
  if (IsText8(lt.kind) && IsText8(rt.kind)) {
    const std::string_view a = Text8(lt, l), b = Text8(rt, r);
    if (code == qcode::CmpEqual || code == qcode::CmpNotEqual) {
      // Lengths first; a shared block is equal without reading it.
      const bool equal = a.size() == b.size() && (a.data() == b.data() || a.compare(b) == 0);
      return equal == (code == qcode::CmpEqual);
    }
    return Decide(code, OrderText(a, b));
  }
  // Must come before the numeric and text tests, as a Variant on either side decides how both
  // operands are compared.
  if (lt.kind == Kind::Variant || rt.kind == Kind::Variant) return VariantCompare(code, lt, l, rt, r);
  if (IsNumeric(lt.kind) && IsNumeric(rt.kind)) return Decide(code, OrderNumbers(lt, l, rt, r));
  if (IsText(lt.kind) && IsText(rt.kind)) return Decide(code, OrderTexts(lt, l, rt, r));
  if (lt.kind == Kind::Set && rt.kind == Kind::Set) {
    // Two sets may contain neither one the other: for {1} and {2} both flags stay false, so >= and
    // <= are both false and only <> holds.
    bool sub = false, super = false;
    SetRelation(lt, l, rt, r, sub, super);
    switch (code) {
    case qcode::CmpGreaterEqual: return super;
    case qcode::CmpLessEqual: return sub;
    case qcode::CmpEqual: return sub && super;
    case qcode::CmpNotEqual: return !(sub && super);
    default: Raise(ErrorKind::ErTypeMismatch, "sets are not ordered");
    }
  }
  if (IsIdentityKind(lt.kind) && lt.kind == rt.kind) {
    void* a = nullptr;
    void* b = nullptr;
    std::memcpy(&a, l, sizeof a);  // a Ref's address, or the pointer itself
    std::memcpy(&b, r, sizeof b);
    // Different addresses count as Unordered, not Less or Greater, so that no ordering can be read
    // out of them.
    return Decide(code, a == b ? Order::Equal : Order::Unordered);
  }
  Raise(ErrorKind::ErTypeMismatch, "cannot compare " + TypeText(lt) + " with " + TypeText(rt));
}

bool IsTrue(const TypeInfo& t, const void* p) {
  if (IsOrdinal(t.kind)) return LoadOrdinal(t.kind, p) != 0;
  if (t.kind == Kind::Variant) return VariantIsTrue(*static_cast<const Variant*>(p));
  // A NaN differs from 0 and so counts as true; a negative zero counts as false.
  if (IsReal(t.kind)) return LoadReal(t.kind, p) != 0;
  if (t.kind == Kind::Currency) return LoadOrdinal(Kind::S64, p) != 0;
  Raise(ErrorKind::ErTypeMismatch, "cannot test " + TypeText(t) + " as a Boolean");
}

void NegateValue(const TypeInfo& t, void* p) {
  if (IsInteger(t.kind)) {
    // Negating through unsigned wraps, so the smallest S64 value stays itself and no error is
    // raised.
    StoreOrdinal(t.kind, p, static_cast<int64_t>(0 - static_cast<uint64_t>(LoadOrdinal(t.kind, p))));
  } else if (IsReal(t.kind)) {
    StoreReal(t.kind, p, -LoadReal(t.kind, p));
  } else if (t.kind == Kind::Currency) {
    int64_t c = LoadOrdinal(Kind::S64, p);
    // The smallest value has no positive counterpart; Currency raises here where the integers
    // above wrap.
    if (c == INT64_MIN) Raise(ErrorKind::ErMathError, "Currency overflow");
    c = -c;
    std::memcpy(p, &c, 8);
  } else if (t.kind == Kind::Variant) {
    VariantNegate(*static_cast<Variant*>(p));
  } else {
    Raise(ErrorKind::ErTypeMismatch, "cannot negate " + TypeText(t));
  }
}

}  // namespace qvm
