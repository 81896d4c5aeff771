// The run's console: Write, WriteLn and ReadLn, the buffered standard output
// behind them (WriteOut, FlushOut), and the routines that end, yield or
// sleep: ExitScript, ScriptIdle, ScriptSleep; GetCmdLineParameters.

#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>

#include "interpreter/host.h"
#include "interpreter/lib/cmdline.h"
#include "interpreter/lib/console_routines.h"
#include "interpreter/lib/files.h"

namespace qlib {

void LineReader::GiveBackUnused() {
  if (regularFile_ < 0) {
    struct stat st;
    regularFile_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
  }
  if (regularFile_ == 1 && !pending_.empty() &&
      lseek(fd_, -static_cast<off_t>(pending_.size()), SEEK_CUR) >= 0) {
    pending_.clear();
    ended_ = false;
  }
}

std::string LineReader::ReadLine(const volatile std::sig_atomic_t& interrupted) {
  for (;;) {
    const size_t lf = pending_.find('\n');
    if (lf != std::string::npos || (ended_ && !pending_.empty())) {
      const size_t end = lf == std::string::npos ? pending_.size() : lf;
      std::string line = pending_.substr(0, end);
      pending_.erase(0, lf == std::string::npos ? end : end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      GiveBackUnused();
      return line;
    }
    if (ended_ || interrupted) return {};
    Fill();
  }
}

bool LineReader::AtEnd(const volatile std::sig_atomic_t& interrupted) {
  while (pending_.empty() && !ended_ && !interrupted) Fill();
  const bool atEnd = pending_.empty() && ended_;
  GiveBackUnused();
  return atEnd;
}

LineReader& StandardInput() {
  static LineReader in(0);
  return in;
}

void LineReader::Fill() {
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, 50);
  if (ready < 0 && errno != EINTR) ended_ = true;
  if (ready <= 0) return;
  char buf[4096];
  const ssize_t got = read(fd_, buf, sizeof buf);
  if (got > 0) pending_.append(buf, static_cast<size_t>(got));
  else if (got == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;
}

void SleepMs(int64_t ms, const volatile std::sig_atomic_t& interrupted) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t deadline = now.tv_sec * 1000000000LL + now.tv_nsec + (ms > 0 ? ms : 0) * 1000000LL;
  while (!interrupted) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t left = deadline - (now.tv_sec * 1000000000LL + now.tv_nsec);
    if (left <= 0) return;
    const int64_t slice = left < 50000000 ? left : 50000000;
    const timespec wait{0, static_cast<long>(slice)};
    nanosleep(&wait, nullptr);  // a signal only shortens this slice
  }
}

std::string JoinCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += QuoteWindowsArgument(w);
  }
  return line;
}

} // namespace qlib

namespace qvm {

namespace {

constexpr size_t kOutCapacity = 64 * 1024;
std::string gOut;  // one run per process: its pending standard output (UTF-8)

void WriteToStdout(std::string_view bytes) {
  if (qlib::WriteAll(1, bytes) != 0) throw ScriptFatal{"standard output closed", 1};
}

} // namespace

void WriteOut(RunContext& run, std::string_view runText) {
  if (RunCodePage() == CodePage::Cp1251) gOut += ToUtf8(runText);
  else gOut += runText;
  if (gOut.size() >= kOutCapacity ||
      (run.lineBuffered && runText.find('\n') != std::string_view::npos))
    FlushOut(run);
}

void FlushOut(RunContext&) {
  if (gOut.empty()) return;
  std::string pending;
  pending.swap(gOut);  // a failed write leaves nothing to flush again
  WriteToStdout(pending);
}

namespace {

void Write(HostCall& c) { WriteOut(c.run(), c.StrRef(0)); }

void WriteLn(HostCall& c) {
  WriteOut(c.run(), c.StrRef(0));
  WriteOut(c.run(), "\n");
}

void ReadLn(HostCall& c) {
  FlushOut(c.run());
  const std::string line = qlib::StandardInput().ReadLine(c.run().interrupted);
  c.ReturnStr(RunCodePage() == CodePage::Cp1251 ? FromUtf8(line) : line);
}

void ExitScript(HostCall& c) {
  FlushOut(c.run());
  throw ScriptExit{static_cast<int>(c.Int(0))};
}

void ScriptIdle(HostCall& c) {
  FlushOut(c.run());
  sched_yield();
}

void ScriptSleep(HostCall& c) {
  FlushOut(c.run());
  qlib::SleepMs(c.Int(0), c.run().interrupted);
}

void GetCmdLineParameters(HostCall& c) { c.ReturnStr(qlib::JoinCommandLine(c.run().arguments)); }

const HostRoutine kRoutines[] = {
    {"WRITE", Write},
    {"WRITELN", WriteLn},
    {"READLN", ReadLn},
    {"EXITSCRIPT", ExitScript},
    {"SCRIPTIDLE", ScriptIdle},
    {"SCRIPTSLEEP", ScriptSleep},
    {"GETCMDLINEPARAMETERS", GetCmdLineParameters},
};

} // namespace

void RegisterConsole(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

} // namespace qvm
