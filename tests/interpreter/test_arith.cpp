// Calculate and compare on typed storage: integer wrapping, division and
// shifts with the values fpc gives, real and Currency errors and rounding,
// string appends, sets, variants; the load-time tables; truth and negation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "compiler/emitter.h"
#include "values_fixture.h"

using namespace qvm;
using valuetest::Cell;
using valuetest::CodePageGuard;
using valuetest::ErrorOf;
using valuetest::T;

namespace {

// The position of each name is the code itself: Add is 0 and Xor is 9, and the tests hand these
// numbers straight to CalculateValue, CalculateAllowed and qcode::ArithmeticName. Reordering the
// list would silently test another operation, and the table test below relies on 10 being the
// first number past Xor.
enum : uint8_t { Add, Sub, Mul, Div, Mod, Shl, Shr, And, Or, Xor };

// Writes `value` (text) into a variable of type `var`; for "vVar" the text
// takes the form "vt-source:value", e.g. "vS32:5" or "vStr:abc".
void Put(Cell& c, const char* value) {
  // A Variant has no text form that tells its run-time type, so the text names a source type as
  // well, and the value reaches the Variant by way of a variable of that type.
  if (c.type().kind == Kind::Variant) {
    std::string spec(value);
    if (spec == "Null") {
      // Cleared while the old tag still says what the Variant holds; writing varNull first would
      // lose that.
      ClearVariant(c.var());
      c.var().vt = varNull;
      return;
    }
    // Relies on a freshly made Cell being Empty already. On a Variant that holds a value, this
    // leaves the old value in place.
    if (spec == "Empty") return;
    // Splits at the first colon, so the value itself may contain more of them. The colon is
    // required: without one, npos + 1 wraps to 0 and the whole text would serve as both type and
    // value.
    size_t colon = spec.find(':');
    Cell s(spec.substr(0, colon));
    WriteStr(s.type(), s.p(), spec.substr(colon + 1));
    // The ordinary assignment picks the run-time type, so "vS32:5" becomes a LongInt and
    // "vStr:abc" a String. The source cell dies at the end of this block, so the Variant must hold
    // its value independently of it.
    AssignValue(c.type(), c.p(), s.type(), s.p());
    return;
  }
  WriteStr(c.type(), c.p(), value);
}

// Puts the run-time type name before a Variant's value, so an expected text such as "Int64
// 2147483648" fails on the wrong result type even when the number is right.
std::string Show(Cell& c) {
  if (c.type().kind == Kind::Variant) {
    // Null has no value to read. The trailing space keeps the "type value" shape, which is why the
    // tables expect "Null " and not "Null".
    if (c.var().vt == varNull) return "Null ";
    return std::string(VarTypeName(c.var().vt)) + " " + ReadStr(c.type(), c.p());
  }
  return c.str();
}

// What `a code b` leaves in a variable of type `dst`, or the name of the error it raises.
std::string Calculated(const char* dst, const char* a, uint8_t code, const char* src, const char* b) {
  // The destination doubles as the left operand: its old value goes in, and the result is read
  // back from the same variable.
  Cell d(dst), s(src);
  Put(d, a);
  Put(s, b);
  // Only the calculation is guarded. An error raised while the operands are being written escapes
  // and fails the test, so it can't pass for an expected error name.
  try {
    CalculateValue(code, d.type(), d.p(), s.type(), s.p());
  } catch (const ScriptError& e) {
    return ErrorKindName(e.kind);
  }
  return Show(d);
}

}  // namespace

