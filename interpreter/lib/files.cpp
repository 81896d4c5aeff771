// File routines: copies and moves through a temporary file and rename, the
// masks of the batch routines, existence, size and attributes.

#include "interpreter/lib/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "interpreter/host.h"
#include "interpreter/lib/string_routines.h"

namespace qlib {

FsResult FsOk() { return {}; }
FsResult FsFail(int error) { return {error, std::strerror(error)}; }
FsResult FsFail(int error, std::string reason) { return {error, std::move(reason)}; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

Fd::~Fd() {
  if (fd >= 0) close(fd);
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

void SyncFolder(const std::string& folder) {
  Fd d(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) fsync(d.fd);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Copies the rest of `in` to `out`: copy_file_range where the kernel can,
// read and write otherwise; stops with EINTR once *interrupted is set.
bool CopyContent(int in, int out, const volatile std::sig_atomic_t* interrupted, int& error) {
  bool kernelCopy = true;
  for (;;) {
    if (interrupted && *interrupted) {
      error = EINTR;
      return false;
    }
    if (kernelCopy) {
      // 64 MiB at a time, so that the run's end is noticed between them.
      const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 64 << 20, 0);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) {
        error = errno;
        return false;
      }
      kernelCopy = false;
    }
    static thread_local std::vector<char> buffer(1 << 20);
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if ((error = WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(got)))) != 0) return false;
  }
}

bool useUnnamed = true;

// A file in `folder` that has no name yet (O_TMPFILE), or -1 where the
// file system or a missing /proc cannot give one its name later.
int OpenUnnamed(const std::string& folder) {
  static const bool procFds = access("/proc/self/fd", X_OK) == 0;
  if (!procFds || !useUnnamed) return -1;
  return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

// Gives the unnamed file `fd` the name dst: linkat never replaces a name, so
// with failIfExists that is the whole step; otherwise through a temporary
// name and rename, which replaces dst atomically.
FsResult LinkUnnamed(int fd, const std::string& folder, const std::string& dst, bool failIfExists) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  auto linkTo = [&](const std::string& name) {
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  };
  if (failIfExists) return linkTo(dst) ? FsOk() : FsFail(errno);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) random ^= static_cast<uint64_t>(attempt);
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".qn-copy-%016llx", static_cast<unsigned long long>(random));
    const std::string temp = JoinPath(folder, suffix);
    if (!linkTo(temp)) {
      if (errno == EEXIST) continue;
      return FsFail(errno);
    }
    if (rename(temp.c_str(), dst.c_str()) == 0) return FsOk();
    const int e = errno;
    unlink(temp.c_str());
    return FsFail(e);
  }
  return FsFail(EEXIST);
}

// Checks a destination before it is written: a folder, the source itself, or
// an existing file when it must not be replaced.
FsResult CheckDestination(const std::string& dst, const struct stat& srcStat, bool failIfExists) {
  struct stat d;
  if (stat(dst.c_str(), &d) == 0) {
    if (S_ISDIR(d.st_mode)) return FsFail(EISDIR);
    if (SameFile(d, srcStat)) return FsFail(EINVAL, "source and destination are the same file");
    if (failIfExists) return FsFail(EEXIST);
    if (IsReadOnlyFor(dst)) return FsFail(EACCES, "the destination is read-only");
  } else if (lstat(dst.c_str(), &d) == 0 && failIfExists) {
    return FsFail(EEXIST);  // a dangling symlink is still a name in the way
  }
  return FsOk();
}

}  // namespace

bool IsReadOnlyFor(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

FsResult RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return FsOk();
  if (errno != EINVAL && errno != ENOSYS) return FsFail(errno);
  // The file system has no RENAME_NOREPLACE: link(2) refuses an existing name.
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return FsFail(errno);
  if (S_ISDIR(st.st_mode)) {
    if (lstat(to.c_str(), &st) == 0) return FsFail(EEXIST);
    return rename(from.c_str(), to.c_str()) == 0 ? FsOk() : FsFail(errno);
  }
  if (link(from.c_str(), to.c_str()) != 0) return FsFail(errno);
  if (unlink(from.c_str()) != 0) {
    const int e = errno;
    unlink(to.c_str());
    return FsFail(e);
  }
  return FsOk();
}

