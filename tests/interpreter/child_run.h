#pragma once
// Forked children for tests of what several processes at once, or another
// user, see. A child runs a body and exits with what it returns (0-255).
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qntest {

inline pid_t StartChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body() & 0xFF);
  return pid;
}

// The child's exit status, or -1 when it was not started or did not exit.
inline int WaitChild(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int InChild(const std::function<int()>& body) { return WaitChild(StartChild(body)); }

// Makes the (child) process nobody:nogroup without supplementary groups; false
// when that is not allowed (not root).
inline bool BecomeNobody() { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; }

}  // namespace qntest
