// Folder routines: creating, renaming and removing folders, the current
// folder, and XDelFolder's descriptor-based walk that never follows a symlink.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "interpreter/host.h"
#include "interpreter/lib/files.h"
#include "interpreter/lib/filewatch.h"

namespace qlib {

// An existing folder counts as success; EEXIST comes back only when something else has the name.
// errno is saved before IsFolder can overwrite it.
FsResult CreateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return FsOk();
  const int e = errno;
  if (e == EEXIST) return IsFolder(path) ? FsOk() : FsFail(EEXIST);
  return FsFail(e);
}

// For "/a//b" the search starts past the leading slash: "/a" is created if needed, "/a/" is
// skipped for its trailing slash, and the final call makes the whole path. Folders made before a
// failure stay.
FsResult ForceFolders(const std::string& path) {
  if (path.empty()) return FsFail(ENOENT);
  // Each prefix that ends before a '/', then the whole path.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (prefix.back() == '/' || IsFolder(prefix)) continue;
    // EEXIST means that something other than a folder blocks the way, which for a path below it is
    // ENOTDIR.
    if (FsResult r = CreateFolder(prefix); !r) return r.error == EEXIST ? FsFail(ENOTDIR) : r;
  }
  return CreateFolder(path);
}

bool RemoveFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool RenameFolder(const std::string& from, const std::string& to) {
  struct stat st;
  // lstat looks at the name itself, so a symlink to a folder is turned down.
  if (lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return static_cast<bool>(RenameNoReplace(from, to));
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the path did not fit, so the buffer doubles; another error gives an empty
    // string.
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool SetCurrentFolder(const std::string& path) {
  if (chdir(path.c_str()) != 0) return false;
  ChangeWatch::Moved();  // relative names now lead elsewhere
  return true;
}

// ---- XDelFolder -------------------------------------------------------------

namespace {

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), free);
  return real ? std::string(real.get()) : std::string();
}

// The home folders a deletion must never reach: $HOME and the account's.
std::vector<std::string> HomeFolders() {
  std::vector<std::string> homes;
  // Both are resolved to compare with a resolved target; one that cannot be resolved becomes an
  // empty string, which HoldsHome skips.
  if (const char* home = getenv("HOME"); home && *home) homes.push_back(RealPath(home));
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) homes.push_back(RealPath(pw->pw_dir));
  return homes;
}

// The home folder or one of its ancestors.
bool HoldsHome(const std::string& real) {
  for (const std::string& home : HomeFolders()) {
    if (home.empty()) continue;
    // The added slash ends the prefix at a folder boundary: for home "/home/ann", "/home" matches
    // through "/home/" but "/home/an" does not. For "/" the prefix would be "//", so XDelFolder
    // tests the root separately.
    if (home == real || home.compare(0, real.size() + 1, real + "/") == 0) return true;
  }
  return false;
}

// The root of a mount, a bind mount of the same file system included.
bool IsMountRoot(int dirFd, const char* name, dev_t device, dev_t parentDevice) {
  if (device != parentDevice) return true;
  struct statx sx;
  if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH), 0, &sx) != 0) return false;
  // The mask tells whether the kernel reports this attribute at all; where it does not, only the
  // device comparison above can find a mount.
  return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

void NoteFailure(DeleteTreeResult& r, const std::string& path, const std::string& reason) {
  if (r.failed++ == 0) r.firstFailure = "'" + path + "': " + reason;
}

// Removes what the open folder `fd` holds; `shown` names it in failures.
void RemoveContents(int fd, const std::string& shown, dev_t device, DeleteTreeResult& r) {
  // Names are gathered before anything is removed, so deletions cannot disturb the listing. The
  // stream is closed before the recursion starts, which leaves one open descriptor per level.
  std::vector<std::string> names;
  {
    // closedir also closes the descriptor given to fdopendir. The duplicate is spent on that,
    // leaving `fd` open for the calls below and for the caller to close.
    const int listFd = dup(fd);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listFd >= 0 ? fdopendir(listFd) : nullptr, closedir);
    if (!dir) {
      const int e = errno;
      if (listFd >= 0) close(listFd);
      NoteFailure(r, shown, std::strerror(e));
      return;
    }
    while (dirent* e = readdir(dir.get()))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  for (const std::string& name : names) {
    const std::string path = JoinPath(shown, name);
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) NoteFailure(r, path, std::strerror(errno));
      continue;
    }
    // Symlinks arrive here too, since the status was taken without following them, and only the
    // link itself is unlinked.
    if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) NoteFailure(r, path, std::strerror(errno));
      continue;
    }
    if (IsMountRoot(fd, name.c_str(), st.st_dev, device)) {
      NoteFailure(r, path, "a mount point: left alone");
      continue;
    }
    // O_NOFOLLOW makes the open fail if a symlink has taken the folder's place since fstatat, so
    // the walk does not go through it.
    const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      NoteFailure(r, path, std::strerror(errno));
      continue;
    }
    // If the count goes from 2 to 3 below, the error from removing the still filled folder is not
    // added as a fourth.
    const int before = r.failed;
    RemoveContents(child, path, device, r);
    close(child);
    // A folder that kept some of its entries has been reported through them.
    if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && r.failed == before) NoteFailure(r, path, std::strerror(errno));
  }
}

}  // namespace

