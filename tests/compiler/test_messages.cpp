// Message texts: every code's short text, the kinds, and the full text with
// its position.
#include <gtest/gtest.h>

#include "compiler/messages.h"

namespace {

// Checks the message texts in two layers: the functions that turn a code and a parameter into a
// short text, and the message objects that put the kind and position in front of it. The tables
// call the functions directly, without compiling anything. The object tests set Param and the
// position by hand, as these must be filled in before FullText is asked for.
TEST(Messages, ErrorTextsByCode) {
  const std::pair<int, const char*> cases[] = {
      {ecUnknownIdentifier, "Unknown identifier 'X'"},
      {ecIdentifierExpected, "Identifier expected"},
      {ecCommentError, "Comment error"},
      {ecStringError, "String error"},
      {ecCharError, "Char error"},
      {ecSyntaxError, "Syntax error"},
      {ecUnexpectedEndOfFile, "Unexpected end of file"},
      {ecSemicolonExpected, "Semicolon (';') expected"},
      {ecBeginExpected, "'BEGIN' expected"},
      {ecPeriodExpected, "period ('.') expected"},
      {ecDuplicateIdentifier, "Duplicate identifier 'X'"},
      {ecColonExpected, "colon (':') expected"},
      {ecUnknownType, "Unknown type 'X'"},
      {ecCloseRoundExpected, "Close round expected"},
      {ecTypeMismatch, "Type mismatch"},
      {ecInternalError, "Internal error (X)"},
      {ecAssignmentExpected, "Assignment expected"},
      {ecThenExpected, "'THEN' expected"},
      {ecDoExpected, "'DO' expected"},
      {ecNoResult, "No result"},
      {ecOpenRoundExpected, "open round ('(')expected"},
      {ecCommaExpected, "comma (',') expected"},
      {ecToExpected, "'TO' expected"},
      {ecIsExpected, "is ('=') expected"},
      {ecOfExpected, "'OF' expected"},
      {ecCloseBlockExpected, "Close block(']') expected"},
      {ecVariableExpected, "Variable Expected"},
      {ecStringExpected, "String Expected"},
      {ecEndExpected, "'END' expected"},
      {ecUnSetLabel, "Label 'X' not set"},
      {ecNotInLoop, "Not in a loop"},
      {ecInvalidJump, "Invalid jump"},
      {ecOpenBlockExpected, "Open Block ('[') expected"},
      {ecWriteOnlyProperty, "Write-only property"},
      {ecReadOnlyProperty, "Read-only property"},
      {ecClassTypeExpected, "Class type expected"},
      {ecCustomError, "X"},
      {ecDivideByZero, "Divide by Zero"},
      {ecMathError, "Math Error"},
      {ecUnsatisfiedForward, "Unsatisfied Forward X"},
      {ecForwardParameterMismatch, "Forward Parameter Mismatch"},
      {ecInvalidNumberOfParameters, "Invalid number of parameters"},
      {42, "Unknown error"},
      {255, "Unknown error"},
  };
  // Each code gets the same parameter X, so a text without an X also shows that the parameter is
  // ignored for that code. The codes 42 and 255 have no text of their own and must fall back to
  // the general one. The code is printed on failure to tell which row is wrong.
  for (const auto& [code, text] : cases) EXPECT_EQ(ErrorText(code, "X"), text) << code;
}

TEST(Messages, WarningAndHintTextsByCode) {
  EXPECT_EQ(WarningText(ewCalculationAlwaysEvaluatesTo, "True"), "Calculation always evaluates to True");
  // The quotes here belong to the parameter; the text adds none, unlike the hints below, which put
  // their own around the name.
  EXPECT_EQ(WarningText(ewIsNotNeeded, "\"and True\""), "\"and True\" is not needed");
  EXPECT_EQ(WarningText(ewAbstractClass, "X"), "Abstract Class Construction");
  // For a custom warning the parameter is the whole text.
  EXPECT_EQ(WarningText(ewCustomWarning, "free text"), "free text");
  // A number without a warning gets a fallback text and the parameter is dropped; code 3 does the
  // same for hints.
  EXPECT_EQ(WarningText(4, "X"), "Unknown warning");
  EXPECT_EQ(HintText(ehVariableNotUsed, "a"), "Variable 'a' never used");
  EXPECT_EQ(HintText(ehFunctionNotUsed, "F"), "Function 'F' never used");
  EXPECT_EQ(HintText(ehCustomHint, "free text"), "free text");
  EXPECT_EQ(HintText(3, "X"), "Unknown hint");
}

TEST(Messages, FullTextCarriesKindAndPosition) {
  TPSPascalCompilerError error(ecUnknownIdentifier);
  error.Param = "X";
  // The arguments are the offset, the row and the column. Only the last two show up in the text,
  // so the 20 does not appear below.
  error.SetPosition(20, 3, 7);
  EXPECT_EQ(error.FullText(), "[Error] (3:7): Unknown identifier 'X'");

  TPSPascalCompilerWarning warning(ewCalculationAlwaysEvaluatesTo);
  warning.Param = "False";
  warning.SetPosition(0, 1, 1);
  EXPECT_EQ(warning.FullText(), "[Warning] (1:1): Calculation always evaluates to False");

  TPSPascalCompilerHint hint(ehVariableNotUsed);
  hint.Param = "i";
  hint.SetPosition(0, 12, 40);
  EXPECT_EQ(hint.FullText(), "[Hint] (12:40): Variable 'i' never used");

  // A custom error with no text has an empty short text.
  TPSPascalCompilerError custom(ecCustomError);
  custom.SetPosition(0, 2, 5);
  EXPECT_EQ(custom.ShortText(), "");
  // The space after the colon stays even though no text follows it.
  EXPECT_EQ(custom.FullText(), "[Error] (2:5): ");

  // A parameter is inserted as it is, even when it holds "%s" itself.
  TPSPascalCompilerError odd(ecDuplicateIdentifier);
  odd.Param = "%s";
  // The inserted value must not be scanned for a placeholder again.
  EXPECT_EQ(odd.ShortText(), "Duplicate identifier '%s'");
}

}  // namespace
