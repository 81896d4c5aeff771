// The desktop routines: clipboard, Beep, MsgBox, SaveScreenToBMP,
// GetIdleTime, LockWorkStation, SetLedState, SetScreenResolution, SendKeys.
// X11 comes through x11.cpp (dlopen), everything else through helper
// programs found on PATH and started without a shell.
#include "interpreter/lib/replacefile.h"
#include "interpreter/lib/desktop.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "interpreter/host.h"
#include "interpreter/lib/files.h"
#include "interpreter/lib/helpers.h"

namespace qlib {

namespace {

using qvm::ErrorKind;
using qvm::Raise;

// Appends the low `bytes` bytes of v, lowest first, whatever the byte order of the machine: 54 in
// four bytes becomes 36 00 00 00 in hex. `bytes` may be at most 4, the width of v.
void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// ---- SendKeys -------------------------------------------------------------

struct NamedKey {
  // Must be in capitals: Key converts the typed name to upper case and NamedKeysym compares it
  // exactly.
  const char* windows;
  const char* keysym;
};
// Several spellings may lead to one keysym. The function keys are not listed here because
// NamedKeysym recognises them by their number.
constexpr NamedKey kNamedKeys[] = {
    {"BACKSPACE", "BackSpace"},
    {"BS", "BackSpace"},
    {"BKSP", "BackSpace"},
    {"BREAK", "Break"},
    {"CAPSLOCK", "Caps_Lock"},
    {"DELETE", "Delete"},
    {"DEL", "Delete"},
    {"DOWN", "Down"},
    {"END", "End"},
    {"ENTER", "Return"},
    {"ESC", "Escape"},
    {"HELP", "Help"},
    {"HOME", "Home"},
    {"INSERT", "Insert"},
    {"INS", "Insert"},
    {"LEFT", "Left"},
    {"NUMLOCK", "Num_Lock"},
    {"PGDN", "Page_Down"},
    {"PGUP", "Page_Up"},
    {"PRTSC", "Print"},
    {"RIGHT", "Right"},
    {"SCROLLLOCK", "Scroll_Lock"},
    {"TAB", "Tab"},
    {"UP", "Up"},
    {"ADD", "KP_Add"},
    {"SUBTRACT", "KP_Subtract"},
    {"MULTIPLY", "KP_Multiply"},
    {"DIVIDE", "KP_Divide"},
};

// X keysym names of the ASCII punctuation, for chords such as ctrl+plus.
constexpr const char* kPunctuation[] = {
    "space",     "exclam",     "quotedbl", "numbersign", "dollar", "percent", "ampersand", "apostrophe",
    "parenleft", "parenright", "asterisk", "plus",       "comma",  "minus",   "period",    "slash",  // 0x20..0x2F
};
// The digits between this table and the one before need no entry, as they are their own keysym
// names. KeysymOfCharacter indexes by distance from the start of the range, so order and length
// must match it: '=' is 0x3D, 0x3D - 0x3A is 3, "equal".
constexpr const char* kPunctuation2[] = {"colon",   "semicolon", "less", "equal",
                                         "greater", "question",  "at"};  // 0x3A..0x40
constexpr const char* kPunctuation3[] = {"bracketleft", "backslash",  "bracketright",
                                         "asciicircum", "underscore", "grave"};            // 0x5B..0x60
constexpr const char* kPunctuation4[] = {"braceleft", "bar", "braceright", "asciitilde"};  // 0x7B..0x7E

// Single bits, so that the modifiers of nested groups and of the key itself can be joined with |.
enum Modifier : unsigned { kShift = 1, kCtrl = 2, kAlt = 4 };

// One key press of the parsed string: a character, or a named key.
struct KeyPress {
  // A press fills either this or `keysym`, and the empty one tells the two kinds apart in Chord
  // and TranslateSendKeys.
  std::string character;  // UTF-8, when no keysym
  std::string keysym;
  unsigned modifiers = 0;
};

// Needs at least one byte in `ch`. Letters and digits name themselves and ASCII punctuation comes
// from the tables; what is left, control characters included, is written as a code point.
std::string KeysymOfCharacter(const std::string& ch) {
  const auto c = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return ch;
    if (c >= 0x20 && c <= 0x2F) return kPunctuation[c - 0x20];
    if (c >= 0x3A && c <= 0x40) return kPunctuation2[c - 0x3A];
    if (c >= 0x5B && c <= 0x60) return kPunctuation3[c - 0x5B];
    if (c >= 0x7B && c <= 0x7E) return kPunctuation4[c - 0x7B];
  }
  // Any other character by its code point, as "U0416".
  char32_t code = 0;
  // The lead byte of a UTF-8 sequence gives its low bits and each later byte adds six. For D0 96
  // that is 0x10 << 6 | 0x16 = 0x416, hence "U0416".
  if (c < 0x80) code = c;
  else if (c >> 5 == 0x6) code = c & 0x1F;
  else if (c >> 4 == 0xE) code = c & 0x0F;
  else code = c & 0x07;
  for (size_t i = 1; i < ch.size(); ++i) code = code << 6 | (static_cast<unsigned char>(ch[i]) & 0x3F);
  char name[16];
  // Four digits are the least, not the most: 0x1F600 becomes "U1F600", which still fits the
  // buffer.
  std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(code));
  return name;
}