// The result is cut to the width of the destination, not of the wider operand. Byte 200 + 100 is
// 300, and 300 - 256 leaves 44; SmallInt 300 * 300 is 90000, and 90000 - 65536 leaves 24464;
// LongWord 0 - 1 wraps to 4294967295.
TEST(Calculate, IntegersWrapDivideAndShiftAsFpc) {
  // Division truncates toward zero and the remainder takes the sign of the left operand: -7 div 2
  // is -3 and -7 mod 2 is -1. The lowest integer divided by -1 has no positive counterpart and
  // must come back unchanged, with remainder 0. In C++ that division is undefined for int and
  // wider types, so it needs handling of its own.
  struct Case {
    const char* dst;
    const char* a;
    // Shifts of the narrow types work on 32 bits after sign extension. ShortInt -16 is FFFFFFF0,
    // shifted right by 2 it is 3FFFFFFC, and its low byte FC reads as -4. The count is taken
    // modulo 32, or modulo 64 for Int64, so 1 shl 33 gives 2. It isn't taken modulo the narrow
    // width: Byte 1 shl 8 is 256, which is cut to 0.
    uint8_t code;
    const char* src;
    // The right operand is read in its own type. Were 256 first narrowed to the Byte destination,
    // it would turn into 0 and raise a division error instead of giving 0.
    const char* b;
    const char* expected;
  } cases[] = {
      {"vS32", "5", Add, "vS32", "3", "8"},
      {"vU8", "200", Add, "vU8", "100", "44"},
      {"vS8", "127", Add, "vS8", "1", "-128"},
      {"vS32", "2147483647", Add, "vS32", "1", "-2147483648"},
      {"vS64", "9223372036854775807", Add, "vS64", "1", "-9223372036854775808"},
      {"vU32", "0", Sub, "vS32", "1", "4294967295"},
      {"vS16", "300", Mul, "vS16", "300", "24464"},
      {"vU8", "10", Add, "vS32", "-1", "9"},
      {"vS32", "7", Div, "vS32", "-2", "-3"},
      {"vS32", "-7", Div, "vS32", "2", "-3"},
      {"vS32", "-7", Mod, "vS32", "2", "-1"},
      {"vS32", "7", Mod, "vS32", "-2", "1"},
      {"vS32", "-7", Mod, "vS32", "-2", "-1"},
      {"vS32", "-2147483648", Div, "vS32", "-1", "-2147483648"},
      {"vS64", "-9223372036854775808", Div, "vS64", "-1", "-9223372036854775808"},
      {"vS64", "-9223372036854775808", Mod, "vS64", "-1", "0"},
      {"vS8", "-128", Div, "vS8", "-1", "-128"},
      {"vU8", "10", Div, "vS32", "256", "0"},  // the right operand keeps its value
      {"vU32", "10", Div, "vS32", "-1", "4294967286"},
      {"vS8", "-16", Shr, "vS8", "2", "-4"},      // fpc: ShortInt -16 shr 2
      {"vS16", "-1", Shr, "vS16", "20", "4095"},  // fpc: SmallInt -1 shr 20
      {"vS32", "1", Shl, "vS32", "33", "2"},      // fpc: Integer 1 shl 33
      {"vS32", "-16", Shr, "vS32", "2", "1073741820"},
      {"vU8", "255", Shl, "vU8", "1", "254"},
      {"vU8", "1", Shl, "vU8", "8", "0"},
      {"vU16", "65535", Shr, "vS32", "4", "4095"},
      {"vS64", "1", Shl, "vS64", "65", "2"},
      {"vS64", "-1", Shr, "vS64", "60", "15"},
      {"vS32", "12", And, "vS32", "10", "8"},
      {"vS32", "12", Or, "vS32", "10", "14"},
      {"vS32", "12", Xor, "vS32", "10", "6"},
      {"vBool", "1", Xor, "vBool", "1", "0"},
      {"vBool", "0", Or, "vBool", "1", "1"},
      {"vS32", "40", Add, "vChar", "A", "105"},
      {"vS32", "1", Add, "vVar", "vStr:41", "42"},
  };
  // Both cells are made anew for each row, since the calculation overwrites its left operand.
  for (const Case& c : cases) {
    Cell d(c.dst), s(c.src);
    Put(d, c.a);
    Put(s, c.b);
    CalculateValue(c.code, d.type(), d.p(), s.type(), s.p());
    EXPECT_EQ(Show(d), c.expected) << c.dst << " " << c.a << " " << qcode::ArithmeticName(c.code) << " " << c.b;
  }
  // A zero divisor is checked apart from the table, because the destination must also be inspected
  // after the error.
  for (uint8_t code : {Div, Mod}) {
    // The divisor is never written: a new Cell of an integer type holds 0.
    Cell d("vS32"), s("vS32");
    Put(d, "5");
    EXPECT_EQ(ErrorOf([&] { CalculateValue(code, d.type(), d.p(), s.type(), s.p()); }).kind, ErrorKind::ErDivideByZero);
    // The error has to come before any store, so the left operand still holds its 5.
    EXPECT_EQ(d.as<int32_t>(), 5);
  }
}

