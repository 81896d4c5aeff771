// Compile-time arithmetic on typed constants.
//
// Widening rules (the result of folding must be what a Pascal user expects
// of a constant, and the same as the run-time result wherever that does not
// overflow):
//  - Integer kinds are computed exactly in 64 bits. + - * div mod and unary
//    minus give the left operand's type when the exact result fits in it,
//    else S32 when it fits, else S64; a result beyond 64 bits is "Math
//    Error". So MaxInt + 1 is the S64 2147483648, and Byte(200) + 100 the S32
//    300. Integer literals are S32, else U32, else S64.
//  - shl, shr, not and the bitwise and/or/xor work on the bit pattern of the
//    left operand's type and keep that type, as the same operation on a
//    variable of that type would: shr is logical, the shift count is taken
//    modulo 64, and a count at or above the type's width gives 0.
//  - "/" and div are one operator: on two integers an integer division
//    truncated towards zero; with a real operand a real division. Integer
//    division or modulo by zero is "Divide by Zero"; a real result that is
//    not finite (1.0 / 0 included) is "Math Error".
//  - A real operand makes the operation real: it is computed in long double
//    and rounded to the real operand's type (the left one's when both are
//    real); Currency is kept as its count of ten-thousandths.
//  - Strings: String, PChar and Char join into a String; with a WideString
//    or WideChar operand into a WideString (bytes widen one to one).
//    Comparisons of strings and chars compare bytes (or UTF-16 units).
//  - Booleans: and/or/xor/not on two values of the Boolean type are logical
//    and give the Boolean type. Other enumerations allow only = and <> with
//    a value of the same type.
//  - Sets of the same byte size: + union, - difference, * intersection, =
//    and <>, <= subset, >= superset, giving the left type. `x in s` is
//    False for an ordinal outside the set's range.
//  - Casts convert between integer kinds, Char, WideChar and enumerations
//    (the ordinal, truncated to the target's width); a cast to the value's
//    own kind keeps it. Every other cast of a constant is "Type mismatch".
//  - Comparisons give the Boolean type.

#include "compiler/constvalue.h"

#include <cmath>
#include <limits>
#include <utility>

#include "compiler/compiler.h"
#include "compiler/types.h"

namespace {

constexpr std::int64_t kS32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kS32Max = std::numeric_limits<std::int32_t>::max();

bool IsStringKind(std::uint8_t b) { return b == btString || b == btPChar || b == btChar; }
bool IsWideKind(std::uint8_t b) { return b == btWideString || b == btWideChar; }
bool IsTextValue(const ConstValue& v) { return IsStringKind(v.BaseType()) || IsWideKind(v.BaseType()); }

// Bits of an ordinal type's storage, and whether it is signed.
int OrdinalBits(const TPSType* t, bool& isSigned) {
  isSigned = false;
  switch (t->BaseType) {
  case btU8:
  case btChar: return 8;
  case btS8: isSigned = true; return 8;
  case btU16:
  case btWideChar: return 16;
  case btS16: isSigned = true; return 16;
  case btU32: return 32;
  case btS32: isSigned = true; return 32;
  case btS64: isSigned = true; return 64;
  case btEnum: return 8 * static_cast<int>(EnumStorageBytes(*static_cast<const TPSEnumType*>(t)));
  default: isSigned = true; return 64;
  }
}

// The bit pattern `v` truncated to the type's width, as a value of it.
std::int64_t WrapTo(std::int64_t v, const TPSType* t) {
  bool isSigned;
  const int bits = OrdinalBits(t, isSigned);
  if (bits == 64) return v;
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  std::uint64_t u = static_cast<std::uint64_t>(v) & mask;
  if (isSigned && (u >> (bits - 1)) != 0) u |= ~mask;
  return static_cast<std::int64_t>(u);
}

bool FitsIn(std::int64_t v, const TPSType* t) { return WrapTo(v, t) == v; }

}  // namespace

std::uint8_t ConstValue::BaseType() const { return Type ? Type->BaseType : 0; }

ConstValue MakeZeroValue(TPSType* type) {
  ConstValue v;
  v.Type = type;
  if (type && type->BaseType == btSet) v.SetBytes.assign(static_cast<TPSSetType*>(type)->ByteSize(), '\0');
  return v;
}