// A recursive descent parser with one cursor, at_, that Sequence and Key move forward while they
// append to presses_. It keeps only a view of the string, so the text must outlive the parser, and
// one parser serves one string.
class SendKeysParser {
 public:
  explicit SendKeysParser(std::string_view keys) : keys_(keys) {}

  std::vector<KeyPress> Parse() {
    Sequence(0, false);
    return presses_;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    // The position counts bytes from 1, so a two-byte letter moves it by two. Key moves at_ only
    // after a braced name is accepted, so an error inside braces points at the '{'.
    Raise(ErrorKind::erException,
          "SendKeys: " + why + " at position " + std::to_string(at_ + 1) + " of '" + std::string(keys_) + "'");
  }

  // sequence -> { modifiers (key | '(' sequence ')') }
  void Sequence(unsigned outer, bool inGroup) {
    // `outer` holds what the enclosing groups impose, `pending` what was read since the last key
    // or group. In "+(a^b)c" a gets shift, b gets shift and ctrl, and c gets nothing.
    unsigned pending = 0;
    while (at_ < keys_.size()) {
      const char c = keys_[at_];
      if (c == '+' || c == '^' || c == '%') {
        pending |= c == '+' ? kShift : c == '^' ? kCtrl : kAlt;
        ++at_;
        continue;
      }
      if (c == ')') {
        if (!inGroup) Fail("')' without '('");
        // A modifier applies to what follows it, so one standing right before ')' or at the end of
        // the text has nothing to act on and is an error, not ignored.
        if (pending) Fail("a modifier without a key");
        // The ')' is consumed here, so the calling Sequence goes on with the character after it.
        ++at_;
        return;
      }
      if (c == '(') {
        ++at_;
        // The group inherits both sets of modifiers; `pending` is then cleared so that they end
        // with the group.
        Sequence(outer | pending, true);
        pending = 0;
        continue;
      }
      Key(outer | pending);
      pending = 0;
    }
    // The loop ends here only when the text runs out, since a group that was closed has already
    // returned.
    if (inGroup) Fail("'(' without ')'");
    if (pending) Fail("a modifier without a key");
  }

  // key -> '~' | '{' NAME [count] '}' | character
  void Key(unsigned modifiers) {
    const char c = keys_[at_];
    if (c == '~') {
      ++at_;
      // Enter goes in as a keysym, so it is sent as a key press and never mixed into typed text.
      presses_.push_back({"", "Return", modifiers});
      return;
    }
    if (c == '}') Fail("'}' without '{'");
    if (c != '{') {
      const size_t length = CharacterLength();
      presses_.push_back({std::string(keys_.substr(at_, length)), "", modifiers});
      at_ += length;
      return;
    }
    // "{}}" is the brace itself; otherwise the name runs to the next '}'.
    size_t close = keys_.find('}', at_ + 2);
    if (at_ + 1 < keys_.size() && keys_[at_ + 1] == '}') close = at_ + 2;
    if (close == std::string_view::npos || close >= keys_.size()) Fail("'{' without '}'");
    std::string name(keys_.substr(at_ + 1, close - at_ - 1));
    int count = 1;
    // The last blank parts the name from the count: "{LEFT 3}" gives "LEFT" and 3. A blank in
    // first place is not a separator, so "{ }" is the space itself.
    if (const size_t blank = name.rfind(' '); blank != std::string::npos && blank > 0) {
      const std::string digits = name.substr(blank + 1);
      // Checked before std::stoi, which would throw on an empty or overlong number. "{a }" and "{a
      // -1}" fail here; a count of 0 passes and adds no press.
      if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        Fail("'" + digits + "' is not a repeat count");
      count = std::stoi(digits);
      // Each repeat becomes an entry of its own in presses_, so the limit bounds how much one
      // short string can grow.
      if (count > 10000) Fail("a repeat count above 10000");
      name.resize(blank);
    }
    KeyPress press{"", "", modifiers};
    // One character in braces is taken literally, which is how the special ones are written: "{+}"
    // is a plus sign, and "{a 3}" is three times the letter a.
    if (IsOneCharacter(name)) {
      press.character = name;
    } else {
      std::string upper = name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      press.keysym = NamedKeysym(upper);
      if (press.keysym.empty()) Fail("unknown key {" + name + "}");
    }
    at_ = close + 1;
    for (int i = 0; i < count; ++i) presses_.push_back(press);
  }

