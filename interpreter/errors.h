#pragma once
// Run-time errors: the kinds a script can see (ExceptionType), their texts,
// and the C++ exceptions through which host routines and value operations
// report a failure to the dispatch loop.

#include <cstdint>
#include <string>

namespace qvm {

// The order is the script's TIFException enumeration; do not reorder.
enum class ErrorKind : uint8_t {
  ErNoError = 0,
  erCannotImport,
  erInvalidType,
  ErInternalError,
  erInvalidHeader,
  erInvalidOpcode,
  erInvalidOpcodeParameter,
  erNoMainProc,
  erOutOfGlobalVarsRange,
  erOutOfProcRange,
  ErOutOfRange,
  erOutOfStackRange,
  ErTypeMismatch,
  erUnexpectedEof,
  erVersionError,
  ErDivideByZero,
  ErMathError,
  erCouldNotCallProc,
  erOutofRecordRange,
  erOutOfMemory,
  erException,
  erNullPointerException,
  erNullVariantError,
  erInterfaceNotSupported,
  erCustomError,
};
constexpr int ErrorKindCount = 25;

// "ErDivideByZero": the kind's name as the script spells it.
const char* ErrorKindName(ErrorKind kind);
// The kind's own text ("division by zero"); empty for erException and erCustomError.
const char* ErrorKindText(ErrorKind kind);
// What ExceptionToString gives: the kind's text, then ": " and param when
// param is not empty; param alone for erException and erCustomError.
std::string ExceptionText(ErrorKind kind, const std::string& param);

// A run-time error raised by a value operation or a host routine. The
// dispatch loop catches it and unwinds to the script's handlers.
struct ScriptError {
  ErrorKind kind;
  std::string param;
};
[[noreturn]] void Raise(ErrorKind kind, std::string param = {});

// ExitScript: ends the run at once with this status; no handler sees it.
struct ScriptExit {
  int status;
};

// A limit (steps, time, memory) or a signal: ends the run at once; no
// handler or finally section sees it. `status` is the process exit status.
struct ScriptFatal {
  std::string text;
  int status = 1;
};

}  // namespace qvm
