#pragma once
// GetUNCFileName's work as plain functions: the mount table and the network
// name of a path in it.

#include <string>
#include <string_view>

namespace qlib {

// The network form of an absolute, normalised path: `\\server\share\rest` on
// a CIFS (SMB) mount, `server:/export/rest` on NFS, given the text of
// /proc/self/mountinfo. `resolved` is the same path with its symlinks
// resolved, which is what the mount points are compared with. "" when the
// path lies on no network mount.
std::string NetworkName(const std::string& resolved, std::string_view mountinfo);

// GetUNCFileName: the absolute path (lexically normalised) of a UTF-8 path,
// or its network form when it lies on a network mount.
std::string UncFileName(const std::string& path);

}  // namespace qlib
