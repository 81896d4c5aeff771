// ChangeWatch: inotify watches whose events raise SIGIO in the thread that
// uses the caches; the handler drains the events and moves the counter.

#include "interpreter/lib/filewatch.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "interpreter/lib/files.h"

namespace qlib {

namespace {

std::atomic<uint64_t> gGeneration{1};
int gInotify = -1;  // read by the handler

void OnChange(int) {
  const int saved = errno;
  char events[4096];
  while (read(gInotify, events, sizeof events) > 0) {
  }
  gGeneration.fetch_add(1, std::memory_order_relaxed);
  errno = saved;
}

// File systems whose changes, by any process on this machine, inotify sees.
bool LocalFileSystem(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x794C7630:  // overlayfs
    case 0x3153464A:  // jfs
      return true;
    default:
      return false;
  }
}

std::string Parent(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// Every folder whose entries decide what `path` names, in the order the
// kernel looks them up, following symlinks as it does; false when the path
// cannot be followed (a loop of links, a missing part).
bool FoldersOnPath(const std::string& path, std::vector<std::string>& folders) {
  std::string folder = path.empty() || path[0] != '/' ? CurrentFolder() : "/";
  std::deque<std::string> rest;
  auto push = [&rest](const std::string& p) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= p.size();) {
      const size_t slash = std::min(p.find('/', at), p.size());
      if (slash > at) parts.push_back(p.substr(at, slash - at));
      at = slash + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
  };
  push(path);
  int links = 0;
  while (!rest.empty()) {
    const std::string part = rest.front();
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      folder = Parent(folder);
      continue;
    }
    folders.push_back(folder);
    const std::string next = folder == "/" ? "/" + part : folder + "/" + part;
    struct stat st;
    if (lstat(next.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return false;
      char target[PATH_MAX];
      const ssize_t n = readlink(next.c_str(), target, sizeof target);
      if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return false;
      const std::string link(target, static_cast<size_t>(n));
      if (link[0] == '/') folder = "/";
      push(link);
    } else if (!rest.empty()) {
      folder = next;
    }
  }
  return true;
}

class Watches {
 public:
  int Watch(int fd, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Ready() || !LocalFileSystem(fd)) return -1;
    std::vector<std::string> folders;
    if (!FoldersOnPath(path, folders)) return -1;
    std::vector<int> wds;
    // The file itself through its descriptor: the very inode that was read.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int wd = inotify_add_watch(gInotify, self.c_str(),
                               IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF);
    if (wd < 0) return -1;
    wds.push_back(wd);
    ++uses_[wd];
    for (const std::string& folder : folders) {
      wd = inotify_add_watch(gInotify, folder.c_str(),
                             IN_ONLYDIR | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB);
      if (wd < 0) {
        Release(wds);
        return -1;
      }
      wds.push_back(wd);
      ++uses_[wd];
    }
    const int token = nextToken_++;
    tokens_[token] = std::move(wds);
    return token;
  }

  void Unwatch(int token) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return;
    Release(it->second);
    tokens_.erase(it);
  }

 private:
  // The inotify descriptor, signalling the calling thread; false when this
  // process cannot have one (or another part of it handles SIGIO).
  bool Ready() {
    if (gInotify >= 0) return true;
    if (failed_) return false;
    failed_ = true;
    struct sigaction old{};
    if (sigaction(SIGIO, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return false;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    gInotify = fd;
    struct sigaction sa{};
    sa.sa_handler = OnChange;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // no routine's system call ends early for a notice
    f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(syscall(SYS_gettid))};
    if (sigaction(SIGIO, &sa, nullptr) != 0 || fcntl(fd, F_SETOWN_EX, &owner) != 0 ||
        fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) {
      gInotify = -1;
      close(fd);
      signal(SIGIO, SIG_DFL);
      return false;
    }
    failed_ = false;
    return true;
  }

  void Release(const std::vector<int>& wds) {
    for (int wd : wds)
      if (--uses_[wd] == 0) {
        inotify_rm_watch(gInotify, wd);
        uses_.erase(wd);
      }
  }

  std::mutex mutex_;
  bool failed_ = false;
  std::map<int, int> uses_;  // watch descriptor -> tokens that hold it
  std::map<int, std::vector<int>> tokens_;
  int nextToken_ = 0;
};

// Never destroyed: the caches that hold tokens may outlive it at exit.
Watches& TheWatches() {
  static Watches* w = new Watches;
  return *w;
}

}  // namespace

int ChangeWatch::Watch(int fd, const std::string& path) { return TheWatches().Watch(fd, path); }
void ChangeWatch::Unwatch(int token) { TheWatches().Unwatch(token); }
uint64_t ChangeWatch::Generation() { return gGeneration.load(std::memory_order_relaxed); }
void ChangeWatch::Moved() { gGeneration.fetch_add(1, std::memory_order_relaxed); }

ChangeWatch& FileChanges() {
  static ChangeWatch watch;
  return watch;
}

}  // namespace qlib
