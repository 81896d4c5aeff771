#pragma once
// The console routines' plain parts: reading lines from a descriptor, an
// interruptible sleep, and the joined command line.

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlib {

// Lines of a descriptor, without CR LF or LF. Waits in slices of at most
// 50 ms so that `interrupted` ends the wait; then, and at end of input, the
// line is '' (and '' again on every later call). Reads in blocks; from a
// regular file it seeks back over what the line did not use, so a program
// started afterwards with the same input reads on from there.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::string ReadLine(const volatile std::sig_atomic_t& interrupted);
  // True when no line is left: waits, as ReadLine does, until a line starts
  // or the input ends (false when interrupted first).
  bool AtEnd(const volatile std::sig_atomic_t& interrupted);
  // Input is read ahead in blocks; from a regular file, what was read but
  // not used is given back (the offset moved back to the next unread line)
  // before a child that shares the input starts, and when qn ends.
  void GiveBackUnused();

 private:
  // Reads one block into pending_ (waiting at most 50 ms on a pipe or a
  // terminal); sets ended_.
  void Fill();
  bool RegularFile();

  int fd_;
  std::string pending_;  // read, unused from taken_ on
  size_t taken_ = 0;
  bool ended_ = false;
  int regularFile_ = -1;  // unknown until the first read
};

// The run's standard input, which ReadLn reads.
LineReader& StandardInput();

// Sleeps ms milliseconds (negative as 0) in slices of at most 50 ms, ending
// early once `interrupted` is set.
void SleepMs(int64_t ms, const volatile std::sig_atomic_t& interrupted);

// The words joined by blanks, each quoted by the Windows rules where it
// holds blanks or quotes, so that the line splits back into the same words.
std::string JoinCommandLine(const std::vector<std::string>& words);

}  // namespace qlib
