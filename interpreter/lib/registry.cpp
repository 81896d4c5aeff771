// The registry routines (RegSetString ... RegEnumValues) over `.reg` text
// hives: the hive format, the files and their locking, and the script
// bindings.

#include "interpreter/lib/replacefile.h"
#include "interpreter/lib/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "interpreter/host.h"
#include "interpreter/lib/files.h"

namespace qlib {

namespace {

// ---- UTF-16LE ---------------------------------------------------------------

using qvm::DecodeUtf8;
using qvm::EncodeUtf8;
using qvm::kBadUtf8;

// Keeps registry trees in text files, one for each supported root, and lets scripts read, change
// and list them. The bindings turn arguments into UTF-8 and call the Reg functions, which reach a
// root's Hive through HiveFor. Reads use Current, which parses again when the file's identity
// changed; writes use Update, which locks, reloads, edits and replaces the file. Text stays in
// memory as UTF-8 without terminators, and StoredBytes and TextFromStoredBytes convert to and from
// the file's UTF-16LE bytes. Hives stay in a static map, but a load may replace the tree, so
// results are copied out.
void PutUnit(uint32_t unit, std::string& out) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

// ---- Names ------------------------------------------------------------------

std::vector<std::string> KeyPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "key\path\value" into the key path and the value name ('' for a trailing '\').
std::pair<std::string_view, std::string_view> SplitValueName(std::string_view name) {
  const size_t slash = name.rfind('\\');
  // Without a backslash the name is a value of the root key itself.
  if (slash == std::string_view::npos) return {std::string_view(), name};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

// A line break would split the entry in the hive text, since Quote escapes only backslashes and
// double quotes. The explicit length 3 keeps the NUL in the search set.
bool NameIsStorable(std::string_view name) {
  return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The key at `path` below root (RegKey or const RegKey), or null.
template <typename Key>
Key* Walk(Key* root, std::string_view path) {
  // An empty path gives root itself. No key is created on the way, unlike in RegSet, so a lookup
  // cannot change the tree.
  Key* key = root;
  for (const std::string& part : KeyPath(path)) {
    if (!(key = key->FindKey(part))) return nullptr;
  }
  return key;
}

// ---- The .reg text ----------------------------------------------------------

const char kHeader[] = "Windows Registry Editor Version 5.00";

// C:\x becomes "C:\\x"; ReadQuoted takes the escapes out again.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  return out + '"';
}

std::string HexList(std::string_view prefix, std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out(prefix);
  // The prefix stands on the same line as the first bytes, so it counts toward the width.
  size_t column = out.size();
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
    column += 2;
    // The last byte gets neither comma nor line break; a backslash there would pull the next entry
    // into this one.
    if (i + 1 < bytes.size()) {
      out += ',';
      ++column;
      // regedit's wrapping: lines of at most 80 columns, continued by '\'.
      if (column >= 76) {
        out += "\\\n  ";
        // The two blanks of the indentation. From here 24 bytes with their commas reach column 74
        // and the 25th reaches 77, so the line breaks there and is 78 wide with its backslash.
        column = 2;
      }
    }
  }
  return out;
}

std::string FormatValue(const RegValue& v) {
  // The default value has an empty name and is written as @ without quotes.
  std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
  switch (v.type) {
  case kRegSz:
    // The quoted form has no escape for line breaks or NUL, so text holding one goes out as a hex
    // list.
    if (v.data.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) return line + Quote(v.data);
    return HexList(line + "hex(1):", StoredBytes(v));
  case kRegDword:
    // Four bytes, lowest first, are written as a number: 2A 01 00 00 gives dword:0000012a. A
    // hex(4) line in a file can bring in another length, which goes back out as bytes.
    if (v.data.size() == 4) {
      uint32_t d = 0;
      for (int k = 3; k >= 0; --k) d = (d << 8) | static_cast<uint8_t>(v.data[k]);
      char text[16];
      snprintf(text, sizeof text, "dword:%08x", d);
      return line + text;
    }
    return HexList(line + "hex(4):", v.data);
  case kRegBinary: return HexList(line + "hex:", v.data);
  default: {
    // The type number goes into the prefix in hex, so a value of a type not handled here keeps
    // both its type and its bytes when the hive is rewritten.
    char prefix[24];
    snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
    return HexList(line + prefix, StoredBytes(v));
  }
  }
}

// Writes a key before its subkeys and each under its full path, from which ParseHive rebuilds the
// tree. A key without values still gets its line, so empty keys survive a rewrite.
void FormatKey(const RegKey& key, const std::string& path, std::string& out) {
  out += "\n[" + path + "]\n";
  for (const RegValue& v : key.values) out += FormatValue(v) + "\n";
  for (const auto& sub : key.keys) FormatKey(*sub, path + "\\" + sub->name, out);
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  // A carriage return is taken off the end only, which lets CR LF files parse like LF ones.
  return s;
}

bool EqualFolded(std::string_view a, std::string_view b) { return FoldName(a) == FoldName(b); }

// A quoted string at the start of s (after the opening quote): its text, and
// s advanced past the closing quote.
bool ReadQuoted(std::string_view& s, std::string& text) {
  text.clear();
  // s[0] is the opening quote, which the caller has already checked.
  size_t i = 1;
  while (i < s.size()) {
    const char ch = s[i];
    if (ch == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (ch == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      text += s[i + 1];
      i += 2;
      continue;
    }
    text += ch;
    ++i;
  }
  // No closing quote was found; s has not been advanced.
  return false;
}

bool ReadHexBytes(std::string_view s, std::string& bytes) {
  bytes.clear();
  s = TrimBlanks(s);
  // An empty list is valid: it is how a value with no bytes is written.
  if (s.empty()) return true;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(',', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view item = TrimBlanks(s.substr(start, end - start));
    if (item.empty()) {
      if (end == s.size()) break;  // a trailing comma
      return false;
    }
    // One digit is enough for a byte, so "a" reads as 0A; three or more are an error.
    if (item.size() > 2) return false;
    unsigned v = 0;
    for (char ch : item) {
      // Setting bit 0x20 lowers a letter, so 'F' and 'f' both give 15.
      const int d = isxdigit(static_cast<unsigned char>(ch))
                        ? (isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (ch | 0x20) - 'a' + 10)
                        : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    bytes += static_cast<char>(v);
    start = end + 1;
  }
  return true;
}

// The stored form of hex(1), hex(2) and hex(7) bytes: UTF-8 text without
// terminators, multi-string items separated by NUL.
std::string TextFromStoredBytes(uint32_t type, std::string_view bytes) {
  const std::string text = Utf16LeToUtf8(bytes);
  // A single string ends at its first NUL. Without one, find gives npos and the whole text is
  // kept.
  if (type != kRegMultiSz) return text.substr(0, text.find('\0'));
  std::string items;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    // Skipping empty items also removes the closing terminators: a, NUL, b, NUL, NUL becomes a,
    // NUL, b.
    if (end > start) {
      if (!items.empty()) items += '\0';
      items.append(text, start, end - start);
    }
    start = end + 1;
  }
  return items;
}

// The value part of a value line ("text", dword:.., hex:.., hex(N):..).
bool ReadValueData(std::string_view s, RegValue& v) {
  s = TrimBlanks(s);
  if (!s.empty() && s.front() == '"') {
    v.type = kRegSz;
    // Only blanks may follow the closing quote.
    return ReadQuoted(s, v.data) && TrimBlanks(s).empty();
  }
  if (s.substr(0, 6) == "dword:") {
    const std::string_view digits = s.substr(6);
    // Eight digits are the most that fit 32 bits. Checking the characters first keeps out the
    // signs and blanks that strtoul would accept.
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
      return false;
    const auto d = static_cast<uint32_t>(std::strtoul(std::string(digits).c_str(), nullptr, 16));
    v.type = kRegDword;
    v.data.clear();
    // Lowest byte first whatever the machine's own order, so dword:12a is held as 2A 01 00 00.
    for (int k = 0; k < 4; ++k) v.data += static_cast<char>((d >> (8 * k)) & 0xFF);
    return true;
  }
  if (s.substr(0, 4) == "hex:") {
    v.type = kRegBinary;
    return ReadHexBytes(s.substr(4), v.data);
  }
  if (s.substr(0, 4) == "hex(") {
    const size_t close = s.find("):");
    // `close` is the index of the parenthesis: 4 means no digits at all, and 12 means eight
    // digits, the most a 32-bit type number needs.
    if (close == std::string_view::npos || close == 4 || close > 12) return false;
    const std::string digits(s.substr(4, close - 4));
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    v.type = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    std::string bytes;
    if (!ReadHexBytes(s.substr(close + 2), bytes)) return false;
    // The three text types are held as UTF-8 without terminators, and the rest as the bytes
    // listed. StoredBytes makes the same split by type, so both must change together.
    if (v.type == kRegSz || v.type == kRegExpandSz || v.type == kRegMultiSz)
      v.data = TextFromStoredBytes(v.type, bytes);
    else v.data = std::move(bytes);
    return true;
  }
  return false;
}

// The text as UTF-8: a UTF-16LE file (regedit's own export) is converted, a
// UTF-8 byte-order mark dropped.
std::string HiveText(std::string_view raw) {
  if (raw.substr(0, 2) == "\xFF\xFE") return Utf16LeToUtf8(raw.substr(2));
  if (raw.substr(0, 3) == "\xEF\xBB\xBF") return std::string(raw.substr(3));
  // Without a mark the bytes are taken as they stand; FormatHive writes its text in this form.
  return std::string(raw);
}

// Works from the top down: "/a/b" tries /a, then /a/b. An existing name passes whatever it is, so
// the stat at the end decides whether the path really is a folder. `mode` goes to the folders made
// here and is subject to the umask.
bool MakeFolders(const std::string& folder, mode_t mode) {
  // Each prefix ending before a '/', then the whole path.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The new hive replaces the old in one step (readers see the old hive or the
// new one, never a part); a hive that is a symlink (kept with the user's
// other settings) stays one; root writing a user's hive (sudo keeping HOME)
// leaves it the user's.
bool ReplaceFile(const std::string& hivePath, std::string_view text, mode_t mode) {
  qlib::ReplaceOptions how;
  how.newMode = mode;
  how.applyUmask = false;
  return static_cast<bool>(qlib::ReplaceFileContents(hivePath, text, how));
}

// `name` is both the first part of the key paths in the hive and the base of its file name.
// `perUser` selects the user's configuration folder and private file modes instead of /etc and
// files that others may read.
struct RootInfo {
  const char* name;
  bool perUser;
};

// The result points to a static, so it stays valid. Null marks a root without a hive, on which the
// Reg functions report failure.
const RootInfo* FindRoot(uint32_t root) {
  static const RootInfo classes{"HKEY_CLASSES_ROOT", false}, user{"HKEY_CURRENT_USER", true},
      machine{"HKEY_LOCAL_MACHINE", false}, config{"HKEY_CURRENT_CONFIG", false};
  switch (root) {
  case kHkeyClassesRoot: return &classes;
  case kHkeyCurrentUser: return &user;
  case kHkeyLocalMachine: return &machine;
  case kHkeyCurrentConfig: return &config;
  default: return nullptr;  // HKEY_USERS, HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA
  }
}

std::string UserConfigFolder() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.config";
  // Without HOME the password entry of the effective user decides. With no entry either, the
  // result is empty and HivePath gives no path.
  const passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_dir ? std::string(pw->pw_dir) + "/.config" : std::string();
}

}  // namespace

// ---- Keys ---------------------------------------------------------------------

RegKey* RegKey::FindKey(std::string_view n) const {
  // Names are compared in folded form, one child after another. The key found is owned through a
  // unique_ptr, so the pointer outlives growth of `keys` but not removal of the key or its parent.
  const std::string folded = FoldName(n);
  for (const auto& k : keys)
    if (FoldName(k->name) == folded) return k.get();
  return nullptr;
}

// Looking first keeps names unique under folding: adding "Soft" where "SOFT" exists returns the
// old key with its old spelling.
RegKey& RegKey::AddKey(std::string_view n) {
  if (RegKey* existing = FindKey(n)) return *existing;
  keys.push_back(std::make_unique<RegKey>());
  keys.back()->name = std::string(n);
  return *keys.back();
}

// The pointer leads into `values` itself, so do not hold it across an insertion or a removal.
const RegValue* RegKey::FindValue(std::string_view n) const {
  const std::string folded = FoldName(n);
  for (const RegValue& v : values)
    if (FoldName(v.name) == folded) return &v;
  return nullptr;
}

// as_const picks the const overload; casting the const away again is valid because this object is
// not const.
RegValue* RegKey::FindValue(std::string_view n) { return const_cast<RegValue*>(std::as_const(*this).FindValue(n)); }

// A key owns its subkeys, so everything below it goes too. The false for a missing key travels
// through RegDelKey's edit and keeps Update from writing.
bool RegKey::RemoveKey(std::string_view n) {
  const std::string folded = FoldName(n);
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (FoldName((*it)->name) == folded) {
      keys.erase(it);
      return true;
    }
  }
  return false;
}

bool RegKey::RemoveValue(std::string_view n) {
  const std::string folded = FoldName(n);
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (FoldName(it->name) == folded) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

// Raises letters in a few fixed ranges, whatever the locale, so names match in the same way on
// every machine. The result serves comparison only; stored names keep their spelling.
std::string FoldName(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t start = i;
    char32_t cp = DecodeUtf8(utf8, i);
    // Bytes that do not decode are copied unchanged, so malformed names still compare byte by
    // byte.
    if (cp == kBadUtf8) {
      out.append(utf8.substr(start, i - start));
      continue;
    }
    // The capital lies 0x20 lower, or 0x50 lower in the last range: U+0451 becomes U+0401. U+00F7
    // is the division sign, not a letter, and stays.
    if (cp >= 'a' && cp <= 'z') cp -= 0x20;
    else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) cp -= 0x20;  // Latin-1
    else if (cp >= 0x430 && cp <= 0x44F) cp -= 0x20;              // а-я
    else if (cp >= 0x450 && cp <= 0x45F) cp -= 0x50;              // ѐ-џ
    EncodeUtf8(cp, out);
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = DecodeUtf8(utf8, i);
    // Malformed input becomes the replacement character, so the original bytes cannot be had back
    // from the stored form.
    if (cp == kBadUtf8) cp = 0xFFFD;
    // Code points past 16 bits need a surrogate pair. U+1F600 less 0x10000 is 0xF600: its upper
    // bits give D83D and its low ten bits DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      PutUnit(0xD800 + (static_cast<uint32_t>(cp) >> 10), out);
      PutUnit(0xDC00 + (static_cast<uint32_t>(cp) & 0x3FF), out);
    } else {
      PutUnit(static_cast<uint32_t>(cp), out);
    }
  }
  return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  // An odd byte at the end is ignored.
  const size_t units = bytes.size() / 2;
  const auto unit = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 * k])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 * k + 1])) << 8;
  };
  for (size_t k = 0; k < units; ++k) {
    uint32_t u = unit(k);
    // A high surrogate counts only with a low one right behind it: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600, and the extra ++k steps over the second unit. A surrogate on its
    // own becomes U+FFFD, since UTF-8 cannot carry it.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    EncodeUtf8(u, out);
  }
  return out;
}

