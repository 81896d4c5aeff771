// Fuzz target: any bytes through the compile-check entry. Besides the
// sanitizers it checks that a failed check always reports a position and a
// message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/quarn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  int col = 0;
  int row = 0;
  std::string text;
  if (!quarn::CompileCheck(script, false, col, row, text)) {
    if (row < 1 || col < 1 || text.empty() || text[0] != '[') __builtin_trap();
  }
  return 0;
}
