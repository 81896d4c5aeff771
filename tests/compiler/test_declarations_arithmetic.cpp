// Compile-time arithmetic called directly, for the kinds a constant section
// cannot write: sets, Single, Double, Currency, wide strings, signed bytes.
#include <gtest/gtest.h>

#include "compiler/front_support.h"

using namespace front_test;

namespace {

// Builds an operand whose value lives in Int. Starting from the zero value sets the type first. No
// range check is made here, and for Currency the number is the raw count: 15000 stands for 1.5.
ConstValue Value(TPSType* type, std::int64_t i) {
  ConstValue v = MakeZeroValue(type);
  v.Int = i;
  return v;
}

// Passing a float such as 0.1f keeps the rounding of Single, which the wider parameter stores
// exactly.
ConstValue RealValue(TPSType* type, long double r) {
  ConstValue v = MakeZeroValue(type);
  v.Real = r;
  return v;
}

ConstValue SetOf(TPSType* type, std::initializer_list<int> members) {
  ConstValue v = MakeZeroValue(type);
  // Member m is bit m % 8 of byte m / 8: members 1 and 3 make byte 0 equal to 2 + 8 = 10, and 200
  // is bit 0 of byte 25. SetBytes must already be long enough for the largest member, since
  // nothing here extends it.
  for (int m : members) v.SetBytes[m / 8] = static_cast<char>(v.SetBytes[m / 8] | (1 << (m % 8)));
  return v;
}

// The error made by a failed evaluation, or "ok".
std::string Outcome(TPSPascalCompiler& c, bool ok) {
  // The evaluation is an argument of the call, so it has finished by now and the newest message
  // belongs to it.
  if (ok) return "ok";
  const TPSPascalCompilerMessage* m = c.MessageAt(c.MessageCount() - 1);
  // ShortText leaves out severity and position, so tests compare bare texts such as "Type
  // mismatch".
  return m ? m->ShortText() : "failed without a message";
}

// Addition is union, subtraction is difference and multiplication is intersection. The operands
// share member 3 and differ in 1 and 200, so the three results are all different.
TEST(Arithmetic, Sets) {
  WithinCompilation([](TPSPascalCompiler& c) {
    TPSType* bytes = c.RegisterTypeText("TBytes", "set of Byte");
    TPSType* small = c.RegisterTypeText("TSmall", "set of Boolean");
    const ConstValue a = SetOf(bytes, {1, 3});
    const ConstValue b = SetOf(bytes, {3, 200});
    ConstValue r;
    ASSERT_TRUE(EvalBinary(c, otAdd, a, b, r));
    EXPECT_EQ(r.SetBytes, SetOf(bytes, {1, 3, 200}).SetBytes);
    EXPECT_EQ(r.Type, bytes);
    ASSERT_TRUE(EvalBinary(c, otSub, a, b, r));
    EXPECT_EQ(r.SetBytes, SetOf(bytes, {1}).SetBytes);
    ASSERT_TRUE(EvalBinary(c, otMul, a, b, r));
    EXPECT_EQ(r.SetBytes, SetOf(bytes, {3}).SetBytes);

    const ConstValue both = SetOf(bytes, {1, 3, 200});
    struct Case {
      std::uint8_t op;
      const ConstValue& left;
      const ConstValue& right;
      std::int64_t result;
    };
    // <= asks whether the left set is contained in the right one, and >= the reverse. {3, 200} <=
    // {1, 3} is 0 because 200 is missing on the right.
    const Case comparisons[] = {
        {otEqual, a, b, 0},           {otNotEqual, a, b, 1},     {otEqual, a, a, 1},     {otLessEqual, a, both, 1},
        {otGreaterEqual, both, b, 1}, {otGreaterEqual, a, b, 0}, {otLessEqual, b, a, 0},
    };
    for (const Case& k : comparisons) {
      ASSERT_TRUE(EvalBinary(c, k.op, k.left, k.right, r)) << int(k.op);
      EXPECT_EQ(r.Type, c.BooleanType());
      EXPECT_EQ(r.Int, k.result) << int(k.op);
    }
    TPSType* s32 = c.FindType("Integer");
    // 200 is a possible member that is absent. -1 and 300 cannot be members at all, yet they must
    // give 0 without an error or a read outside the set's bytes. The first pair is spelled out so
    // that the list's element type can be deduced.
    for (const auto& [member, in] : {std::pair{3, 1}, {200, 0}, {-1, 0}, {300, 0}}) {
      ASSERT_TRUE(EvalBinary(c, otIn, Value(s32, member), a, r));
      EXPECT_EQ(r.Int, in) << member;
    }
    // The three failures are a set of another type, "<" between sets, and a set to the left of
    // "in".
    const std::size_t before = c.MessageCount();
    EXPECT_EQ(Outcome(c, EvalBinary(c, otAdd, a, SetOf(small, {1}), r)), "Type mismatch");
    EXPECT_EQ(Outcome(c, EvalBinary(c, otLess, a, b, r)), "Type mismatch");
    EXPECT_EQ(Outcome(c, EvalBinary(c, otIn, a, b, r)), "Type mismatch");
    EXPECT_EQ(c.MessageCount(), before + 3);  // one message per failure
  });
}

TEST(Arithmetic, RealKindsKeepTheirPrecision) {
  WithinCompilation([](TPSPascalCompiler& c) {
    TPSType* single = c.FindType("Single");
    TPSType* dbl = c.FindType("Double");
    TPSType* currency = c.FindType("Currency");
    TPSType* s32 = c.FindType("Integer");
    ConstValue r;
    ASSERT_TRUE(EvalBinary(c, otAdd, RealValue(single, 0.1f), Value(s32, 1), r));
    EXPECT_EQ(r.Type, single);
    // The sum must be rounded to Single: kept in long double it would be about 1.1000000015, while
    // 1.1f is about 1.1000000238.
    EXPECT_EQ(r.Real, static_cast<long double>(1.1f));
    // The left real type wins when both are real.
    ASSERT_TRUE(EvalBinary(c, otMul, RealValue(dbl, 0.5), RealValue(single, 4), r));
    EXPECT_EQ(r.Type, dbl);
    EXPECT_EQ(r.Real, 2.0L);
    // The limit is that of the result type, even where a long double could hold 1e309. The Single
    // sum of 6e38 on the next line fails likewise.
    EXPECT_EQ(Outcome(c, EvalBinary(c, otMul, RealValue(dbl, 1e308), Value(s32, 10), r)), "Math Error");
    EXPECT_EQ(Outcome(c, EvalBinary(c, otAdd, RealValue(single, 3e38f), RealValue(single, 3e38f), r)), "Math Error");
    // Currency counts ten-thousandths.
    ASSERT_TRUE(EvalBinary(c, otAdd, Value(currency, 15000), Value(s32, 2), r));
    EXPECT_EQ(r.Type, currency);
    // The integer 2 is scaled before adding: 15000 + 20000.
    EXPECT_EQ(r.Int, 35000);
    ASSERT_TRUE(EvalBinary(c, otMul, Value(currency, 15000), Value(currency, 15000), r));
    // A product of two scaled values must be divided by 10000 once: 225000000 becomes 22500, that
    // is 2.25.
    EXPECT_EQ(r.Int, 22500);
    ASSERT_TRUE(EvalUnary(c, otNegate, Value(currency, 15000), r));
    EXPECT_EQ(r.Int, -15000);
    // Compared as 1.5 against 1.6; the raw 15000 would make this false.
    ASSERT_TRUE(EvalBinary(c, otLess, Value(currency, 15000), RealValue(dbl, 1.6), r));
    EXPECT_EQ(r.Int, 1);
    EXPECT_EQ(Outcome(c, EvalBinary(c, otMod, RealValue(dbl, 1), Value(s32, 1), r)), "Type mismatch");
  });
}

// One wide operand makes the result wide, and two single chars join into a string. The comparison
// goes by character code, where 0x416 is above 'a'.
TEST(Arithmetic, WideStringsAndChars) {
  WithinCompilation([](TPSPascalCompiler& c) {
    TPSType* wide = c.FindType("WideString");
    TPSType* wideChar = c.FindType("WideChar");
    ConstValue s = MakeZeroValue(c.FindType("string"));
    s.Str = "ab";
    ConstValue w = MakeZeroValue(wide);
    w.WideStr.assign(1, u'\u0416');
    ConstValue r;
    ASSERT_TRUE(EvalBinary(c, otAdd, s, w, r));
    EXPECT_EQ(r.Type, wide);
    EXPECT_EQ(r.WideStr, u"ab\u0416");
    ASSERT_TRUE(EvalBinary(c, otAdd, Value(wideChar, 0x416), Value(c.FindType("Char"), 'x'), r));
    EXPECT_EQ(r.WideStr, u"\u0416x");
    ASSERT_TRUE(EvalBinary(c, otGreater, w, s, r));
    EXPECT_EQ(r.Int, 1);
    EXPECT_EQ(Outcome(c, EvalBinary(c, otSub, w, s, r)), "Type mismatch");
  });
}

TEST(Arithmetic, OrdinalWidthsCastsAndNegation) {
  WithinCompilation([](TPSPascalCompiler& c) {
    TPSType* s32 = c.FindType("Integer");
    TPSType* s64 = c.FindType("Int64");
    TPSType* u32 = c.FindType("Cardinal");
    struct Case {
      const char* target;
      std::int64_t from, to;
    };
    // Casts keep the low bits of the target's width and read them with its sign: 200 as ShortInt
    // is 200 - 256 = -56, and 70000 as Word is 70000 - 65536 = 4464.
    const Case casts[] = {
        {"ShortInt", 200, -56}, {"SmallInt", 40000, -25536},  {"Byte", -1, 255},
        {"Word", 70000, 4464},  {"Cardinal", -1, 4294967295}, {"Integer", 4294967295, -1},
        {"Char", 321, 65},      {"WideChar", 65601, 65},      {"Int64", -5, -5},
    };
    ConstValue r;
    for (const Case& k : casts) {
      ASSERT_TRUE(EvalUnary(c, otCast, Value(s64, k.from), r, c.FindType(k.target))) << k.target;
      EXPECT_EQ(r.Int, k.to) << k.target;
      EXPECT_EQ(r.Type, c.FindType(k.target));
    }
    ASSERT_TRUE(EvalUnary(c, otNot, Value(c.FindType("ShortInt"), 0), r));
    EXPECT_EQ(r.Int, -1);
    ASSERT_TRUE(EvalUnary(c, otNot, Value(u32, 0), r));
    EXPECT_EQ(r.Int, 4294967295);
    // Negation widens like the other operations.
    ASSERT_TRUE(EvalUnary(c, otNegate, Value(u32, 5), r));
    EXPECT_EQ(r.Type, s32);
    EXPECT_EQ(r.Int, -5);
    // 2147483648 does not fit 32 bits, so the result moves to Int64. Two lines on, INT64_MIN has
    // no wider type to move to and fails.
    ASSERT_TRUE(EvalUnary(c, otNegate, Value(s32, -2147483647 - 1), r));
    EXPECT_EQ(r.Type, s64);
    EXPECT_EQ(Outcome(c, EvalUnary(c, otNegate, Value(s64, INT64_MIN), r)), "Math Error");
    EXPECT_EQ(Outcome(c, EvalBinary(c, otDiv, Value(s64, INT64_MIN), Value(s64, -1), r)), "Math Error");
    // C++ leaves INT64_MIN % -1 undefined, so the evaluator has to reach 0 without that operation.
    ASSERT_TRUE(EvalBinary(c, otMod, Value(s64, INT64_MIN), Value(s64, -1), r));
    EXPECT_EQ(r.Int, 0);
    EXPECT_EQ(Outcome(c, EvalBinary(c, otMul, Value(s64, INT64_MAX), Value(s32, 2), r)), "Math Error");

    ConstValue text = MakeZeroValue(c.FindType("string"));
    text.Str = "x";
    EXPECT_EQ(Outcome(c, EvalUnary(c, otCast, text, r, s32)), "Type mismatch");
    EXPECT_EQ(Outcome(c, EvalUnary(c, otNot, text, r)), "Type mismatch");
    EXPECT_EQ(Outcome(c, EvalUnary(c, otCast, text, r)), "Type mismatch");  // no target
    ASSERT_TRUE(EvalUnary(c, otCast, text, r, c.FindType("string")));
    EXPECT_EQ(r.Str, "x");
    // The result may be written over an operand.
    ConstValue acc = Value(s32, 6);
    // An evaluator that cleared the result before reading both operands would lose the 6 and not
    // give 36.
    ASSERT_TRUE(EvalBinary(c, otMul, acc, acc, acc));
    EXPECT_EQ(acc.Int, 36);
  });
}

}  // namespace
