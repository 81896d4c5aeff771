#pragma once
// Helper programs of the desktop and network routines (xclip, zenity,
// xdotool, xrandr, loginctl, ping...): found on PATH and started without a
// shell, with fixed program names, so no argument can change what runs.

#include <spawn.h>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

namespace qlib {

// The one search loop: `folder/name` for the first folder of the
// colon-separated `folders` holding an executable regular file of that name,
// or "". An empty entry is the current folder when `emptyIsCurrent` (as a
// shell reads PATH), and is skipped otherwise.
std::string SearchFolders(std::string_view name, std::string_view folders, bool emptyIsCurrent);

// A helper program by its bare name, on PATH only: a name holding '/' is
// refused and the current folder is never searched, so that no file a script
// or its user put there runs in the helper's place. "" when missing.
std::string FindHelperProgram(std::string_view name);

struct HelperOptions {
  const std::string* input = nullptr;  // written to its stdin, else /dev/null
  bool captureOut = false;             // else /dev/null
  bool captureErr = false;             // else /dev/null
  bool inheritErr = false;             // without captureErr: qn's own stderr
  // In a process group of its own, so that a time limit or an interrupt
  // kills what it started too (which would hold its pipes open).
  bool ownGroup = false;
  int timeoutMs = -1;  // killed after this; -1 waits for ever
  // The run's interrupt flag: a nonzero value kills the helper and returns.
  const volatile std::sig_atomic_t* interrupted = nullptr;
};

struct HelperResult {
  bool started = false;
  bool timedOut = false;
  bool interrupted = false;
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  bool ok() const { return started && !timedOut && !interrupted && status == 0; }
};

// Child processes start with every signal at its default and none blocked:
// qn ignores SIGPIPE, and a child that inherited that would not end when the
// reader of its pipe goes away. Sets the attribute's flags for that.
void DefaultSignalsInChild(posix_spawnattr_t& attr);

// A waitpid status as the exit status, or 128 + the signal that ended it.
int ExitStatusOf(int wstatus);

// Runs `path` with `args` (argv[0] is the path) and waits for it. Only the
// descriptors 0, 1 and 2 are passed on.
HelperResult RunHelper(const std::string& path, const std::vector<std::string>& args, const HelperOptions& how = {});

}  // namespace qlib
