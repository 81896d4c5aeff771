// ChangeWatch: inotify watches whose events raise SIGIO in the thread that
// uses the caches; the handler drains the events into counters.

#include "interpreter/lib/filewatch.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "interpreter/lib/files.h"

namespace qlib {

namespace {

// Counters by watch descriptor and by name: slot 0 of a descriptor counts
// the events of the watched file or folder itself, the others those of the
// names in a folder, by a hash of the name. Two names or two descriptors
// that share a counter only make a cache check its file once more.
constexpr size_t kDescriptors = 512, kNames = 16;
std::array<std::array<std::atomic<uint32_t>, kNames>, kDescriptors> gCounts{};
std::atomic<uint32_t> gAll{0};  // every token depends on it: queue overflow, Moved()
int gInotify = -1;

size_t NameSlot(const char* name, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length && name[i]; ++i) h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
  return 1 + h % (kNames - 1);
}

std::atomic<uint32_t>& Counter(int wd, size_t slot) { return gCounts[static_cast<size_t>(wd) % kDescriptors][slot]; }

void OnChange(int) {
  const int saved = errno;
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t got = read(gInotify, events, sizeof events);
    if (got <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event e;
      std::memcpy(&e, events + at, sizeof e);
      if (e.mask & IN_Q_OVERFLOW) {
        gAll.fetch_add(1, std::memory_order_relaxed);
      } else if (e.wd >= 0) {
        const char* name = events + at + sizeof(inotify_event);
        const size_t slot = e.len > 0 ? NameSlot(name, e.len) : 0;
        Counter(e.wd, slot).fetch_add(1, std::memory_order_relaxed);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e.len);
    }
  }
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
  default: return false;
  }
}

std::string Parent(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// A folder the kernel looks a name up in while it follows a path.
struct Lookup {
  std::string folder;
  std::string name;
};

// Every lookup that decides what `path` names, in the kernel's order,
// following symlinks as it does; false when the path cannot be followed (a
// loop of links, a missing part).
bool LookupsOf(const std::string& path, std::vector<Lookup>& lookups) {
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
    lookups.push_back({folder, part});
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

struct Token {
  std::vector<int> wds;                          // held, for Unwatch
  std::vector<std::pair<int, size_t>> counters;  // (wd, slot) it depends on
  std::vector<uint32_t> seen;                    // their values when last checked
  uint32_t all = 0;
};

class Watches {
 public:
  int Watch(int fd, const std::string& path, bool contents) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Ready() || !LocalFileSystem(fd)) return -1;
    std::vector<Lookup> lookups;
    if (!LookupsOf(path, lookups)) return -1;
    Token t;
    t.all = gAll.load(std::memory_order_relaxed);
    // The file itself through its descriptor: the very inode that was read.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (!Add(t, self,
             IN_MASK_ADD | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | (contents ? IN_MODIFY | IN_CLOSE_WRITE : 0u),
             {}))
      return -1;
    for (const Lookup& l : lookups)
      if (!Add(t, l.folder,
               IN_ONLYDIR | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF |
                   IN_ATTRIB,
               l.name)) {
        Release(t);
        return -1;
      }
    for (const auto& [wd, slot] : t.counters) t.seen.push_back(Counter(wd, slot).load(std::memory_order_relaxed));
    const int token = nextToken_++;
    tokens_[token] = std::move(t);
    return token;
  }

  void Unwatch(int token) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return;
    Release(it->second);
    tokens_.erase(it);
  }

  bool Unchanged(int token) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return false;
    Token& t = it->second;
    bool same = t.all == gAll.load(std::memory_order_relaxed);
    t.all = gAll.load(std::memory_order_relaxed);
    for (size_t i = 0; i < t.counters.size(); ++i) {
      const uint32_t now = Counter(t.counters[i].first, t.counters[i].second).load(std::memory_order_relaxed);
      if (now != t.seen[i]) {
        same = false;
        t.seen[i] = now;
      }
    }
    return same;
  }

 private:
  // Adds a watch; the token then depends on the watched thing itself and,
  // for a folder, on the name looked up in it.
  bool Add(Token& t, const std::string& target, uint32_t mask, const std::string& name) {
    const int wd = inotify_add_watch(gInotify, target.c_str(), mask);
    if (wd < 0) return false;
    t.wds.push_back(wd);
    ++uses_[wd];
    t.counters.push_back({wd, 0});
    if (!name.empty()) t.counters.push_back({wd, NameSlot(name.data(), name.size())});
    return true;
  }

  // The inotify descriptor, signalling the calling thread; false when this
  // process cannot have one (or another part of it handles SIGIO).
  bool Ready() {
    if (gInotify >= 0) return true;
    if (failed_) return false;
    failed_ = true;
    struct sigaction old {};
    if (sigaction(SIGIO, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return false;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    gInotify = fd;
    struct sigaction sa {};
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

  void Release(const Token& t) {
    for (int wd : t.wds)
      if (--uses_[wd] == 0) {
        inotify_rm_watch(gInotify, wd);
        uses_.erase(wd);
      }
  }

  std::mutex mutex_;
  bool failed_ = false;
  std::map<int, int> uses_;  // watch descriptor -> tokens that hold it
  std::map<int, Token> tokens_;
  int nextToken_ = 0;
};

// Never destroyed: the caches that hold tokens may outlive it at exit.
Watches& TheWatches() {
  static Watches* w = new Watches;
  return *w;
}

}  // namespace

int ChangeWatch::Watch(int fd, const std::string& path, bool contents) {
  return TheWatches().Watch(fd, path, contents);
}
void ChangeWatch::Unwatch(int token) { TheWatches().Unwatch(token); }
bool ChangeWatch::Unchanged(int token) { return token >= 0 && TheWatches().Unchanged(token); }
void ChangeWatch::Moved() { gAll.fetch_add(1, std::memory_order_relaxed); }

ChangeWatch& FileChanges() {
  static ChangeWatch watch;
  return watch;
}

}  // namespace qlib
