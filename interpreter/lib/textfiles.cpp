// Text-file routines: appending lines, the protocol stamp, CRC-32, FileDeny,
// and the line index behind LoadLineFromFile and GetTextFileLinesCount.

#include "interpreter/lib/textfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "interpreter/host.h"
#include "interpreter/lib/filewatch.h"

namespace qlib {

namespace {

constexpr size_t kChunk = 1 << 20;

}  // namespace

namespace {

// Descriptors of the files lines were last appended to, opened O_APPEND, so
// a loop of appends makes one write each. A path is opened again once the
// change notice for it (the file may have been renamed, rotated, deleted or
// made read-only); each line still goes out in one write, so
// lines of other writers never mix with it, and nothing waits in qn's memory:
// a line is the file's as soon as the call returns.
class AppendCache {
 public:
  FsResult Append(const std::string& path, std::string_view record) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = Current(path);
    if (!e) {
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd < 0) return FsFail(errno);
      e = Slot(path);
      e->fd = fd;
      e->watch = FileChanges().Watch(fd, path, false);
      // Renamed between the open and the watch: this line still goes to the
      // file opened, as an append without the cache would; the next opens again.
      struct stat opened, named;
      if (e->watch >= 0 && (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0 ||
                            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
        FileChanges().Unwatch(e->watch);
        e->watch = -1;
      }
    }
    e->lastUse = ++clock_;
    // One write, so lines of concurrent writers never interleave.
    if (const int error = WriteAll(e->fd, record)) {
      Drop(*e);
      return FsFail(error);
    }
    return FsOk();
  }

 private:
  struct Entry {
    std::string path;
    int fd = -1;
    int watch = -1;  // -1: opened again on the next append
    uint64_t lastUse = 0;
  };

  static void Drop(Entry& e) {
    if (e.watch >= 0) FileChanges().Unwatch(e.watch);
    if (e.fd >= 0) close(e.fd);
    e = Entry();
  }

  Entry* Current(const std::string& path) {
    for (Entry& e : entries_) {
      if (e.fd < 0 || e.path != path) continue;
      if (FileChanges().Unchanged(e.watch)) return &e;
      Drop(e);  // opened again, as every append did before
      return nullptr;
    }
    return nullptr;
  }

  Entry* Slot(const std::string& path) {
    Entry* slot = &entries_[0];
    for (Entry& e : entries_)
      if (e.fd < 0 || e.lastUse < slot->lastUse) slot = &e;
    Drop(*slot);
    slot->path = path;
    return slot;
  }

  std::mutex mutex_;
  std::array<Entry, 16> entries_;
  uint64_t clock_ = 0;
};

}  // namespace

FsResult AppendLine(const std::string& path, std::string_view line) {
  static AppendCache* cache = new AppendCache;  // never destroyed: its files stay open to the end
  std::string record;
  record.reserve(line.size() + 1);
  record.append(line);
  record += '\n';
  return cache->Append(path, record);
}

std::string ProtocolStamp(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S ", &local);
  return text;
}

// ---- CRC-32 -------------------------------------------------------------------

namespace {

// Slicing by 8: table[k][b] is the CRC of byte b followed by k zero bytes,
// so eight bytes are folded in with eight lookups and no loop-carried shift.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  static const CrcTables t = MakeCrcTables();
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (; size >= 8; p += 8, size -= 8) {
    // The first byte is the low byte (one load where the machine is little-endian).
    uint32_t low = (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24) ^ crc;
    const uint32_t high = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][high & 0xFF] ^
          t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; size > 0; ++p, --size) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

FileCrc CalcFileCrc32(const std::string& path, const volatile std::sig_atomic_t* interrupted) {
  FileCrc r;
  Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.fd < 0) {
    r.error = Win32FileError(errno, path);
    return r;
  }
  std::vector<char> buffer(kChunk);
  uint32_t crc = 0;
  for (;;) {
    if (interrupted && *interrupted) {
      r.error = Win32FileError(EINTR, path);
      return r;  // CRC 0, and the bytes read so far
    }
    const ssize_t got = read(f.fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      r.error = Win32FileError(errno, path);
      return r;  // CRC 0, and the bytes read so far
    }
    crc = Crc32(crc, buffer.data(), static_cast<size_t>(got));
    r.bytes += got;
  }
  r.crc = crc;
  return r;
}

