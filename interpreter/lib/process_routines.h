#pragma once
// Starting programs for Execute and ExecuteEx, as plain functions on UTF-8
// text (the OS side), so they can be tested without a run. No shell is ever
// involved: the program is found by its own name, and the parameters only
// become its argument words.

#include <csignal>
#include <string>
#include <string_view>

namespace qlib {

enum class RunMode {
  Wait = 0,    // wait and give the exit code
  NoWait = 1,  // give the process id at once; the child is reaped in the background
  Hidden = 2,  // wait, with the child's stdout and stderr going to /dev/null
};

// The executable a program name stands for, as a shell finds it (what
// Execute runs): a name holding '/' is taken as a path (made absolute against
// the current folder), any other name is looked up in the folders of `path`
// (PATH; an empty entry is the current folder). Empty when there is no
// regular file there that this process may execute. Helper programs use
// FindHelperProgram (helpers.h), which refuses both.
std::string FindProgramAsShellDoes(std::string_view name, std::string_view path);

// Starts `program` with `params` split by the Windows command-line rules, in
// `folder` ('' for the current one), and waits as `mode` says. Gives the exit
// code (128 + the signal number when the child was killed), the process id
// for NoWait, or -1 when the program cannot start. When `*interrupted`
// becomes nonzero during a wait, the child is sent SIGTERM, then SIGKILL
// after 2 s, and its status is given.
int RunProcess(std::string_view program, std::string_view params, std::string_view folder, RunMode mode,
               const volatile std::sig_atomic_t* interrupted);

}  // namespace qlib
