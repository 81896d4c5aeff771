// Variants: storing any scalar into one, converting one to a type by its
// run-time varType, and the Delphi-like arithmetic and comparisons on them.
#include <cmath>
#include <cstring>

#include "compiler/emitter.h"
#include "interpreter/values.h"
#include "interpreter/values_detail.h"

namespace qvm {

using namespace detail;

namespace {

bool HoldsString(uint16_t vt) { return vt == varString || vt == varOleStr; }

// Takes the extra reference that a bitwise copy of v needs. The array case tests one bit, so
// varArray | varVariant (0x200C) matches, while varString (0x100) does not.
void RetainPayload(const Variant& v) {
  if (HoldsString(v.vt)) Retain(v.s);
  else if (v.vt & varArray) Retain(v.arr);
}

// Puts `n` (whose references are already taken) into `dst`, then lets the old value go.
void Replace(Variant& dst, const Variant& n) {
  // The copy into dst comes before the release because n can be an element of the very array dst
  // holds: freeing that array first would leave n dangling.
  Variant old = dst;
  dst = n;
  FinalizeVariant(old);
}

// Serves every payload kept in i, so it also builds varBoolean, varCurrency (i already x 10 000)
// and varNull values.
Variant MakeInt(uint16_t vt, int64_t i) {
  Variant v{};
  v.vt = vt;
  v.i = i;
  return v;
}

// Only a finite value that turns infinite when narrowed raises, for example an Extended 1e400. An
// infinity or NaN that came in as such is stored unchanged.
Variant MakeDouble(long double r) {
  double d = static_cast<double>(r);
  if (std::isinf(d) && std::isfinite(r)) Raise(ErrorKind::ErMathError, "overflow");
  Variant v{};
  v.vt = varDouble;
  v.d = d;
  return v;
}

// An integer result: varInteger when it fits, else varInt64.
Variant IntResult(int64_t r) { return MakeInt(r >= INT32_MIN && r <= INT32_MAX ? varInteger : varInt64, r); }

// What an operand is, seen the way variant operations see it.
struct View {
  // cls tells which member counts: i for Int, Bool (0 or 1) and Cur (x 10 000), r for Real, s for
  // Str, w for Wide. Arr and Other carry no value. s, w and variant borrow from the operand, so a
  // view must not be used after its operand is changed or released.
  enum Class { Empty, Null, Int, Bool, Real, Cur, Str, Wide, Arr, Other } cls = Empty;
  int64_t i = 0;
  long double r = 0;
  std::string_view s;
  std::u16string_view w;
  const Variant* variant = nullptr;  // when the operand is a Variant
};

View ViewOfVariant(const Variant& v) {
  View x;
  x.variant = &v;
  switch (v.vt) {
  case varEmpty: x.cls = View::Empty; break;
  case varNull: x.cls = View::Null; break;
  case varSmallint:
  case varInteger:
  case varShortInt:
  case varByte:
  case varWord:
  case varLongWord:
  case varInt64:
  case varQWord:
    x.cls = View::Int;
    x.i = v.i;
    break;
  case varBoolean:
    x.cls = View::Bool;
    // Any nonzero payload becomes 1, so a True stored as -1 still counts as 1 in arithmetic.
    x.i = v.i != 0;
    break;
  case varSingle:
  case varDouble:
  case varDate:
    x.cls = View::Real;
    x.r = v.d;
    break;
  case varCurrency:
    x.cls = View::Cur;
    x.i = v.i;
    break;
  case varString:
    x.cls = View::Str;
    x.s = StrView(&v.s);
    break;
  case varOleStr:
    x.cls = View::Wide;
    x.w = WideView(&v.s);
    break;
  default: x.cls = (v.vt & varArray) ? View::Arr : View::Other; break;
  }
  return x;
}

// Character kinds become one-character text here, not numbers, so a Char '5' added to a string
// variant concatenates. Only Variant storage sets x.variant, which error texts use to tell a
// Variant from a plain operand.
View ViewOf(const TypeInfo& t, const void* p) {
  if (t.kind == Kind::Variant) return ViewOfVariant(*static_cast<const Variant*>(p));
  View x;
  if (IsInteger(t.kind)) {
    x.cls = View::Int;
    x.i = LoadOrdinal(t.kind, p);
  } else if (IsReal(t.kind)) {
    x.cls = View::Real;
    x.r = LoadReal(t.kind, p);
  } else if (t.kind == Kind::Currency) {
    x.cls = View::Cur;
    x.i = LoadOrdinal(Kind::S64, p);
  } else if (IsText8(t.kind)) {
    x.cls = View::Str;
    x.s = Text8(t, p);
  } else if (IsTextWide(t.kind)) {
    x.cls = View::Wide;
    x.w = TextWide(t, p);
  } else if (t.kind == Kind::Array) {
    x.cls = View::Arr;
  } else {
    x.cls = View::Other;
  }
  return x;
}

std::string Describe(const View& x) {
  if (x.variant) return "Variant (" + DescribeVariant(*x.variant) + ")";
  if (x.cls == View::Str) return "String " + QuoteForMessage(x.s);
  if (x.cls == View::Wide) return "WideString " + QuoteForMessage(FromUtf16(x.w));
  return "value";
}

// Null gets an error kind of its own; every other failed conversion is a type mismatch that quotes
// the operand where it can.
[[noreturn]] void Mismatch(const View& x, const char* target) {
  if (x.variant && x.cls == View::Null)
    Raise(ErrorKind::erNullVariantError, std::string("cannot convert Variant (Null) to ") + target);
  Raise(ErrorKind::ErTypeMismatch, "cannot convert " + Describe(x) + " to " + target);
}

// A number, as variant arithmetic uses it.
struct Num {
  enum Class { Int, Real, Cur } cls = Int;
  int64_t i = 0;
  long double r = 0;
};

// The integer reading is tried first so that whole numbers keep all 64 bits: '10' gives Int 10,
// and '1.5' falls through to Real 1.5.
bool TextNumber(std::string_view s, Num& n) {
  if (ParseInteger(s, n.i)) {
    n.cls = Num::Int;
    return true;
  }
  if (ParseReal(s, n.r)) {
    n.cls = Num::Real;
    return true;
  }
  return false;
}

// Empty counts as integer 0. Null, arrays, other classes and text that is not a number all reach
// Mismatch, which does not return. target only names the wanted type in the message.
Num NumOf(const View& x, const char* target) {
  Num n;
  switch (x.cls) {
  case View::Empty: return n;
  case View::Int:
  case View::Bool: n.i = x.i; return n;
  case View::Real:
    n.cls = Num::Real;
    n.r = x.r;
    return n;
  case View::Cur:
    n.cls = Num::Cur;
    n.i = x.i;
    return n;
  case View::Str:
    if (TextNumber(x.s, n)) return n;
    break;
  case View::Wide:
    if (TextNumber(FromUtf16(x.w), n)) return n;
    break;
  default: break;
  }
  Mismatch(x, target);
}

// Rounds halves to even: Real 2.5 gives 2 and 3.5 gives 4, and Currency 2.5 (held as 25000) gives
// 2. A real outside int64 raises a mismatch; x is passed along only to describe the original
// operand.
int64_t IntOfNum(const Num& n, const View& x, const char* target) {
  int64_t v = 0;
  switch (n.cls) {
  case Num::Int: return n.i;
  case Num::Cur: return CurrencyToInt(n.i);
  case Num::Real:
    if (RoundToInt64(n.r, v)) return v;
    break;
  }
  Mismatch(x, target);
}

// Currency is scaled back here: 15000 becomes 1.5.
long double RealOfNum(const Num& n) {
  switch (n.cls) {
  case Num::Int: return static_cast<long double>(n.i);
  case Num::Cur: return static_cast<long double>(n.i) / kCurrencyScale;
  default: return n.r;
  }
}

Num AsReal(const Num& n) {
  Num r;
  r.cls = Num::Real;
  r.r = RealOfNum(n);
  return r;
}

// The result is x 10 000: Int 3 becomes 30000. Integers and reals too large for that scale raise
// ErMathError.
int64_t CurOfNum(const Num& n) {
  switch (n.cls) {
  case Num::Int: return CurrencyFromInt(n.i);
  case Num::Cur: return n.i;
  default: return CurrencyFromReal(n.r, Kind::Double);  // variants hold reals as Double
  }
}

bool IsTextView(const View& x) { return x.cls == View::Str || x.cls == View::Wide; }

// An Empty view has an empty s, so it yields empty text here and needs no case of its own.
std::u16string WideOf(const View& x) {
  if (x.cls == View::Wide) return std::u16string(x.w);
  return ToUtf16(x.s);
}

// Expects a to be the view of d itself, and both operands to be text or Empty. One wide operand
// makes the result wide; the joined text is built in full before d is replaced, since both views
// may point into d. Otherwise d already holds the left text and only b is appended.
void Concatenate(Variant& d, const View& a, const View& b) {
  if (a.cls == View::Wide || b.cls == View::Wide) {
    std::u16string text = WideOf(a) + WideOf(b);
    Variant n{};
    n.vt = varOleStr;
    StoreWide(&n.s, text);
    Replace(d, n);
    return;
  }
  if (d.vt != varString) {  // d was Empty: start from nothing
    Variant n{};
    n.vt = varString;
    Replace(d, n);
  }
  AppendStr(&d.s, b.s);  // in place; b may be d itself
}

// The order of two non-Null operands (text with text, else numbers).
Order OrderViews(const View& a, const View& b) {
  // Text comparison needs text on at least one side and text or Empty on the other, with Empty
  // read as ''. So '10' against '9' is Less as text, while '10' against the integer 9 is compared
  // as numbers and is Greater.
  const bool text = (IsTextView(a) || a.cls == View::Empty) && (IsTextView(b) || b.cls == View::Empty) &&
                    (IsTextView(a) || IsTextView(b));
  if (text) {
    if (a.cls == View::Wide || b.cls == View::Wide) return OrderWide(WideOf(a), WideOf(b));
    return OrderText(a.s, b.s);
  }
  if (a.cls == View::Empty && b.cls == View::Empty) return Order::Equal;
  Num x = NumOf(a, "Double"), y = NumOf(b, "Double");
  // Unlike in VariantCalculate, integer text stays an integer here, so '9007199254740993' is
  // compared with an Int64 exactly.
  if (x.cls == Num::Real || y.cls == Num::Real) return OrderOf(RealOfNum(x), RealOfNum(y));
  // An int64 times 10 000 can exceed 64 bits, hence the 128-bit products. Currency 1.5 against
  // integer 2 compares 15000 with 20000.
  if (x.cls == Num::Cur || y.cls == Num::Cur) {
    auto scaled = [](const Num& n) {
      return n.cls == Num::Cur ? static_cast<Int128>(n.i) : static_cast<Int128>(n.i) * kCurrencyScale;
    };
    return OrderOf(scaled(x), scaled(y));
  }
  return OrderOf(x.i, y.i);
}

}  // namespace

namespace detail {

// Array blocks point at their element type, so this one is a static that outlives them. Its number
// stays 0 and is not an index into an image's type table.
const TypeInfo& VariantElementType() {
  static const TypeInfo type = [] {
    TypeInfo t;
    t.kind = Kind::Variant;
    t.size = sizeof(Variant);
    t.align = alignof(Variant);
    t.managed = true;
    t.name = "Variant";
    return t;
  }();
  return type;
}

// v is emptied before the release, so it no longer refers to the block while that block, and
// whatever its elements hold, is being freed. Types other than strings and arrays own nothing.
void FinalizeVariant(Variant& v) {
  Variant old = v;
  std::memset(&v, 0, sizeof v);
  if (old.vt == varString) Release(old.s, false);
  else if (old.vt == varOleStr) Release(old.s, true);
  else if (old.vt & varArray) Release(old.arr);
}

// Strings and arrays are shared, not duplicated. The reference is taken before Replace drops the
// old one; otherwise a block reachable only through dst's old value could be freed while being
// copied.
void CopyVariant(Variant& dst, const Variant& src) {
  if (&dst == &src) return;
  RetainPayload(src);
  Replace(dst, src);
}

// The new value is built in n and dst changes only at the end. A conversion that raises therefore
// leaves dst as it was, and s may point into what dst holds.
void StoreVariant(Variant& dst, const TypeInfo& st, const void* s) {
  Variant n{};
  switch (st.kind) {
  case Kind::U8: n = MakeInt(varByte, LoadOrdinal(st.kind, s)); break;
  case Kind::S8: n = MakeInt(varShortInt, LoadOrdinal(st.kind, s)); break;
  case Kind::U16: n = MakeInt(varWord, LoadOrdinal(st.kind, s)); break;
  case Kind::S16: n = MakeInt(varSmallint, LoadOrdinal(st.kind, s)); break;
  case Kind::U32: n = MakeInt(varLongWord, LoadOrdinal(st.kind, s)); break;
  case Kind::S32: n = MakeInt(varInteger, LoadOrdinal(st.kind, s)); break;
  case Kind::S64: n = MakeInt(varInt64, LoadOrdinal(st.kind, s)); break;
  case Kind::Currency: n = MakeInt(varCurrency, LoadOrdinal(Kind::S64, s)); break;
  // The payload is widened to double, which holds every Single exactly, and vt still records
  // Single. Extended has no varType here and is narrowed to Double with an overflow check.
  case Kind::Single:
    n.vt = varSingle;
    n.d = static_cast<double>(LoadReal(st.kind, s));
    break;
  case Kind::Double:
  case Kind::Extended: n = MakeDouble(LoadReal(st.kind, s)); break;
  case Kind::Char:
  // These need a block of their own: a Char has none, and a PChar's text may end at a NUL before
  // its block does.
  case Kind::PChar:
    n.vt = varString;
    StoreStr(&n.s, Text8(st, s));
    break;
  case Kind::String:
    n.vt = varString;
    n.s = StrOf(s);
    Retain(n.s);
    break;
  case Kind::WideChar:
    n.vt = varOleStr;
    StoreWide(&n.s, TextWide(st, s));
    break;
  case Kind::WideString:
    n.vt = varOleStr;
    n.s = StrOf(s);
    Retain(n.s);
    break;
  case Kind::Variant: CopyVariant(dst, *static_cast<const Variant*>(s)); return;
  case Kind::Array:
    // An array of Variant already has the wanted layout, so its block is shared instead of copied.
    if (st.element->kind == Kind::Variant) {
      n.vt = varArray | varVariant;
      n.arr = ArrOf(s);
      Retain(n.arr);
      break;
    }
    [[fallthrough]];
  case Kind::StaticArray: {
    // Other elements: a variant array of converted copies, as Delphi makes one.
    const bool inline_ = st.kind == Kind::StaticArray;
    // A static array's elements lie directly at s, a dynamic array's behind the block pointer. A
    // nil dynamic array gives count 0 and a variant array with a nil block.
    ArrBlock* sb = inline_ ? nullptr : ArrOf(s);
    const uint32_t count = inline_ ? st.length : (sb ? sb->length : 0);
    const char* data = inline_ ? static_cast<const char*>(s) : (sb ? sb->data() : nullptr);
    n.vt = varArray | varVariant;
    n.arr = count ? NewArray(VariantElementType(), count) : nullptr;
    // An element may fail to convert, such as a record or an Extended too large for Double. The
    // partly filled array is then released; elements not reached yet are still empty, as NewArray
    // made them.
    try {
      // Recursion turns an array of arrays into a variant array of variant arrays. Source steps
      // use the element's own size, target steps the 16 bytes of a Variant.
      for (uint32_t i = 0; i < count; ++i)
        StoreVariant(*reinterpret_cast<Variant*>(n.arr->data() + size_t(i) * sizeof(Variant)), *st.element,
                     data + size_t(i) * st.element->size);
    } catch (...) {
      Release(n.arr);
      throw;
    }
    break;
  }
  case Kind::Class:
  case Kind::Interface: n.vt = varUnknown; break;  // always nil
  default: Raise(ErrorKind::ErTypeMismatch, std::string("cannot convert ") + KindName(st.kind) + " to Variant");
  }
  Replace(dst, n);
}

// Empty gives 0, True gives 1 and the text '12.5' gives 12, as halves round to even. Null raises
// instead of counting as 0.
int64_t VariantToInt(const Variant& v, const char* target) {
  View x = ViewOfVariant(v);
  if (x.cls == View::Null) Mismatch(x, target);
  return IntOfNum(NumOf(x, target), x, target);
}

long double VariantToReal(const Variant& v, const char* target) {
  View x = ViewOfVariant(v);
  if (x.cls == View::Null) Mismatch(x, target);
  return RealOfNum(NumOf(x, target));
}

int64_t VariantToCurrency(const Variant& v) {
  View x = ViewOfVariant(v);
  if (x.cls == View::Null) Mismatch(x, "Currency");
  return CurOfNum(NumOf(x, "Currency"));
}

// Empty becomes '', but Null, arrays and the remaining types raise.
std::string VariantToStr(const Variant& v, const char* target) {
  View x = ViewOfVariant(v);
  switch (x.cls) {
  case View::Empty: return {};
  case View::Int: return std::to_string(x.i);
  case View::Bool: return x.i ? "True" : "False";
  case View::Real: return FormatFloat(x.r);
  case View::Cur: return FormatCurrency(x.i);
  case View::Str: return std::string(x.s);
  case View::Wide: return FromUtf16(x.w);
  default: Mismatch(x, target);
  }
}

// Wide text is returned directly; a detour through the run code page would turn characters it
// lacks into '?'.
std::u16string VariantToWide(const Variant& v, const char* target) {
  if (v.vt == varOleStr) return std::u16string(WideView(&v.s));
  return ToUtf16(VariantToStr(v, target));
}

bool VariantIsTrue(const Variant& v) {
  View x = ViewOfVariant(v);
  switch (x.cls) {
  case View::Empty: return false;
  case View::Int:
  case View::Bool:
  // The scaled Currency value is enough for a zero test: 0.0001 is held as 1 and is true.
  case View::Cur: return x.i != 0;
  case View::Real: return x.r != 0;
  case View::Str:
  case View::Wide: {
    std::string s = x.cls == View::Str ? std::string(x.s) : FromUtf16(x.w);
    std::string lower;
    // Folds ASCII letters only, so the words are recognised in any case whatever the locale. Other
    // text must be a number: '0' is false, '0.5' is true, 'yes' raises.
    for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "true") return true;
    if (lower == "false") return false;
    Num n;
    if (TextNumber(s, n)) return n.cls == Num::Real ? n.r != 0 : n.i != 0;
    Mismatch(x, "Boolean");
  }
  default: Mismatch(x, "Boolean");
  }
}

// Computes d := d op s. The order of the tests decides the meaning: Null wins over everything,
// then text joining for code 0, then Empty with Empty, and only then numbers. a and b may borrow
// from d, so d is replaced only once the result is ready.
void VariantCalculate(uint8_t code, Variant& d, const TypeInfo& st, const void* s) {
  View a = ViewOfVariant(d), b = ViewOf(st, s);
  if (a.cls == View::Null || b.cls == View::Null) {
    Replace(d, MakeInt(varNull, 0));
    return;
  }
  if (code == 0 && (IsTextView(a) || a.cls == View::Empty) && (IsTextView(b) || b.cls == View::Empty) &&
      (IsTextView(a) || IsTextView(b))) {
    Concatenate(d, a, b);
    return;
  }
  // Two Empty operands leave d Empty whatever the operation, even a division. With a number on the
  // other side, Empty counts as 0.
  if (a.cls == View::Empty && b.cls == View::Empty) return;
  Num x = NumOf(a, "Double"), y = NumOf(b, "Double");
  // A string in arithmetic counts as a Double, as in Delphi and fpc ('10' - 3 is 7.0).
  if (IsTextView(a)) x = AsReal(x);
  if (IsTextView(b)) y = AsReal(y);
  Variant r{};
  // These operations work on integers, so real operands are rounded first: 7.5 enters as 8 and 6.5
  // as 6.
  if (code >= 4) {
    int64_t p = IntOfNum(x, a, "Int64"), q = IntOfNum(y, b, "Int64");
    int64_t v = IntegerCalculate(code, Kind::S64, p, q);
    // The result stays Boolean only when both sides are Boolean and the code is 7 or more; a
    // Boolean mixed with an integer gives an integer.
    r = a.cls == View::Bool && b.cls == View::Bool && code >= 7 ? MakeInt(varBoolean, v != 0) : IntResult(v);
  } else if (x.cls == Num::Real || y.cls == Num::Real) {
    // Real takes precedence over Currency, so Currency with Double gives Double. Currency with an
    // integer stays Currency: 1.5 + 2 is 15000 + 20000, held as 35000.
    r = MakeDouble(RealCalculate(code, RealOfNum(x), RealOfNum(y)));
  } else if (x.cls == Num::Cur || y.cls == Num::Cur) {
    r = MakeInt(varCurrency, CurrencyCalculate(code, CurOfNum(x), CurOfNum(y)));
  } else {
    // The result type follows the value, not the operands: 2147483647 + 1 becomes an Int64, and a
    // small result of two Int64 values becomes a LongInt.
    r = IntResult(IntegerCalculate(code, Kind::S64, x.i, y.i));
  }
  Replace(d, r);
}

bool VariantCompare(uint8_t code, const TypeInfo& lt, const void* l, const TypeInfo& rt, const void* r) {
  View a = ViewOf(lt, l), b = ViewOf(rt, r);
  // Null equals only Null. Any other comparison code with a Null operand is false, so testing Null
  // for inequality never succeeds.
  if (a.cls == View::Null || b.cls == View::Null)
    return code == qcode::CmpEqual && a.cls == View::Null && b.cls == View::Null;
  return Decide(code, OrderViews(a, b));
}

void VariantNegate(Variant& v) {
  View x = ViewOfVariant(v);
  switch (x.cls) {
  case View::Empty:
  case View::Null: return;
  // Changes the payload in place and so keeps the varType: a negated Date is still a Date.
  case View::Real: v.d = -v.d; return;
  case View::Cur:
    // The lowest int64 has no positive counterpart, so negating it would overflow.
    if (v.i == INT64_MIN) Raise(ErrorKind::ErMathError, "Currency overflow");
    v.i = -v.i;
    return;
  case View::Int:
  case View::Bool:
    // Unsigned subtraction wraps where signed negation would be undefined, so the lowest Int64
    // stays itself. Narrower types are retyped by value: Byte 5 becomes LongInt -5, True becomes
    // LongInt -1, and LongInt -2147483648 becomes Int64 2147483648. Plain assignment to v is
    // enough, as integer payloads own no block.
    if (v.vt == varInt64) v.i = static_cast<int64_t>(0 - static_cast<uint64_t>(v.i));
    else v = IntResult(static_cast<int64_t>(0 - static_cast<uint64_t>(x.i)));
    return;
  // Arrays and other non-numeric types also land here and raise in NumOf. n is computed before
  // Replace because x still points into v's string.
  default: {
    Num n = NumOf(x, "Double");  // a string: negated as a Double
    Replace(v, MakeDouble(-RealOfNum(n)));
    return;
  }
  }
}

}  // namespace detail