// Each result is rounded to the destination's precision. Single 0.1 + 0.2 shows its error within
// the 15 printed digits, as 0.300000011920929, while the Double sum prints as 0.3. A nonzero value
// over zero is ErDivideByZero, but 0 / 0 and results too large for the destination are
// ErMathError.
TEST(Calculate, RealsRoundToTheDestinationAndReportErrors) {
  struct Case {
    const char* dst;
    const char* a;
    uint8_t code;
    // The source may be of another numeric kind, or a Variant holding text, where a comma is
    // accepted as the decimal separator: '0,5' counts as 0.5.
    const char* src;
    const char* b;
    const char* expected;  // or the error kind's name
  } cases[] = {
      {"vDouble", "1", Div, "vDouble", "3", "0.333333333333333"},
      {"vExt", "1", Div, "vS32", "3", "0.333333333333333"},
      {"vSingle", "0.1", Add, "vSingle", "0.2", "0.300000011920929"},
      {"vDouble", "0.1", Add, "vDouble", "0.2", "0.3"},
      {"vDouble", "1.5", Mul, "vCur", "2", "3"},
      {"vDouble", "1", Sub, "vVar", "vStr:0,5", "0.5"},
      {"vDouble", "1", Div, "vDouble", "0", "ErDivideByZero"},
      {"vExt", "-1", Div, "vS32", "0", "ErDivideByZero"},
      {"vDouble", "0", Div, "vDouble", "0", "ErMathError"},
      {"vExt", "1E4000", Mul, "vExt", "1E4000", "ErMathError"},
      {"vDouble", "1E308", Mul, "vS32", "10", "ErMathError"},  // finite in long double, not in Double
      {"vSingle", "3E38", Add, "vSingle", "3E38", "ErMathError"},
  };
  for (const Case& c : cases) {
    // Calculated turns an error into its name, so rows that give a value and rows that fail share
    // one comparison.
    EXPECT_EQ(Calculated(c.dst, c.a, c.code, c.src, c.b), c.expected)
        << c.dst << " " << c.a << " " << qcode::ArithmeticName(c.code) << " " << c.b;
  }
  // Infinity is stored directly, because a calculation that overflows raises an error and leaves
  // none behind to test with.
  Cell inf("vDouble"), minus("vDouble");
  inf.set(std::numeric_limits<double>::infinity());
  minus.set(std::numeric_limits<double>::infinity());
  // The difference of two equal infinities is NaN, so it must be reported in the same way as 0 /
  // 0.
  EXPECT_EQ(ErrorOf([&] { CalculateValue(Sub, inf.type(), inf.p(), minus.type(), minus.p()); }).kind,
            ErrorKind::ErMathError);  // Inf - Inf
}

TEST(Calculate, DoublesRoundOnceAsFpcComputesThem) {
  // fpc-checked bit patterns: in double precision these round once; through
  // a long double intermediate they would come out one unit higher or lower.
  struct Case {
    double a;
    uint8_t code;
    double b;
    // The exact bits are compared because the 15 digits of the text form could hide a difference
    // in the last place.
    uint64_t bits;
  } cases[] = {
      {1.9987859350922907, Mul, 1.8434606520499393, 0x400D7A3B329E92FDull},
      {1.1181651972081927, Add, 1.8467306572511379e-09, 0x3FF1E401311775A9ull},
  };
  for (const Case& c : cases) {
    Cell d("vDouble"), s("vDouble");
    // The operands are stored as C++ literals, which keeps the rounding of the text reader out of
    // the test.
    d.set(c.a);
    s.set(c.b);
    CalculateValue(c.code, d.type(), d.p(), s.type(), s.p());
    // Reads the eight bytes of the Double as an integer; no numeric conversion takes place.
    EXPECT_EQ(d.as<uint64_t>(), c.bits) << c.a;
  }
}

TEST(Calculate, CurrencyIsExactAndRoundsHalfToEven) {
  struct Case {
    const char* a;
    uint8_t code;
    const char* src;
    const char* b;
    // The value 922337203685476.4193 has 19 digits, more than a Double can carry, so a calculation
    // by way of Double would lose the fraction. The upper limit is 922337203685477.5807, which is
    // why adding 1 to 922337203685477 already fails.
    const char* expected;
  } cases[] = {
      {"0.1", Add, "vCur", "0.2", "0.3"},
      {"922337203685477", Sub, "vCur", "0.5807", "922337203685476.4193"},
      {"0.0001", Mul, "vDouble", "0.5", "0"},       // 0.00005 to even: 0
      {"0.0003", Mul, "vDouble", "0.5", "0.0002"},  // 0.00015 to even: 0.0002
      {"-0.0003", Mul, "vCur", "0.5", "-0.0002"},
      {"0.0001", Div, "vS32", "2", "0"},
      {"0.0003", Div, "vS32", "2", "0.0002"},
      {"10", Div, "vS32", "3", "3.3333"},
      {"-10", Div, "vCur", "3", "-3.3333"},
      {"2", Div, "vCur", "3", "0.6667"},
      {"922337203685477", Add, "vS32", "1", "ErMathError"},
      {"922337203685477", Mul, "vS32", "2", "ErMathError"},
      {"1", Div, "vCur", "0", "ErDivideByZero"},
      {"0", Div, "vCur", "0", "ErMathError"},
  };
  for (const Case& c : cases) {
    // The destination is fixed as Currency here; only the source type varies from row to row.
    EXPECT_EQ(Calculated("vCur", c.a, c.code, c.src, c.b), c.expected)
        << c.a << " " << qcode::ArithmeticName(c.code) << " " << c.b;
  }
}

