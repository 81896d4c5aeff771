// uses Folders: listing a folder (recursively, without following symlinks),
// one entry's size, date and attributes, copying a tree, the temporary and
// home folders, and path helpers. Names go to the OS in UTF-8 and come back
// in the run code page.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "interpreter/lib/files.h"
#include "interpreter/lib/time_routines.h"
#include "interpreter/lib/units/support.h"

namespace qunits {

namespace {

using qvm::HostCall;

// What one walk over a tree found.
struct Walk {
  std::vector<std::string> names;  // relative, '/'-separated, run code page
  int skipped = 0;                 // entries that could not be read
};

// Files stands for everything that isn't a folder, symlinks included, even those that point to a
// folder.
enum class Want { Files, Folders };

// Lists the entries below the open folder `dir` (relative prefix `prefix`)
// whose name matches `mask`; descends without following symlinks.
void WalkFolder(int dir, const std::string& prefix, std::string_view mask, Want want, bool recursive,
                const volatile std::sig_atomic_t& interrupted, Walk& walk, int depth = 0) {
  // The function owns dir. After success the descriptor belongs to d and closedir releases it;
  // after failure it must be closed here.
  DIR* d = fdopendir(dir);
  if (!d) {
    close(dir);
    ++walk.skipped;
    return;
  }
  std::vector<std::string> subfolders;
  const qvm::CodePage cp = qvm::RunCodePage();
  // readdir returns null both at the end and on an error, and errno tells them apart. It is
  // cleared before each read, also after continue, because the calls in the body may have set it.
  for (errno = 0; dirent* e = readdir(d); errno = 0) {
    if (interrupted) break;
    const char* n = e->d_name;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
    bool isFolder = e->d_type == DT_DIR;
    // Some file systems don't report the entry type, so it has to be asked for.
    // AT_SYMLINK_NOFOLLOW keeps a link to a folder from counting as a folder, as with DT_LNK.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++walk.skipped;
        continue;
      }
      isFolder = S_ISDIR(st.st_mode);
    }
    const std::string runName = qvm::FromUtf8(n);
    // True when a folder is met and folders are wanted, or neither. The mask sees the bare name,
    // without the prefix.
    if ((want == Want::Folders) == isFolder && qlib::FileMaskEquate(runName, mask, cp))
      walk.names.push_back(prefix + runName);
    // Queued whether or not the name matches the mask, so matches deeper down are still found. The
    // OS spelling is kept, since openat needs it and not the run code page form.
    if (isFolder && recursive) subfolders.push_back(n);
  }
  if (errno != 0) ++walk.skipped;
  for (const std::string& sub : subfolders) {
    if (interrupted) break;
    // Opened relative to d, which therefore stays open until the loop is done. O_NOFOLLOW holds
    // even if the folder was replaced by a symlink after it was read. Each level keeps a
    // descriptor open; when none is left, or at depth 4096, the folder is counted as skipped.
    const int fd = depth < 4096 ? openat(dirfd(d), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) {
      ++walk.skipped;
      continue;
    }
    WalkFolder(fd, prefix + qvm::FromUtf8(sub) + "/", mask, want, recursive, interrupted, walk, depth + 1);
  }
  closedir(d);
}

