// Fuzz target: any bytes as a PE file through GetFileVersion's reader.
// Besides the sanitizers it checks that a version, when one is found, is
// read the same way again (the reader keeps no state between calls).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interpreter/lib/pefile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto first = qlib::ReadPeVersion(bytes);
  if (!first) return 0;
  const auto again = qlib::ReadPeVersion(bytes);
  if (!again || again->Text() != first->Text()) __builtin_trap();
  return 0;
}
