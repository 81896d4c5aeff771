// INI reads and atomic, locked INI writes (SaveValueToIni, LoadValueFromIni).

#include "interpreter/lib/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "interpreter/host.h"
#include "interpreter/lib/replacefile.h"
#include "interpreter/lib/string_routines.h"

namespace qlib {

namespace {

// One line of the text: its content and its own line end ('' on a last line
// without one).
struct Line {
  std::string_view content, end;
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = i;
    while (e < text.size() && text[e] != '\n' && text[e] != '\r') ++e;
    size_t next = e;
    if (next < text.size()) next += (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1;
    lines.push_back({text.substr(i, e - i), text.substr(e, next - e)});
    i = next;
  }
  return lines;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsComment(std::string_view trimmed) { return !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#'); }

// "[name]" gives name (trimmed).
bool SectionHeader(std::string_view line, std::string_view& name) {
  const std::string_view t = TrimBlanks(line);
  if (t.empty() || t[0] != '[') return false;
  const size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  name = TrimBlanks(t.substr(1, close - 1));
  return true;
}

// "name = value" gives both (trimmed); comments and headers are no keys.
bool KeyLine(std::string_view line, std::string_view& name, std::string_view& value) {
  const std::string_view t = TrimBlanks(line);
  std::string_view ignored;
  if (t.empty() || IsComment(t) || SectionHeader(t, ignored)) return false;
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  name = TrimBlanks(t.substr(0, eq));
  value = TrimBlanks(t.substr(eq + 1));
  return true;
}

// Compares names as the call asks: bytes, or folded in the code page.
class NameMatcher {
 public:
  NameMatcher(std::string_view wanted, const IniName& n)
      : caseSensitive_(n.caseSensitive),
        cp_(n.cp),
        wanted_(n.caseSensitive ? std::string(TrimBlanks(wanted)) : AnsiUppercase(TrimBlanks(wanted), n.cp)) {}
  bool operator()(std::string_view name) const {
    if (name.size() != wanted_.size()) return false;  // folding keeps lengths
    return caseSensitive_ ? name == wanted_ : AnsiUppercase(name, cp_) == wanted_;
  }

 private:
  bool caseSensitive_;
  qvm::CodePage cp_;
  std::string wanted_;
};

// The lines [begin, end) of the first matching section's body; begin is
// npos when there is no such section.
void FindSection(const std::vector<Line>& lines, const IniName& n, size_t& begin, size_t& end) {
  const NameMatcher matches(n.section, n);
  begin = end = std::string::npos;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (!SectionHeader(lines[i].content, name)) continue;
    if (begin != std::string::npos) {
      end = i;
      return;
    }
    if (matches(name)) begin = i + 1;
  }
  if (begin != std::string::npos) end = lines.size();
}

// The UTF-8 byte order mark a Windows editor may put first; kept, never parsed.
std::string_view Utf8Bom(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(0, 3) : std::string_view();
}

std::string_view FileLineEnd(std::string_view text) {
  if (text.find("\r\n") != std::string_view::npos) return "\r\n";
  if (text.find('\n') != std::string_view::npos) return "\n";
  if (text.find('\r') != std::string_view::npos) return "\r";
  return "\n";
}

// A value that would not read back as written (blanks at an end, or its own
// surrounding quotes) is quoted: the reader removes one pair.
std::string StoredValue(std::string_view value) {
  const bool quotedAlready = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (quotedAlready || TrimBlanks(value).size() != value.size()) return "\"" + std::string(value) + "\"";
  return std::string(value);
}

}  // namespace

bool IniFind(std::string_view text, const IniName& n, std::string& value) {
  text.remove_prefix(Utf8Bom(text).size());
  const std::vector<Line> lines = SplitLines(text);
  size_t begin, end;
  FindSection(lines, n, begin, end);
  if (begin == std::string::npos) return false;
  const NameMatcher matches(n.key, n);
  for (size_t i = begin; i < end; ++i) {
    std::string_view name, v;
    if (!KeyLine(lines[i].content, name, v) || !matches(name)) continue;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    value.assign(v);
    return true;
  }
  return false;
}

std::string IniSet(std::string_view text, const IniName& n, std::string_view value) {
  const std::string_view bom = Utf8Bom(text);
  text.remove_prefix(bom.size());
  const std::vector<Line> lines = SplitLines(text);
  const std::string_view lineEnd = FileLineEnd(text);
  const std::string key(TrimBlanks(n.key));
  const std::string stored = StoredValue(value);
  size_t begin, end;
  FindSection(lines, n, begin, end);

  std::string out(bom);
  out.reserve(bom.size() + text.size() + key.size() + stored.size() + n.section.size() + 8);
  auto emit = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) (out += lines[i].content) += lines[i].end;
  };
  auto endLastLine = [&] {
    if (out.size() > bom.size() && out.back() != '\n' && out.back() != '\r') out += lineEnd;
  };