void List(HostCall& c, Want want, const char* routine) {
  const std::string folder = c.Str(0);
  std::string mask = c.Str(1);
  if (mask.empty()) mask = "*";
  const int fd = open(qvm::ToUtf8(folder.empty() ? "." : folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A starting folder that can't be opened is an error, while trouble further down is just counted
  // in skipped.
  if (fd < 0) Fail(routine, "cannot list " + Quoted(folder) + ": " + std::strerror(errno));
  Walk walk;
  WalkFolder(fd, "", mask, want, c.Bool(2), c.run().interrupted, walk);
  // readdir gives no useful order. Sorting by bytes makes the result repeatable.
  std::sort(walk.names.begin(), walk.names.end());
  // Kept in the run's state for ListFolderSkipped; the next listing, of files or of folders,
  // replaces it.
  StateOf(c.run()).listSkipped = walk.skipped;
  ReturnStrings(c, walk.names);
}

void ListFolderRoutine(HostCall& c) { List(c, Want::Files, "ListFolder"); }
void ListSubfoldersRoutine(HostCall& c) { List(c, Want::Folders, "ListSubfolders"); }
void ListFolderSkippedRoutine(HostCall& c) { c.ReturnInt(StateOf(c.run()).listSkipped); }

void GetFileInfoRoutine(HostCall& c) {
  const std::string path = qvm::ToUtf8(c.Str(0));
  struct stat st;
  // lstat describes a symlink itself, so its size and date are not those of the target.
  const bool found = lstat(path.c_str(), &st) == 0;
  c.SetInt(1, found ? st.st_size : 0);
  // The outputs are set in every case: a missing entry gives size 0, date 0, attributes 0 and
  // False.
  c.SetReal(2, 0);
  if (found) {
    tm local{};
    localtime_r(&st.st_mtim.tv_sec, &local);
    qlib::DateTimeParts p;
    p.year = local.tm_year + 1900, p.month = local.tm_mon + 1, p.day = local.tm_mday;
    p.hour = local.tm_hour, p.minute = local.tm_min, p.second = local.tm_sec;
    p.ms = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
    c.SetReal(2, qlib::EncodeDateTime(p));
  }
  int attributes = 0;
  if (found) {
    if (S_ISLNK(st.st_mode)) attributes |= qlib::faSymLink;
    else if (const int a = qlib::FileGetAttr(path); a > 0) attributes = a;
  }
  c.SetInt(3, attributes);
  c.ReturnBool(found);
}

// ---- CopyFolder ---------------------------------------------------------------

struct TreeCopy {
  bool failIfExists = false;
  // Must be set before Folder is called, which dereferences it without a test.
  const volatile std::sig_atomic_t* interrupted = nullptr;
  int files = 0, failed = 0;
  std::string firstFailure;  // UTF-8 names

  // Records a failure and lets the copy go on with the next entry. Just the first message is kept,
  // and CopyFolderRoutine reports it with the count.
  void Failed(const std::string& what) {
    if (failed++ == 0) firstFailure = what;
  }

  // Copies the folder src into dst (made when missing), files first, then
  // its subfolders. Nothing is synced here: the whole copy is, once.
  void Folder(const std::string& src, const std::string& dst, int depth) {
    struct stat st;
    if (stat(src.c_str(), &st) != 0) return Failed("cannot read '" + src + "': " + std::strerror(errno));
    // A destination folder that already exists is accepted and merged into, even with
    // failIfExists, which concerns files and links. The mode comes from the source, less the bits
    // the umask removes.
    if (mkdir(dst.c_str(), st.st_mode & 07777) != 0 && !(errno == EEXIST && qlib::IsFolder(dst)))
      return Failed("cannot make '" + dst + "': " + std::strerror(errno));
    DIR* d = opendir(src.c_str());
    if (!d) return Failed("cannot list '" + src + "': " + std::strerror(errno));
    // Subfolders wait until closedir, so the recursion holds no directory handle per level.
    std::vector<std::string> subfolders;
    for (dirent* e; (e = readdir(d)) != nullptr;) {
      if (*interrupted) break;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      const std::string from = qlib::JoinPath(src, e->d_name), to = qlib::JoinPath(dst, e->d_name);
      struct stat entry;
      // lstat lets links be copied as links. Following them could lead out of the tree or round in
      // a circle.
      if (lstat(from.c_str(), &entry) != 0) {
        Failed("cannot read '" + from + "': " + std::strerror(errno));
      } else if (S_ISDIR(entry.st_mode)) {
        subfolders.push_back(e->d_name);
      } else if (S_ISLNK(entry.st_mode)) {
        Link(from, to);
      } else {
        ++files;
        if (const qlib::FsResult r = qlib::CopyFileUnsynced(from, to, failIfExists, interrupted); !r)
          Failed("cannot copy '" + from + "' to '" + to + "': " + r.reason);
      }
    }
    closedir(d);
    for (const std::string& sub : subfolders) {
      if (*interrupted) break;
      if (depth >= 4096) return Failed("'" + src + "' is nested too deeply");
      Folder(qlib::JoinPath(src, sub), qlib::JoinPath(dst, sub), depth + 1);
    }
  }

  // A symlink is copied as a symlink to the same target.
  void Link(const std::string& from, const std::string& to) {
    std::string target(4096, '\0');
    const ssize_t n = readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return Failed("cannot read '" + from + "': " + std::strerror(errno));
    // readlink adds no terminator and returns the length, so the buffer is cut to it.
    target.resize(static_cast<size_t>(n));
    if (symlink(target.c_str(), to.c_str()) == 0) return;
    // An existing file or link is replaced unless failIfExists is set. unlink doesn't remove a
    // folder, so one in the way stays and is reported.
    if (errno == EEXIST && !failIfExists && unlink(to.c_str()) == 0 && symlink(target.c_str(), to.c_str()) == 0) return;
    Failed("cannot link '" + to + "' to '" + target + "': " + std::strerror(errno));
  }
};

// Resolves symlinks and ".." so that two paths can be compared as text. realpath allocates the
// result, which must be freed; a failure gives an empty string.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string out = real ? real : "";
  std::free(real);
  return out;
}

void CopyFolderRoutine(HostCall& c) {
  const std::string src = qvm::ToUtf8(c.Str(0)), dst = qvm::ToUtf8(c.Str(1));
  const std::string what = Quoted(c.Str(0)) + " to " + Quoted(c.Str(1));
  if (!qlib::IsFolder(src)) Fail("CopyFolder", "cannot copy " + what + ": the source is not a folder");
  // A destination inside the source would grow while it is copied.
  if (const qlib::FsResult r = qlib::ForceFolders(dst); !r) Fail("CopyFolder", "cannot copy " + what + ": " + r.reason);
  // Resolved after ForceFolders, because realpath needs the destination to exist.
  const std::string realSrc = RealPath(src), realDst = RealPath(dst);
  // The added slash makes the prefix end at a whole name: /a/b/c is inside /a/b, but /a/bc is not.
  if (realDst == realSrc || realDst.rfind(realSrc + "/", 0) == 0)
    Fail("CopyFolder", "cannot copy " + what + ": the destination is inside the source");
  TreeCopy copy;
  copy.failIfExists = c.Bool(2);
  copy.interrupted = &c.run().interrupted;
  copy.Folder(src, dst, 0);
  // One sync of the destination's file system makes every copied file and
  // folder entry durable: far cheaper than a sync per file or per folder.
  if (const int fd = open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    syncfs(fd);
    close(fd);
  }
  // Raised after the whole tree has been tried and synced, so the entries that could be copied are
  // in place.
  if (copy.failed)
    Fail("CopyFolder", std::to_string(copy.failed) + " of the entries of " + Quoted(c.Str(0)) +
                           " were not copied; the first: " + qvm::FromUtf8(copy.firstFailure));
}

// ---- Folders and paths ----------------------------------------------------------

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The size test above keeps the root: "/tmp/" becomes "/tmp", while "/" stays and an empty path
  // stays empty.
  return path;
}