// Puts back the terminators that the text in memory leaves out: one 16-bit NUL after a string, and
// in a multi-string one after each item and one more at the end. Items a and b give a, NUL, b,
// NUL, NUL; no items give one NUL.
std::string StoredBytes(const RegValue& value) {
  static const std::string nul(2, '\0');
  switch (value.type) {
  case kRegSz:
  case kRegExpandSz: return Utf8ToUtf16Le(value.data) + nul;
  case kRegMultiSz: {
    std::string out;
    size_t start = 0;
    while (start < value.data.size()) {
      size_t end = value.data.find('\0', start);
      if (end == std::string::npos) end = value.data.size();
      out += Utf8ToUtf16Le(std::string_view(value.data).substr(start, end - start)) + nul;
      start = end + 1;
    }
    return out + nul;
  }
  default: return value.data;
  }
}

// ---- Hive text ------------------------------------------------------------------

bool ParseHive(std::string_view raw, std::string_view rootName, RegKey& root, std::string& error) {
  const std::string text = HiveText(raw);
  // The tree is cleared first and, on an error, left with what was read up to there. Hive::Load
  // therefore parses into a new tree and keeps it only on success.
  root = RegKey();
  root.name = std::string(rootName);
  // The key that value lines go to: null before the first key line and after a removal.
  RegKey* key = nullptr;
  bool seenContent = false;
  size_t pos = 0;
  int lineNumber = 0;
  while (pos < text.size()) {
    // One logical line: physical lines ending in '\' continue on the next.
    std::string line;
    // Errors name the first physical line of a joined one.
    const int firstLine = lineNumber + 1;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      ++lineNumber;
      std::string_view part = TrimBlanks(std::string_view(text).substr(pos, end - pos));
      pos = end + 1;
      // Only hex lists continue; no other line can end in a backslash.
      if (!part.empty() && part.back() == '\\' && (!line.empty() || part.find("=hex") != std::string_view::npos)) {
        // The backslash is dropped and the next part arrives trimmed, so the joined list holds
        // neither marks nor indentation.
        line.append(part.substr(0, part.size() - 1));
        continue;
      }
      line.append(part);
      break;
    }
    const std::string_view l = TrimBlanks(line);
    const auto fail = [&](const char* why) {
      error = "line " + std::to_string(firstLine) + ": " + why;
      return false;
    };
    if (l.empty() || l.front() == ';') continue;
    // The header is skipped only as the first line with content. It is not required, and an empty
    // file parses as an empty hive.
    if (!seenContent) {
      seenContent = true;
      if (l == kHeader || l == "REGEDIT4") continue;
    }
    if (l.front() == '[') {
      if (l.back() != ']') return fail("a key line must end with ']'");
      std::string_view path = l.substr(1, l.size() - 2);
      // [-key] deletes the key with all below it.
      const bool remove = !path.empty() && path.front() == '-';
      if (remove) path.remove_prefix(1);
      // Without a backslash, npos makes substr take the whole path, which must then be the root's
      // own name.
      const size_t slash = path.find('\\');
      if (!EqualFolded(path.substr(0, slash), rootName)) return fail("the key is not in this hive");
      const std::vector<std::string> parts =
          KeyPath(slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1));
      if (remove) {
        // A missing parent means the key is gone already, which is no error. [-root] has no parts
        // and removes nothing.
        RegKey* parent = &root;
        for (size_t k = 0; parent && k + 1 < parts.size(); ++k) parent = parent->FindKey(parts[k]);
        if (parent && !parts.empty()) parent->RemoveKey(parts.back());
        // Besides ending the section, this drops a pointer that may lead into the subtree just
        // erased.
        key = nullptr;
        continue;
      }
      key = &root;
      // Missing keys on the way are created, so a parent needs no line of its own.
      for (const std::string& part : parts) key = &key->AddKey(part);
      continue;
    }
    RegValue v;
    std::string_view rest = l;
    // v.name is still empty, which is how the default value is stored.
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (rest.front() == '"') {
      if (!ReadQuoted(rest, v.name)) return fail("a value name has no closing quote");
    } else {
      return fail("expected a key in [...], a value or a comment");
    }
    rest = TrimBlanks(rest);
    if (rest.empty() || rest.front() != '=') return fail("expected '=' after the value name");
    rest.remove_prefix(1);
    if (!key) return fail("a value outside a key");
    // name=- deletes the value; it is no error when the value is not there.
    if (TrimBlanks(rest) == "-") {
      key->RemoveValue(v.name);
      continue;
    }
    if (!ReadValueData(rest, v)) return fail("the value's data cannot be read");
    // For a repeated name the last line wins, while the value keeps its first place and spelling.
    if (RegValue* existing = key->FindValue(v.name)) {
      existing->type = v.type;
      existing->data = std::move(v.data);
    } else {
      key->values.push_back(std::move(v));
    }
  }
  return true;
}

