// Fuzz target: any bytes through the loader and verifier. Besides the
// sanitizers it checks that every rejection has a kind and a reason, and
// that no image is rejected as an internal error.

#include <cstddef>
#include <cstdint>
#include <string>

#include "interpreter/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qvm::HostTable noRoutines;  // externals resolve by their declarations alone
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qvm::Program program;
  qvm::LoadError error;
  if (!qvm::LoadProgram(bytes, noRoutines, program, error)) {
    if (error.reason.empty() || error.kind == qvm::ErrorKind::ErNoError ||
        error.kind == qvm::ErrorKind::ErInternalError)
      __builtin_trap();
  }
  return 0;
}