bool IsIntegerValue(const ConstValue& v) { return IsIntegerType(v.BaseType()); }
bool IsRealValue(const ConstValue& v) { return IsRealType(v.BaseType()); }
bool IsOrdinalValue(const ConstValue& v) {
  const std::uint8_t b = v.BaseType();
  return IsIntegerType(b) || b == btChar || b == btWideChar || b == btEnum;
}

std::int64_t OrdinalOf(const ConstValue& v) { return IsOrdinalValue(v) ? v.Int : 0; }

long double RealOf(const ConstValue& v) {
  const std::uint8_t b = v.BaseType();
  if (b == btCurrency) return static_cast<long double>(v.Int) / 10000.0L;
  if (IsRealType(b)) return v.Real;
  return static_cast<long double>(OrdinalOf(v));
}

namespace {

class Folder {
 public:
  explicit Folder(TPSPascalCompiler& c) : c_(c) {}

  bool Fail(TPSPascalCompilerErrorType code) {
    c_.AddError(code);
    return false;
  }

  // The left type if `r` fits in it, else S32, else S64.
  bool IntegerResult(std::int64_t r, const ConstValue& left, ConstValue& out) {
    out = ConstValue{};
    if (FitsIn(r, left.Type)) out.Type = left.Type;
    else if (r >= kS32Min && r <= kS32Max) out.Type = c_.FindBaseType(btS32);
    else out.Type = c_.FindBaseType(btS64);
    out.Int = r;
    return true;
  }

  bool RealResult(long double r, TPSType* type, ConstValue& out) {
    if (!std::isfinite(r)) return Fail(ecMathError);
    out = ConstValue{};
    out.Type = type;
    switch (type->BaseType) {
    case btSingle:
      if (std::fabs(r) > std::numeric_limits<float>::max()) return Fail(ecMathError);
      out.Real = static_cast<float>(r);
      break;
    case btDouble:
      if (std::fabs(r) > std::numeric_limits<double>::max()) return Fail(ecMathError);
      out.Real = static_cast<double>(r);
      break;
    case btCurrency: {
      const long double scaled = std::nearbyint(r * 10000.0L);
      if (!(std::fabs(scaled) < 9.2e18L)) return Fail(ecMathError);
      out.Int = static_cast<std::int64_t>(scaled);
      break;
    }
    default: out.Real = r;
    }
    return true;
  }

  bool BoolResult(bool b, ConstValue& out) {
    out = ConstValue{};
    out.Type = c_.BooleanType();
    out.Int = b ? 1 : 0;
    return true;
  }

  bool IsBoolean(const ConstValue& v) const { return v.Type && v.Type == c_.BooleanType(); }

  bool Integer(std::uint8_t op, const ConstValue& a, const ConstValue& b, ConstValue& out) {
    const std::int64_t x = a.Int;
    const std::int64_t y = b.Int;
    std::int64_t r = 0;
    switch (op) {
    case otAdd:
      if (__builtin_add_overflow(x, y, &r)) return Fail(ecMathError);
      return IntegerResult(r, a, out);
    case otSub:
      if (__builtin_sub_overflow(x, y, &r)) return Fail(ecMathError);
      return IntegerResult(r, a, out);
    case otMul:
      if (__builtin_mul_overflow(x, y, &r)) return Fail(ecMathError);
      return IntegerResult(r, a, out);
    case otDiv:
      if (y == 0) return Fail(ecDivideByZero);
      if (x == std::numeric_limits<std::int64_t>::min() && y == -1) return Fail(ecMathError);
      return IntegerResult(x / y, a, out);
    case otMod:
      if (y == 0) return Fail(ecDivideByZero);
      return IntegerResult(y == -1 ? 0 : x % y, a, out);
    case otShl:
    case otShr: {
      bool isSigned;
      const int bits = OrdinalBits(a.Type, isSigned);
      const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
      const std::uint64_t u = static_cast<std::uint64_t>(x) & mask;
      const unsigned n = static_cast<unsigned>(static_cast<std::uint64_t>(y) & 63);
      std::uint64_t s = 0;
      if (n < static_cast<unsigned>(bits)) s = op == otShl ? (u << n) & mask : u >> n;
      out = ConstValue{};
      out.Type = a.Type;
      out.Int = WrapTo(static_cast<std::int64_t>(s), a.Type);
      return true;
    }
    case otAnd:
    case otOr:
    case otXor:
      r = op == otAnd ? (x & y) : op == otOr ? (x | y) : (x ^ y);
      out = ConstValue{};
      out.Type = a.Type;
      out.Int = WrapTo(r, a.Type);
      return true;
    default: return Compare(op, x < y ? -1 : x > y ? 1 : 0, out);
    }
  }

