#pragma once
// The one way the library replaces a whole file (INI files, registry hives,
// screenshots, the encryption key): the new bytes go into a temporary file
// beside the target, are made durable, and take the target's name in one
// step, so a reader sees the old file or the new one and a crash leaves one
// of them, never a part. The folder is synced after.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "interpreter/lib/files.h"

namespace qlib {

struct ReplaceOptions {
  // A new file gets newMode, less the process's umask when applyUmask.
  mode_t newMode = 0666;
  bool applyUmask = true;
  // An existing file keeps its mode (permission and special bits).
  bool keepMode = true;
  // An existing file keeps its owner and group (root editing a user's file
  // leaves it theirs; for root a failure to keep them fails the write).
  bool keepOwner = true;
  // Never replace: an existing name fails with EEXIST and stays as it is.
  bool refuseExisting = false;
};

// Writes `bytes` as the file `path`. A symlink stays a symlink: the file it
// points at (followed to the end, which may not exist yet) is replaced.
FsResult ReplaceFileContents(const std::string& path, std::string_view bytes, const ReplaceOptions& options = {});

// The process's umask, read once (reading it means setting it).
mode_t ProcessUmask();

}  // namespace qlib
