// qn: runs a Quarn script (compiled in the same process) or a compiled
// image, with the limits, signals and exit statuses of a command-line tool.

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/quarn.h"
#include "host/scriptfile.h"
#include "interpreter/listing.h"
#include "interpreter/debug/session.h"
#include "interpreter/loader.h"
#include "interpreter/vm.h"
#include "tools/qn/detach.h"
#include "tools/qn/hangup.h"
#include "tools/qn/run.h"
#include "quarn_version.h"

namespace {

// Turns a command line into one run of a script and its exit status. main parses the options, sets
// the early memory limit and the signal handlers, reads the input, compiles it unless it is an
// image, loads the result and hands it to RunProgram; help, version, the debug adapter and the
// record listing leave that path early. The signal handlers share gRun with main: while it is null
// they end the process, afterwards they only mark the run as interrupted. Failures to read,
// compile or load return 2.
constexpr const char* kUsage =
    "Usage: qn [OPTIONS] SCRIPT [ARG...]\n"
    "       qn [OPTIONS] --image FILE [ARG...]\n"
    "       qn --dap | --dap-connect PATH\n"
    "Compiles and runs a Quarn script (.qn), or runs an image written by qnc -o.\n"
    "SCRIPT or FILE '-' reads standard input. The ARGs are what\n"
    "GetCmdLineParameters returns.\n"
    "\n"
    "Options (before the script):\n"
    "  --max-steps N      stop after N calls and backward jumps\n"
    "  --timeout S        stop after S seconds\n"
    "  --stack MIB        size of the value stack (default 64)\n"
    "  --max-memory MIB   limit the memory the run may allocate\n"
    "  --codepage CP      utf8 or 1251: the run's code page (default: UTF-8 when\n"
    "                     the script is valid UTF-8, else Windows-1251)\n"
    "  --no-gui           no dialogs, even with a desktop session\n"
    "  --list-records     print each routine's records as qn runs them, and exit\n"
    "  --dap              be a debug adapter (Debug Adapter Protocol) on standard\n"
    "                     input and output; the script comes with the launch request\n"
    "  --dap-connect PATH the same over the Unix socket PATH, where the client listens\n"
    "  --help             print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "Exit status: 0 the script ran to its end; ExitScript's code; 1 a run-time\n"
    "error or a limit; 2 the script does not compile, the image is rejected, or\n"
    "the command line or a file is bad; 130/143 interrupted by SIGINT/SIGTERM;\n"
    "129 on SIGHUP or when the reader of its output (a pipe, ssh) has gone.\n";

// A zero in maxSteps, timeout or maxMemoryMiB means the option was not given, as ParseArguments
// refuses a zero from the user.
struct Options {
  bool image = false;
  bool help = false;
  bool version = false;
  bool noGui = false;
  bool listRecords = false;
  bool dap = false;
  std::string dapSocket;  // --dap-connect
  uint64_t maxSteps = 0;
  double timeout = 0;
  uint64_t stackMiB = 64;
  uint64_t maxMemoryMiB = 0;
  std::string codepage;  // "", "utf8" or "1251"
  std::string file;
  std::vector<std::string> args;
};

// Takes digits only: no sign, no space, no empty text. At most 18 digits always fit in 64 bits, so
// stoull cannot throw. On failure out is left as it was.
bool ParseNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::stoull(text);
  return true;
}