// The text is built from the tree alone, so comments in an older file are lost at the first write.
std::string FormatHive(const RegKey& root, std::string_view rootName) {
  std::string out = std::string(kHeader) + "\n";
  FormatKey(root, std::string(rootName), out);
  return out;
}

// ---- Hive files -------------------------------------------------------------------

Hive::Hive(std::string path, std::string rootName, bool privateToUser)
    : path_(std::move(path)), rootName_(std::move(rootName)), privateToUser_(privateToUser) {}

// Makes tree_ match the file and tells whether it can be used. loaded_ keeps the identity of the
// file last parsed, so an unchanged file is not parsed again. A file that failed to parse is
// remembered too and keeps failing, with tree_ null, until it changes. `force` parses regardless.
bool Hive::Load(bool force) {
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  Identity id;
  if (fd < 0) {
    // A missing file is an empty hive, but another error is a failure. Dropping the tree keeps old
    // data from being served in its place.
    if (errno != ENOENT) {
      tree_.reset();
      loaded_.reset();
      return false;
    }
    // A default Identity in loaded_ stands for a missing file, while an empty loaded_ means that
    // nothing is known.
    if (!force && loaded_ == id && tree_) return true;
    tree_ = std::make_unique<RegKey>();
    tree_->name = rootName_;
    loaded_ = id;
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  // Taken from the open descriptor, so it describes the very file being read even if a writer
  // replaces the path meanwhile.
  id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
        st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
  if (!force && loaded_ == id) {
    close(fd);
    return tree_ != nullptr;
  }
  std::string raw;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    // A text cut short by a read error must not be parsed, since it could pass for a smaller hive.
    if (n < 0) {
      close(fd);
      tree_.reset();
      loaded_.reset();
      return false;
    }
    raw.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  auto tree = std::make_unique<RegKey>();
  std::string error;
  // A file that is not a hive is left as it is: reads and writes fail rather
  // than replace what someone wrote there.
  if (ParseHive(raw, rootName_, *tree, error)) tree_ = std::move(tree);
  else tree_.reset();
  loaded_ = id;
  return tree_ != nullptr;
}

// The tree stays owned by the Hive and may be gone after its next load; null when the file cannot
// be read or parsed.
const RegKey* Hive::Current() { return Load(false) ? tree_.get() : nullptr; }

// The lock is held from the reload to the replacement, so two writers cannot lose each other's
// changes. `edit` returns false for nothing to write and must then have left the tree alone,
// because the cached tree stays in use.
bool Hive::Update(const std::function<bool(RegKey&)>& edit) {
  const std::string folder = path_.substr(0, path_.rfind('/'));
  if (!MakeFolders(folder, privateToUser_ ? 0700 : 0755)) return false;
  // The lock needs a file of its own: the hive is replaced by a write, and a lock on the old file
  // would not hold off a writer that opens the new one.
  const std::string lockPath = path_ + ".lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, privateToUser_ ? 0600 : 0644);
  if (lock < 0) return false;
  while (flock(lock, LOCK_EX) != 0) {
    // A signal only interrupts the wait, which is taken up again; there is no time limit on it.
    if (errno != EINTR) {
      close(lock);
      return false;
    }
  }
  // Read again under the lock whatever the file looks like: another writer
  // may have replaced it within one tick of the file times.
  bool ok = Load(true) && edit(*tree_);
  if (ok) {
    ok = ReplaceFile(path_, FormatHive(*tree_, rootName_), privateToUser_ ? 0600 : 0644);
    // After a failed write tree_ still holds the edit, and forgetting the identity makes the next
    // read go back to the file. After a good write the reload follows at once, still under the
    // lock, and does not change the result.
    loaded_.reset();  // the next read takes the file as it now is
    if (ok) Load(true);
  }
  close(lock);  // releases the lock
  return ok;
}

std::string HivePath(uint32_t root) {
  const RootInfo* info = FindRoot(root);
  if (!info) return {};
  std::string folder;
  // When set and not empty, this folder serves per-user and machine roots alike.
  if (const char* redirect = getenv("QN_REGISTRY_DIR"); redirect && redirect[0]) folder = redirect;
  else if (info->perUser) folder = UserConfigFolder() + "/quarn/registry";
  else folder = "/etc/quarn/registry";
  // The second test catches an empty UserConfigFolder, which leaves only the tail; without it the
  // user's hive would land directly under the file system root.
  if (folder.empty() || folder == "/quarn/registry") return {};
  // With HOME=/home/u and no XDG_CONFIG_HOME, the current user's hive is
  // /home/u/.config/quarn/registry/HKEY_CURRENT_USER.reg.
  return folder + "/" + info->name + ".reg";
}

// The path is worked out at each call and is the map's key, so a changed environment leads to
// another Hive. Entries are not erased, so a returned pointer stays valid while the map exists.
Hive* HiveFor(uint32_t root) {
  static std::map<std::string, std::unique_ptr<Hive>> hives;
  const std::string path = HivePath(root);
  if (path.empty()) return nullptr;
  auto& hive = hives[path];
  // A path that is not empty proves that FindRoot knows the root, so its result needs no null
  // check.
  if (!hive) hive = std::make_unique<Hive>(path, FindRoot(root)->name, FindRoot(root)->perUser);
  return hive.get();
}

// ---- The routines -------------------------------------------------------------------

bool RegSet(uint32_t root, std::string_view name, uint32_t type, std::string data) {
  Hive* hive = HiveFor(root);
  const auto [path, valueName] = SplitValueName(name);
  // The whole name is checked, so the key path is covered as well as the value name.
  if (!hive || !NameIsStorable(name)) return false;
  // The bindings are copied into captures because C++17 cannot capture structured bindings
  // directly. They are views into `name`, which outlives the call. Update runs the edit at most
  // once, so moving from `data` inside it is sound.
  return hive->Update([&, path = path, valueName = valueName](RegKey& tree) {
    RegKey* key = &tree;
    for (const std::string& part : KeyPath(path)) key = &key->AddKey(part);
    // Setting an existing value changes its type along with its data and keeps the spelling of its
    // name.
    if (RegValue* existing = key->FindValue(valueName)) {
      existing->type = type;
      existing->data = std::move(data);
    } else {
      key->values.push_back({std::string(valueName), type, std::move(data)});
    }
    return true;
  });
}

std::optional<RegValue> RegGet(uint32_t root, std::string_view name) {
  Hive* hive = HiveFor(root);
  const RegKey* tree = hive ? hive->Current() : nullptr;
  // No hive, an unreadable file, a missing key and a missing value all give the same empty result.
  if (!tree) return std::nullopt;
  const auto [path, valueName] = SplitValueName(name);
  const RegKey* key = Walk(tree, path);
  const RegValue* v = key ? key->FindValue(valueName) : nullptr;
  if (!v) return std::nullopt;
  return *v;
}

// An empty path names the root, which exists whenever the hive loads, even before there is a file.
bool RegKeyExists(uint32_t root, std::string_view key) {
  Hive* hive = HiveFor(root);
  const RegKey* tree = hive ? hive->Current() : nullptr;
  return tree && Walk(tree, key);
}

// Walk creates nothing, and a missing key or value makes the edit return false, so the hive file
// is not rewritten.
bool RegDelValue(uint32_t root, std::string_view name) {
  Hive* hive = HiveFor(root);
  if (!hive) return false;
  const auto [path, valueName] = SplitValueName(name);
  return hive->Update([path = path, valueName = valueName](RegKey& tree) {
    RegKey* key = Walk(&tree, path);
    return key && key->RemoveValue(valueName);
  });
}

bool RegDelKey(uint32_t root, std::string_view key) {
  Hive* hive = HiveFor(root);
  const std::vector<std::string> parts = KeyPath(key);
  // The root itself cannot be deleted: a path without parts is refused, which also makes
  // parts.back() valid below.
  if (!hive || parts.empty()) return false;
  return hive->Update([&parts](RegKey& tree) {
    RegKey* parent = &tree;
    // Stops one part early, since the key is removed from its parent.
    for (size_t k = 0; parent && k + 1 < parts.size(); ++k) parent = parent->FindKey(parts[k]);
    return parent && parent->RemoveKey(parts.back());
  });
}

// Gives the names of direct subkeys in tree order. An empty list means a key without subkeys; no
// value means a missing key or an unreadable hive.
std::optional<std::vector<std::string>> RegEnumKeys(uint32_t root, std::string_view key) {
  Hive* hive = HiveFor(root);
  const RegKey* tree = hive ? hive->Current() : nullptr;
  const RegKey* k = tree ? Walk(tree, key) : nullptr;
  if (!k) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& sub : k->keys) names.push_back(sub->name);
  return names;
}

