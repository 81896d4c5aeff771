// uses Processes: runs a program without a shell (a name without '/' is
// looked up on PATH), with its standard output captured, its standard error
// captured or passed through, text for its standard input, a time limit.

#include <cerrno>
#include <cstring>

#include "interpreter/lib/helpers.h"
#include "interpreter/lib/units/support.h"

namespace qunits {

namespace {

using qvm::HostCall;

struct RunForm {
  const char* routine;
  int outputArg;       // the var parameter that gets standard output
  int errorsArg = -1;  // the one that gets standard error, or -1 to pass it through
  int inputArg = -1;
  int timeoutArg = -1;
};

void RunProgram(HostCall& c, const RunForm& form) {
  const std::string name = c.Str(0);
  const std::string osName = qvm::ToUtf8(name);
  const std::string path = osName.find('/') == std::string::npos ? qlib::FindHelperProgram(osName) : osName;
  if (path.empty()) Fail(form.routine, "cannot start " + Quoted(name) + ": not found on PATH");
  std::vector<std::string> args = StringsArg(c, 1, form.routine);
  for (std::string& a : args) a = qvm::ToUtf8(a);
  std::string input;
  qlib::HelperOptions how;
  how.captureOut = true;
  how.captureErr = form.errorsArg >= 0;
  how.inheritErr = true;
  how.ownGroup = true;
  how.interrupted = &c.run().interrupted;
  if (form.inputArg >= 0) {
    input = c.Str(form.inputArg);
    how.input = &input;
  }
  if (form.timeoutArg >= 0) how.timeoutMs = static_cast<int>(std::clamp<int64_t>(c.Int(form.timeoutArg), 0, INT32_MAX));
  // What the script wrote so far goes out before the program's own errors.
  qvm::FlushOut(c.run());
  errno = 0;
  const qlib::HelperResult r = qlib::RunHelper(path, args, how);
  if (!r.started) Fail(form.routine, "cannot start " + Quoted(name) + ": " + std::strerror(errno ? errno : ENOEXEC));
  c.SetStr(form.outputArg, r.out);
  if (form.errorsArg >= 0) c.SetStr(form.errorsArg, r.err);
  c.ReturnInt(r.timedOut ? -1 : r.status);
}

void RunRoutine(HostCall& c) { RunProgram(c, {"Run", 2}); }
void RunCaptureRoutine(HostCall& c) { RunProgram(c, {"RunCapture", 2, 3}); }
void RunTimeoutRoutine(HostCall& c) { RunProgram(c, {"RunTimeout", 3, -1, -1, 2}); }
void RunWithInputRoutine(HostCall& c) { RunProgram(c, {"RunWithInput", 3, -1, 2}); }

const qvm::HostRoutine kRoutines[] = {
    {"RUN", RunRoutine},
    {"RUNCAPTURE", RunCaptureRoutine},
    {"RUNTIMEOUT", RunTimeoutRoutine},
    {"RUNWITHINPUT", RunWithInputRoutine},
};

}  // namespace

void RegisterProcesses(qvm::HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qunits
