#pragma once
// The file and folder routines of the script library as plain functions on
// UTF-8 paths (the OS side), so they can be tested without a run. The
// HostCall bindings in files.cpp and folders.cpp convert the script's names
// and turn a failure into the script's error.

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "interpreter/values.h"

namespace qlib {

// The outcome of one OS operation: the errno value and the text that tells
// the script why (strerror, or a reason of our own such as "source and
// destination are the same file").
struct FsResult {
  int error = 0;
  std::string reason;
  explicit operator bool() const { return error == 0; }
};
FsResult FsOk();
FsResult FsFail(int error);
FsResult FsFail(int error, std::string reason);

// rename(2) that never replaces `to`; where the file system cannot do that
// atomically, a file is linked and unlinked instead.
FsResult RenameNoReplace(const std::string& from, const std::string& to);

// Copies content, mode and mtime through a temporary file in dst's folder,
// fsynced and renamed into place (without replacing when failIfExists).
FsResult CopyFileTo(const std::string& src, const std::string& dst, bool failIfExists,
                    const volatile std::sig_atomic_t* interrupted = nullptr);
// The same without the fsyncs: the caller makes its copies durable together
// (a tree copy syncs once per folder).
FsResult CopyFileUnsynced(const std::string& src, const std::string& dst, bool failIfExists,
                          const volatile std::sig_atomic_t* interrupted = nullptr);
// Copies write into an unnamed file (O_TMPFILE) where the file system has
// them; off, they always use a hidden temporary name (for tests of that path).
void UseUnnamedTemporaries(bool on);
// rename, or across file systems a copy as above followed by deleting src.
FsResult MoveFileTo(const std::string& src, const std::string& dst, bool failIfExists,
                    const volatile std::sig_atomic_t* interrupted = nullptr);
// unlink; a missing file is not an error, a folder is.
FsResult DeleteFileAt(const std::string& path);

// What a routine over the matching files of a folder did.
struct BatchResult {
  FsResult folder;  // the folder could not be listed (or made)
  int matched = 0;  // files the mask selected
  int failed = 0;
  int skipped = 0;           // already in the destination with failIfExists
  std::string firstFailure;  // "cannot copy 'a' to 'b': reason" (UTF-8 names)
};
// CopyFiles makes the whole batch durable at once (each file atomic: never
// under its name before all its bytes are on disk); MoveFiles syncs the two
// folders once. Both stop between files, and a copy between blocks, once
// *interrupted is set.
BatchResult CopyFiles(const std::string& srcFolder, std::string_view mask, const std::string& dstFolder,
                      bool failIfExists, const volatile std::sig_atomic_t* interrupted = nullptr);
BatchResult MoveFiles(const std::string& srcFolder, std::string_view mask, const std::string& dstFolder,
                      bool failIfExists, const volatile std::sig_atomic_t* interrupted = nullptr);
BatchResult DeleteFiles(const std::string& folder, std::string_view mask);

// `*` any run, `?` one character; case-insensitive in the code page; a
// trailing ".*" or "." also matches a name without an extension ("*.*" and
// "*." match "README"). Iterative, with one backtracking point: no
// exponential cases.
bool FileMaskEquate(std::string_view name, std::string_view mask, qvm::CodePage cp);

// A file this process may not write. Replacing it by rename would pass over
// what its read-only bits say, so the routines that replace files refuse it
// (root may, as it may write it).
bool IsReadOnlyFor(const std::string& path);

bool IsRegularFile(const std::string& path);  // following symlinks
bool IsFolder(const std::string& path);       // following symlinks
int64_t FileSizeOf(const std::string& path);  // -1 when missing or not a regular file

FsResult CreateFolder(const std::string& path);  // one level; an existing folder is fine
FsResult ForceFolders(const std::string& path);  // mkdir -p; fine when it is a folder at the end
bool RemoveFolder(const std::string& path);      // rmdir
bool RenameFolder(const std::string& from, const std::string& to);

// Deletes the folder and everything in it without following a symlink or
// leaving its file system. Refuses "/", the home folder and its ancestors,
// and mount points. A missing folder is not an error.
struct DeleteTreeResult {
  FsResult refused;  // the whole call was refused (or the folder could not be opened)
  int failed = 0;
  std::string firstFailure;  // "'path': reason"
};
DeleteTreeResult XDelFolder(const std::string& path);

// Delphi's attribute bits.
constexpr int faReadOnly = 1, faHidden = 2, faSysFile = 4, faDirectory = 16, faArchive = 32, faSymLink = 64;
int FileGetAttr(const std::string& path);            // -1 when missing
int FileSetAttr(const std::string& path, int attr);  // 0, or the Win32 error code

// The Win32 code a script sees for an errno value of a file operation on
// `path`: 2 not found, 3 path missing, 5 access denied, 31 other.
int Win32FileError(int error, const std::string& path);

std::string CurrentFolder();  // no trailing '/' except for "/"
bool SetCurrentFolder(const std::string& path);

// Joins a folder and a name with one '/'.
std::string JoinPath(const std::string& folder, const std::string& name);
// The folder part of a path ("." for a bare name, "/" at the root) and the name part.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// Writes all of `bytes` to fd, again after EINTR: 0, or the errno of the failure.
int WriteAll(int fd, std::string_view bytes);

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace qlib