TEST(Calculate, StringsAppendFromEveryTextKind) {
  // A non-ASCII letter such as Ж is two bytes in a String but one unit in a WideString, so these
  // rows need a known code page to convert between them.
  CodePageGuard utf8(CodePage::Utf8);
  // The destination keeps its kind and the source is converted to it, single characters and
  // Variants included. A number inside a Variant is appended as its text: 'n=' plus 1.5 gives
  // 'n=1.5'.
  struct Case {
    const char* dst;
    const char* a;
    const char* src;
    const char* b;
    const char* expected;
  } cases[] = {
      {"vStr", "ab", "vStr", "cd", "abcd"},  {"vStr", "ab", "vChar", "c", "abc"},
      {"vStr", "", "vStr", "x", "x"},        {"vStr", "a", "vWide", "Ж", "aЖ"},
      {"vStr", "a", "vWChar", "Ж", "aЖ"},    {"vWide", "a", "vStr", "Ж", "aЖ"},
      {"vWide", "Жу", "vWChar", "к", "Жук"}, {"vStr", "n=", "vVar", "vS32:5", "n=5"},
      {"vPChar", "p", "vStr", "q", "pq"},    {"vWide", "n=", "vVar", "vDouble:1.5", "n=1.5"},
  };
  for (const Case& c : cases) {
    Cell d(c.dst), s(c.src);
    Put(d, c.a);
    Put(s, c.b);
    CalculateValue(Add, d.type(), d.p(), s.type(), s.p());
    EXPECT_EQ(d.str(), c.expected) << c.a << " + " << c.b;
  }
  Cell s("vStr");
  Put(s, "xy");
  // Source and destination are the same variable, so growing the string must not lose the text
  // still to be copied. Each pass doubles it: 2 characters become 4, 8 and then 16.
  for (int i = 0; i < 3; ++i) CalculateValue(Add, s.type(), s.p(), s.type(), s.p());  // s := s + s
  EXPECT_EQ(s.str(), "xyxyxyxyxyxyxyxy");
  Cell w("vWide");
  Put(w, "Ж");
  // The same self-append on UTF-16 storage, which keeps its characters in a different form from
  // String.
  CalculateValue(Add, w.type(), w.p(), w.type(), w.p());
  EXPECT_EQ(w.str(), "ЖЖ");
}

TEST(Calculate, SetsUniteSubtractIntersect) {
  // Lists the members in ascending order, each followed by a space. Member i is bit i % 8 of byte
  // i / 8, lowest bit first, and bits at or past setBits are ignored.
  auto bits = [](Cell& c) {
    std::string out;
    const auto* b = static_cast<const uint8_t*>(c.p());
    for (uint32_t i = 0; i < c.type().setBits; ++i)
      if ((b[i / 8] >> (i % 8)) & 1) out += std::to_string(i) + " ";
    return out;
  };
  Cell a("vCharSet"), small("vSmallSet");
  // The bytes of a set lie in the variable itself, so this pointer stays good across the
  // calculations below and shows their results.
  auto* ab = static_cast<uint8_t*>(a.p());
  ab[0] = 0x03;              // {0, 1}
  ab[12] = 0x02;             // {97}
  small.set<uint8_t>(0x06);  // {1, 2}
  // The sets differ in size. Bytes that the smaller source lacks count as empty, so member 97 in
  // byte 12 survives both the union and the subtraction.
  CalculateValue(Add, a.type(), a.p(), small.type(), small.p());
  EXPECT_EQ(bits(a), "0 1 2 97 ");
  CalculateValue(Sub, a.type(), a.p(), small.type(), small.p());
  EXPECT_EQ(bits(a), "0 97 ");
  // Puts members 0, 1 and 2 back beside 97, so the intersection has something to keep and
  // something to drop, both inside and outside the small set's only byte.
  ab[0] = 0x07;
  CalculateValue(Mul, a.type(), a.p(), small.type(), small.p());  // bytes beyond the smaller set clear
  EXPECT_EQ(bits(a), "1 2 ");

  // Two sets of Char: every byte of 32, members in the last word too.
  Cell x("vCharSet"), y("vCharSet");
  auto* xb = static_cast<uint8_t*>(x.p());
  auto* yb = static_cast<uint8_t*>(y.p());
  xb[0] = 0x01;
  // Byte 9, bit 4 is member 9 * 8 + 4 = 76, which both sets share; 0x30 in y adds 77.
  xb[9] = 0x10;
  xb[31] = 0x80;  // {0, 76, 255}
  yb[9] = 0x30;
  yb[20] = 0x01;  // {76, 77, 160}
  CalculateValue(Add, x.type(), x.p(), y.type(), y.p());
  EXPECT_EQ(bits(x), "0 76 77 160 255 ");
  // On sets, >= asks whether the left one contains the right and <= whether it is contained. After
  // the union x holds all of y plus 0 and 255, so only one direction is true.
  EXPECT_TRUE(CompareValues(qcode::CmpGreaterEqual, x.type(), x.p(), y.type(), y.p()));
  EXPECT_TRUE(CompareValues(qcode::CmpLessEqual, y.type(), y.p(), x.type(), x.p()));
  EXPECT_FALSE(CompareValues(qcode::CmpLessEqual, x.type(), x.p(), y.type(), y.p()));
  CalculateValue(Sub, x.type(), x.p(), y.type(), y.p());
  EXPECT_EQ(bits(x), "0 255 ");
  // Subtracting y took 76, 77 and 160 out of x, so x no longer contains y.
  EXPECT_FALSE(CompareValues(qcode::CmpGreaterEqual, x.type(), x.p(), y.type(), y.p()));
  // Gives x a member in common with y again: {0, 160, 255} and {76, 77, 160} meet in 160 alone, a
  // byte well past the first words.
  xb[20] = 0x01;
  CalculateValue(Mul, x.type(), x.p(), y.type(), y.p());
  EXPECT_EQ(bits(x), "160 ");
  EXPECT_TRUE(CompareValues(qcode::CmpLessEqual, x.type(), x.p(), y.type(), y.p()));
}