// `refused` is set only before any content is removed. Once the walk begins, trouble goes into
// `failed` and `firstFailure`, and what was deleted stays deleted. A missing folder sets neither,
// which counts as success.
DeleteTreeResult XDelFolder(const std::string& given) {
  DeleteTreeResult r;
  struct stat st;
  // "link/" would make lstat follow the link: the name is what counts.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) {
    r.refused = FsFail(ENOENT, "no folder named");
    return r;
  }
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) r.refused = FsFail(errno);
    return r;  // a missing folder: nothing to do
  }
  if (S_ISLNK(st.st_mode)) {
    // The link goes; what it points to is never touched.
    if (unlink(path.c_str()) != 0) r.refused = FsFail(errno);
    return r;
  }
  if (!S_ISDIR(st.st_mode)) {
    r.refused = FsFail(ENOTDIR);
    return r;
  }
  // Symlinks among the parent folders are resolved here, so the root and home checks judge the
  // place that would really be emptied.
  const std::string real = RealPath(path);
  if (real.empty()) {
    r.refused = FsFail(errno);
    return r;
  }
  if (real == "/") {
    r.refused = FsFail(EPERM, "refusing to delete the root folder");
    return r;
  }
  if (HoldsHome(real)) {
    r.refused = FsFail(EPERM, "refusing to delete the home folder or a folder that holds it");
    return r;
  }
  const std::string parent = FolderOf(real), base = NameOf(real);
  // The parent stays open so that the folder is opened and finally removed relative to the same
  // parent, even if paths change meanwhile.
  const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) {
    r.refused = FsFail(errno);
    return r;
  }
  struct stat parentStat, top;
  const int topFd = openat(parentFd, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (topFd < 0 || fstat(topFd, &top) != 0 || fstat(parentFd, &parentStat) != 0) {
    r.refused = FsFail(errno);
  } else if (top.st_dev != st.st_dev || top.st_ino != st.st_ino) {
    // Device and inode are compared with the earlier lstat: a different pair means the opened
    // folder is not the one first looked at.
    r.refused = FsFail(EAGAIN, "the folder changed while it was being opened");
  } else if (IsMountRoot(topFd, "", top.st_dev, parentStat.st_dev)) {
    r.refused = FsFail(EBUSY, "refusing to delete a mount point");
  } else {
    RemoveContents(topFd, path, top.st_dev, r);
    if (unlinkat(parentFd, base.c_str(), AT_REMOVEDIR) != 0 && r.failed == 0)
      NoteFailure(r, path, std::strerror(errno));
  }
  if (topFd >= 0) close(topFd);
  close(parentFd);
  return r;
}

}  // namespace qlib

// ---- Bindings -------------------------------------------------------------------

namespace {

using qvm::HostCall;

std::string Q(const std::string& runText) { return "'" + runText + "'"; }

// A failure raises a script exception with the reason, whereas ForceFolders, RemoveFolder and
// RenameFolder only return false.
void CreateFolderRoutine(HostCall& c) {
  const qlib::FsResult r = qlib::CreateFolder(qvm::ToUtf8(c.Str(0)));
  if (!r) qvm::Raise(qvm::ErrorKind::erException, "CreateFolder: cannot create " + Q(c.Str(0)) + ": " + r.reason);
}

void ForceFoldersRoutine(HostCall& c) { c.ReturnBool(static_cast<bool>(qlib::ForceFolders(qvm::ToUtf8(c.Str(0))))); }

void RemoveFolderRoutine(HostCall& c) { c.ReturnBool(qlib::RemoveFolder(qvm::ToUtf8(c.Str(0)))); }

void RenameFolderRoutine(HostCall& c) {
  c.ReturnBool(qlib::RenameFolder(qvm::ToUtf8(c.Str(0)), qvm::ToUtf8(c.Str(1))));
}

void CurrentFolderRoutine(HostCall& c) { c.ReturnStr(qvm::FromUtf8(qlib::CurrentFolder())); }

void SetCurrentFolderRoutine(HostCall& c) { c.ReturnBool(qlib::SetCurrentFolder(qvm::ToUtf8(c.Str(0)))); }

void FolderExistsRoutine(HostCall& c) { c.ReturnBool(qlib::IsFolder(qvm::ToUtf8(c.Str(0)))); }

void XDelFolderRoutine(HostCall& c) {
  const qlib::DeleteTreeResult r = qlib::XDelFolder(qvm::ToUtf8(c.Str(0)));
  const std::string head = "XDelFolder: cannot delete " + Q(c.Str(0)) + ": ";
  // An FsResult is true for success, so `!r.refused` means that a refusal was recorded.
  if (!r.refused) qvm::Raise(qvm::ErrorKind::erException, head + r.refused.reason);
  if (r.failed > 0)
    qvm::Raise(qvm::ErrorKind::erException, head + std::to_string(r.failed) + (r.failed == 1 ? " entry" : " entries") +
                                                " failed; first: " + qvm::FromUtf8(r.firstFailure));
}

const qvm::HostRoutine kRoutines[] = {
    {"CREATEFOLDER", CreateFolderRoutine},   {"FORCEFOLDERS", ForceFoldersRoutine},
    {"REMOVEFOLDER", RemoveFolderRoutine},   {"RENAMEFOLDER", RenameFolderRoutine},
    {"CURRENTFOLDER", CurrentFolderRoutine}, {"SETCURRENTFOLDER", SetCurrentFolderRoutine},
    {"FOLDEREXISTS", FolderExistsRoutine},   {"XDELFOLDER", XDelFolderRoutine},
};

}  // namespace

namespace qvm {

// std::size takes the count from the table, so a new routine needs only its function and a row
// there.
void RegisterFolders(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