  static std::string NamedKeysym(const std::string& upper) {
    for (const NamedKey& k : kNamedKeys)
      if (upper == k.windows) return k.keysym;
    // At most two digits after the F get through, so std::stoi cannot fail. "F16" is accepted,
    // while "F17" gives "" and Key reports an unknown key.
    if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F' &&
        upper.find_first_not_of("0123456789", 1) == std::string::npos) {
      const int n = std::stoi(upper.substr(1));
      if (n >= 1 && n <= 16) return upper;
    }
    return "";
  }

  static bool IsOneCharacter(const std::string& s) {
    if (s.empty()) return false;
    const auto c = static_cast<unsigned char>(s[0]);
    // The lead byte tells how long its character is; the name is one character when that is its
    // whole size. "F1" has two bytes but starts with a one-byte character, so it goes to the name
    // lookup.
    const size_t length = c < 0x80 ? 1 : c >> 5 == 0x6 ? 2 : c >> 4 == 0xE ? 3 : 4;
    return s.size() == length;
  }

  // The bytes of the UTF-8 character at at_ (1 for a stray byte).
  size_t CharacterLength() const {
    const auto c = static_cast<unsigned char>(keys_[at_]);
    size_t length = c < 0xC0 ? 1 : c >> 5 == 0x6 ? 2 : c >> 4 == 0xE ? 3 : 4;
    // A sequence cut off by the end of the text, or broken by a byte that does not continue it,
    // counts as one byte. The result is never 0, so the parser always moves on.
    if (at_ + length > keys_.size()) length = 1;
    for (size_t i = 1; i < length; ++i)
      if ((static_cast<unsigned char>(keys_[at_ + i]) & 0xC0) != 0x80) return 1;
    return length;
  }

  std::string_view keys_;
  size_t at_ = 0;
  std::vector<KeyPress> presses_;
};

// Builds xdotool's notation, as "ctrl+shift+F4". As '+' joins the parts, a plus sign itself has to
// go by name: "^{+}" becomes "ctrl+plus".
std::string Chord(const KeyPress& p) {
  std::string chord;
  if (p.modifiers & kCtrl) chord += "ctrl+";
  if (p.modifiers & kAlt) chord += "alt+";
  if (p.modifiers & kShift) chord += "shift+";
  return chord + (p.keysym.empty() ? KeysymOfCharacter(p.character) : p.keysym);
}

}  // namespace

