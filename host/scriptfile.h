#pragma once
// Reading a script or an image for the command-line tools: a regular file
// or standard input, never more than kMaxScriptBytes. A device, a folder or
// a pipe that never ends is refused with a reason instead of being read
// until memory runs out.

#include <cstddef>
#include <string>

namespace quarn {

// Far above any real script or image (the largest generated test programs
// are a few MiB).
inline constexpr std::size_t kMaxScriptBytes = std::size_t{256} << 20;

// Reads `path` ("-" for standard input) into `bytes`. On failure returns
// false with `error` saying why: "it is a folder", "it is not a regular
// file", "it is larger than 256 MiB", or the system's reason.
bool ReadScriptFile(const std::string& path, std::string& bytes, std::string& error);

}  // namespace quarn
