#pragma once
// Change notices for the library's caches of file contents, read without a
// system call: a counter that moves as soon as a watched file, or a folder on
// its path, may have changed. The kernel queues an inotify event in the
// writing call itself and signals this process (SIGIO) at that moment, so a
// change made before a cache is next used (by this process or by another)
// has moved the counter by then. A cache keeps the counter it checked the
// file at and checks again (stat) only when the counter has moved.

#include <cstdint>
#include <string>

namespace qlib {

class ChangeWatch {
 public:
  // Watches the regular file open as `fd`, found under `path`, and every
  // folder the path goes through (symlinks followed). Returns a token for
  // Unwatch, or -1 when the change cannot be noticed this way (no inotify,
  // its limits reached, a file system whose changes it does not see, such as
  // NFS): the caller then checks the file on every use.
  int Watch(int fd, const std::string& path);
  void Unwatch(int token);

  // Moves whenever a watched file or folder may have changed.
  static uint64_t Generation();
  // Moves the counter for a change the watches cannot see: the current
  // folder, which relative paths start from, changed.
  static void Moved();
};

ChangeWatch& FileChanges();

}  // namespace qlib
