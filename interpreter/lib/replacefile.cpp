// ReplaceFileContents: temporary file, fsync, rename (or link), folder fsync.

#include "interpreter/lib/replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace qlib {

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

namespace {

// Follows symlinks to the file they name (which may not exist yet).
FsResult ResolveLinks(const std::string& path, std::string& resolved) {
  resolved = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return FsOk();
    std::string target(4096, '\0');
    const ssize_t n = readlink(resolved.c_str(), target.data(), target.size());
    if (n < 0) return FsFail(errno);
    target.resize(static_cast<size_t>(n));
    resolved = target[0] == '/' ? target : JoinPath(FolderOf(resolved), target);
  }
  return FsFail(ELOOP);
}

}  // namespace

FsResult ReplaceFileContents(const std::string& path, std::string_view bytes, const ReplaceOptions& options) {
  std::string target;
  if (FsResult r = ResolveLinks(path, target); !r) return r;
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && options.refuseExisting) return FsFail(EEXIST);
  const std::string folder = FolderOf(target);
  std::string temp = JoinPath(folder, "." + NameOf(target) + ".qn-XXXXXX");
  Fd out(mkostemp(temp.data(), O_CLOEXEC));  // O_EXCL, mode 0600 until chmod
  if (out.fd < 0) return FsFail(errno);

  const mode_t mode =
      exists && options.keepMode ? old.st_mode & 07777 : options.newMode & ~(options.applyUmask ? ProcessUmask() : 0);
  int error = WriteAll(out.fd, bytes);
  if (error == 0 && exists && options.keepOwner && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
      fchown(out.fd, old.st_uid, old.st_gid) != 0 && geteuid() == 0)
    error = errno;  // others may keep only what they may give (their own groups)
  if (error == 0 && (fchmod(out.fd, mode) != 0 || fsync(out.fd) != 0)) error = errno;
  if (close(out.fd) != 0 && error == 0) error = errno;
  out.fd = -1;
  if (error == 0) {
    if (options.refuseExisting) {
      // link never replaces: a name taken meanwhile fails with EEXIST.
      if (link(temp.c_str(), target.c_str()) != 0) error = errno;
    } else if (rename(temp.c_str(), target.c_str()) != 0) {
      error = errno;
    }
  }
  if (options.refuseExisting || error != 0) unlink(temp.c_str());
  if (error != 0) return FsFail(error);
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) fsync(dir.fd);
  return FsOk();
}

}  // namespace qlib