// The result type follows from the values. Two Bytes 200 + 100 give LongInt 300 without wrapping,
// and 2147483647 + 1 moves up to Int64. Div on two integers stays an integer, 7 by 2 giving 3, but
// with a real operand it gives 3.5. Null on either side makes the result Null.
TEST(Calculate, VariantsLikeDelphi) {
  struct Case {
    const char* a;
    // Add joins two strings, so '1' + '2' is '12', but a string beside a number is read as a
    // number and gives a Double. Sub and Mul read the string as a number in either case. Empty
    // acts as 0 beside a number and as '' beside a string.
    uint8_t code;
    const char* src;
    const char* b;
    const char* expected;  // "VarType value" or the error kind's name
  } cases[] = {
      {"vS32:5", Add, "vVar", "vS32:3", "LongInt 8"},
      {"vS32:2147483647", Add, "vVar", "vS32:1", "Int64 2147483648"},
      {"vU8:200", Add, "vVar", "vU8:100", "LongInt 300"},
      {"vS32:7", Div, "vVar", "vS32:2", "LongInt 3"},
      {"vDouble:7", Div, "vVar", "vS32:2", "Double 3.5"},
      {"vDouble:1.5", Add, "vVar", "vS32:1", "Double 2.5"},
      {"vCur:1.5", Mul, "vVar", "vS32:3", "Currency 4.5"},
      {"vCur:1.5", Add, "vVar", "vDouble:0.25", "Double 1.75"},
      {"vStr:1", Add, "vVar", "vStr:2", "String 12"},
      {"vStr:ab", Add, "vStr", "cd", "String abcd"},
      {"vStr:a", Add, "vVar", "vWide:Ж", "WideString aЖ"},
      {"vStr:10", Sub, "vVar", "vS32:3", "Double 7"},  // fpc: varDouble 7
      {"vStr:1.5", Mul, "vS32", "2", "Double 3"},
      {"vStr:7", Mod, "vS32", "4", "LongInt 3"},
      {"vS32:2", Add, "vVar", "vStr:3", "Double 5"},
      {"Empty", Add, "vS32", "5", "LongInt 5"},
      {"Empty", Add, "vStr", "x", "String x"},
      {"Null", Add, "vS32", "5", "Null "},
      {"vS32:5", Mul, "vVar", "Null", "Null "},
      {"vS32:7", Mod, "vS32", "3", "LongInt 1"},
      {"vS32:1", Shl, "vS32", "40", "Int64 1099511627776"},
      {"vS32:6", And, "vS32", "3", "LongInt 2"},
      {"vDouble:2.5", Or, "vS32", "1", "LongInt 3"},  // reals round half to even first
      {"vStr:abc", Mul, "vS32", "2", "ErTypeMismatch"},
      {"vS32:7", Mod, "vS32", "0", "ErDivideByZero"},
      {"vS32:7", Div, "vVar", "vS32:0", "ErDivideByZero"},
      {"vDouble:1", Div, "vDouble", "0", "ErDivideByZero"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Calculated("vVar", c.a, c.code, c.src, c.b), c.expected)
        << c.a << " " << qcode::ArithmeticName(c.code) << " " << c.b;
  }
  Cell v("vVar");
  Put(v, "vStr:ab");
  // Both operands are the same Variant, so the old string has to last until the joined one has
  // been stored.
  CalculateValue(Add, v.type(), v.p(), v.type(), v.p());  // v := v + v
  EXPECT_EQ(Show(v), "String abab");
  ScriptError e = ErrorOf([] {
    Cell d("vVar"), s("vS32");
    Put(d, "vStr:abc");
    CalculateValue(Sub, d.type(), d.p(), s.type(), s.p());
  });
  // The message names Double because subtraction with a string operand is done in reals, the same
  // path that turns '10' - 3 into Double 7.
  EXPECT_EQ(e.param, "cannot convert Variant (String 'abc') to Double");
}

