// Execute and ExecuteEx: programs started with posix_spawn, never through a
// shell, their parameters split by the Windows command-line rules.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "interpreter/host.h"
#include "interpreter/lib/cmdline.h"
#include "interpreter/lib/console_routines.h"
#include "interpreter/lib/files.h"
#include "interpreter/lib/helpers.h"
#include "interpreter/lib/process_routines.h"

extern char** environ;

namespace qlib {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::string cwd = CurrentFolder();
  if (cwd.empty()) return {};
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

// Waits up to `ms` milliseconds for the child to end; true with its status
// when it has (the child is then reaped).
bool WaitFor(pid_t pid, int pidfd, int ms, int& status) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    const int r = poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) return false;
  }
  int wstatus = 0;
  pid_t done = waitpid(pid, &wstatus, WNOHANG);
  if (done == 0 && pidfd < 0) {
    // No pidfd (an old kernel): sleep in small steps instead.
    const timespec step{0, (ms < 20 ? ms : 20) * 1000000L};
    nanosleep(&step, nullptr);
    done = waitpid(pid, &wstatus, WNOHANG);
  }
  if (done == pid) {
    status = ExitStatusOf(wstatus);
    return true;
  }
  if (done < 0 && errno == ECHILD) {  // reaped elsewhere (SIGCHLD ignored)
    status = -1;
    return true;
  }
  return false;
}

// Waits for the child; an interruption of the run stops it first (SIGTERM,
// then SIGKILL after 2 s), so that no program outlives a stopped run.
int WaitForChild(pid_t pid, const volatile std::sig_atomic_t* interrupted) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = -1;
  while (!WaitFor(pid, pidfd, 100, status)) {
    if (interrupted && *interrupted) {
      kill(pid, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!WaitFor(pid, pidfd, 50, status)) {
        if (std::chrono::steady_clock::now() < deadline) continue;
        kill(pid, SIGKILL);
        while (!WaitFor(pid, pidfd, 100, status)) {
        }
        break;
      }
      break;
    }
  }
  if (pidfd >= 0) close(pidfd);
  return status;
}

// A thread that waits for the child. It starts with every signal blocked, so
// SIGINT, SIGTERM and the timeout's signal keep going to the run's thread,
// where they end a blocking call early.
void ReapInBackground(pid_t pid) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread([pid] {
      int wstatus;
      while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread: the child stays a zombie until qn ends, which reaps nothing
    // else and harms nothing.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::string FindProgramAsShellDoes(std::string_view name, std::string_view path) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    const std::string full = Absolute(std::string(name));
    return IsExecutableFile(full) ? full : std::string();
  }
  const std::string found = SearchFolders(name, path, true);
  return found.empty() ? found : Absolute(found);
}

int RunProcess(std::string_view program, std::string_view params, std::string_view folder, RunMode mode,
               const volatile std::sig_atomic_t* interrupted) {
  const char* pathEnv = getenv("PATH");
  const std::string executable = FindProgramAsShellDoes(program, pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin");
  if (executable.empty()) return -1;

  std::vector<std::string> words = SplitWindowsCommandLine(params);
  words.insert(words.begin(), std::string(program));
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  const std::string workFolder(folder);
  if (!workFolder.empty() && posix_spawn_file_actions_addchdir_np(&setup.actions, workFolder.c_str()) != 0) return -1;
  if (mode == RunMode::Hidden && (posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
                                  posix_spawn_file_actions_adddup2(&setup.actions, 1, 2) != 0))
    return -1;
  // The child starts with default signal dispositions and no blocked signals:
  DefaultSignalsInChild(setup.attr);

  // A child that shares standard input reads on where the script stopped.
  StandardInput().GiveBackUnused();
  pid_t pid = 0;
  // glibc reports a failed chdir or exec of the child as the result here.
  if (posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attr, argv.data(), environ) != 0) return -1;
  if (mode == RunMode::NoWait) {
    ReapInBackground(pid);
    return static_cast<int>(pid);
  }
  return WaitForChild(pid, interrupted);
}

}  // namespace qlib

namespace {

int Start(qvm::HostCall& c, qlib::RunMode mode) {
  qvm::FlushOut(c.run());
  return qlib::RunProcess(qvm::ToUtf8(c.Str(0)), qvm::ToUtf8(c.Str(1)), qvm::ToUtf8(c.Str(2)), mode,
                          &c.run().interrupted);
}

void Execute(qvm::HostCall& c) { c.ReturnInt(Start(c, qlib::RunMode::Wait)); }

void ExecuteEx(qvm::HostCall& c) {
  const int64_t runType = c.Int(3);
  if (runType < 0 || runType > 2)
    qvm::Raise(qvm::ErrorKind::ErOutOfRange, "ExecuteEx: RunType " + std::to_string(runType) + " is not 0, 1 or 2");
  c.ReturnInt(Start(c, static_cast<qlib::RunMode>(runType)));
}

const qvm::HostRoutine kRoutines[] = {
    {"EXECUTE", Execute},
    {"EXECUTEEX", ExecuteEx},
};

}  // namespace

namespace qvm {
void RegisterProcess(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }
}  // namespace qvm
