#pragma once
// A small bounded reader of the version resource of a Windows PE file (an
// .exe or .dll): only the fixed file version of VS_FIXEDFILEINFO. Every read
// is checked against the file's size, the resource tree is walked to a fixed
// depth, and damaged input gives "no version", never a crash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qlib {

struct PeVersion {
  uint16_t major = 0, minor = 0, release = 0, build = 0;
  std::string Text() const;  // "1.2.3.4"
};

// Reads `size` bytes at `offset` into `out`; false when they are not all there.
using PeReader = std::function<bool(uint64_t offset, void* out, size_t size)>;

// The fixed file version of the PE image that `read` gives, or nothing when
// it is no PE image or has no version resource.
std::optional<PeVersion> ReadPeVersion(const PeReader& read);
std::optional<PeVersion> ReadPeVersion(std::string_view bytes);

// The version of the file at `path` (UTF-8) as "1.2.3.4", or "" when the
// file cannot be read, is no PE image or has no version resource.
std::string PeFileVersion(const std::string& path);

}  // namespace qlib
