#include "tools/qn/hangup.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace qn {

namespace {

// A script that writes learns of the closed output at its next write and ends
// as such ("standard output closed"); this is for one that stays silent.
constexpr auto kGrace = std::chrono::seconds(1);

bool IsPipeOrSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

void EndWhenOutputCloses() {
  pollfd watched[2];
  nfds_t count = 0;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    if (IsPipeOrSocket(fd)) watched[count++] = {fd, 0, 0};  // no events asked: only POLLERR/POLLHUP
  if (count == 0) return;
  std::thread([watched, count]() mutable {
    for (;;) {
      if (poll(watched, count, -1) < 0) continue;  // EINTR: a signal of the run
      for (nfds_t i = 0; i < count; ++i)
        if (watched[i].revents & (POLLERR | POLLHUP)) {
          std::this_thread::sleep_for(kGrace);
          kill(getpid(), SIGHUP);
          return;
        }
    }
  }).detach();
}

}  // namespace qn