// Options end at the first word that is not one; it becomes the file, and everything after it goes
// to the script, even words that start with a dash. --help, --version and the two --dap forms
// return at once with file still empty, so main must deal with them before it uses the file. On
// false, error holds the message.
bool ParseArguments(int argc, char** argv, Options& o, std::string& error) {
  int i = 1;
  // Moves i on to the value, so that the loop's own ++i then steps past it. The next word is taken
  // whatever it looks like, even another option.
  auto value = [&](const std::string& name, std::string& out) {
    if (i + 1 >= argc) {
      error = "option " + name + " needs a value";
      return false;
    }
    out = argv[++i];
    return true;
  };
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    if (a == "--help") {
      o.help = true;
      return true;
    } else if (a == "--version") {
      o.version = true;
      return true;
    } else if (a == "--no-gui") {
      o.noGui = true;
    } else if (a == "--list-records") {
      o.listRecords = true;
    } else if (a == "--dap") {
      o.dap = true;
      return true;
    } else if (a == "--dap-connect") {
      if (!value(a, o.dapSocket)) return false;
      o.dap = true;
      return true;
    } else if (a == "--image") {
      o.image = true;
    } else if (a == "--max-steps" || a == "--stack" || a == "--max-memory") {
      uint64_t n = 0;
      if (!value(a, v)) return false;
      if (!ParseNumber(v, n) || n == 0) {
        error = "option " + a + " needs a positive whole number, not '" + v + "'";
        return false;
      }
      if (a == "--max-steps") o.maxSteps = n;
      else if (a == "--stack") o.stackMiB = n;
      else o.maxMemoryMiB = n;
      // 65536 MiB is 64 GiB, or 2^36 bytes once main shifts it by 20.
      if (a == "--stack" && n > 65536) {
        error = "option --stack takes at most 65536 MiB";
        return false;
      }
    } else if (a == "--timeout") {
      if (!value(a, v)) return false;
      char* end = nullptr;
      errno = 0;
      o.timeout = std::strtod(v.c_str(), &end);
      // *end catches text after the number ("5s"), errno a number out of range, and the negated
      // comparison NaN as well as zero and less. The upper bound also refuses infinity.
      if (v.empty() || *end || errno || !(o.timeout > 0) || o.timeout > 1e7) {
        error = "option --timeout needs a positive number of seconds, not '" + v + "'";
        return false;
      }
    } else if (a == "--codepage") {
      if (!value(a, v)) return false;
      if (v != "utf8" && v != "1251") {
        error = "option --codepage takes utf8 or 1251, not '" + v + "'";
        return false;
      }
      o.codepage = v;
    } else if (a == "--") {
      // break skips the loop's ++i, so "--" has to be stepped over here or it would be taken for
      // the file.
      ++i;
      break;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      error = "unknown option " + a;
      return false;
    } else {
      // A lone "-" ends up here too and stands for standard input.
      break;
    }
  }
  if (i >= argc) {
    error = o.image ? "--image needs a file" : "no script given";
    return false;
  }
  o.file = argv[i++];
  for (; i < argc; ++i) o.args.push_back(argv[i]);
  return true;
}

// Whether the script text is valid UTF-8 (no overlong forms, no surrogates).
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    // 0xC0 and 0xC1 could only start overlong forms and bytes above 0xF4 only code points past
    // 0x10FFFF, so they are no lead bytes.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
    // the string.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // The lead byte alone does not rule these out. E0 80 80 decodes to 0, which needs no three
    // bytes, and ED A0 80 to 0xD800, a surrogate; both are refused.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// Null until the program is loaded, then the run that main owns. The handlers use it to choose
// between ending the process and marking the run.
qvm::RunContext* gRun = nullptr;

// Before the run starts (reading, compiling, loading) there is nothing to
// flush or unwind: a signal or the time limit ends qn at once.
void EndBeforeTheRun(const char* text, int status) {
  // A signal handler may call write and _exit, but not fprintf or exit, which could meet a lock or
  // a buffer the interrupted code was using.
  const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
  (void)written;
  _exit(status);
}

void OnSignal(int sig) {
  // 128 plus the signal number, as shells report it: 130 for SIGINT, 143 for SIGTERM, 129 for
  // SIGHUP.
  if (!gRun) EndBeforeTheRun("qn: interrupted\n", 128 + sig);
  // The first signal is kept, so the run is not given a second cause by an impatient second
  // Ctrl+C.
  if (!gRun->interrupted) gRun->interrupted = sig;
}

void OnAlarm(int) {
  if (!gRun) EndBeforeTheRun("qn: time limit reached before the script started\n", 1);
  // No signal has a negative number, so -1 marks the time limit.
  gRun->interrupted = -1;
}

