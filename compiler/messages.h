#pragma once
// Compiler messages: errors, warnings and hints with their codes, parameter
// text and the position of the token where they were made.

#include <cstdint>
#include <string>

enum TPSPascalCompilerErrorType : std::uint8_t {
  ecUnknownIdentifier = 0,
  ecIdentifierExpected = 1,
  ecCommentError = 2,
  ecStringError = 3,
  ecCharError = 4,
  ecSyntaxError = 5,
  ecUnexpectedEndOfFile = 6,
  ecSemicolonExpected = 7,
  ecBeginExpected = 8,
  ecPeriodExpected = 9,
  ecDuplicateIdentifier = 10,
  ecColonExpected = 11,
  ecUnknownType = 12,
  ecCloseRoundExpected = 13,
  ecTypeMismatch = 14,
  ecInternalError = 15,
  ecAssignmentExpected = 16,
  ecThenExpected = 17,
  ecDoExpected = 18,
  ecNoResult = 19,
  ecOpenRoundExpected = 20,
  ecCommaExpected = 21,
  ecToExpected = 22,
  ecIsExpected = 23,
  ecOfExpected = 24,
  ecCloseBlockExpected = 25,
  ecVariableExpected = 26,
  ecStringExpected = 27,
  ecEndExpected = 28,
  ecUnSetLabel = 29,
  ecNotInLoop = 30,
  ecInvalidJump = 31,
  ecOpenBlockExpected = 32,
  ecWriteOnlyProperty = 33,
  ecReadOnlyProperty = 34,
  ecClassTypeExpected = 35,
  ecCustomError = 36,
  ecDivideByZero = 37,
  ecMathError = 38,
  ecUnsatisfiedForward = 39,
  ecForwardParameterMismatch = 40,
  ecInvalidNumberOfParameters = 41,
};
inline constexpr int kErrorCodeCount = 42;

enum TPSPascalCompilerWarningType : std::uint8_t {
  ewCalculationAlwaysEvaluatesTo = 0,
  ewIsNotNeeded = 1,
  ewAbstractClass = 2,
  ewCustomWarning = 3,
};
inline constexpr int kWarningCodeCount = 4;

enum TPSPascalCompilerHintType : std::uint8_t {
  ehVariableNotUsed = 0,
  ehFunctionNotUsed = 1,
  ehCustomHint = 2,
};
inline constexpr int kHintCodeCount = 3;

// The short text of a code with %s replaced by `param`.
std::string ErrorText(std::uint8_t code, const std::string& param);
std::string WarningText(std::uint8_t code, const std::string& param);
std::string HintText(std::uint8_t code, const std::string& param);

class TPSPascalCompilerMessage {
 public:
  virtual ~TPSPascalCompilerMessage() = default;

  virtual std::string KindText() const = 0;   // "Error", "Warning", "Hint"
  virtual std::string ShortText() const = 0;  // the code's text
  // "[Kind] module(row:col): short text"; the module name is empty here.
  std::string FullText() const;

  void SetPosition(std::uint32_t pos, std::uint32_t row, std::uint32_t col) {
    Pos = pos;
    Row = row;
    Col = col;
  }

  std::uint32_t Row = 0;  // 1-based
  std::uint32_t Col = 0;  // 1-based
  std::string ModuleName;
  std::string Param;
  std::uint32_t Pos = 0;  // 0-based byte offset in the script text
};

class TPSPascalCompilerError : public TPSPascalCompilerMessage {
 public:
  explicit TPSPascalCompilerError(TPSPascalCompilerErrorType code) : Error(code) {}
  std::string KindText() const override { return "Error"; }
  std::string ShortText() const override { return ErrorText(Error, Param); }
  TPSPascalCompilerErrorType Error;
};

class TPSPascalCompilerWarning : public TPSPascalCompilerMessage {
 public:
  explicit TPSPascalCompilerWarning(TPSPascalCompilerWarningType code) : Warning(code) {}
  std::string KindText() const override { return "Warning"; }
  std::string ShortText() const override { return WarningText(Warning, Param); }
  TPSPascalCompilerWarningType Warning;
};

class TPSPascalCompilerHint : public TPSPascalCompilerMessage {
 public:
  explicit TPSPascalCompilerHint(TPSPascalCompilerHintType code) : Hint(code) {}
  std::string KindText() const override { return "Hint"; }
  std::string ShortText() const override { return HintText(Hint, Param); }
  TPSPascalCompilerHintType Hint;
};