// Expects `pixels` to hold width * height values of the form 0xRRGGBB with the top row first,
// which is how DecodePpm fills it.
std::string EncodeBmp24(const x11::Screenshot& picture) {
  const auto width = static_cast<uint32_t>(picture.width);
  const auto height = static_cast<uint32_t>(picture.height);
  // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in 16,
  // while 4 pixels take 12 and need no padding. The append after each row writes the difference.
  const uint32_t rowSize = (width * 3 + 3) / 4 * 4;
  const uint32_t dataSize = rowSize * height;
  std::string out;
  // 54 is the 14-byte file header plus the 40-byte info header; the same number is written as the
  // offset of the pixel data.
  out.reserve(54 + dataSize);
  out += "BM";
  PutLe(out, 54 + dataSize, 4);
  PutLe(out, 0, 4);
  PutLe(out, 54, 4);  // pixel data offset
  PutLe(out, 40, 4);  // BITMAPINFOHEADER
  PutLe(out, width, 4);
  PutLe(out, height, 4);  // positive: bottom-up rows
  PutLe(out, 1, 2);       // planes
  PutLe(out, 24, 2);      // bits per pixel
  PutLe(out, 0, 4);       // BI_RGB
  PutLe(out, dataSize, 4);
  PutLe(out, 2835, 4);  // 72 dpi
  PutLe(out, 2835, 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  // The decrement inside the test lets an unsigned counter run from height - 1 down to 0 without
  // wrapping. The last picture row is written first, as a positive height demands.
  for (uint32_t row = height; row-- > 0;) {
    const uint32_t* pixels = picture.pixels.data() + size_t{row} * width;
    for (uint32_t col = 0; col < width; ++col) {
      out += static_cast<char>(pixels[col] & 0xFF);  // blue, green, red
      out += static_cast<char>(pixels[col] >> 8 & 0xFF);
      out += static_cast<char>(pixels[col] >> 16 & 0xFF);
    }
    out.append(rowSize - width * 3, '\0');
  }
  return out;
}

bool DecodePpm(std::string_view ppm, x11::Screenshot& picture) {
  // "P6" width height maxval, each after blanks (and # comments), then one
  // blank and the RGB bytes.
  size_t at = 2;
  if (ppm.substr(0, 2) != "P6") return false;
  // Skips blanks and comments, then reads digits; it fails when there is no digit. Six digits at
  // most keep v within 999999, so neither v nor the 64-bit size computed from width and height can
  // overflow.
  auto number = [&](uint32_t& v) {
    while (at < ppm.size() && (std::isspace(static_cast<unsigned char>(ppm[at])) || ppm[at] == '#')) {
      // Moves to the line break that ends the comment, and ++at then steps over it. A comment
      // without a line break means that the header is cut off.
      if (ppm[at] == '#') at = ppm.find('\n', at);
      if (at == std::string_view::npos) return false;
      ++at;
    }
    const size_t start = at;
    v = 0;
    while (at < ppm.size() && ppm[at] >= '0' && ppm[at] <= '9' && at - start < 6)
      v = v * 10 + static_cast<uint32_t>(ppm[at++] - '0');
    return at > start;
  };
  uint32_t width = 0, height = 0, maxval = 0;
  if (!number(width) || !number(height) || !number(maxval) || maxval != 255 || at >= ppm.size()) return false;
  // Exactly one blank is skipped. Skipping more would swallow pixel bytes that happen to have the
  // value of a blank.
  ++at;
  const uint64_t size = uint64_t{width} * height * 3;
  // at is at most ppm.size() here, so the subtraction cannot wrap. Bytes after the picture are
  // tolerated, too few are not: 2 by 2 pixels need 12. `picture` is not touched until this test
  // has passed.
  if (width == 0 || height == 0 || ppm.size() - at < size) return false;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.pixels.resize(size_t{width} * height);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(ppm.data() + at + i * 3);
    picture.pixels[i] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
  return true;
}

// Neighbouring presses of the same kind share one step, which saves starting xdotool for each key,
// and the order is kept. "ab^c{TAB}d" becomes type "ab", key "ctrl+c" "Tab", type "d". An empty
// string gives no steps.
std::vector<KeyStep> TranslateSendKeys(std::string_view keys) {
  std::vector<KeyStep> steps;
  for (const KeyPress& p : SendKeysParser(keys).Parse()) {
    const bool typed = p.keysym.empty() && p.modifiers == 0;
    if (steps.empty() || steps.back().type != typed) steps.push_back({typed, {}});
    if (typed) {
      // A typing step has a single argument that grows by each character, whereas a key step gets
      // one argument per chord.
      if (steps.back().args.empty()) steps.back().args.emplace_back();
      steps.back().args[0] += p.character;
    } else {
      steps.back().args.push_back(Chord(p));
    }
  }
  return steps;
}

// xdotool takes the name as a regular expression that may match anywhere in a title. The anchors
// and backslashes turn the caption into an exact match: "a.b" becomes "^a\.b$".
std::string WindowNamePattern(std::string_view caption) {
  std::string pattern = "^";
  for (char c : caption) {
    // strchr also finds the NUL that ends its list, so a zero byte in the caption has to be
    // excluded by the second test.
    if (std::strchr(".[]{}()\\*+?^$|", c) && c) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// Returns the output marked primary, or else the first connected one, or "" when none is
// connected.
std::string PrimaryOutput(std::string_view xrandrQuery) {
  std::string first;
  size_t start = 0;
  while (start < xrandrQuery.size()) {
    size_t end = xrandrQuery.find('\n', start);
    if (end == std::string_view::npos) end = xrandrQuery.size();
    const std::string_view line = xrandrQuery.substr(start, end - start);
    start = end + 1;
    const size_t blank = line.find(' ');
    // The mode lines under each output are indented, so their first blank is at 0 and they are
    // passed over.
    if (blank == std::string_view::npos || blank == 0) continue;
    const std::string_view rest = line.substr(blank);
    // rfind with position 0 is a test for the beginning. As the word must follow the name
    // directly, "HDMI-1 disconnected" does not match.
    if (rest.rfind(" connected", 0) != 0) continue;
    const std::string name(line.substr(0, blank));
    if (rest.rfind(" connected primary", 0) == 0) return name;
    if (first.empty()) first = name;
  }
  return first;
}

}  // namespace qlib

namespace qvm {

namespace {

using qlib::FindHelperProgram;
using qlib::HelperOptions;
using qlib::HelperResult;
using qlib::RunHelper;

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// DISPLAY and WAYLAND_DISPLAY can both be set, as under Xwayland, so IsWayland and HasX11 may be
// true together. Routines that need a real X11 session therefore test both.
bool HasDesktop(const RunContext& run) { return !run.noGui && (EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY")); }
bool IsWayland(const RunContext& run) { return !run.noGui && EnvSet("WAYLAND_DISPLAY"); }
bool HasX11(const RunContext& run) { return !run.noGui && EnvSet("DISPLAY"); }

[[noreturn]] void NoDesktop(const char* routine, const std::string& needs) {
  Raise(ErrorKind::erCouldNotCallProc,
        std::string(routine) +
            ": there is no desktop session (DISPLAY and WAYLAND_DISPLAY are not set, or --no-gui); "
            "it needs " +
            needs);
}

// For the routines that need X11 itself: the reason names what is missing.
[[noreturn]] void NoX11(const RunContext& run, const char* routine, const std::string& needs) {
  // Asked first because a Wayland session is a desktop, and the text of NoDesktop would be untrue
  // there.
  if (IsWayland(run))
    Raise(ErrorKind::erCouldNotCallProc,
          std::string(routine) + ": is not available in a Wayland session; it needs " + needs);
  NoDesktop(routine, needs);
}

[[noreturn]] void NoProgram(const char* routine, const std::string& programs) {
  Raise(ErrorKind::erCouldNotCallProc, std::string(routine) + ": needs " + programs);
}

// Returns when the outcome is good, so it can wrap an x11 call directly. Failed becomes an
// ordinary exception, and the remaining codes say that the routine could not be called.
void RaiseX11(const char* routine, const qlib::x11::Outcome& s) {
  if (s.ok()) return;
  Raise(s.code == qlib::x11::Outcome::Failed ? ErrorKind::erException : ErrorKind::erCouldNotCallProc,
        std::string(routine) + ": " + s.why);
}

HelperOptions Waiting(RunContext& run, int timeoutMs) {
  HelperOptions how;
  how.timeoutMs = timeoutMs;
  // Points into the run itself, so the options must not outlive it; the callers here pass them
  // straight to RunHelper.
  how.interrupted = &run.interrupted;
  return how;
}

std::string FailureOf(const std::string& program, const HelperResult& r) {
  // The order matters: an exit status is worth reporting only for a program that started and ended
  // by itself.
  if (!r.started) return program + " did not start";
  if (r.timedOut) return program + " did not answer in time";
  std::string why = program + " failed (exit status " + std::to_string(r.status) + ")";
  std::string err = r.err.substr(0, 200);
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  if (!err.empty()) why += ": " + err;
  return why;
}

// ---- Clipboard --------------------------------------------------------------

struct ClipboardTool {
  const char* program;
  // Empty writeArgs mark the Wayland tool, where a second program, wl-copy, does the writing;
  // SetClipboardText tests for this.
  std::vector<std::string> readArgs, writeArgs;
};

// Gives a tool with static lifetime and puts its program's location in `path`. It never returns
// null, because it raises when nothing suitable is found.
const ClipboardTool* FindClipboardTool(const RunContext& run, const char* routine, std::string& path) {
  static const ClipboardTool kWayland = {"wl-paste", {"-n"}, {}};
  static const ClipboardTool kXclip = {"xclip", {"-o", "-selection", "clipboard"}, {"-selection", "clipboard", "-i"}};
  static const ClipboardTool kXsel = {"xsel", {"-o", "-b"}, {"-i", "-b"}};
  if (!HasDesktop(run)) NoDesktop(routine, "xclip (Debian package xclip) under X11");
  if (IsWayland(run)) {
    path = FindHelperProgram("wl-paste");
    if (!path.empty()) return &kWayland;
    // With DISPLAY also set, a missing wl-paste is no error yet: the search goes on with the X11
    // tools, xclip before xsel.
    if (!HasX11(run)) NoProgram(routine, "wl-paste and wl-copy (Debian package wl-clipboard)");
  }
  for (const ClipboardTool* tool : {&kXclip, &kXsel}) {
    path = FindHelperProgram(tool->program);
    if (!path.empty()) return tool;
  }
  NoProgram(routine, "xclip or xsel (Debian package xclip or xsel)");
}

void GetClipboardText(HostCall& c) {
  std::string path;
  const ClipboardTool* tool = FindClipboardTool(c.run(), "GetClipboardText", path);
  HelperOptions how = Waiting(c.run(), 5000);
  how.captureOut = true;
  how.captureErr = true;
  const HelperResult r = RunHelper(path, tool->readArgs, how);
  // An empty clipboard makes the tools fail; it reads as ''.
  c.ReturnStr(r.ok() ? FromUtf8(r.out) : "");
}

void SetClipboardText(HostCall& c) {
  std::string path;
  const ClipboardTool* tool = FindClipboardTool(c.run(), "SetClipboardText", path);
  // `path` names wl-paste at this point and is replaced by the program that writes. If that is not
  // found, `path` becomes empty and the next line raises.
  if (tool->writeArgs.empty()) path = FindHelperProgram("wl-copy");
  if (path.empty()) NoProgram("SetClipboardText", "wl-copy (Debian package wl-clipboard)");
  // The tool stays behind to serve the selection; it keeps no pipe of ours.
  // Under X11 that child takes the selection some time after the tool has
  // returned, so the text is on the clipboard only once the owner changes.
  unsigned long before = 0;
  // The owner has to be read before the tool runs, or the change could not be recognised
  // afterwards. When it cannot be read, the wait at the end is left out.
  const bool watch = !tool->writeArgs.empty() && qlib::x11::ClipboardOwner(before).ok();
  const std::string text = ToUtf8(c.Str(0));
  HelperOptions how = Waiting(c.run(), 5000);
  // The options hold a pointer, so `text` must stay alive until RunHelper has returned.
  how.input = &text;
  const HelperResult r = RunHelper(path, tool->writeArgs, how);
  if (!r.ok()) Raise(ErrorKind::erException, "SetClipboardText: " + FailureOf(tool->program, r));
  // Past the wait the tool's word stands: a clipboard manager may have taken
  // the text over in between.
  bool changed = false;
  if (watch) qlib::x11::WaitForNewClipboardOwner(before, 5000, &c.run().interrupted, changed);
}

// ---- Beep and MsgBox ----------------------------------------------------------

void Beep(HostCall& c) {
  FlushOut(c.run());
  // The controlling terminal is tried first, so the bell sounds even when the standard streams are
  // redirected. Without one, the byte goes to stderr.
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    [[maybe_unused]] const ssize_t n = write(tty, "\a", 1);
    close(tty);
    return;
  }
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, "\a", 1);
}

// zenity's or kdialog's arguments for the Win32 icon code.
std::vector<std::string> DialogArgs(bool zenity, int icon, const std::string& title, const std::string& text) {
  // The --title= form keeps a title that begins with '-' from being read as an option, and
  // --no-markup shows '<' and '&' as they are. Icons other than 16, 48 and 32 get the plain
  // information dialog.
  if (zenity) {
    std::vector<std::string> args;
    if (icon == 16) args = {"--error"};
    else if (icon == 48) args = {"--warning"};
    else if (icon == 32) args = {"--info", "--icon-name=dialog-question"};
    else args = {"--info"};
    args.push_back("--no-markup");
    args.push_back("--title=" + title);
    args.push_back("--text=" + text);
    return args;
  }
  // There is no separate question dialog on this side, so icon 32 falls to --msgbox like any
  // unlisted code.
  const char* kind = icon == 16 ? "--error" : icon == 48 ? "--sorry" : "--msgbox";
  return {"--title", title, kind, text};
}

void MsgBox(HostCall& c) {
  FlushOut(c.run());
  const std::string title = ToUtf8(c.Str(0)), text = ToUtf8(c.Str(1));
  const int icon = static_cast<int>(c.Int(2));
  if (HasDesktop(c.run())) {
    // kdialog is looked for only when zenity is not on PATH; one message never opens two dialogs.
    for (const char* program : {"zenity", "kdialog"}) {
      const std::string path = FindHelperProgram(program);
      if (path.empty()) continue;
      const bool zenity = program[0] == 'z';
      RunHelper(path, DialogArgs(zenity, icon, title, text), Waiting(c.run(), -1));
      return;
    }
  }
  // No dialog can be shown: the message goes to stderr and nothing waits.
  const std::string line = title + ": " + text + "\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
}

// ---- SaveScreenToBMP ------------------------------------------------------------

// Replaced in one step, so a failed write leaves no half-written picture; a
// new picture's mode comes from the umask, as a program's new file's does.
void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  qlib::ReplaceOptions how;
  how.keepMode = false;
  if (const qlib::FsResult r = qlib::ReplaceFileContents(path, bytes, how); !r)
    Raise(ErrorKind::erException, "SaveScreenToBMP: cannot write '" + FromUtf8(path) + "': " + r.reason);
}

void SaveScreenToBMP(HostCall& c) {
  const std::string path = ToUtf8(c.Str(0));
  if (!HasDesktop(c.run())) NoDesktop("SaveScreenToBMP", "an X11 display (Debian package libx11-6)");
  qlib::x11::Screenshot shot;
  // Wayland is asked first because DISPLAY may be set there too, and the root window of Xwayland
  // does not show the Wayland desktop.
  if (IsWayland(c.run())) {
    const std::string grim = FindHelperProgram("grim");
    if (grim.empty()) NoProgram("SaveScreenToBMP", "grim under Wayland (Debian package grim)");
    HelperOptions how = Waiting(c.run(), 10000);
    how.captureOut = true;
    how.captureErr = true;
    // The "-" sends the picture to standard output, so r.out holds the binary PPM and no temporary
    // file is needed.
    const HelperResult r = RunHelper(grim, {"-t", "ppm", "-"}, how);
    if (!r.ok()) Raise(ErrorKind::erException, "SaveScreenToBMP: " + FailureOf("grim", r));
    if (!qlib::DecodePpm(r.out, shot)) Raise(ErrorKind::erException, "SaveScreenToBMP: grim gave no PPM picture");
  } else {
    RaiseX11("SaveScreenToBMP", qlib::x11::CaptureRoot(shot));
  }
  // The file is written only after the capture has succeeded, so a failure before this leaves an
  // existing picture as it was.
  WriteFileAtomically(path, qlib::EncodeBmp24(shot));
}

// ---- GetIdleTime, LockWorkStation, SetLedState --------------------------------------

void GetIdleTime(HostCall& c) {
  // Refused under Wayland even when DISPLAY is set, since Xwayland sees only the input that
  // reaches its own windows and its idle time would mislead.
  if (!HasX11(c.run()) || IsWayland(c.run()))
    NoX11(c.run(), "GetIdleTime", "an X11 session with the MIT-SCREEN-SAVER extension (Debian package libxss1)");
  uint64_t ms = 0;
  RaiseX11("GetIdleTime", qlib::x11::IdleMilliseconds(ms));
  // Keeps the low 32 bits, so the value starts again from 0 after 4294967296 ms, about 49.7 days.
  c.ReturnInt(static_cast<int64_t>(ms & 0xFFFFFFFF));
}

void LockWorkStation(HostCall& c) {
  if (!HasDesktop(c.run()))
    NoDesktop("LockWorkStation", "loginctl (Debian package systemd) or xdg-screensaver (xdg-utils)");
  const std::string loginctl = FindHelperProgram("loginctl");
  const std::string screensaver = FindHelperProgram("xdg-screensaver");
  if (loginctl.empty() && screensaver.empty())
    NoProgram("LockWorkStation", "loginctl (Debian package systemd) or xdg-screensaver (Debian package xdg-utils)");
  // A failing loginctl is not final, as xdg-screensaver gets its turn. The result is false when no
  // program that was found succeeds, while having neither program raises.
  if (!loginctl.empty() && RunHelper(loginctl, {"lock-session"}, Waiting(c.run(), 10000)).ok()) {
    c.ReturnBool(true);
    return;
  }
  c.ReturnBool(!screensaver.empty() && RunHelper(screensaver, {"lock"}, Waiting(c.run(), 10000)).ok());
}

// A text console's lock flags (KDGKBLED / KDSKBLED) on the controlling tty.
bool SetConsoleLock(int vk, bool on) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  char flags = 0;
  bool done = false;
  // The present flags are read first so that the other two locks keep their state. With Num Lock
  // on (2), switching Caps Lock on (4) writes 6. On a terminal that is no console the call fails
  // and the result is false.
  if (ioctl(fd, KDGKBLED, &flags) == 0) {
    const char bit = vk == 0x14 ? LED_CAP : vk == 0x90 ? LED_NUM : LED_SCR;
    flags = static_cast<char>(on ? (flags | bit) : (flags & ~bit));
    done = ioctl(fd, KDSKBLED, static_cast<unsigned long>(static_cast<unsigned char>(flags))) == 0;
  }
  close(fd);
  return done;
}

void SetLedState(HostCall& c) {
  const int vk = static_cast<int>(c.Int(0));
  const bool on = c.Bool(1);
  // Refusing other codes here is what lets SetConsoleLock treat everything except 0x14 and 0x90 as
  // Scroll Lock.
  if (vk != 0x14 && vk != 0x90 && vk != 0x91)
    Raise(ErrorKind::ErOutOfRange, "SetLedState: key code " + std::to_string(vk) + " is not $14, $90 or $91");
  if (HasX11(c.run())) {
    // With an X11 display a failure raises at once; the console is tried only when there is no
    // display.
    RaiseX11("SetLedState", qlib::x11::SetLock(vk, on));
    return;
  }
  if (SetConsoleLock(vk, on)) return;
  Raise(ErrorKind::erCouldNotCallProc,
        "SetLedState: there is neither an X11 display (DISPLAY, Debian package libx11-6) nor a "
        "text console");
}

// ---- SetScreenResolution, SendKeys ------------------------------------------------------

void SetScreenResolution(HostCall& c) {
  const int64_t width = c.Int(0), height = c.Int(1), bpp = c.Int(2), hz = c.Int(3);
  if (!HasDesktop(c.run()))
    NoDesktop("SetScreenResolution", "an X11 display and xrandr (Debian package x11-xserver-utils)");
  // Unusable values give false, not an exception. A colour depth of 0, 24 or 32 is accepted but
  // not passed on to xrandr.
  if (IsWayland(c.run()) || (bpp != 0 && bpp != 24 && bpp != 32) || width <= 0 || height <= 0 || hz < 0) {
    c.ReturnBool(false);
    return;
  }
  const std::string xrandr = FindHelperProgram("xrandr");
  if (xrandr.empty()) NoProgram("SetScreenResolution", "xrandr (Debian package x11-xserver-utils)");
  HelperOptions query = Waiting(c.run(), 10000);
  query.captureOut = true;
  const HelperResult r = RunHelper(xrandr, {"--query"}, query);
  // A failed query is treated like one that shows no connected output; both end in false.
  const std::string output = r.ok() ? qlib::PrimaryOutput(r.out) : "";
  if (output.empty()) {
    c.ReturnBool(false);
    return;
  }
  std::vector<std::string> args = {"--output", output, "--mode", std::to_string(width) + "x" + std::to_string(height)};
  // A rate of 0 leaves the choice to xrandr. 1920, 1080 and 60 give "--mode 1920x1080 --rate 60".
  if (hz > 0) {
    args.push_back("--rate");
    args.push_back(std::to_string(hz));
  }
  c.ReturnBool(RunHelper(xrandr, args, Waiting(c.run(), 10000)).ok());
}

void SendKeys(HostCall& c) {
  const std::string keys = ToUtf8(c.Str(0)), caption = ToUtf8(c.Str(1));
  // Translated before anything else is looked at, so a syntax error is reported even without a
  // desktop and before a single key has been sent.
  const std::vector<qlib::KeyStep> steps = qlib::TranslateSendKeys(keys);
  if (!HasX11(c.run()) || IsWayland(c.run()))
    NoX11(c.run(), "SendKeys", "an X11 session and xdotool (Debian package xdotool)");
  const std::string xdotool = FindHelperProgram("xdotool");
  if (xdotool.empty()) NoProgram("SendKeys", "xdotool (Debian package xdotool)");
  FlushOut(c.run());
  if (!caption.empty()) {
    HelperOptions search = Waiting(c.run(), 10000);
    search.captureOut = true;
    const HelperResult found = RunHelper(xdotool, {"search", "--name", qlib::WindowNamePattern(caption)}, search);
    // xdotool prints one window id per line; when several windows bear the caption, the first one
    // gets the keys.
    const std::string window = found.out.substr(0, found.out.find('\n'));
    if (!found.ok() || window.empty()) Raise(ErrorKind::erException, "SendKeys: there is no window '" + c.Str(1) + "'");
    // Without a window manager there is no active window to set; focus is
    // what the keys need.
    if (!RunHelper(xdotool, {"windowactivate", "--sync", window}, Waiting(c.run(), 3000)).ok())
      RunHelper(xdotool, {"windowfocus", "--sync", window}, Waiting(c.run(), 3000));
  }
  // Each step finishes before the next one starts. A failure stops the rest, but keys already sent
  // cannot be taken back.
  for (const qlib::KeyStep& step : steps) {
    // --clearmodifiers lifts modifier keys that the user is holding, which would alter the input.
    // The "--" ends the options, so typed text may begin with '-'.
    std::vector<std::string> args = {step.type ? "type" : "key", "--clearmodifiers", "--"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    HelperOptions how = Waiting(c.run(), 60000);
    how.captureErr = true;
    const HelperResult r = RunHelper(xdotool, args, how);
    if (!r.ok()) Raise(ErrorKind::erException, "SendKeys: " + FailureOf("xdotool", r));
  }
}

const HostRoutine kRoutines[] = {
    {"GETCLIPBOARDTEXT", GetClipboardText},
    {"SETCLIPBOARDTEXT", SetClipboardText},
    {"BEEP", Beep},
    {"MSGBOX", MsgBox},
    {"SAVESCREENTOBMP", SaveScreenToBMP},
    {"GETIDLETIME", GetIdleTime},
    {"LOCKWORKSTATION", LockWorkStation},
    {"SETLEDSTATE", SetLedState},
    {"SETSCREENRESOLUTION", SetScreenResolution},
    {"SENDKEYS", SendKeys},
};

}  // namespace

// The count comes from the array itself, so a new routine needs nothing more than its entry in
// kRoutines.
void RegisterDesktop(HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qvm