void InstallSignals(const Options& o) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked routine returns early
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // a closed terminal: end as SIGTERM does, output flushed
  // Writing to a closed pipe then fails with EPIPE instead of killing the process, and the run can
  // end in its own way.
  signal(SIGPIPE, SIG_IGN);
  // Its thread raises SIGHUP, so the handler above has to be in place first; the default action
  // would kill the process with its output unflushed.
  qn::EndWhenOutputCloses();
  if (o.timeout > 0) {
    struct sigaction al {};
    al.sa_handler = OnAlarm;
    sigemptyset(&al.sa_mask);
    sigaction(SIGALRM, &al, nullptr);
    itimerval t{};
    t.it_value.tv_sec = static_cast<time_t>(o.timeout);
    // The part after the whole seconds, in microseconds: 2.5 becomes 2 s and 500000 us.
    t.it_value.tv_usec = static_cast<suseconds_t>((o.timeout - static_cast<double>(t.it_value.tv_sec)) * 1e6);
    // A timer of zero is a disarmed timer, so a timeout below a microsecond is raised to one and
    // not lost.
    if (t.it_value.tv_sec == 0 && t.it_value.tv_usec == 0) t.it_value.tv_usec = 1;
    // Real time, counted from here, so reading and compiling use up the timeout too. No interval
    // is set, so it fires once.
    setitimer(ITIMER_REAL, &t, nullptr);
  }
}

// The process's address space now, in bytes.
uint64_t AddressSpaceNow() {
  // Stays 0 when the file cannot be read; the limits built on it are then the bare budget.
  uint64_t pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long long size = 0;
    // The first field of statm is the total size in pages, hence the multiplication by the page
    // size below.
    if (std::fscanf(f, "%llu", &size) == 1) pages = size;
    std::fclose(f);
  }
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Caps the address space at what the process has now plus `mib`.
void LimitMemory(uint64_t mib) {
  const uint64_t bytes = AddressSpaceNow() + (mib << 20);
  // Soft and hard limit alike, so an ordinary process cannot raise it again.
  rlimit r{bytes, bytes};
  setrlimit(RLIMIT_AS, &r);
}

