// Stand-ins for the code generator's entry points until it is built: each
// fails the compilation with one clear internal error.

#include "compiler/compiler.h"

namespace {
const char kPending[] = "code generation not built yet";
}

bool TPSPascalCompiler::ProcessFunction(bool, std::unique_ptr<TPSAttributes>) {
  AddError(ecInternalError, kPending);
  return false;
}

bool TPSPascalCompiler::ProcessMainBlock() {
  AddError(ecInternalError, kPending);
  return false;
}

bool TPSPascalCompiler::ResolveLabels(TPSInternalProcedure&) {
  AddError(ecInternalError, kPending);
  return false;
}

bool TPSPascalCompiler::WriteOutput() {
  AddError(ecInternalError, kPending);
  return false;
}
