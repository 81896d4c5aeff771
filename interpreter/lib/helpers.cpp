/*
 * Finds programs on a folder list and runs one as a child process, exchanging text with it through
 * pipes. RunHelper opens the pipes it needs, sets up the child's descriptors and signals, and
 * spawns it. It then drops the child's pipe ends and polls its own until they close and the child
 * has exited, or until a time limit or interrupt cuts the run short. A child that was started is
 * waited for before its status is reported.
 */
#include "interpreter/lib/helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "interpreter/lib/console_routines.h"

extern char** environ;

namespace qlib {

namespace {

// The monotonic clock ignores changes to the system time, so a deadline cannot jump.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

struct Pipe {
  // -1 marks an end that is closed or was never opened. There is no destructor, so each way out of
  // RunHelper must call Close, which may run twice.
  int read = -1, write = -1;
  bool Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void Close() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
    read = write = -1;
  }
};

}  // namespace

void DefaultSignalsInChild(posix_spawnattr_t& attr) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // This replaces the whole flag set, so a caller's own flags must be added afterwards and keep
  // these two, as RunHelper does for its process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

int ExitStatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

std::string SearchFolders(std::string_view name, std::string_view folders, bool emptyIsCurrent) {
  // `<=` lets an empty last entry be seen: for "/bin:" of length 5, start reaches 5 and yields "".
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string_view::npos) end = folders.size();
    std::string folder(folders.substr(start, end - start));
    start = end + 1;
    if (folder.empty()) {
      if (!emptyIsCurrent) continue;
      folder = ".";
    }
    const std::string candidate = folder + "/" + std::string(name);
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
      return candidate;
  }
  return "";
}

std::string FindHelperProgram(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return "";
  const char* path = std::getenv("PATH");
  return SearchFolders(name, path && *path ? path : "/usr/local/bin:/usr/bin:/bin", false);
}

HelperResult RunHelper(const std::string& path, const std::vector<std::string>& args, const HelperOptions& how) {
  HelperResult r;
  Pipe in, out, err;
  if ((how.input && !in.Open()) || (how.captureOut && !out.Open()) || (how.captureErr && !err.Open())) {
    in.Close();
    out.Close();
    err.Close();
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto route = [&](const Pipe& p, int fd, bool childReads) {
    if (p.read >= 0) posix_spawn_file_actions_adddup2(&actions, childReads ? p.read : p.write, fd);
    else posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", childReads ? O_RDONLY : O_WRONLY, 0);
  };
  route(in, 0, true);
  route(out, 1, false);
  if (how.captureErr || !how.inheritErr) route(err, 2, false);
  // Actions run in order, so this must come after the dup2 calls that still need the pipe
  // descriptors.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  DefaultSignalsInChild(attr);
  if (how.ownGroup) {
    short flags = 0;
    posix_spawnattr_getflags(&attr, &flags);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    // Group 0 means a new group numbered like the child's pid, which is what lets kill(-pid) reach
    // the processes in it.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  // A child that shares standard input reads on where the script stopped.
  StandardInput().GiveBackUnused();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // Our ends only: the child holds its own copies.
  for (Pipe* p : {&in, &out, &err}) {
    // If our copy of an output pipe's write end stayed open, read would never report the end of
    // output.
    int& childEnd = p == &in ? p->read : p->write;
    if (childEnd >= 0) close(childEnd);
    childEnd = -1;
  }
  if (spawned != 0) {
    in.Close();
    out.Close();
    err.Close();
    return r;
  }
  r.started = true;

  const int64_t deadline = how.timeoutMs >= 0 ? NowMs() + how.timeoutMs : -1;
  size_t written = 0;
  if (in.write >= 0 && how.input->empty()) {
    close(in.write);
    in.write = -1;
  }
  // Our end of stdin never blocks, or a child that writes before it reads
  // would wait for us while we wait for it.
  if (in.write >= 0) fcntl(in.write, F_SETFL, fcntl(in.write, F_GETFL) | O_NONBLOCK);
  bool exited = false;
  int wstatus = 0;
  // Read and write until the pipes close and the child has exited, so a
  // helper that fills a pipe never waits on us.
  while (true) {
    // Once reaped, the pid must not be waited for or killed on its own again, as the system may
    // reuse it.
    if (!exited && waitpid(pid, &wstatus, WNOHANG) == pid) exited = true;
    if (exited && out.read < 0 && err.read < 0) break;
    if (how.interrupted && *how.interrupted) r.interrupted = true;
    if (deadline >= 0 && NowMs() > deadline) r.timedOut = true;
    if (r.interrupted || r.timedOut) {
      // The group is killed even if the child itself has exited, since something it started may
      // still hold the pipes open.
      if (how.ownGroup) kill(-pid, SIGKILL);
      else if (!exited) kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (out.read >= 0) fds[n++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[n++] = {err.read, POLLIN, 0};
    if (in.write >= 0) fds[n++] = {in.write, POLLOUT, 0};
    // The wait is short so that the interrupt flag and deadline are looked at again. With no pipes
    // left it is only a 10 ms pause between waitpid checks.
    if (poll(fds, n, n ? 50 : 10) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in.write) {
        const ssize_t w = write(in.write, how.input->data() + written, how.input->size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A write error such as EPIPE means the child stopped reading; only its input ends, and
        // its output is still collected.
        if (w < 0 || written == how.input->size()) {
          close(in.write);
          in.write = -1;
        }
        continue;
      }
      Pipe& p = fds[i].fd == out.read ? out : err;
      std::string& into = &p == &out ? r.out : r.err;
      char buf[4096];
      const ssize_t got = read(p.read, buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(p.read);
        p.read = -1;
      }
    }
  }
  in.Close();
  out.Close();
  err.Close();
  if (!exited) {
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  r.status = ExitStatusOf(wstatus);
  return r;
}

}  // namespace qlib