// The same budget (and room for the value stack) while the script is read,
// compiled and loaded. Only the soft limit: the run's own limit, set once
// the value stack exists, may then be higher.
void LimitMemoryBeforeTheRun(uint64_t mib, uint64_t stackMiB) {
  rlimit r{};
  if (getrlimit(RLIMIT_AS, &r) != 0) return;
  // With --max-memory 100 and the default stack, 164 MiB on top of what the process has now.
  const uint64_t bytes = AddressSpaceNow() + ((mib + stackMiB) << 20);
  // A soft limit above the hard one would be refused, so in that case the present soft limit
  // stays.
  if (r.rlim_max == RLIM_INFINITY || bytes < r.rlim_max) r.rlim_cur = bytes;
  setrlimit(RLIMIT_AS, &r);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!ParseArguments(argc, argv, o, error)) {
    std::fprintf(stderr, "qn: %s\n%s", error.c_str(), "Try 'qn --help' for more information.\n");
    return 2;
  }
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (o.version) {
    std::puts("qn " QUARN_VERSION_STRING);
    return 0;
  }
  // Returns before any limit or signal handler below is set up, so the options for them have no
  // effect here on the debug adapter.
  if (o.dap) {
    qdbg::ServerOptions server;
    server.stdio = o.dapSocket.empty();
    server.socketPath = o.dapSocket;
    // Lets the debug server word a run-time error with the same function as qn's own runs; it
    // needs the script's name and debug data for that.
    server.formatError = [](const qvm::Program& program, const quarn::DebugInfo& debug, const std::string& name,
                            const qvm::Exception& x) {
      qn::RunSetup setup;
      setup.scriptName = name;
      setup.debug = debug;
      setup.hasDebug = true;
      return qn::FormatRunTimeError(program, setup, x);
    };
    return qdbg::RunServer(server);
  }
  // Has to come before the script is read, as a huge input or a costly compilation would otherwise
  // escape the budget.
  if (o.maxMemoryMiB) LimitMemoryBeforeTheRun(o.maxMemoryMiB, o.stackMiB);
  InstallSignals(o);
  qn::InstallDetachOnRequest();
  std::string bytes;
  if (!quarn::ReadScriptFile(o.file, bytes, error)) {
    std::fprintf(stderr, "qn: cannot read %s: %s\n", o.file == "-" ? "standard input" : o.file.c_str(), error.c_str());
    return 2;
  }
  const std::string shownName = o.file == "-" ? "stdin" : o.file;

  qn::RunSetup setup;
  setup.scriptName = shownName;
  std::string image;
  if (o.image) {
    image = bytes;
    // An image is not examined for its encoding: without --codepage it runs as UTF-8.
    qvm::SetRunCodePage(o.codepage == "1251" ? qvm::CodePage::Cp1251 : qvm::CodePage::Utf8);
  } else {
    // Dropped before the check and the compilation, so positions count from the text after the
    // mark. A text shorter than three bytes simply does not match.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    // The option wins over the text. Without it, a script with the bytes CF F0 runs as
    // Windows-1251: CF announces a second byte, and F0 cannot be one.
    const bool utf8 = o.codepage.empty() ? ValidUtf8(bytes) : o.codepage == "utf8";
    qvm::SetRunCodePage(utf8 ? qvm::CodePage::Utf8 : qvm::CodePage::Cp1251);
    quarn::RunCompileResult compiled;
    try {
      // With a memory limit set a failed allocation is an expected outcome, so it ends in a
      // message and status 2 instead of an abort.
      compiled = quarn::CompileForRun(bytes);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "qn: not enough memory to compile %s\n", shownName.c_str());
      return 2;
    }
    if (!compiled.compile.ok) {
      // The messages before the error too (warnings, hints), in the form of
      // run-time errors, which editors' error lists read.
      // The error is the last message; the host's own (an unknown unit) is
      // the only one.
      const quarn::CompileResult& c = compiled.compile;
      for (const quarn::Diagnostic& m : c.messages.empty() ? std::vector{c.reported} : c.messages)
        std::fputs(qn::FormatCompileMessage(shownName, m).c_str(), stderr);
      return 2;
    }
    image = std::move(compiled.compile.image);
    setup.debug = std::move(compiled.debug);
    setup.hasDebug = true;
  }

  qvm::Program program;
  qvm::LoadError loadError;
  bool loaded = false;
  try {
    loaded = qvm::LoadProgram(image, qvm::HostTable::Default(), program, loadError);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qn: not enough memory to load %s\n", shownName.c_str());
    return 2;
  }
  // Tested first because the script itself exceeds a limit here; the branch below would blame qn
  // for it.
  if (!loaded && loadError.scriptLimit) {
    std::fprintf(stderr, "qn: cannot run %s: %s\n", shownName.c_str(), loadError.reason.c_str());
    return 2;
  }
  if (!loaded) {
    std::fprintf(stderr, "qn: cannot load %s: %s (%s)\n", shownName.c_str(), loadError.reason.c_str(),
                 qvm::ErrorKindName(loadError.kind));
    // The image was made in this very process, so a loader that rejects it points to qn and not to
    // the user's script.
    if (!o.image) std::fputs("qn: this is a fault in qn or its compiler; please report it with `qnc --list`\n", stderr);
    return 2;
  }
  // Done ahead of the listing and the run, so both get the program with its names. An image brings
  // no debug data here and goes without.
  if (setup.hasDebug) qn::ApplyDebugNames(program, setup.debug);
  if (o.listRecords) {
    std::fputs(qvm::ListRecords(program).c_str(), stdout);
    return 0;
  }

  qvm::RunContext run;
  run.scriptName = shownName;
  run.arguments = o.args;
  run.noGui = o.noGui;
  const char* lb = std::getenv("QN_LINE_BUFFERED");
  // QN_LINE_BUFFERED=1 asks for line buffering when the output is no terminal, for a reader at the
  // other end of a pipe. Any other value counts as unset.
  run.lineBuffered = (lb && std::strcmp(lb, "1") == 0) || isatty(1);
  // From here on a signal or the time limit no longer ends qn at once but sets run.interrupted. It
  // is set only when loading is done, as nothing before that looks at the mark.
  gRun = &run;

  qvm::Vm::Limits limits;
  // MiB to bytes: the default 64 gives 67108864.
  limits.stackBytes = static_cast<size_t>(o.stackMiB) << 20;
  limits.maxSteps = o.maxSteps;
  // LimitMemory is handed over and not called here because the budget is to be counted once the
  // value stack exists; called now, the stack would eat into it.
  return qn::RunProgram(program, run, limits, setup, o.maxMemoryMiB, LimitMemory);
}