// These pairs are judged by type alone, before any value exists. Integers take all ten operations
// but no real source, reals and Currency only the first four, strings only Add, and sets only Add,
// Sub and Mul. A Variant destination accepts even a String with Xor, since the outcome depends on
// the run-time value, but not a record.
TEST(CalculateTable, CodesPerDestinationType) {
  struct Case {
    const char* dst;
    const char* src;
    // Code 10 lies past Xor and must be refused for integers and for Variants alike, so an unknown
    // number can't slip through the more lenient Variant case.
    uint8_t code;
    bool ok;
  } cases[] = {
      {"vS32", "vS32", Xor, true},
      {"vS32", "vU8", Shl, true},
      {"vS32", "vDouble", Add, false},
      {"vS32", "vVar", Mod, true},
      {"vDouble", "vS32", Div, true},
      {"vDouble", "vDouble", Mod, false},
      {"vDouble", "vDouble", Shl, false},
      {"vCur", "vS32", Mul, true},
      {"vCur", "vCur", And, false},
      {"vStr", "vStr", Add, true},
      {"vStr", "vStr", Sub, false},
      {"vStr", "vS32", Add, false},
      {"vWide", "vChar", Add, true},
      {"vSmallSet", "vSmallSet", Mul, true},
      {"vSmallSet", "vSmallSet", Div, false},
      {"vVar", "vStr", Xor, true},
      {"vVar", "vRec", Add, false},
      {"vRec", "vRec", Add, false},
      {"vChar", "vChar", Add, false},
      {"vS32", "vS32", 10, false},
      {"vVar", "vVar", 10, false},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so that a reason left by an earlier refusal isn't taken for one
    // given now.
    std::string why;
    EXPECT_EQ(CalculateAllowed(c.code, T(c.dst), T(c.src), why), c.ok) << c.dst << " " << int(c.code) << " " << c.src;
    // A refusal must come with a reason, and an accepted pair must leave the text empty.
    EXPECT_EQ(why.empty(), c.ok) << why;
  }
  std::string why;
  CalculateAllowed(Mod, T("vDouble"), T("vDouble"), why);
  // Type numbers come from the fixture's type table, so they are looked up instead of being
  // written into the expected text.
  std::string n = std::to_string(T("vDouble").number);
  EXPECT_EQ(why, "cannot calculate 'mod' on Double (type " + n + ") with Double (type " + n + ")");
}

TEST(Compare, ByValueAcrossTypes) {
  CodePageGuard utf8(CodePage::Utf8);
  // Short names for the comparison codes keep the table readable; the values still come from
  // qcode.
  enum : uint8_t {
    GE = qcode::CmpGreaterEqual,
    LE = qcode::CmpLessEqual,
    GT = qcode::CmpGreater,
    LT = qcode::CmpLess,
    NE = qcode::CmpNotEqual,
    EQ = qcode::CmpEqual
  };
  // Mixed numbers compare by mathematical value. As 32-bit patterns -1 and 4294967295 are equal,
  // yet -1 must be less. 9007199254740993 is 2^53 + 1, which a Double would round to 2^53, so the
  // Int64 can't simply be converted. Likewise 922337203685478 is beyond the Currency range and
  // can't be scaled to it first.
  struct Case {
    const char* l;
    const char* lv;
    // Null equals only Null. Against a number both = and <> are false, so neither result may be
    // derived by negating the other.
    uint8_t code;
    // Between a WideChar and a Char, Ж must not be narrowed first: in this code page it would
    // become '?' and wrongly match. The order of strings also depends on the kinds: two Strings
    // compare by bytes, but a WideString on one side moves the comparison to UTF-16 units, which
    // reverses the order in the two 🐞 rows.
    const char* r;
    const char* rv;
    bool expected;
  } cases[] = {
      {"vS32", "-1", LT, "vU32", "4294967295", true},
      {"vU32", "4294967295", GT, "vS32", "-1", true},
      {"vS64", "9007199254740993", GT, "vDouble", "9007199254740992", true},
      {"vU8", "3", EQ, "vS16", "3", true},
      {"vCur", "1.5", EQ, "vDouble", "1.5", true},
      {"vCur", "2", EQ, "vS32", "2", true},
      {"vCur", "1.0001", GT, "vS32", "1", true},
      {"vCur", "922337203685477", LT, "vS64", "922337203685478", true},
      {"vSingle", "0.1", NE, "vDouble", "0.1", true},
      {"vExt", "2", GE, "vS32", "2", true},
      {"vStr", "abc", LT, "vStr", "abd", true},
      {"vStr", "ab", LT, "vStr", "abc", true},
      {"vStr", "\xFF", GT, "vStr", "a", true},  // bytes compare unsigned
      {"vChar", "a", EQ, "vStr", "a", true},
      {"vChar", "b", GT, "vStr", "ab", true},
      {"vStr", "Ж", EQ, "vWide", "Ж", true},
      {"vWide", "a", LT, "vStr", "b", true},
      {"vWChar", "Ж", EQ, "vChar", "?", false},
      {"vStr", "🐞", LT, "vWide", "\xEF\xBF\xBD", true},  // UTF-16 units: D83D < FFFD
      {"vStr", "🐞", GT, "vStr", "\xEF\xBF\xBD", true},   // bytes: F0 > EF
      {"vPChar", "ab", EQ, "vStr", "ab", true},
      {"vVar", "Null", EQ, "vVar", "Null", true},
      {"vVar", "Null", NE, "vVar", "Null", false},
      {"vVar", "Null", EQ, "vS32", "1", false},
      {"vVar", "Null", NE, "vS32", "1", false},
      {"vVar", "vStr:10", GT, "vVar", "vS32:9", true},  // the string becomes a number
      {"vVar", "vStr:10", LT, "vVar", "vStr:9", true},  // two strings compare as text
      {"vVar", "Empty", EQ, "vStr", "", true},
      {"vVar", "Empty", EQ, "vS32", "0", true},
      {"vVar", "vDouble:1.5", EQ, "vCur", "1.5", true},
      {"vS32", "3", LT, "vVar", "vStr:4", true},
      {"vVar", "vWide:Ж", EQ, "vStr", "Ж", true},
      {"vVar", "vS64:9007199254740993", GT, "vVar", "vDouble:9007199254740992", true},
  };
  for (const Case& c : cases) {
    Cell l(c.l), r(c.r);
    Put(l, c.lv);
    Put(r, c.rv);
    EXPECT_EQ(CompareValues(c.code, l.type(), l.p(), r.type(), r.p()), c.expected)
        << c.lv << " " << qcode::ComparisonName(c.code) << " " << c.rv;
  }
  Cell x("vVar"), one("vS32");
  Put(x, "vStr:x");
  Put(one, "1");
  // A string beside a number must be readable as a number; 'x' is not, so the comparison raises an
  // error instead of answering false.
  EXPECT_EQ(ErrorOf([&] { CompareValues(LT, x.type(), x.p(), one.type(), one.p()); }).kind, ErrorKind::ErTypeMismatch);
}