// Tells an empty key from a missing one as RegEnumKeys does. The default value is listed under its
// empty name.
std::optional<std::vector<std::string>> RegEnumValues(uint32_t root, std::string_view key) {
  Hive* hive = HiveFor(root);
  const RegKey* tree = hive ? hive->Current() : nullptr;
  const RegKey* k = tree ? Walk(tree, key) : nullptr;
  if (!k) return std::nullopt;
  std::vector<std::string> names;
  for (const RegValue& v : k->values) names.push_back(v.name);
  return names;
}

}  // namespace qlib

// ---- Script bindings ------------------------------------------------------------------

namespace {

using qlib::RegValue;

// The cast brings a root passed as a negative 32-bit number back to its unsigned form: -2147483647
// becomes 0x80000001.
uint32_t Root(qvm::HostCall& c) { return static_cast<uint32_t>(c.Int(0)); }
std::string Name(qvm::HostCall& c) { return qvm::ToUtf8(c.Str(1)); }

// An empty list gives an empty string, so the bindings also return a Boolean that tells it from a
// missing key or value.
std::string JoinLines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += "\r\n";
    out += qvm::FromUtf8(item);
  }
  return out;
}

void RegSetString(qvm::HostCall& c) {
  c.ReturnBool(qlib::RegSet(Root(c), Name(c), qlib::kRegSz, qvm::ToUtf8(c.Str(2))));
}