void UseUnnamedTemporaries(bool on) { useUnnamed = on; }

namespace {

// A copy written into dst's folder but not yet under dst's name.
struct PreparedCopy {
  std::string dst, folder;
  std::unique_ptr<Fd> out;  // the unnamed file; null when a named temporary was used
  std::string temp;         // the temporary's name, when one was needed
};

// Copies content, mode and times of src into a new file in dst's folder
// without a name (O_TMPFILE) or, where the file system has none, under a
// hidden temporary name.
FsResult PrepareCopy(const std::string& src, const std::string& dst, bool failIfExists,
                     const volatile std::sig_atomic_t* interrupted, PreparedCopy& copy) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd in(open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.fd < 0) return FsFail(errno);
  struct stat st;
  if (fstat(in.fd, &st) != 0) return FsFail(errno);
  if (S_ISDIR(st.st_mode)) return FsFail(EISDIR);
  if (!S_ISREG(st.st_mode)) return FsFail(EINVAL, "not a regular file");
  fcntl(in.fd, F_SETFL, fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
  if (FsResult r = CheckDestination(dst, st, failIfExists); !r) return r;

  copy.dst = dst;
  copy.folder = FolderOf(dst);
  // An unnamed file leaves nothing behind when the run dies during a long
  // copy; where the file system has none, a hidden temporary name is used.
  Fd out(OpenUnnamed(copy.folder));
  if (out.fd < 0) {
    copy.temp = JoinPath(copy.folder, ".qn-copy-XXXXXX");
    out.fd = mkostemp(copy.temp.data(), O_CLOEXEC);
    if (out.fd < 0) return FsFail(errno);
  }
  int error = 0;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (CopyContent(in.fd, out.fd, interrupted, error) &&
      (fchmod(out.fd, st.st_mode & 0777) != 0 || futimens(out.fd, times) != 0))
    error = errno;
  if (error == 0 && !copy.temp.empty()) {
    const int closed = close(out.fd);
    out.fd = -1;
    if (closed != 0) error = errno;
  }
  if (error != 0) {
    if (!copy.temp.empty()) unlink(copy.temp.c_str());
    return FsFail(error);
  }
  if (copy.temp.empty()) {
    copy.out = std::make_unique<Fd>(out.fd);
    out.fd = -1;
  }
  return FsOk();
}

// Puts a prepared copy under its name: replacing dst in one rename, or never
// replacing it with failIfExists.
FsResult PlaceCopy(PreparedCopy& copy, bool failIfExists) {
  if (copy.out) return LinkUnnamed(copy.out->fd, copy.folder, copy.dst, failIfExists);
  FsResult placed = failIfExists ? RenameNoReplace(copy.temp, copy.dst)
                                 : (rename(copy.temp.c_str(), copy.dst.c_str()) == 0 ? FsOk() : FsFail(errno));
  if (!placed) unlink(copy.temp.c_str());
  return placed;
}

// Makes the bytes of a prepared copy durable.
int SyncCopy(const PreparedCopy& copy) {
  if (copy.out) return fsync(copy.out->fd);
  Fd f(open(copy.temp.c_str(), O_RDONLY | O_CLOEXEC));
  return f.fd < 0 ? -1 : fsync(f.fd);
}

FsResult CopyFileSynced(const std::string& src, const std::string& dst, bool failIfExists, bool sync,
                        const volatile std::sig_atomic_t* interrupted) {
  PreparedCopy copy;
  if (FsResult r = PrepareCopy(src, dst, failIfExists, interrupted, copy); !r) return r;
  // The bytes are durable before the name points at them.
  if (sync && SyncCopy(copy) != 0) {
    const int e = errno;
    if (!copy.temp.empty()) unlink(copy.temp.c_str());
    return FsFail(e);
  }
  if (FsResult placed = PlaceCopy(copy, failIfExists); !placed) return placed;
  if (sync) SyncFolder(copy.folder);
  return FsOk();
}

}  // namespace