TEST(Compare, NaNIsUnorderedExceptForNotEqual) {
  Cell nan("vDouble"), one("vDouble");
  nan.set(std::numeric_limits<double>::quiet_NaN());
  one.set(1.0);
  // Walks the codes from 0 up to CmpEqual, so it counts on the six relational operators being
  // numbered first, with CmpEqual the last of them.
  for (uint8_t code = 0; code <= qcode::CmpEqual; ++code) {
    bool expected = code == qcode::CmpNotEqual;
    EXPECT_EQ(CompareValues(code, nan.type(), nan.p(), one.type(), one.p()), expected) << int(code);
    // The same variable on both sides: a shortcut that treats equal addresses as equal values
    // would give the wrong answer for NaN.
    EXPECT_EQ(CompareValues(code, nan.type(), nan.p(), nan.type(), nan.p()), expected) << int(code);
  }
}

TEST(Compare, SetsAndMembership) {
  Cell small("vSmallSet"), other("vSmallSet"), chars("vCharSet"), i("vS32"), c("vChar");
  small.set<uint8_t>(0x05);  // {0, 2}
  other.set<uint8_t>(0x07);  // {0, 1, 2}
  // Gives the 32-byte set the same members, 0 and 2, as the one-byte set.
  static_cast<uint8_t*>(chars.p())[0] = 0x05;
  EXPECT_TRUE(CompareValues(qcode::CmpLessEqual, small.type(), small.p(), other.type(), other.p()));
  EXPECT_FALSE(CompareValues(qcode::CmpGreaterEqual, small.type(), small.p(), other.type(), other.p()));
  EXPECT_TRUE(CompareValues(qcode::CmpGreaterEqual, other.type(), other.p(), small.type(), small.p()));
  EXPECT_TRUE(CompareValues(qcode::CmpEqual, small.type(), small.p(), chars.type(), chars.p()));  // zero-extended
  // Member 255 lies in a byte the small set doesn't have, so equality has to look at the larger
  // set's remaining bytes as well.
  static_cast<uint8_t*>(chars.p())[31] = 0x80;
  EXPECT_TRUE(CompareValues(qcode::CmpNotEqual, small.type(), small.p(), chars.type(), chars.p()));

  // Numbers outside the set's range, such as -1 and 1000, are simply not members. The range has to
  // be checked before the number is used to find a byte, or the read would leave the set's
  // storage.
  struct In {
    int32_t member;
    bool expected;
  } ins[] = {{0, true}, {1, false}, {2, true}, {3, false}, {-1, false}, {1000, false}};
  small.set<uint8_t>(0x0D);  // {0, 2} and bit 3, which is outside a 3-member set
  for (const In& m : ins) {
    i.set(m.member);
    EXPECT_EQ(CompareValues(qcode::CmpIn, i.type(), i.p(), small.type(), small.p()), m.expected) << m.member;
  }
  // 'a' is 97, so this sets bit 1 of byte 12.
  static_cast<uint8_t*>(chars.p())['a' / 8] |= 1 << ('a' % 8);
  c.set('a');
  EXPECT_TRUE(CompareValues(qcode::CmpIn, c.type(), c.p(), chars.type(), chars.p()));
  // Where char is signed this value is -1. It must be widened as unsigned to reach member 255, set
  // above through byte 31.
  c.set('\xFF');
  EXPECT_TRUE(CompareValues(qcode::CmpIn, c.type(), c.p(), chars.type(), chars.p()));  // bit 255
}

