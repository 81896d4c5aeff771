// uses TextFiles: whole files in and out (a write replaces the file
// atomically), lines of a file, a reader for files too big to hold, and the
// end of standard input. Contents are the script's bytes; lines end with LF,
// CR LF or CR.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "interpreter/lib/console_routines.h"
#include "interpreter/lib/files.h"
#include "interpreter/lib/replacefile.h"
#include "interpreter/lib/units/support.h"

namespace qunits {

namespace {

using qvm::HostCall;

constexpr size_t kBlock = 1 << 20;
constexpr uint64_t kMaxString = 0x7FFFFFFF;

std::string Reason(int error) { return std::strerror(error); }

// The whole file, read in blocks so that an interrupt ends a long read.
std::string ReadWhole(HostCall& c, const char* routine) {
  const std::string name = c.Str(0);
  qlib::Fd f(open(qvm::ToUtf8(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (f.fd < 0 || fstat(f.fd, &st) != 0) Fail(routine, "cannot read " + Quoted(name) + ": " + Reason(errno));
  if (S_ISDIR(st.st_mode)) Fail(routine, "cannot read " + Quoted(name) + ": " + Reason(EISDIR));
  fcntl(f.fd, F_SETFL, fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  std::string text;
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxString)
    text.reserve(static_cast<size_t>(st.st_size));
  for (;;) {
    if (c.run().interrupted) return text;
    const size_t at = text.size();
    text.resize(at + kBlock);
    const ssize_t got = read(f.fd, text.data() + at, kBlock);
    text.resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got == 0) return text;
    if (got < 0 && errno != EINTR) Fail(routine, "cannot read " + Quoted(name) + ": " + Reason(errno));
    if (text.size() > kMaxString)
      qvm::Raise(qvm::ErrorKind::erOutOfMemory,
                 std::string(routine) + ": " + Quoted(name) + " is longer than 2147483647 bytes");
  }
}

void ReadTextFileRoutine(HostCall& c) { c.ReturnStr(ReadWhole(c, "ReadTextFile")); }

// Lines of `text`: LF, CR LF and CR end them; a last line without an end counts.
template <class OnLine>
void EachLine(std::string_view text, OnLine onLine) {
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    onLine(text.substr(from, end - from));
    from = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
}

void ReadLinesRoutine(HostCall& c) {
  const std::string text = ReadWhole(c, "ReadLines");
  std::vector<std::string> lines;
  EachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
  ReturnStrings(c, lines);
}

// WriteTextFile replaces the file as the library's other writers do (a
// temporary beside it, fsync, rename, the link stays a link, mode and owner
// kept); a folder or a file the user may not write is refused first.
qlib::FsResult ReplaceContents(const std::string& path, std::string_view text) {
  struct stat old;
  if (stat(path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return qlib::FsFail(EISDIR);
    if (qlib::IsReadOnlyFor(path)) return qlib::FsFail(EACCES);
  }
  return qlib::ReplaceFileContents(path, text);
}

void WriteTextFileRoutine(HostCall& c) {
  const std::string name = c.Str(0);
  if (const qlib::FsResult r = ReplaceContents(qvm::ToUtf8(name), c.StrRef(1)); !r)
    Fail("WriteTextFile", "cannot write " + Quoted(name) + ": " + r.reason);
}

void AppendTextFileRoutine(HostCall& c) {
  const std::string name = c.Str(0);
  qlib::Fd f(open(qvm::ToUtf8(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  int error = f.fd < 0 ? errno : qlib::WriteAll(f.fd, c.StrRef(1));
  if (f.fd >= 0) {
    if (close(f.fd) != 0 && error == 0) error = errno;
    f.fd = -1;
  }
  if (error != 0) Fail("AppendTextFile", "cannot append to " + Quoted(name) + ": " + Reason(error));
}

// ---- OpenText, ReadLine, CloseText -----------------------------------------------

void OpenTextRoutine(HostCall& c) {
  const std::string name = c.Str(0);
  auto reader = std::make_unique<TextReader>();
  reader->fd = open(qvm::ToUtf8(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (reader->fd < 0 || fstat(reader->fd, &st) != 0)
    Fail("OpenText", "cannot open " + Quoted(name) + ": " + Reason(errno));
  if (S_ISDIR(st.st_mode)) Fail("OpenText", "cannot open " + Quoted(name) + ": " + Reason(EISDIR));
  fcntl(reader->fd, F_SETFL, fcntl(reader->fd, F_GETFL) & ~O_NONBLOCK);
  c.ReturnInt(StateOf(c.run()).readers.Add(std::move(reader)));
}

// Reads the next block after what is left unread; false at the end.
bool Refill(TextReader& r, const char* routine) {
  if (r.ended) return false;
  r.buffer.erase(0, r.at);
  r.at = 0;
  const size_t kept = r.buffer.size();
  r.buffer.resize(kept + kBlock);
  ssize_t got;
  do got = read(r.fd, r.buffer.data() + kept, kBlock);
  while (got < 0 && errno == EINTR);
  r.buffer.resize(kept + (got > 0 ? static_cast<size_t>(got) : 0));
  if (got < 0) Fail(routine, "cannot read: " + Reason(errno));
  if (got == 0) r.ended = true;
  return got > 0;
}

void ReadLineRoutine(HostCall& c) {
  TextReader& r = StateOf(c.run()).readers.Get(c.Int(0), "ReadLine", "text file");
  for (;;) {
    if (r.skipLf && r.at < r.buffer.size()) {
      if (r.buffer[r.at] == '\n') ++r.at;
      r.skipLf = false;
    }
    const char* from = r.buffer.data() + r.at;
    const size_t left = r.buffer.size() - r.at;
    // A line ends at the first LF or CR; most files have no CR at all.
    const char* end = static_cast<const char*>(std::memchr(from, '\n', left));
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', end ? static_cast<size_t>(end - from) : left));
    if (cr) end = cr;
    if (end) {
      c.SetStr(1, std::string_view(from, static_cast<size_t>(end - from)));
      r.at += static_cast<size_t>(end - from) + 1;
      if (*end == '\r') r.skipLf = true;
      return c.ReturnBool(true);
    }
    if (c.run().interrupted) break;
    if (left > kMaxString) qvm::Raise(qvm::ErrorKind::erOutOfMemory, "ReadLine: a line longer than 2147483647 bytes");
    if (!Refill(r, "ReadLine")) {
      if (r.at == r.buffer.size()) break;
      // The last line, without a line end.
      c.SetStr(1, std::string_view(r.buffer).substr(r.at));
      r.at = r.buffer.size();
      return c.ReturnBool(true);
    }
  }
  c.SetStr(1, {});
  c.ReturnBool(false);
}

void CloseTextRoutine(HostCall& c) { StateOf(c.run()).readers.Free(c.Int(0), "CloseText", "text file"); }

void EofRoutine(HostCall& c) { c.ReturnBool(qlib::StandardInput().AtEnd(c.run().interrupted)); }

const qvm::HostRoutine kRoutines[] = {
    {"READTEXTFILE", ReadTextFileRoutine},
    {"WRITETEXTFILE", WriteTextFileRoutine},
    {"APPENDTEXTFILE", AppendTextFileRoutine},
    {"READLINES", ReadLinesRoutine},
    {"OPENTEXT", OpenTextRoutine},
    {"READLINE", ReadLineRoutine},
    {"CLOSETEXT", CloseTextRoutine},
    {"EOF", EofRoutine},
};

}  // namespace

void RegisterTextFiles(qvm::HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qunits
