// The names of the compiler's message codes, as the help's messages chapter
// anchors its entries (messages.md#ecUnknownIdentifier): the red bar's "?",
// the live check's tooltip and the language server's diagnostic code.

#include <iterator>

#include "compiler/messages.h"
#include "host/message_codes.h"

namespace quarn {

namespace {

// Turns a compiler message into the text name of its code. The message's class picks one of three
// tables, for errors, warnings or hints, and its numeric code is the index into that table, so a
// name's position is what ties it to a code. A message of another class gives an empty string.
constexpr const char* kErrorNames[] = {
    "ecUnknownIdentifier",
    "ecIdentifierExpected",
    "ecCommentError",
    "ecStringError",
    "ecCharError",
    "ecSyntaxError",
    "ecUnexpectedEndOfFile",
    "ecSemicolonExpected",
    "ecBeginExpected",
    "ecPeriodExpected",
    "ecDuplicateIdentifier",
    "ecColonExpected",
    "ecUnknownType",
    "ecCloseRoundExpected",
    "ecTypeMismatch",
    "ecInternalError",
    "ecAssignmentExpected",
    "ecThenExpected",
    "ecDoExpected",
    "ecNoResult",
    "ecOpenRoundExpected",
    "ecCommaExpected",
    "ecToExpected",
    "ecIsExpected",
    "ecOfExpected",
    "ecCloseBlockExpected",
    "ecVariableExpected",
    "ecStringExpected",
    "ecEndExpected",
    "ecUnSetLabel",
    "ecNotInLoop",
    "ecInvalidJump",
    "ecOpenBlockExpected",
    "ecWriteOnlyProperty",
    "ecReadOnlyProperty",
    "ecClassTypeExpected",
    "ecCustomError",
    "ecDivideByZero",
    "ecMathError",
    "ecUnsatisfiedForward",
    "ecForwardParameterMismatch",
    "ecInvalidNumberOfParameters",
};
// Compares lengths only: two swapped names still build but label messages wrongly, so a new code's
// name must stand at the code's own numeric position.
static_assert(std::size(kErrorNames) == kErrorCodeCount, "one name per error code");

constexpr const char* kWarningNames[] = {"ewCalculationAlwaysEvaluatesTo", "ewIsNotNeeded", "ewAbstractClass",
                                         "ewCustomWarning"};
static_assert(std::size(kWarningNames) == kWarningCodeCount, "one name per warning code");

constexpr const char* kHintNames[] = {"ehVariableNotUsed", "ehFunctionNotUsed", "ehCustomHint"};
static_assert(std::size(kHintNames) == kHintCodeCount, "one name per hint code");

}  // namespace

// Each code is checked against its table's count before indexing, and the asserts above tie that
// count to the number of names: with 3 hint names, code 2 gives ehCustomHint and code 3 an empty
// string.
std::string MessageCodeName(const TPSPascalCompilerMessage& message) {
  if (auto* e = dynamic_cast<const TPSPascalCompilerError*>(&message))
    return e->Error < kErrorCodeCount ? kErrorNames[e->Error] : "";
  if (auto* w = dynamic_cast<const TPSPascalCompilerWarning*>(&message))
    return w->Warning < kWarningCodeCount ? kWarningNames[w->Warning] : "";
  if (auto* h = dynamic_cast<const TPSPascalCompilerHint*>(&message))
    return h->Hint < kHintCodeCount ? kHintNames[h->Hint] : "";
  return {};
}

}  // namespace quarn
