#pragma once
// Change notices for the library's caches of files, read without a system
// call. The kernel queues an inotify event in the changing call itself and
// signals this process (SIGIO) at that moment; the handler counts the events
// per watched file and per name in each watched folder. So a change made
// before a cache is next used (by this process or another) shows in the
// counters by then, and a cache checks its file again (stat) only when a
// counter it depends on moved.

#include <cstdint>
#include <string>

namespace qlib {

class ChangeWatch {
 public:
  // Watches the file open as `fd`, found under `path`: the file itself and,
  // in every folder the path goes through (symlinks followed), the name it
  // looks up there. `contents`: a change of the file's bytes counts too;
  // without it only what the path names does (renames, deletion,
  // attributes), for a writer whose own writes must not count. Returns a
  // token, or -1 when changes cannot be noticed this way (no inotify, its
  // limits reached, a file system whose changes it does not see, such as
  // NFS): the caller then checks the file on every use. A change between
  // opening the file and this call is the caller's to rule out (by checking
  // the file once more after it).
  int Watch(int fd, const std::string& path, bool contents = true);
  void Unwatch(int token);
  // False when something the token watches may have changed since it was
  // made or since this last returned false; no system call.
  bool Unchanged(int token);

  // A change the watches cannot see: the current folder, which relative
  // paths start from, changed. Every token reports a change.
  static void Moved();
};

ChangeWatch& FileChanges();

}  // namespace qlib
