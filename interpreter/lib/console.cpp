// The run's console: Write, WriteLn and ReadLn, the buffered standard output
// behind them (WriteOut, FlushOut), and the routines that end, yield or
// sleep: ExitScript, ScriptIdle, ScriptSleep; GetCmdLineParameters.

#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "interpreter/host.h"
#include "interpreter/lib/cmdline.h"
#include "interpreter/lib/console_routines.h"
#include "interpreter/lib/files.h"

namespace qlib {

bool LineReader::RegularFile() {
  // fstat runs once per reader and the answer is kept in regularFile_; a failed fstat counts as
  // not regular.
  if (regularFile_ < 0) {
    struct stat st;
    regularFile_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
  }
  return regularFile_ == 1;
}

void LineReader::GiveBackUnused() {
  const size_t unused = pending_.size() - taken_;
  // With 10 bytes pending and 4 taken, the offset moves back by 6. On a pipe or after a failed
  // seek the buffer stays, so its bytes are still there for the next ReadLine.
  if (unused > 0 && RegularFile() && lseek(fd_, -static_cast<off_t>(unused), SEEK_CUR) >= 0) {
    pending_.clear();
    taken_ = 0;
    // The end may have been reached by the bytes just given back, so a later read has to find it
    // again.
    ended_ = false;
  }
}

std::string LineReader::ReadLine(const volatile std::sig_atomic_t& interrupted) {
  for (size_t searched = 0;;) {  // bytes after taken_ known to hold no LF
    const size_t lf = pending_.find('\n', taken_ + searched);
    // A last line without LF is returned once the input has ended.
    if (lf != std::string::npos || (ended_ && taken_ < pending_.size())) {
      const size_t end = lf == std::string::npos ? pending_.size() : lf;
      std::string line = pending_.substr(taken_, end - taken_);
      taken_ = lf == std::string::npos ? end : end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // An interrupted wait leaves a partly received line in pending_; it is not returned or
    // dropped.
    if (ended_ || interrupted) return {};
    // Counted from taken_, not from the start of the buffer, so it stays right when Fill erases
    // the used bytes. A long line is thus not searched again from its start after each block.
    searched = pending_.size() - taken_;
    Fill();  // may move the unused bytes to the front
  }
}

bool LineReader::AtEnd(const volatile std::sig_atomic_t& interrupted) {
  while (taken_ == pending_.size() && !ended_ && !interrupted) Fill();
  // Needs ended_ as well as an empty buffer: an interrupted wait also leaves the buffer empty, but
  // more input may follow.
  return taken_ == pending_.size() && ended_;
}

LineReader& StandardInput() {
  static LineReader in(0);
  static const bool givenBackAtExit = [] {
    // Registered after `in` is constructed, so at exit it runs before the destructor of `in`.
    std::atexit([] { in.GiveBackUnused(); });
    return true;
  }();
  (void)givenBackAtExit;
  return in;
}

void LineReader::Fill() {
  // A regular file never makes a read wait: no poll before it.
  if (!RegularFile()) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) ended_ = true;
    // A timeout or a signal returns with nothing read and ended_ unchanged; the caller's loop then
    // tests `interrupted` and calls again.
    if (ready <= 0) return;
  }
  if (taken_ > 0) {  // what was used goes before the buffer grows
    pending_.erase(0, taken_);
    taken_ = 0;
  }
  constexpr size_t kBlock = 64 * 1024;
  const size_t had = pending_.size();
  pending_.resize(had + kBlock);
  const ssize_t got = read(fd_, pending_.data() + had, kBlock);
  // Cuts the buffer back to the bytes received, so the zero filler of resize never passes for
  // input.
  pending_.resize(had + static_cast<size_t>(got > 0 ? got : 0));
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) ended_ = true;
}

void SleepMs(int64_t ms, const volatile std::sig_atomic_t& interrupted) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // A fixed deadline on the monotonic clock: time lost between slices does not add up, and setting
  // the system clock does not change the wait.
  const int64_t deadline = now.tv_sec * 1000000000LL + now.tv_nsec + (ms > 0 ? ms : 0) * 1000000LL;
  while (!interrupted) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t left = deadline - (now.tv_sec * 1000000000LL + now.tv_nsec);
    if (left <= 0) return;
    // In nanoseconds: a sleep of 120 ms runs as about 50, 50 and 20, with `interrupted` tested
    // before each slice.
    const int64_t slice = left < 50000000 ? left : 50000000;
    const timespec wait{0, static_cast<long>(slice)};
    nanosleep(&wait, nullptr);  // a signal only shortens this slice
  }
}

std::string JoinCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    // An empty first word is quoted as "", so the line is no longer empty and the next word still
    // gets its blank.
    if (!line.empty()) line += ' ';
    line += QuoteWindowsArgument(w);
  }
  return line;
}

}  // namespace qlib

namespace qvm {

namespace {

// A threshold for flushing, not a hard limit: one long text may take the buffer past it.
constexpr size_t kOutCapacity = 64 * 1024;
std::string gOut;  // one run per process: its pending standard output (UTF-8)

void WriteToStdout(std::string_view bytes) {
  // ScriptFatal rather than ScriptError, so the script's handlers cannot catch it and go on
  // writing.
  if (qlib::WriteAll(1, bytes) != 0) throw ScriptFatal{"standard output closed", 1};
}

}  // namespace

void WriteOut(RunContext& run, std::string_view runText) {
  if (RunCodePage() == CodePage::Cp1251) gOut += ToUtf8(runText);
  else gOut += runText;
  // Testing only the new text for a line end is enough: an earlier one in a line-buffered run has
  // already caused a flush.
  if (gOut.size() >= kOutCapacity || (run.lineBuffered && runText.find('\n') != std::string_view::npos)) FlushOut(run);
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
  // A prompt written without a line end must show before the wait for input.
  FlushOut(c.run());
  const std::string line = qlib::StandardInput().ReadLine(c.run().interrupted);
  c.ReturnStr(RunCodePage() == CodePage::Cp1251 ? FromUtf8(line) : line);
}

void ExitScript(HostCall& c) {
  // Flushed before the throw, so a failed write ends the run with ScriptFatal instead of the
  // requested status.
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

// Names are upper case because HostTable::Find compares them exactly.
const HostRoutine kRoutines[] = {
    {"WRITE", Write},
    {"WRITELN", WriteLn},
    {"READLN", ReadLn},
    {"EXITSCRIPT", ExitScript},
    {"SCRIPTIDLE", ScriptIdle},
    {"SCRIPTSLEEP", ScriptSleep},
    {"GETCMDLINEPARAMETERS", GetCmdLineParameters},
};

}  // namespace

void RegisterConsole(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
