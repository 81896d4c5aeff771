#pragma once
// Running a loaded program from the command line: the debug names, the
// run itself, and the report of how it ended (exit status, run-time error
// with its traceback, limits and signals).

#include <cstdint>
#include <string>

#include "host/quarn.h"
#include "interpreter/vm.h"

namespace qn {

struct RunSetup {
  std::string scriptName;  // as messages show it
  quarn::DebugInfo debug;  // names as written and statement positions
  bool hasDebug = false;   // false for --image
};

// Gives script procedures the names they are written with.
void ApplyDebugNames(qvm::Program& program, const quarn::DebugInfo& debug);

// The report of an unhandled run-time error, with its traceback.
std::string FormatRunTimeError(const qvm::Program& program, const RunSetup& setup, const qvm::Exception& x);

// A compiler message as "FILE:ROW:COL: error: TEXT" (warning:, hint:), the
// form of run-time errors and of the errors other compilers print; the text
// converted to UTF-8.
std::string FormatCompileMessage(const std::string& file, const quarn::Diagnostic& message);

// Runs the main procedure and returns the process exit status.
int RunProgram(qvm::Program& program, qvm::RunContext& run, const qvm::Vm::Limits& limits, const RunSetup& setup,
               uint64_t maxMemoryMiB, void (*limitMemory)(uint64_t));

}  // namespace qn