void RegSetExpandString(qvm::HostCall& c) {
  c.ReturnBool(qlib::RegSet(Root(c), Name(c), qlib::kRegExpandSz, qvm::ToUtf8(c.Str(2))));
}

// The lines of the value (CR LF, LF or CR), NUL-separated; empty lines are
// dropped, since an empty item would end a Windows multi-string.
void RegSetMultiString(qvm::HostCall& c) {
  const std::string text = c.Str(2);
  std::string items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      if (!items.empty()) items += '\0';
      items += qvm::ToUtf8(std::string_view(text).substr(start, end - start));
    }
    // CR LF counts as one break: in "a", CR, LF, "b" the first item ends at 1 and the next starts
    // at 3. At the end of the text compare sees an empty rest, and the step of 1 ends the loop.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  c.ReturnBool(qlib::RegSet(Root(c), Name(c), qlib::kRegMultiSz, std::move(items)));
}

void RegSetDWORD(qvm::HostCall& c) {
  // A negative number keeps its 32-bit pattern, so -1 is stored as FF FF FF FF.
  const auto d = static_cast<uint32_t>(c.Int(2));
  std::string bytes;
  for (int k = 0; k < 4; ++k) bytes += static_cast<char>((d >> (8 * k)) & 0xFF);
  c.ReturnBool(qlib::RegSet(Root(c), Name(c), qlib::kRegDword, std::move(bytes)));
}