void ClearVariant(Variant& v) { FinalizeVariant(v); }

const char* VarTypeName(uint16_t vt) {
  // The array flag is tested first because the low bits still hold an element type, which would
  // match no case below once combined with the flag.
  if (vt & varArray) return "Array";
  switch (vt) {
  case varEmpty: return "Empty";
  case varNull: return "Null";
  case varSmallint: return "SmallInt";
  case varInteger: return "LongInt";
  case varSingle: return "Single";
  case varDouble: return "Double";
  case varCurrency: return "Currency";
  case varDate: return "Date";
  case varOleStr: return "WideString";
  case varDispatch: return "Dispatch";
  case varError: return "Error";
  case varBoolean: return "Boolean";
  case varVariant: return "Variant";
  case varUnknown: return "Unknown";
  case varShortInt: return "ShortInt";
  case varByte: return "Byte";
  case varWord: return "Word";
  case varLongWord: return "LongWord";
  case varInt64: return "Int64";
  case varQWord: return "QWord";
  case varString: return "String";
  default: return "unknown variant type";
  }
}

// Builds error texts, so it reads the view directly and avoids the number conversions that could
// raise a mismatch themselves. Empty, Null, arrays and other types give the name alone; a Date
// shows its number.
std::string DescribeVariant(const Variant& v) {
  std::string name = VarTypeName(v.vt);
  View x = ViewOfVariant(v);
  switch (x.cls) {
  case View::Int: return name + " " + std::to_string(x.i);
  case View::Bool: return name + (x.i ? " True" : " False");
  case View::Real: return name + " " + FormatFloat(x.r);
  case View::Cur: return name + " " + FormatCurrency(x.i);
  case View::Str: return name + " " + QuoteForMessage(x.s);
  case View::Wide: return name + " " + QuoteForMessage(FromUtf16(x.w));
  default: return name;
  }
}

}  // namespace qvm