bool FileDeny(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  Fd f(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (f.fd < 0) return true;
  if (flock(f.fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  flock(f.fd, LOCK_UN);
  // Record locks (fcntl) of other programs count too.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(f.fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  return false;
}

// ---- Lines --------------------------------------------------------------------

namespace {

// Finds the line starts of a text fed to it in pieces: LF, CR LF and CR
// each end a line, also when a CR LF is split between two pieces.
class LineSplitter {
 public:
  template <class OnLine>
  void Feed(const char* p, size_t n, uint64_t offset, OnLine onLine) {
    size_t i = 0;
    if (afterCr_ && n > 0 && p[0] == '\n') i = 1;  // the LF of a CR LF split between pieces
    afterCr_ = false;
    const bool hasCr = std::memchr(p + i, '\r', n - i) != nullptr;
    while (i < n) {
      if (atLineStart_) {
        onLine(offset + i);
        atLineStart_ = false;
      }
      size_t end;
      if (!hasCr) {
        const void* lf = std::memchr(p + i, '\n', n - i);
        if (!lf) break;
        end = static_cast<size_t>(static_cast<const char*>(lf) - p);
      } else {
        end = i;
        while (end < n && p[end] != '\n' && p[end] != '\r') ++end;
        if (end == n) break;
      }
      i = end + 1;
      if (p[end] == '\r') {
        if (i < n && p[i] == '\n') ++i;
        else if (i == n) afterCr_ = true;
      }
      atLineStart_ = true;
    }
  }

 private:
  bool atLineStart_ = true, afterCr_ = false;
};

// Reads the open file in blocks, calling onLine(offset) at the start of
// every line; false when it cannot be read or the run was interrupted.
template <class OnLine>
bool ScanLines(int fd, const volatile std::sig_atomic_t* interrupted, OnLine onLine, uint64_t* total = nullptr) {
  std::vector<char> buffer(kChunk);
  LineSplitter splitter;
  uint64_t offset = 0;
  for (;;) {
    if (interrupted && *interrupted) return false;
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got == 0) {
      if (total) *total = offset;
      return true;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    splitter.Feed(buffer.data(), static_cast<size_t>(got), offset, onLine);
    offset += static_cast<uint64_t>(got);
  }
}

struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileVersion& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileVersion VersionOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

// The line starts of one version of the file a path names, and its bytes:
// all of them (a file up to kKeepInMemory) or a window read through the
// descriptor.
struct LineIndex {
  std::string path;
  FileVersion version;
  int fd = -1;
  int watch = -1;  // a ChangeWatch token; -1: the path is checked on every use
  std::vector<uint64_t> starts;
  uint64_t scanned = 0;  // bytes indexed
  bool inMemory = false;
  std::string bytes;      // the file, or the window
  uint64_t windowAt = 0;  // the file offset of bytes[0]
  uint64_t lastUse = 0;
};

constexpr off_t kKeepInMemory = 16 << 20;
constexpr size_t kWindow = 1 << 20;

// A line read with its line end: LF, CR LF or CR.
void StripLineEnd(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// Reads bytes [from, from + n) of the file; false when they cannot be read.
bool ReadAt(int fd, uint64_t from, size_t n, std::string& into) {
  into.resize(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, into.data() + done, n - done, static_cast<off_t>(from + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  into.resize(done);
  return done == n;
}

// The indexes of the last few files read. A path is checked (stat) only after
// a change notice for it, so a loop over the lines of an unchanged file makes
// no system call per line.
class LineCache {
 public:
  ~LineCache() {
    for (LineIndex& e : entries_) Drop(e);
  }

  bool Load(const std::string& path, int64_t n, std::string& line, const volatile std::sig_atomic_t* interrupted) {
    std::lock_guard<std::mutex> lock(mutex_);
    LineIndex* index = Current(path);
    if (!index && !(index = Build(path, interrupted))) return false;
    index->lastUse = ++clock_;
    if (n < 1 || static_cast<uint64_t>(n) > index->starts.size()) return false;
    const uint64_t from = index->starts[static_cast<size_t>(n - 1)];
    const uint64_t to =
        static_cast<size_t>(n) < index->starts.size() ? index->starts[static_cast<size_t>(n)] : index->scanned;
    const size_t size = static_cast<size_t>(to - from);
    if (!index->inMemory && (from < index->windowAt || to > index->windowAt + index->bytes.size())) {
      // Lines are mostly read in turn: read on from this one, a window at a time.
      const uint64_t rest = index->scanned - from;
      if (!ReadAt(index->fd, from, static_cast<size_t>(std::max<uint64_t>(size, std::min<uint64_t>(kWindow, rest))),
                  index->bytes) ||
          index->bytes.size() < size) {
        index->bytes.clear();
        return false;
      }
      index->windowAt = from;
    }
    line.assign(index->bytes, static_cast<size_t>(from - index->windowAt), size);
    StripLineEnd(line);
    return true;
  }

 private:
  static constexpr size_t kEntries = 4;

  static void Drop(LineIndex& e) {
    if (e.watch >= 0) FileChanges().Unwatch(e.watch);
    if (e.fd >= 0) close(e.fd);
    e = LineIndex();
  }

  // The index of `path` if it still holds what the path names.
  LineIndex* Current(const std::string& path) {
    for (LineIndex& e : entries_) {
      if (e.fd < 0 || e.path != path) continue;
      if (FileChanges().Unchanged(e.watch)) return &e;
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && VersionOf(st) == e.version) return &e;
      Drop(e);
      return nullptr;
    }
    return nullptr;
  }

  LineIndex* Build(const std::string& path, const volatile std::sig_atomic_t* interrupted) {
    Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    LineIndex fresh;
    fresh.path = path;
    fresh.version = VersionOf(st);
    fresh.inMemory = st.st_size <= kKeepInMemory;
    bool whole = true;
    if (fresh.inMemory) {
      // Read in one go into a buffer of the file's size, then split.
      whole = ReadAt(f.fd, 0, static_cast<size_t>(st.st_size), fresh.bytes);
      if (interrupted && *interrupted) return nullptr;
      LineSplitter().Feed(fresh.bytes.data(), fresh.bytes.size(), 0, [&](uint64_t at) { fresh.starts.push_back(at); });
      fresh.scanned = fresh.bytes.size();
    } else if (!ScanLines(
                   f.fd, interrupted, [&](uint64_t at) { fresh.starts.push_back(at); }, &fresh.scanned)) {
      return nullptr;
    }
    fresh.starts.shrink_to_fit();
    // Watched from here on; what changed before shows in the check below. A
    // file written meanwhile (a growing log) is read as it was scanned, and
    // indexed again on the next call.
    fresh.watch = FileChanges().Watch(f.fd, path);
    struct stat after, named;
    const bool same = whole && fstat(f.fd, &after) == 0 && VersionOf(after) == fresh.version &&
                      fresh.scanned == static_cast<uint64_t>(st.st_size) && stat(path.c_str(), &named) == 0 &&
                      VersionOf(named) == fresh.version;
    fresh.fd = f.fd;
    f.fd = -1;
    if (!same) {
      if (fresh.watch >= 0) FileChanges().Unwatch(fresh.watch);
      fresh.watch = -1;
      fresh.version = FileVersion();  // never matches: checked again next time
    }
    LineIndex* slot = &entries_[0];
    for (LineIndex& e : entries_) {
      if (e.fd >= 0 && e.path == path) {  // the old index of this path
        slot = &e;
        break;
      }
      if (e.fd < 0 || e.lastUse < slot->lastUse) slot = &e;
    }
    Drop(*slot);
    *slot = std::move(fresh);
    return slot;
  }

  std::mutex mutex_;
  std::array<LineIndex, kEntries> entries_;
  uint64_t clock_ = 0;
};

}  // namespace

bool LoadLineFromFile(const std::string& path, int64_t n, std::string& line,
                      const volatile std::sig_atomic_t* interrupted) {
  static LineCache cache;
  line.clear();
  if (!cache.Load(path, n, line, interrupted)) {
    line.clear();
    return false;
  }
  return true;
}

int64_t TextFileLinesCount(const std::string& path, const volatile std::sig_atomic_t* interrupted) {
  Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.fd < 0) return -1;
  int64_t count = 0;
  if (!ScanLines(f.fd, interrupted, [&](uint64_t) { ++count; })) return -1;
  return count;
}

}  // namespace qlib

// ---- Bindings -------------------------------------------------------------------

namespace {

using qvm::HostCall;

std::string Q(const std::string& runText) { return "'" + runText + "'"; }

void AddLineToFileRoutine(HostCall& c) {
  const qlib::FsResult r = qlib::AppendLine(qvm::ToUtf8(c.Str(0)), c.Str(1));
  if (!r) qvm::Raise(qvm::ErrorKind::erException, "AddLineToFile: cannot append to " + Q(c.Str(0)) + ": " + r.reason);
}

void ProtocolRoutine(HostCall& c) {
  const std::string line = (c.Bool(2) ? qlib::ProtocolStamp(time(nullptr)) : "") + c.Str(1);
  const qlib::FsResult r = qlib::AppendLine(qvm::ToUtf8(c.Str(0)), line);
  if (!r) qvm::Raise(qvm::ErrorKind::erException, "Protocol: cannot append to " + Q(c.Str(0)) + ": " + r.reason);
}

void CalcFileCrc32Routine(HostCall& c) {
  const qlib::FileCrc r = qlib::CalcFileCrc32(qvm::ToUtf8(c.Str(0)), &c.run().interrupted);
  c.SetInt(1, r.crc);
  c.SetInt(2, r.bytes);
  c.SetInt(3, r.error);
}

void FileDenyRoutine(HostCall& c) { c.ReturnBool(qlib::FileDeny(qvm::ToUtf8(c.Str(0)))); }

void LoadLineFromFileRoutine(HostCall& c) {
  std::string line;
  const bool ok = qlib::LoadLineFromFile(qvm::ToUtf8(c.Str(0)), c.Int(1), line, &c.run().interrupted);
  c.SetStr(2, line);
  c.ReturnBool(ok);
}

void GetTextFileLinesCountRoutine(HostCall& c) {
  c.ReturnInt(qlib::TextFileLinesCount(qvm::ToUtf8(c.Str(0)), &c.run().interrupted));
}

const qvm::HostRoutine kRoutines[] = {
    {"ADDLINETOFILE", AddLineToFileRoutine},       {"PROTOCOL", ProtocolRoutine},
    {"CALCFILECRC32", CalcFileCrc32Routine},       {"FILEDENY", FileDenyRoutine},
    {"LOADLINEFROMFILE", LoadLineFromFileRoutine}, {"GETTEXTFILELINESCOUNT", GetTextFileLinesCountRoutine},
};

}  // namespace

namespace qvm {

void RegisterTextFiles(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