  if (begin == std::string::npos) {
    emit(0, lines.size());
    endLastLine();
    (((out += '[') += TrimBlanks(n.section)) += ']') += lineEnd;
    (((out += key) += '=') += stored) += lineEnd;
    return out;
  }
  const NameMatcher matches(n.key, n);
  for (size_t i = begin; i < end; ++i) {
    std::string_view name, v;
    if (!KeyLine(lines[i].content, name, v) || !matches(name)) continue;
    emit(0, i);
    // The key keeps its spelling and the blanks before it.
    const std::string_view content = lines[i].content;
    const size_t nameAt = static_cast<size_t>(name.data() - content.data());
    (((out += content.substr(0, nameAt + name.size())) += '=') += stored) += lines[i].end;
    emit(i + 1, lines.size());
    return out;
  }
  // A new key goes after the section's last line that is not blank.
  size_t after = begin;
  for (size_t i = begin; i < end; ++i)
    if (!TrimBlanks(lines[i].content).empty()) after = i + 1;
  emit(0, after);
  endLastLine();
  (((out += key) += '=') += stored) += lineEnd;
  emit(after, lines.size());
  return out;
}

std::string IniCheckArguments(const IniName& n, std::string_view value) {
  for (std::string_view s : {n.section, n.key, value})
    if (s.find_first_of("\r\n") != std::string_view::npos) return "CR or LF in an argument";
  if (n.section.find(']') != std::string_view::npos) return "a section name cannot contain ']'";
  const std::string_view key = TrimBlanks(n.key);
  if (key.empty()) return "the key is empty";
  if (key.find('=') != std::string_view::npos) return "a key cannot contain '='";
  if (key[0] == ';' || key[0] == '#' || key[0] == '[') return "a key cannot start with ';', '#' or '['";
  return {};
}

// ---- Files --------------------------------------------------------------------

namespace {

FsResult ReadAll(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return FsOk();
    if (got < 0) {
      if (errno == EINTR) continue;
      return FsFail(errno);
    }
    text.append(buffer, static_cast<size_t>(got));
  }
}

// Follows symlinks to the file they name (which may not exist yet).
FsResult ResolveLinks(const std::string& path, std::string& resolved) {
  resolved = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return FsOk();
    std::string target(4096, '\0');
    const ssize_t n = readlink(resolved.c_str(), target.data(), target.size());
    if (n < 0) return FsFail(errno);
    target.resize(static_cast<size_t>(n));
    resolved = target[0] == '/' ? target : JoinPath(FolderOf(resolved), target);
  }
  return FsFail(ELOOP);
}

}  // namespace

std::string LoadValueFromIni(const std::string& path, const IniName& name) {
  // Writers rename whole files into place, so a plain read sees one version.
  Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  std::string text, value;
  struct stat st;
  // A device or a FIFO is no INI file (/dev/zero would be read for ever).
  if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadAll(f.fd, text)) return {};
  IniFind(text, name, value);
  return value;
}

FsResult SaveValueToIni(const std::string& path, const IniName& name, std::string_view value,
                        const volatile std::sig_atomic_t* interrupted) {
  if (std::string why = IniCheckArguments(name, value); !why.empty()) return FsFail(EINVAL, why);
  std::string resolved;
  if (FsResult r = ResolveLinks(path, resolved); !r) return r;
  const std::string lockPath = JoinPath(FolderOf(resolved), "." + NameOf(resolved) + ".lock");
  // Read-only is enough for flock, so a lock file that root made stays usable by the file's owner.
  Fd lock(open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (lock.fd < 0) {
    const int e = errno;
    return FsFail(e, std::string("cannot open its lock file: ") + std::strerror(e));
  }
  while (flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return FsFail(errno);
    if (interrupted && *interrupted) return FsFail(EINTR, "interrupted while waiting for its lock");
  }

  // Read under the lock, so another writer's change is part of this one.
  std::string text;
  struct stat st;
  bool exists = false;
  {
    Fd f(open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (f.fd >= 0) {
      if (fstat(f.fd, &st) != 0) return FsFail(errno);
      if (!S_ISREG(st.st_mode)) return FsFail(EINVAL, "not a regular file");
      if (IsReadOnlyFor(resolved)) return FsFail(EACCES, "the file is read-only");
      if (FsResult r = ReadAll(f.fd, text); !r) return r;
      exists = true;
    } else if (errno != ENOENT) {
      return FsFail(errno);
    }
  }
  const std::string edited = IniSet(text, name, value);
  if (exists && edited == text) return FsOk();
  // The mode and owner of the file it replaces; a new one as the umask says.
  return ReplaceFileContents(resolved, edited);
}

}  // namespace qlib

// ---- Bindings -------------------------------------------------------------------

namespace {

using qvm::HostCall;

void SaveValueToIniRoutine(HostCall& c) {
  const std::string section = c.Str(1), key = c.Str(2), value = c.Str(3);
  const qlib::IniName name{section, key, c.Bool(4), qvm::RunCodePage()};
  const qlib::FsResult r = qlib::SaveValueToIni(qvm::ToUtf8(c.Str(0)), name, value, &c.run().interrupted);
  if (!r)
    qvm::Raise(qvm::ErrorKind::erException,
               "SaveValueToIni: cannot write [" + section + "] " + key + " to '" + c.Str(0) + "': " + r.reason);
}

void LoadValueFromIniRoutine(HostCall& c) {
  const std::string section = c.Str(1), key = c.Str(2);
  const qlib::IniName name{section, key, c.Bool(3), qvm::RunCodePage()};
  c.ReturnStr(qlib::LoadValueFromIni(qvm::ToUtf8(c.Str(0)), name));
}

const qvm::HostRoutine kRoutines[] = {
    {"SAVEVALUETOINI", SaveValueToIniRoutine},
    {"LOADVALUEFROMINI", LoadValueFromIniRoutine},
};

}  // namespace

namespace qvm {

void RegisterIni(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