FsResult CopyFileTo(const std::string& src, const std::string& dst, bool failIfExists,
                    const volatile std::sig_atomic_t* interrupted) {
  return CopyFileSynced(src, dst, failIfExists, true, interrupted);
}

FsResult CopyFileUnsynced(const std::string& src, const std::string& dst, bool failIfExists,
                          const volatile std::sig_atomic_t* interrupted) {
  return CopyFileSynced(src, dst, failIfExists, false, interrupted);
}

namespace {

// MoveFileTo; `syncFolder` false leaves the destination folder's fsync after
// a rename to the caller (a batch syncs each folder once).
FsResult MoveFile(const std::string& src, const std::string& dst, bool failIfExists, bool syncFolder,
                  const volatile std::sig_atomic_t* interrupted) {
  struct stat st;
  if (lstat(src.c_str(), &st) != 0) return FsFail(errno);
  struct stat target = st;
  if (S_ISLNK(st.st_mode)) stat(src.c_str(), &target);
  struct stat d;
  if (stat(dst.c_str(), &d) == 0) {
    if (SameFile(d, target) || SameFile(d, st)) return FsFail(EINVAL, "source and destination are the same file");
    if (S_ISDIR(d.st_mode)) return FsFail(EISDIR);
    if (S_ISDIR(st.st_mode) || failIfExists) return FsFail(EEXIST);
    if (IsReadOnlyFor(dst)) return FsFail(EACCES, "the destination is read-only");
  } else if (failIfExists && lstat(dst.c_str(), &d) == 0) {
    return FsFail(EEXIST);
  }
  FsResult moved =
      failIfExists ? RenameNoReplace(src, dst) : (rename(src.c_str(), dst.c_str()) == 0 ? FsOk() : FsFail(errno));
  if (moved || moved.error != EXDEV) {
    if (moved && syncFolder) SyncFolder(FolderOf(dst));
    return moved;
  }
  // Another file system: the source goes only once its copy is in place.
  if (S_ISDIR(st.st_mode)) return FsFail(EXDEV, "cannot move a folder to another file system");
  if (S_ISLNK(st.st_mode)) {
    // A link crosses as a link, made under a temporary name and renamed.
    std::string linkTarget(4096, '\0');
    const ssize_t n = readlink(src.c_str(), linkTarget.data(), linkTarget.size());
    if (n < 0) return FsFail(errno);
    linkTarget.resize(static_cast<size_t>(n));
    std::string temp = JoinPath(FolderOf(dst), ".qn-link-XXXXXX");
    Fd reserve(mkostemp(temp.data(), O_CLOEXEC));  // a unique name, then a link in its place
    if (reserve.fd < 0) return FsFail(errno);
    unlink(temp.c_str());
    if (symlink(linkTarget.c_str(), temp.c_str()) != 0) return FsFail(errno);
    FsResult placed =
        failIfExists ? RenameNoReplace(temp, dst) : (rename(temp.c_str(), dst.c_str()) == 0 ? FsOk() : FsFail(errno));
    if (!placed) {
      unlink(temp.c_str());
      return placed;
    }
  } else if (FsResult copied = CopyFileTo(src, dst, failIfExists, interrupted); !copied) {
    return copied;
  }
  if (unlink(src.c_str()) != 0) {
    const int e = errno;
    return FsFail(e, std::string("copied, but the source stays: ") + std::strerror(e));
  }
  return FsOk();
}

}  // namespace

