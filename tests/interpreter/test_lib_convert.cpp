// Number conversions and the real built-ins: the accepted integer forms and
// ranges, the error texts, StrToFloat's separators, Round half to even and
// the Longint bound.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "interpreter/lib/convert_routines.h"
#include "interpreter/lib/math_routines.h"

namespace {

template <typename F>
qvm::ScriptError ErrorOf(F f) {
  try {
    f();
  } catch (const qvm::ScriptError &e) {
    return e;
  }
  ADD_FAILURE() << "no error raised";
  return {qvm::ErrorKind::ErNoError, ""};
}

TEST(LibConvert, StrToIntAcceptsDecimalAndHex) {
  struct Case {
    const char *text;
    int64_t want;
  } cases[] = {{"12", 12},
               {"  12", 12},
               {"\t-7", -7},
               {"+5", 5},
               {"$1F", 31},
               {"0x1f", 31},
               {"0X1F", 31},
               {"-$10", -16},
               {"2147483647", 2147483647},
               {"-2147483648", -2147483648LL},
               {"007", 7}};
  for (const Case &c : cases) EXPECT_EQ(qlib::StrToInt(c.text), c.want) << c.text;
}

TEST(LibConvert, StrToIntRejectsWithTheTextInQuotes) {
  for (const char *text : {"12 ", "", " ", "- 5", "$", "0x", "1e3", "12a", "2147483648", "-2147483649", "$FFFFFFFF",
                           "99999999999999999999999", "%101"}) {
    const qvm::ScriptError e = ErrorOf([&] { qlib::StrToInt(text); });
    EXPECT_EQ(e.kind, qvm::ErrorKind::erException) << text;
    EXPECT_EQ(e.param, "'" + std::string(text) + "' is not a valid integer");
  }
}

TEST(LibConvert, StrToInt64CoversTheWholeRange) {
  EXPECT_EQ(qlib::StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(qlib::StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(qlib::StrToInt64("$7FFFFFFFFFFFFFFF"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(qlib::StrToInt64("2147483648"), 2147483648LL);
  for (const char *text : {"9223372036854775808", "-9223372036854775809", "$8000000000000000"})
    EXPECT_EQ(ErrorOf([&] { qlib::StrToInt64(text); }).kind, qvm::ErrorKind::erException) << text;
  EXPECT_FALSE(qlib::ParseInteger("x", -100, 100));
  EXPECT_EQ(qlib::ParseInteger("100", -100, 100), 100);
  EXPECT_FALSE(qlib::ParseInteger("101", -100, 100));
}

TEST(LibConvert, StrToFloatTakesEitherSeparator) {
  struct Case {
    const char *text;
    long double want;
  } cases[] = {{"1.5", 1.5L}, {"1,5", 1.5L},         {" 1.5 ", 1.5L},  {".5", 0.5L},
               {"5.", 5.0L},  {"-1.5E+3", -1500.0L}, {"2e-3", 0.002L}, {"1e400", 1e400L}};
  for (const Case &c : cases) EXPECT_EQ(qlib::StrToFloat(c.text), c.want) << c.text;
  for (const char *text : {"", "abc", "1e", "1.5x", ".", "1..5", "$10", "0x10", "inf", "1 5"}) {
    const qvm::ScriptError e = ErrorOf([&] { qlib::StrToFloat(text); });
    EXPECT_EQ(e.kind, qvm::ErrorKind::erException) << text;
    EXPECT_EQ(e.param, "'" + std::string(text) + "' is not a valid floating point value");
  }
  EXPECT_EQ(ErrorOf([] { qlib::StrToFloat("1e99999"); }).kind, qvm::ErrorKind::ErMathError);
}

TEST(LibMath, RoundHalfToEvenAndTruncTowardZero) {
  struct Case {
    long double e;
    int64_t round, trunc;
  } cases[] = {{2.5L, 2, 2},
               {3.5L, 4, 3},
               {-2.5L, -2, -2},
               {-3.5L, -4, -3},
               {0.5L, 0, 0},
               {1.4999L, 1, 1},
               {-2.7L, -3, -2},
               {2.7L, 3, 2},
               {2147483647.4L, 2147483647, 2147483647},
               {-2147483648.4L, -2147483648LL, -2147483648LL}};
  for (const Case &c : cases) {
    EXPECT_EQ(qlib::Round(c.e), c.round) << static_cast<double>(c.e);
    EXPECT_EQ(qlib::Trunc(c.e), c.trunc) << static_cast<double>(c.e);
  }
}

TEST(LibMath, OutsideLongintAndInvalidOperandsAreMathErrors) {
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const long double inf = std::numeric_limits<long double>::infinity();
  EXPECT_EQ(ErrorOf([] { qlib::Round(2147483647.5L); }).kind, qvm::ErrorKind::ErMathError);
  for (long double e : {1e10L, 2147483648.0L, -2147483649.0L, nan, inf}) {
    EXPECT_EQ(ErrorOf([&] { qlib::Round(e); }).kind, qvm::ErrorKind::ErMathError);
    EXPECT_EQ(ErrorOf([&] { qlib::Trunc(e); }).kind, qvm::ErrorKind::ErMathError);
  }
  EXPECT_EQ(qlib::Trunc(2147483647.9L), 2147483647);
  EXPECT_EQ(ErrorOf([] { qlib::Sqrt(-1); }).kind, qvm::ErrorKind::ErMathError);
  EXPECT_EQ(ErrorOf([&] { qlib::Sin(inf); }).kind, qvm::ErrorKind::ErMathError);
  EXPECT_EQ(qlib::Sqrt(2.25L), 1.5L);
  EXPECT_EQ(qlib::Sqrt(0), 0);
  EXPECT_TRUE(std::isnan(qlib::Cos(nan)));  // a NaN passes through
}

}  // namespace
