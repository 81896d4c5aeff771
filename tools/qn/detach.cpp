#include "tools/qn/detach.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace qn {

namespace {

// The file name, copied at start: the handler may only call
// async-signal-safe functions (open, dup2, close).
char gLogPath[4096];

void Detach(int) {
  const int saved = errno;
  const int log = ::open(gLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log >= 0) {
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    if (log > STDERR_FILENO) ::close(log);
  }
  // A ReadLn waiting now ends when the editor's side of the pipe closes;
  // every later one reads the end of input at once.
  const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (none >= 0) {
    ::dup2(none, STDIN_FILENO);
    if (none > STDERR_FILENO) ::close(none);
  }
  errno = saved;
}

}  // namespace

void InstallDetachOnRequest() {
  const char* path = std::getenv("QN_DETACH_LOG");
  if (path && *path && std::strlen(path) < sizeof gLogPath) {
    std::strcpy(gLogPath, path);
    struct sigaction sa {};
    sa.sa_handler = Detach;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // the script's own calls go on undisturbed
    sigaction(SIGUSR1, &sa, nullptr);
  }
  // The editor starts qn with the signal blocked, so that a request made
  // before this point waits for the handler; the programs the script starts
  // get the usual mask.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
}

}  // namespace qn