// Numeric kinds compare with one another, and so do the text kinds, but a Char doesn't compare
// with an integer. Sets have no strict <, procedure values only equality, and records and dynamic
// arrays no comparison with their own kind. CmpIn wants a set on the right and an ordinal or a
// Variant on the left.
TEST(CompareTable, PairsAndCodes) {
  struct Case {
    uint8_t code;
    const char* l;
    const char* r;
    bool ok;
  } cases[] = {
      {qcode::CmpLess, "vS32", "vDouble", true},
      {qcode::CmpLess, "vCur", "vU8", true},
      {qcode::CmpEqual, "vStr", "vWChar", true},
      {qcode::CmpLess, "vStr", "vS32", false},
      {qcode::CmpEqual, "vVar", "vStr", true},
      {qcode::CmpEqual, "vVar", "vRec", false},
      {qcode::CmpLessEqual, "vSmallSet", "vSmallSet", true},
      {qcode::CmpLess, "vSmallSet", "vSmallSet", false},
      {qcode::CmpIn, "vS32", "vSmallSet", true},
      {qcode::CmpIn, "vChar", "vCharSet", true},
      {qcode::CmpIn, "vVar", "vCharSet", true},
      {qcode::CmpIn, "vStr", "vCharSet", false},
      {qcode::CmpIn, "vS32", "vS32", false},
      {qcode::CmpEqual, "vProc", "vProc", true},
      {qcode::CmpLess, "vProc", "vProc", false},
      {qcode::CmpEqual, "vRec", "vRec", false},
      {qcode::CmpEqual, "vDyn", "vDyn", false},
      {qcode::CmpIs, "vS32", "vS32", false},
      {qcode::CmpEqual, "vChar", "vS32", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(CompareAllowed(c.code, T(c.l), T(c.r), why), c.ok) << c.l << " " << int(c.code) << " " << c.r;
    EXPECT_EQ(why.empty(), c.ok) << why;
  }
}

// A number is true when it isn't zero, fractions included. A string in a Variant may spell True or
// False in different letter case, or be a number such as '2'.
TEST(TruthAndNegation, OrdinalsRealsVariants) {
  struct Truth {
    const char* var;
    const char* value;
    bool expected;
  } truths[] = {
      {"vU8", "2", true},        {"vBool", "0", false},         {"vS64", "-1", true},
      {"vVar", "vS32:0", false}, {"vVar", "vStr:True", true},   {"vVar", "vStr:false", false},
      {"vVar", "vStr:2", true},  {"vVar", "vDouble:0.5", true}, {"vVar", "Empty", false},
  };
  for (const Truth& t : truths) {
    Cell c(t.var);
    Put(c, t.value);
    EXPECT_EQ(IsTrue(c.type(), c.p()), t.expected) << t.var << " " << t.value;
  }
  Cell null("vVar"), word("vVar");
  Put(null, "Null");
  Put(word, "vStr:maybe");
  // Null and unreadable text are different errors: Null has no truth value at all, while 'maybe'
  // is a value of the wrong form.
  EXPECT_EQ(ErrorOf([&] { IsTrue(null.type(), null.p()); }).kind, ErrorKind::erNullVariantError);
  EXPECT_EQ(ErrorOf([&] { IsTrue(word.type(), word.p()); }).kind, ErrorKind::ErTypeMismatch);

  // Plain integers wrap within their own type, so Byte 1 becomes 255 and the lowest LongInt stays
  // as it is. A Variant isn't tied to a type and moves up to Int64 instead; a numeric string
  // becomes a Double, and Null stays Null.
  struct Negation {
    const char* var;
    const char* value;
    const char* expected;
  } negations[] = {
      {"vS32", "-2147483648", "-2147483648"},
      {"vS8", "-128", "-128"},
      {"vU8", "1", "255"},
      {"vDouble", "1.5", "-1.5"},
      {"vCur", "2.5", "-2.5"},
      {"vVar", "vS32:-2147483648", "Int64 2147483648"},
      {"vVar", "vDouble:2", "Double -2"},
      {"vVar", "vStr:5", "Double -5"},
      {"vVar", "Null", "Null "},
  };
  for (const Negation& n : negations) {
    Cell c(n.var);
    Put(c, n.value);
    NegateValue(c.type(), c.p());
    EXPECT_EQ(Show(c), n.expected) << n.var << " " << n.value;
  }
  Cell cur("vCur");
  // The lowest count of ten-thousandths has no positive counterpart. Unlike the integers above,
  // Currency reports this instead of wrapping.
  cur.set(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ErrorOf([&] { NegateValue(cur.type(), cur.p()); }).kind, ErrorKind::ErMathError);
}
