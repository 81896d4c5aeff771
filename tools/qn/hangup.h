#pragma once
// Ends the run when nobody reads its output any more.

namespace qn {

// When standard output or standard error is a pipe or a socket, watches it
// from a thread of its own; once its reader has gone (the ssh connection of a
// remote run closed, the console closed) the run gets SIGHUP a second later
// and ends as an interrupted run does, unless a write has ended it first. A
// silent script would otherwise run on unseen.
void EndWhenOutputCloses();

}  // namespace qn
