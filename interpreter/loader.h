#pragma once
// The loader: reads an image with the compiler's image reader, checks what
// running needs beyond that (header fields, procedure table, declarations,
// externals, trailing bytes), builds the type table and hands each script
// procedure to the verifier and resolver.

#include <string>
#include <vector>

#include "interpreter/code.h"
#include "interpreter/errors.h"
#include "interpreter/host.h"

namespace qvm {

struct LoadError {
  ErrorKind kind = ErrorKind::ErNoError;
  std::string reason;
  bool scriptLimit = false;  // a sound image whose data is more than qn holds
};

struct LoadOptions {
  // By procedure number, the sorted image offsets where statements start
  // (from the debug data): they stay the first instruction of a record.
  const std::vector<std::vector<uint32_t>>* statementStarts = nullptr;
};

// Loads `bytes` into `out`: reads and checks the image, then per procedure
// verifies, lowers and optimises its code. On failure returns false with the reason.
bool LoadProgram(const std::string& bytes, const HostTable& host, Program& out, LoadError& error,
                 const LoadOptions& options = {});

}  // namespace qvm
