#pragma once
// A run that outlives the program reading its output: with QN_DETACH_LOG set
// to a file name, SIGUSR1 sends the rest of standard output and error to the
// end of that file (created 0600) and gives standard input the end of input.
// The editor asks for it when its window closes during a run.

namespace qn {

// Reads QN_DETACH_LOG and, when it names a file, installs the handler; then
// unblocks SIGUSR1, which the editor blocks for the start.
void InstallDetachOnRequest();

}  // namespace qn
