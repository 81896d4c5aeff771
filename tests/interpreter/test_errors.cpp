/*
 * Checks how ExceptionText joins an error kind and its parameter: the kind's text alone, that
 * text, a colon and the parameter, or the parameter alone, which may be empty; also one kind's
 * name.
 */
#include <gtest/gtest.h>

#include "interpreter/errors.h"

using qvm::ErrorKind;

TEST(ErrorTexts, KindTextThenParam) {
  struct Case {
    ErrorKind kind;
    const char* param;
    const char* text;
  } cases[] = {
      {ErrorKind::ErDivideByZero, "", "division by zero"},
      {ErrorKind::ErOutOfRange, "index 11 is outside 1..10", "index out of range: index 11 is outside 1..10"},
      {ErrorKind::erException, "CopyFile: cannot copy", "CopyFile: cannot copy"},
      {ErrorKind::erCustomError, "mine", "mine"},
      {ErrorKind::erCustomError, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(qvm::ExceptionText(c.kind, c.param), c.text) << c.text;
  EXPECT_STREQ(qvm::ErrorKindName(ErrorKind::erCustomError), "erCustomError");
}
