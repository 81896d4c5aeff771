/*
 * Turns an error kind into its script name and its message, and throws the C++ exception that
 * carries a kind and a parameter out of a routine. Both lookups index one constant table by the
 * kind's numeric value, and a value past its end gets a fallback string. The message builder
 * starts from the text lookup and adds the parameter. Nothing here keeps changing state.
 */
#include "interpreter/errors.h"

#include <iterator>

namespace qvm {

namespace {
struct KindEntry {
  const char* name;
  const char* text;
};
// Rows follow the enumeration's order, since the kind's value is the index: ErDivideByZero is 15
// and takes the sixteenth row.
const KindEntry kKinds[] = {
    {"ErNoError", "no error"},
    {"erCannotImport", "cannot import"},
    {"erInvalidType", "invalid type"},
    {"ErInternalError", "internal error in qn"},
    {"erInvalidHeader", "invalid image header"},
    {"erInvalidOpcode", "invalid instruction"},
    {"erInvalidOpcodeParameter", "invalid operand"},
    {"erNoMainProc", "no main block"},
    {"erOutOfGlobalVarsRange", "variable out of range"},
    {"erOutOfProcRange", "procedure out of range"},
    {"ErOutOfRange", "index out of range"},
    {"erOutOfStackRange", "stack overflow"},
    {"ErTypeMismatch", "type mismatch"},
    {"erUnexpectedEof", "image truncated"},
    {"erVersionError", "image version not supported"},
    {"ErDivideByZero", "division by zero"},
    {"ErMathError", "floating point error"},
    {"erCouldNotCallProc", "cannot call"},
    {"erOutofRecordRange", "record field out of range"},
    {"erOutOfMemory", "out of memory"},
    {"erException", ""},
    {"erNullPointerException", "nil pointer"},
    {"erNullVariantError", "Null variant"},
    {"erInterfaceNotSupported", "not supported"},
    {"erCustomError", ""},
};
// Compares counts only, so a row in the wrong place still compiles.
static_assert(std::size(kKinds) == ErrorKindCount, "one entry per error kind");
}  // namespace

const char* ErrorKindName(ErrorKind kind) {
  auto i = static_cast<size_t>(kind);
  return i < std::size(kKinds) ? kKinds[i].name : "?";
}

const char* ErrorKindText(ErrorKind kind) {
  auto i = static_cast<size_t>(kind);
  return i < std::size(kKinds) ? kKinds[i].text : "unknown error";
}

std::string ExceptionText(ErrorKind kind, const std::string& param) {
  if (kind == ErrorKind::erException || kind == ErrorKind::erCustomError) return param;
  // ErDivideByZero with param "x" gives "division by zero: x".
  std::string text = ErrorKindText(kind);
  if (!param.empty()) text += ": " + param;
  return text;
}

void Raise(ErrorKind kind, std::string param) { throw ScriptError{kind, std::move(param)}; }

}  // namespace qvm
