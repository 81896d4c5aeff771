#pragma once
// Typed constant values and the compile-time arithmetic on them, shared by
// constant sections, array bounds and the folding of constant operands.

#include <cstdint>
#include <string>

class TPSPascalCompiler;
class TPSType;

// A constant: its type (links already resolved) and its value. Which field
// holds the value depends on the type's base-type code:
//   Int      all integer kinds, Char, WideChar, enumerations (Boolean too) and
//            procedure numbers, always normalised into the type's range;
//            Currency as its 64-bit count of ten-thousandths
//   Real     Single, Double and Extended, rounded to the type's precision
//   Str      String and PChar bytes
//   WideStr  WideString characters
//   SetBytes a Set: the bit string of the set's byte size
struct ConstValue {
  TPSType* Type = nullptr;
  std::int64_t Int = 0;
  long double Real = 0;
  std::string Str;
  std::u16string WideStr;
  std::string SetBytes;

  // The base-type code of Type, or 0 when there is no type.
  std::uint8_t BaseType() const;
};

// A zero value of `type` (a zero-filled bit string for a set).
ConstValue MakeZeroValue(TPSType* type);

// Value-tree operator numbers.
enum TPSBinOperator : std::uint8_t {
  otAdd = 0,
  otSub = 1,
  otMul = 2,
  otDiv = 3,  // both "/" and "div"
  otMod = 4,
  otShl = 5,
  otShr = 6,
  otAnd = 7,
  otOr = 8,
  otXor = 9,
  otAs = 10,
  otGreaterEqual = 11,
  otLessEqual = 12,
  otGreater = 13,
  otLess = 14,
  otEqual = 15,
  otNotEqual = 16,
  otIs = 17,
  otIn = 18,
};

enum TPSUnOperator : std::uint8_t {
  otNot = 0,
  otNegate = 1,
  otCast = 2,
};

// Evaluates `a op b` into `out`. On failure exactly one error has been
// recorded at the current token ("Divide by Zero" for an integer division or
// modulo by zero, "Math Error" for a result out of range or not finite,
// "Type mismatch" for operands the operator does not take) and false is
// returned. The widening rules are written down beside the code.
bool EvalBinary(TPSPascalCompiler& compiler, std::uint8_t op, const ConstValue& a, const ConstValue& b,
                ConstValue& out);

// Evaluates `not a`, `-a` or the cast of `a` to `castType` (only for otCast).
bool EvalUnary(TPSPascalCompiler& compiler, std::uint8_t op, const ConstValue& a, ConstValue& out,
               TPSType* castType = nullptr);

// Category tests on values.
bool IsIntegerValue(const ConstValue& v);
bool IsRealValue(const ConstValue& v);     // Single, Double, Extended, Currency
bool IsOrdinalValue(const ConstValue& v);  // integer, Char, WideChar, enum

// The value as a 64-bit ordinal (integers, chars, enums); 0 for the rest.
std::int64_t OrdinalOf(const ConstValue& v);
// The value as a real number (integers, reals, Currency).
long double RealOf(const ConstValue& v);