  bool Real(std::uint8_t op, const ConstValue& a, const ConstValue& b, ConstValue& out) {
    const long double x = RealOf(a);
    const long double y = RealOf(b);
    TPSType* type = IsRealValue(a) ? a.Type : b.Type;
    switch (op) {
    case otAdd: return RealResult(x + y, type, out);
    case otSub: return RealResult(x - y, type, out);
    case otMul: return RealResult(x * y, type, out);
    case otDiv:
      if (y == 0) return Fail(ecMathError);
      return RealResult(x / y, type, out);
    case otGreaterEqual:
    case otLessEqual:
    case otGreater:
    case otLess:
    case otEqual:
    case otNotEqual: return Compare(op, x < y ? -1 : x > y ? 1 : 0, out);
    default: return Fail(ecTypeMismatch);
    }
  }

  bool Compare(std::uint8_t op, int order, ConstValue& out) {
    switch (op) {
    case otGreaterEqual: return BoolResult(order >= 0, out);
    case otLessEqual: return BoolResult(order <= 0, out);
    case otGreater: return BoolResult(order > 0, out);
    case otLess: return BoolResult(order < 0, out);
    case otEqual: return BoolResult(order == 0, out);
    case otNotEqual: return BoolResult(order != 0, out);
    default: return Fail(ecTypeMismatch);
    }
  }

  static std::string Narrow(const ConstValue& v) {
    if (v.BaseType() == btChar) return std::string(1, static_cast<char>(v.Int));
    return v.Str;
  }

  static std::u16string Widen(const ConstValue& v) {
    switch (v.BaseType()) {
    case btWideString: return v.WideStr;
    case btWideChar: return std::u16string(1, static_cast<char16_t>(v.Int));
    default: {
      const std::string s = Narrow(v);
      std::u16string w;
      w.reserve(s.size());
      for (unsigned char ch : s) w += static_cast<char16_t>(ch);
      return w;
    }
    }
  }

  bool Text(std::uint8_t op, const ConstValue& a, const ConstValue& b, ConstValue& out) {
    const bool wide = IsWideKind(a.BaseType()) || IsWideKind(b.BaseType());
    if (op == otAdd) {
      out = ConstValue{};
      if (wide) {
        out.Type = c_.FindBaseType(btWideString);
        out.WideStr = Widen(a) + Widen(b);
      } else {
        out.Type = c_.FindBaseType(btString);
        out.Str = Narrow(a) + Narrow(b);
      }
      return true;
    }
    const int order = wide ? Widen(a).compare(Widen(b)) : Narrow(a).compare(Narrow(b));
    return Compare(op, order < 0 ? -1 : order > 0 ? 1 : 0, out);
  }

  bool Set(std::uint8_t op, const ConstValue& a, const ConstValue& b, ConstValue& out) {
    if (a.SetBytes.size() != b.SetBytes.size()) return Fail(ecTypeMismatch);
    const std::size_t n = a.SetBytes.size();
    auto subset = [n](const std::string& s, const std::string& t) {
      for (std::size_t i = 0; i < n; ++i)
        if ((s[i] & ~t[i]) != 0) return false;
      return true;
    };
    switch (op) {
    case otAdd:
    case otSub:
    case otMul:
      out = ConstValue{};
      out.Type = a.Type;
      out.SetBytes = a.SetBytes;
      for (std::size_t i = 0; i < n; ++i) {
        const char x = a.SetBytes[i];
        const char y = b.SetBytes[i];
        out.SetBytes[i] = static_cast<char>(op == otAdd ? (x | y) : op == otSub ? (x & ~y) : (x & y));
      }
      return true;
    case otEqual: return BoolResult(a.SetBytes == b.SetBytes, out);
    case otNotEqual: return BoolResult(a.SetBytes != b.SetBytes, out);
    case otLessEqual: return BoolResult(subset(a.SetBytes, b.SetBytes), out);
    case otGreaterEqual: return BoolResult(subset(b.SetBytes, a.SetBytes), out);
    default: return Fail(ecTypeMismatch);
    }
  }