// The byte array argument: a dynamic array block (nil when empty).
void RegSetBinary(qvm::HostCall& c) {
  const qvm::HostArg& a = c.arg(2);
  // The block is copied as raw bytes with its element count as the size, which is right only for
  // elements one byte wide.
  if (!a.type || a.type->kind != qvm::Kind::Array || !a.type->element || a.type->element->size != 1)
    qvm::Raise(qvm::ErrorKind::ErTypeMismatch, "RegSetBinary: the value must be an array of Byte");
  // a.p is the address of the array variable, so one more step leads to the block.
  qvm::ArrBlock* block = *static_cast<qvm::ArrBlock* const*>(a.p);
  std::string bytes;
  // Without a block an empty value is stored, which still exists for later reads.
  if (block) bytes.assign(block->data(), block->length);
  c.ReturnBool(qlib::RegSet(Root(c), Name(c), qlib::kRegBinary, std::move(bytes)));
}

// The value when it exists with one of the two types (type2 0: one type).
std::optional<RegValue> Get(qvm::HostCall& c, uint32_t type1, uint32_t type2 = 0) {
  std::optional<RegValue> v = qlib::RegGet(Root(c), Name(c));
  // A value of another type counts as missing: the typed readers then return False and leave the
  // output argument untouched.
  if (v && (v->type == type1 || (type2 && v->type == type2))) return v;
  return std::nullopt;
}