void TempFolderRoutine(HostCall& c) {
  // An empty TMPDIR counts as unset.
  const char* tmp = std::getenv("TMPDIR");
  c.ReturnStr(qvm::FromUtf8(WithoutTrailingSlash(tmp && *tmp ? tmp : "/tmp")));
}

void HomeFolderRoutine(HostCall& c) {
  const char* home = std::getenv("HOME");
  // HOME wins over the user database, which is asked when HOME is unset or empty. If neither has a
  // folder the result is empty.
  std::string path = home && *home ? home : "";
  if (path.empty())
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) path = pw->pw_dir;
  c.ReturnStr(qvm::FromUtf8(WithoutTrailingSlash(path)));
}

// A name that is a whole path already stands for itself, as the shell sees it.
void JoinPathRoutine(HostCall& c) {
  const std::string folder = c.Str(0), name = c.Str(1);
  c.ReturnStr(!name.empty() && name[0] == '/' ? name : qlib::JoinPath(folder, name));
}

// Index of the first character after the last slash: 3 for "/a/b.txt", 0 without a slash. A path
// that ends in a slash gives its length, so the name is empty.
size_t NameStart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The extension's '.', or npos: only in the name part (Delphi: ".bashrc" is
// all extension).
size_t ExtensionStart(std::string_view path) {
  const size_t dot = path.rfind('.');
  // A dot before the name belongs to a folder: "a.d/file" has no extension.
  return dot == std::string_view::npos || dot < NameStart(path) ? std::string_view::npos : dot;
}

// This and ExtractFilePath cut at the same index, so path plus name gives back the original text.
// The path part keeps its trailing slash.
void ExtractFileNameRoutine(HostCall& c) { c.ReturnStr(c.StrRef(0).substr(NameStart(c.StrRef(0)))); }
void ExtractFilePathRoutine(HostCall& c) { c.ReturnStr(c.StrRef(0).substr(0, NameStart(c.StrRef(0)))); }

void ExtractFileExtRoutine(HostCall& c) {
  const size_t dot = ExtensionStart(c.StrRef(0));
  c.ReturnStr(dot == std::string_view::npos ? std::string_view() : c.StrRef(0).substr(dot));
}

void ChangeFileExtRoutine(HostCall& c) {
  const std::string_view path = c.StrRef(0);
  const size_t dot = ExtensionStart(path);
  // The new extension is added as given, so it needs its own dot: "a.txt" with ".bak" gives
  // "a.bak". A path without an extension gains one, and an empty argument removes the old one.
  c.ReturnStr(std::string(path.substr(0, dot == std::string_view::npos ? path.size() : dot)) +
              std::string(c.StrRef(1)));
}

const qvm::HostRoutine kRoutines[] = {
    {"LISTFOLDER", ListFolderRoutine},
    {"LISTSUBFOLDERS", ListSubfoldersRoutine},
    {"LISTFOLDERSKIPPED", ListFolderSkippedRoutine},
    {"GETFILEINFO", GetFileInfoRoutine},
    {"COPYFOLDER", CopyFolderRoutine},
    {"TEMPFOLDER", TempFolderRoutine},
    {"HOMEFOLDER", HomeFolderRoutine},
    {"JOINPATH", JoinPathRoutine},
    {"EXTRACTFILENAME", ExtractFileNameRoutine},
    {"EXTRACTFILEPATH", ExtractFilePathRoutine},
    {"EXTRACTFILEEXT", ExtractFileExtRoutine},
    {"CHANGEFILEEXT", ChangeFileExtRoutine},
};

}  // namespace

void RegisterFolders(qvm::HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qunits
