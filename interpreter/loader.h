#pragma once
// The loader: reads an image with the compiler's image reader, checks what
// running needs beyond that (header fields, procedure table, declarations,
// externals, trailing bytes), builds the type table and hands each script
// procedure to the verifier and resolver.

#include <string>

#include "interpreter/code.h"
#include "interpreter/errors.h"
#include "interpreter/host.h"

namespace qvm {

struct LoadError {
  ErrorKind kind = ErrorKind::ErNoError;
  std::string reason;
};

// Loads `bytes` into `out`. On failure returns false with the reason.
bool LoadProgram(const std::string& bytes, const HostTable& host, Program& out, LoadError& error);

}  // namespace qvm