void RegGetString(qvm::HostCall& c) {
  // Both string types are accepted, and an expandable string comes back with its variable
  // references as stored.
  const auto v = Get(c, qlib::kRegSz, qlib::kRegExpandSz);
  if (v) c.SetStr(2, qvm::FromUtf8(v->data));
  c.ReturnBool(v.has_value());
}

// The two readers behave alike, since neither expands variables.
void RegGetExpandString(qvm::HostCall& c) { RegGetString(c); }

void RegGetMultiString(qvm::HostCall& c) {
  const auto v = Get(c, qlib::kRegMultiSz);
  if (v) {
    std::vector<std::string> items;
    size_t start = 0;
    // Takes apart the NUL-separated form that RegSetMultiString and the hive parser build; an
    // empty value has no items.
    while (start < v->data.size()) {
      size_t end = v->data.find('\0', start);
      if (end == std::string::npos) end = v->data.size();
      items.push_back(v->data.substr(start, end - start));
      start = end + 1;
    }
    c.SetStr(2, JoinLines(items));
  }
  c.ReturnBool(v.has_value());
}

void RegGetDWORD(qvm::HostCall& c) {
  auto v = Get(c, qlib::kRegDword);
  // A hex(4) line in the file may hold more or fewer than four bytes, and such a value is reported
  // as missing.
  if (v && v->data.size() != 4) v.reset();
  if (v) {
    uint32_t d = 0;
    // Runs from the highest byte down, so 2A 01 00 00 gives 0x12A.
    for (int k = 3; k >= 0; --k) d = (d << 8) | static_cast<uint8_t>(v->data[k]);
    c.SetInt(2, d);
  }
  c.ReturnBool(v.has_value());
}