FsResult MoveFileTo(const std::string& src, const std::string& dst, bool failIfExists,
                    const volatile std::sig_atomic_t* interrupted) {
  return MoveFile(src, dst, failIfExists, true, interrupted);
}

FsResult DeleteFileAt(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return FsOk();
  return FsFail(errno);
}

// ---- Masks ------------------------------------------------------------------

namespace {

// The characters of folded text: one per byte in Windows-1251, one per UTF-8
// sequence otherwise (a stray byte counts as one character).
std::vector<uint32_t> Characters(std::string_view s, qvm::CodePage cp) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    if (cp == qvm::CodePage::Utf8 && b >= 0xC2 && b <= 0xF4) {
      const size_t want = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      size_t k = 1;
      while (k < want && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
      if (k == want) n = want;
    }
    uint32_t c = 0;
    for (size_t k = 0; k < n; ++k) c = (c << 8) | static_cast<unsigned char>(s[i + k]);
    out.push_back(c);
    i += n;
  }
  return out;
}

bool MatchCharacters(const std::vector<uint32_t>& name, const std::vector<uint32_t>& mask, size_t maskEnd) {
  size_t n = 0, m = 0;
  size_t starMask = std::string::npos, starName = 0;
  while (n < name.size()) {
    if (m < maskEnd && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < maskEnd && (mask[m] == '?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (starMask != std::string::npos) {
      // Let the last star take one more character and try again from there.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < maskEnd && mask[m] == '*') ++m;
  return m == maskEnd;
}

}  // namespace

bool FileMaskEquate(std::string_view name, std::string_view mask, qvm::CodePage cp) {
  const std::vector<uint32_t> n = Characters(AnsiUppercase(name, cp), cp);
  const std::vector<uint32_t> m = Characters(AnsiUppercase(mask, cp), cp);
  if (MatchCharacters(n, m, m.size())) return true;
  // DOS: an extension of ".*" or "." also matches a name that has none
  // ("NAME.*" and "NAME." match "NAME").
  if (name.find('.') != std::string_view::npos || m.empty()) return false;
  if (m.size() >= 2 && m[m.size() - 2] == '.' && m.back() == '*') return MatchCharacters(n, m, m.size() - 2);
  return m.back() == '.' && MatchCharacters(n, m, m.size() - 1);
}

// ---- Batches ------------------------------------------------------------------

namespace {

// The names in a folder (without "." and ".."), or the reason it cannot be read.
FsResult ListFolder(const std::string& folder, std::vector<std::string>& names) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return FsFail(errno);
  errno = 0;
  while (dirent* e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  if (errno != 0) return FsFail(errno);
  return FsOk();
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

void NoteFailure(BatchResult& r, const std::string& text) {
  if (r.failed++ == 0) r.firstFailure = text;
}

// The files of srcFolder that match the mask (regular files, or symlinks to
// them), with their destination names; false when a folder fails.
bool MatchingFiles(const std::string& srcFolder, std::string_view mask, const std::string& dstFolder, BatchResult& r,
                   std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> names;
  if (r.folder = ListFolder(srcFolder, names); !r.folder) return false;
  if (r.folder = ForceFolders(dstFolder); !r.folder) return false;
  for (const std::string& name : names) {
    if (!FileMaskEquate(name, mask, qvm::CodePage::Utf8)) continue;
    const std::string src = JoinPath(srcFolder, name);
    if (!IsRegularFile(src)) continue;
    ++r.matched;
    files.emplace_back(src, JoinPath(dstFolder, name));
  }
  return true;
}

void NoteOutcome(BatchResult& r, const FsResult& done, bool failIfExists, const char* verb, const std::string& src,
                 const std::string& dst) {
  if (done) return;
  if (failIfExists && done.error == EEXIST) {
    ++r.skipped;
    return;
  }
  NoteFailure(r, std::string("cannot ") + verb + " " + Quoted(src) + " to " + Quoted(dst) + ": " + done.reason);
}

// How many unnamed copies may wait open for their names: the soft limit of
// descriptors is raised towards the hard one for a large batch.
size_t CopiesKeptOpen(size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 16;
  const rlim_t need = static_cast<rlim_t>(std::min<size_t>(wanted, 4096) + 256);
  if (limit.rlim_cur < need && limit.rlim_cur != RLIM_INFINITY) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? need : std::min(need, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur > 272 ? std::min<size_t>(static_cast<size_t>(limit.rlim_cur - 256), 4096) : 16;
}

}  // namespace

// Every copy is written under no name first; then the target's file system
// makes all of them durable at once (syncfs), they get their names, and the
// folder is synced once. So no file is ever under its name half-written, or
// named before its bytes are on disk, and a batch costs two syncs instead of
// two per file (a batch of more than 4096 files, or more than the descriptor
// limit allows, syncs once per such part).
BatchResult CopyFiles(const std::string& srcFolder, std::string_view mask, const std::string& dstFolder,
                      bool failIfExists, const volatile std::sig_atomic_t* interrupted) {
  BatchResult r;
  std::vector<std::pair<std::string, std::string>> files;
  if (!MatchingFiles(srcFolder, mask, dstFolder, r, files)) return r;
  const size_t keptOpen = CopiesKeptOpen(files.size());
  std::vector<PreparedCopy> waiting;
  std::vector<size_t> which;
  auto placeWaiting = [&] {
    if (waiting.empty()) return;
    Fd folder(open(dstFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool durable = folder.fd >= 0 && syncfs(folder.fd) == 0;
    const int syncError = errno;
    for (size_t i = 0; i < waiting.size(); ++i) {
      const auto& [src, dst] = files[which[i]];
      if (!durable) {
        if (!waiting[i].temp.empty()) unlink(waiting[i].temp.c_str());
        NoteOutcome(r, FsFail(syncError), failIfExists, "copy", src, dst);
        continue;
      }
      NoteOutcome(r, PlaceCopy(waiting[i], failIfExists), failIfExists, "copy", src, dst);
    }
    if (folder.fd >= 0) fsync(folder.fd);
    waiting.clear();
    which.clear();
  };
  for (size_t i = 0; i < files.size(); ++i) {
    if (interrupted && *interrupted) break;
    PreparedCopy copy;
    const FsResult prepared = PrepareCopy(files[i].first, files[i].second, failIfExists, interrupted, copy);
    if (!prepared) {
      NoteOutcome(r, prepared, failIfExists, "copy", files[i].first, files[i].second);
      continue;
    }
    waiting.push_back(std::move(copy));
    which.push_back(i);
    if (waiting.size() >= keptOpen) placeWaiting();
  }
  placeWaiting();
  return r;
}

// Within a file system each file moves by one rename, and the folders are
// synced once at the end; a file that crosses to another file system is
// copied and made durable before its source goes.
BatchResult MoveFiles(const std::string& srcFolder, std::string_view mask, const std::string& dstFolder,
                      bool failIfExists, const volatile std::sig_atomic_t* interrupted) {
  BatchResult r;
  std::vector<std::pair<std::string, std::string>> files;
  if (!MatchingFiles(srcFolder, mask, dstFolder, r, files)) return r;
  for (const auto& [src, dst] : files) {
    if (interrupted && *interrupted) break;
    NoteOutcome(r, MoveFile(src, dst, failIfExists, false, interrupted), failIfExists, "move", src, dst);
  }
  SyncFolder(dstFolder);
  SyncFolder(srcFolder);
  return r;
}

BatchResult DeleteFiles(const std::string& folder, std::string_view mask) {
  BatchResult r;
  std::vector<std::string> names;
  if (r.folder = ListFolder(folder, names); !r.folder) return r;
  for (const std::string& name : names) {
    if (!FileMaskEquate(name, mask, qvm::CodePage::Utf8)) continue;
    const std::string path = JoinPath(folder, name);
    struct stat st;
    // Regular files, and symlinks to them (the link goes, not its target).
    if (lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !(S_ISLNK(st.st_mode) && IsRegularFile(path))) continue;
    ++r.matched;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      const std::string reason = std::strerror(errno);
      NoteFailure(r, "cannot delete " + Quoted(path) + ": " + reason);
    }
  }
  return r;
}

// ---- Existence, size, attributes ------------------------------------------------

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

int Win32FileError(int error, const std::string& path) {
  switch (error) {
  case 0: return 0;
  case ENOENT: return IsFolder(FolderOf(path)) ? 2 : 3;
  case ENOTDIR: return 3;
  case EACCES:
  case EPERM:
  case EISDIR:
  case EROFS: return 5;
  default: return 31;
  }
}

int FileGetAttr(const std::string& path) {
  struct stat link;
  if (lstat(path.c_str(), &link) != 0) return -1;
  struct stat st = link;
  int attr = 0;
  if (S_ISLNK(link.st_mode)) {
    attr |= faSymLink;
    if (stat(path.c_str(), &st) != 0) return attr;  // a dangling link
  }
  if ((st.st_mode & S_IWUSR) == 0) attr |= faReadOnly;
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 1 && name[0] == '.' && name != "..") attr |= faHidden;
  if (S_ISDIR(st.st_mode)) attr |= faDirectory;
  else if (S_ISREG(st.st_mode)) attr |= faArchive;
  else attr |= faSysFile;
  return attr;
}

int FileSetAttr(const std::string& path, int attr) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Win32FileError(errno, path);
  mode_t mode = st.st_mode & 07777;
  if (attr & faReadOnly) {
    mode &= ~static_cast<mode_t>(0222);
  } else if ((mode & S_IWUSR) == 0) {
    // Restore the write bits the umask would give a new file.
    const mode_t mask = umask(0);
    umask(mask);
    mode |= 0222 & ~mask;
    mode |= S_IWUSR;
  }
  if (mode == (st.st_mode & 07777)) return 0;
  return chmod(path.c_str(), mode) == 0 ? 0 : Win32FileError(errno, path);
}

}  // namespace qlib

// ---- Bindings -------------------------------------------------------------------

namespace {

using qvm::HostCall;

std::string Q(const std::string& runText) { return "'" + runText + "'"; }

[[noreturn]] void Fail(const std::string& text) { qvm::Raise(qvm::ErrorKind::erException, text); }

void CopyFileRoutine(HostCall& c) {
  const qlib::FsResult r =
      qlib::CopyFileTo(qvm::ToUtf8(c.Str(0)), qvm::ToUtf8(c.Str(1)), c.Bool(2), &c.run().interrupted);
  if (!r) Fail("CopyFile: cannot copy " + Q(c.Str(0)) + " to " + Q(c.Str(1)) + ": " + r.reason);
}

void MoveFileRoutine(HostCall& c) {
  const qlib::FsResult r =
      qlib::MoveFileTo(qvm::ToUtf8(c.Str(0)), qvm::ToUtf8(c.Str(1)), c.Bool(2), &c.run().interrupted);
  if (!r) Fail("MoveFile: cannot move " + Q(c.Str(0)) + " to " + Q(c.Str(1)) + ": " + r.reason);
}

void DeleteFileRoutine(HostCall& c) {
  const qlib::FsResult r = qlib::DeleteFileAt(qvm::ToUtf8(c.Str(0)));
  if (!r) Fail("DeleteFile: cannot delete " + Q(c.Str(0)) + ": " + r.reason);
}

// One error for a batch: the folder's own failure, or the count and the first.
void RaiseBatch(const char* routine, const std::string& args, const qlib::BatchResult& r) {
  if (!r.folder) Fail(std::string(routine) + "(" + args + "): " + r.folder.reason);
  if (r.failed == 0) return;
  Fail(std::string(routine) + "(" + args + "): " + std::to_string(r.failed) + " of " + std::to_string(r.matched) +
       " files failed; first: " + qvm::FromUtf8(r.firstFailure));
}

void CopyFilesRoutine(HostCall& c) {
  const qlib::BatchResult r = qlib::CopyFiles(qvm::ToUtf8(c.Str(0)), qvm::ToUtf8(c.Str(1)), qvm::ToUtf8(c.Str(2)),
                                              c.Bool(3), &c.run().interrupted);
  RaiseBatch("CopyFiles", Q(c.Str(0)) + ", " + Q(c.Str(1)) + ", " + Q(c.Str(2)), r);
}

void MoveFilesRoutine(HostCall& c) {
  const qlib::BatchResult r = qlib::MoveFiles(qvm::ToUtf8(c.Str(0)), qvm::ToUtf8(c.Str(1)), qvm::ToUtf8(c.Str(2)),
                                              c.Bool(3), &c.run().interrupted);
  RaiseBatch("MoveFiles", Q(c.Str(0)) + ", " + Q(c.Str(1)) + ", " + Q(c.Str(2)), r);
}

void DeleteFilesRoutine(HostCall& c) {
  const qlib::BatchResult r = qlib::DeleteFiles(qvm::ToUtf8(c.Str(0)), qvm::ToUtf8(c.Str(1)));
  RaiseBatch("DeleteFiles", Q(c.Str(0)) + ", " + Q(c.Str(1)), r);
}

void FileExistsRoutine(HostCall& c) { c.ReturnBool(qlib::IsRegularFile(qvm::ToUtf8(c.Str(0)))); }

void RenameFileRoutine(HostCall& c) {
  const qlib::FsResult r = qlib::RenameNoReplace(qvm::ToUtf8(c.Str(0)), qvm::ToUtf8(c.Str(1)));
  if (!r) Fail("RenameFile: cannot rename " + Q(c.Str(0)) + " to " + Q(c.Str(1)) + ": " + r.reason);
}

void FileMaskEquateRoutine(HostCall& c) { c.ReturnBool(qlib::FileMaskEquate(c.Str(0), c.Str(1), qvm::RunCodePage())); }

void FileSizeRoutine(HostCall& c) { c.ReturnInt(qlib::FileSizeOf(qvm::ToUtf8(c.Str(0)))); }

void FileGetAttrRoutine(HostCall& c) { c.ReturnInt(qlib::FileGetAttr(qvm::ToUtf8(c.Str(0)))); }

void FileSetAttrRoutine(HostCall& c) {
  c.ReturnInt(qlib::FileSetAttr(qvm::ToUtf8(c.Str(0)), static_cast<int>(c.Int(1))));
}

const qvm::HostRoutine kRoutines[] = {
    {"COPYFILE", CopyFileRoutine},     {"MOVEFILE", MoveFileRoutine},       {"DELETEFILE", DeleteFileRoutine},
    {"COPYFILES", CopyFilesRoutine},   {"MOVEFILES", MoveFilesRoutine},     {"DELETEFILES", DeleteFilesRoutine},
    {"FILEEXISTS", FileExistsRoutine}, {"RENAMEFILE", RenameFileRoutine},   {"FILEMASKEQUATE", FileMaskEquateRoutine},
    {"FILESIZE", FileSizeRoutine},     {"FILEGETATTR", FileGetAttrRoutine}, {"FILESETATTR", FileSetAttrRoutine},
};

}  // namespace

namespace qvm {

void RegisterFolders(HostTable& t);
void RegisterTextFiles(HostTable& t);

// The files family: file routines here, folders and text files beside.
void RegisterFiles(HostTable& t) {
  t.Add(kRoutines, std::size(kRoutines));
  RegisterFolders(t);
  RegisterTextFiles(t);
}

}  // namespace qvm