  bool Binary(std::uint8_t op, const ConstValue& a, const ConstValue& b, ConstValue& out) {
    if (!a.Type || !b.Type) return Fail(ecTypeMismatch);
    const std::uint8_t ta = a.BaseType();
    const std::uint8_t tb = b.BaseType();
    if (op == otIn) {
      if (tb != btSet || !IsOrdinalValue(a)) return Fail(ecTypeMismatch);
      const std::int64_t n = a.Int;
      const bool in = n >= 0 && static_cast<std::uint64_t>(n) < 8 * b.SetBytes.size() &&
                      ((static_cast<unsigned char>(b.SetBytes[n / 8]) >> (n % 8)) & 1) != 0;
      return BoolResult(in, out);
    }
    if (op == otAs || op == otIs || op > otIn) return Fail(ecTypeMismatch);
    if (IsIntegerType(ta) && IsIntegerType(tb)) return Integer(op, a, b, out);
    if (IsIntegerOrRealType(ta) && IsIntegerOrRealType(tb)) return Real(op, a, b, out);
    if (IsTextValue(a) && IsTextValue(b)) {
      if (op != otAdd && op < otGreaterEqual) return Fail(ecTypeMismatch);
      return Text(op, a, b, out);
    }
    if (ta == btSet && tb == btSet) return Set(op, a, b, out);
    if (IsBoolean(a) && IsBoolean(b)) {
      const bool x = a.Int != 0;
      const bool y = b.Int != 0;
      switch (op) {
      case otAnd: return BoolResult(x && y, out);
      case otOr: return BoolResult(x || y, out);
      case otXor: return BoolResult(x != y, out);
      default: break;
      }
    }
    if (ta == btEnum && a.Type == b.Type && (op == otEqual || op == otNotEqual))
      return Compare(op, a.Int == b.Int ? 0 : 1, out);
    return Fail(ecTypeMismatch);
  }

  bool Unary(std::uint8_t op, const ConstValue& a, ConstValue& out, TPSType* castType) {
    if (!a.Type) return Fail(ecTypeMismatch);
    const std::uint8_t t = a.BaseType();
    switch (op) {
    case otNot:
      if (IsBoolean(a)) return BoolResult(a.Int == 0, out);
      if (!IsIntegerType(t)) return Fail(ecTypeMismatch);
      out = a;
      out.Int = WrapTo(~a.Int, a.Type);
      return true;
    case otNegate:
      if (IsIntegerType(t)) {
        if (a.Int == std::numeric_limits<std::int64_t>::min()) return Fail(ecMathError);
        return IntegerResult(-a.Int, a, out);
      }
      if (t == btCurrency) {
        out = a;
        out.Int = -a.Int;
        return true;
      }
      if (IsRealType(t)) {
        out = a;
        out.Real = -a.Real;
        return true;
      }
      return Fail(ecTypeMismatch);
    case otCast: {
      if (!castType) return Fail(ecTypeMismatch);
      const std::uint8_t target = castType->BaseType;
      const bool ordinalTarget = IsIntegerType(target) || target == btChar || target == btWideChar || target == btEnum;
      if (ordinalTarget && IsOrdinalValue(a)) {
        out = ConstValue{};
        out.Type = castType;
        out.Int = WrapTo(a.Int, castType);
        return true;
      }
      if (target == t && target != btEnum) {
        out = a;
        out.Type = castType;
        return true;
      }
      return Fail(ecTypeMismatch);
    }
    default: return Fail(ecTypeMismatch);
    }
  }

 private:
  TPSPascalCompiler& c_;
};

}  // namespace

bool EvalBinary(TPSPascalCompiler& compiler, std::uint8_t op, const ConstValue& a, const ConstValue& b,
                ConstValue& out) {
  // A string constant extended in place: folding `'a' + 'b' + ...` stays
  // linear in the length of the chain.
  const TPSType* text = compiler.FindBaseType(btString);
  if (op == otAdd && &out == &a && a.Type == text && (b.BaseType() == btString || b.BaseType() == btChar)) {
    if (b.BaseType() == btChar) out.Str += static_cast<char>(b.Int);
    else out.Str += b.Str;
    return true;
  }
  ConstValue result;  // `out` may be one of the operands
  if (!Folder(compiler).Binary(op, a, b, result)) return false;
  out = std::move(result);
  return true;
}

bool EvalUnary(TPSPascalCompiler& compiler, std::uint8_t op, const ConstValue& a, ConstValue& out, TPSType* castType) {
  ConstValue result;
  if (!Folder(compiler).Unary(op, a, result, castType)) return false;
  out = std::move(result);
  return true;
}