void RegGetBinary(qvm::HostCall& c) {
  const std::optional<RegValue> v = qlib::RegGet(Root(c), Name(c));
  // A value of any type is accepted in its stored form: a string comes out as UTF-16LE bytes with
  // its terminator. These bytes are not text in the script's encoding, so FromUtf8 is left out.
  if (v) c.SetStr(2, qlib::StoredBytes(*v));
  c.ReturnBool(v.has_value());
}

void RegGetValueType(qvm::HostCall& c) {
  const std::optional<RegValue> v = qlib::RegGet(Root(c), Name(c));
  // The number as stored, also for types that have no reader of their own here.
  if (v) c.SetInt(2, v->type);
  c.ReturnBool(v.has_value());
}

void RegValueExists(qvm::HostCall& c) { c.ReturnBool(qlib::RegGet(Root(c), Name(c)).has_value()); }
void RegKeyExists(qvm::HostCall& c) { c.ReturnBool(qlib::RegKeyExists(Root(c), Name(c))); }
void RegDelValue(qvm::HostCall& c) { c.ReturnBool(qlib::RegDelValue(Root(c), Name(c))); }
void RegDelKey(qvm::HostCall& c) { c.ReturnBool(qlib::RegDelKey(Root(c), Name(c))); }

// There is no remote registry: only this machine ('' or its own name, also
// written \\name) connects, and the remote key is the root itself.
void RegConnect(qvm::HostCall& c) {
  std::string machine = qvm::ToUtf8(c.Str(0));
  while (!machine.empty() && machine.front() == '\\') machine.erase(0, 1);
  char host[256] = {};
  // One byte less than the array is offered, so the zeroed last byte ends even a name that was cut
  // off.
  gethostname(host, sizeof host - 1);
  const bool local = machine.empty() || strcasecmp(machine.c_str(), host) == 0;
  // The root number itself serves as the remote handle, so the other routines take it without any
  // translation.
  if (local) c.SetInt(2, c.Int(1));
  c.ReturnBool(local);
}

// RegConnect opens nothing, so there is nothing to close, and the argument is not looked at.
void RegDisconnect(qvm::HostCall& c) { c.ReturnBool(true); }

void RegEnumKeys(qvm::HostCall& c) {
  const auto names = qlib::RegEnumKeys(Root(c), Name(c));
  if (names) c.SetStr(2, JoinLines(*names));
  c.ReturnBool(names.has_value());
}

void RegEnumValues(qvm::HostCall& c) {
  const auto names = qlib::RegEnumValues(Root(c), Name(c));
  if (names) c.SetStr(2, JoinLines(*names));
  c.ReturnBool(names.has_value());
}

// The names on the right are the bindings of this unnamed namespace, not the qlib functions that
// share some of them.
const qvm::HostRoutine kRoutines[] = {
    {"REGSETSTRING", RegSetString},
    {"REGSETMULTISTRING", RegSetMultiString},
    {"REGSETEXPANDSTRING", RegSetExpandString},
    {"REGSETDWORD", RegSetDWORD},
    {"REGSETBINARY", RegSetBinary},
    {"REGGETSTRING", RegGetString},
    {"REGGETMULTISTRING", RegGetMultiString},
    {"REGGETEXPANDSTRING", RegGetExpandString},
    {"REGGETDWORD", RegGetDWORD},
    {"REGGETBINARY", RegGetBinary},
    {"REGGETVALUETYPE", RegGetValueType},
    {"REGVALUEEXISTS", RegValueExists},
    {"REGKEYEXISTS", RegKeyExists},
    {"REGDELVALUE", RegDelValue},
    {"REGDELKEY", RegDelKey},
    {"REGCONNECT", RegConnect},
    {"REGDISCONNECT", RegDisconnect},
    {"REGENUMKEYS", RegEnumKeys},
    {"REGENUMVALUES", RegEnumValues},
};

}  // namespace

namespace qvm {
void RegisterRegistry(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }
}  // namespace qvm
