// The desktop routines: their plain parts (BMP and PPM, the SendKeys syntax,
// helper output), what each does without a desktop, and under an Xvfb
// server of the test's own: clipboard, SaveScreenToBMP decoded and compared
// with what was drawn, SendKeys into a window that records its keys,
// GetIdleTime, SetLedState and SetScreenResolution.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <iostream>
#include <map>
#include <sstream>
#include <atomic>
#include <chrono>
#include <thread>

#include "interpreter/errors.h"
#include "interpreter/lib/desktop.h"
#include "interpreter/lib/helpers.h"
#include "qn_run.h"

// Last: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using qlib::KeyStep;

// ---- Pictures -----------------------------------------------------------------

uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// A 24-bit BMP back into top-down 0xRRGGBB pixels; fails the test on
// anything else.
qlib::x11::Screenshot DecodeBmp(const std::string& b) {
  qlib::x11::Screenshot p;
  EXPECT_GE(b.size(), 54u);
  if (b.size() < 54) return p;
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(Le(b, 2, 4), b.size());
  EXPECT_EQ(Le(b, 14, 4), 40u) << "BITMAPINFOHEADER";
  EXPECT_EQ(Le(b, 26, 2), 1u);
  EXPECT_EQ(Le(b, 28, 2), 24u);
  EXPECT_EQ(Le(b, 30, 4), 0u) << "BI_RGB";
  p.width = static_cast<int>(Le(b, 18, 4));
  p.height = static_cast<int>(Le(b, 22, 4));
  const size_t offset = Le(b, 10, 4), row = (static_cast<size_t>(p.width) * 3 + 3) / 4 * 4;
  EXPECT_EQ(b.size(), offset + row * static_cast<size_t>(p.height));
  if (b.size() != offset + row * static_cast<size_t>(p.height)) return p;
  for (int y = 0; y < p.height; ++y) {
    const size_t at = offset + row * static_cast<size_t>(p.height - 1 - y);  // bottom-up
    for (int x = 0; x < p.width; ++x) p.pixels.push_back(Le(b, at + static_cast<size_t>(x) * 3, 3));
  }
  return p;
}

TEST(Bmp, EncodesRowsBottomUpPaddedToFourBytes) {
  qlib::x11::Screenshot picture;
  picture.width = 3;  // 9 bytes a row: 3 of padding
  picture.height = 2;
  picture.pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000};
  const std::string bmp = qlib::EncodeBmp24(picture);
  EXPECT_EQ(bmp.size(), 54u + 2 * 12);
  EXPECT_EQ(Le(bmp, 54, 3), 0x123456u) << "the bottom row comes first";
  EXPECT_EQ(bmp.substr(54 + 9, 3), std::string(3, '\0'));
  const qlib::x11::Screenshot back = DecodeBmp(bmp);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels, picture.pixels);
}

TEST(Ppm, DecodesGrimOutputAndRejectsOthers) {
  qlib::x11::Screenshot p;
  const std::string ppm = std::string("P6\n# grim\n2 1\n255\n") + std::string("\xFF\x00\x00\x01\x02\x03", 6);
  ASSERT_TRUE(qlib::DecodePpm(ppm, p));
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.pixels, (std::vector<uint32_t>{0xFF0000, 0x010203}));
  for (const std::string& bad : {std::string("P5\n2 1\n255\n\0\0", 13), std::string("P6\n2 1\n255\n\1\2\3"),
                                 std::string("P6\n2 1\n65535\n"), std::string("P6 x"), std::string("")})
    EXPECT_FALSE(qlib::DecodePpm(bad, p)) << bad;
}

// ---- SendKeys syntax and helper output ----------------------------------------------

TEST(SendKeys, WindowsSyntaxToXdotoolSteps) {
  struct Case {
    const char* keys;
    std::vector<KeyStep> steps;
  } cases[] = {
      {"hello world", {{true, {"hello world"}}}},
      {"ab~c", {{true, {"ab"}}, {false, {"Return"}}, {true, {"c"}}}},
      {"{ENTER}{tab}{F1}{F12}{DEL}{HOME}{BS}{PGDN}",
       {{false, {"Return", "Tab", "F1", "F12", "Delete", "Home", "BackSpace", "Page_Down"}}}},
      {"^c^v", {{false, {"ctrl+c", "ctrl+v"}}}},
      {"%{F4}", {{false, {"alt+F4"}}}},
      {"+(ec)x", {{false, {"shift+e", "shift+c"}}, {true, {"x"}}}},
      {"^+{END}", {{false, {"ctrl+shift+End"}}}},
      {"^(a%b)", {{false, {"ctrl+a", "ctrl+alt+b"}}}},
      {"{{}{}}{+}{^}{%}{~}{(}{)}", {{true, {"{}+^%~()"}}}},
      {"^{+}^{}}^{ }", {{false, {"ctrl+plus", "ctrl+braceright", "ctrl+space"}}}},
      {"{LEFT 3}x{a 2}", {{false, {"Left", "Left", "Left"}}, {true, {"xaa"}}}},
      {"Привет ^ж", {{true, {"Привет "}}, {false, {"ctrl+U0436"}}}},
      {"-x", {{true, {"-x"}}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(qlib::TranslateSendKeys(c.keys), c.steps) << c.keys;

  struct Bad {
    const char* keys;
    const char* message;
  } bad[] = {
      {"{ENTER", "SendKeys: '{' without '}' at position 1 of '{ENTER'"},
      {"a}", "SendKeys: '}' without '{' at position 2 of 'a}'"},
      {"(ab", "SendKeys: '(' without ')' at position 4 of '(ab'"},
      {"ab)", "SendKeys: ')' without '(' at position 3 of 'ab)'"},
      {"x^", "SendKeys: a modifier without a key at position 3 of 'x^'"},
      {"{NOSUCHKEY}", "SendKeys: unknown key {NOSUCHKEY} at position 1 of '{NOSUCHKEY}'"},
      {"{F17}", "SendKeys: unknown key {F17} at position 1 of '{F17}'"},
      {"{a 99999}", "SendKeys: a repeat count above 10000 at position 1 of '{a 99999}'"},
      {"{a x}", "SendKeys: 'x' is not a repeat count at position 1 of '{a x}'"},
  };
  for (const Bad& b : bad) {
    try {
      qlib::TranslateSendKeys(b.keys);
      ADD_FAILURE() << b.keys << " was accepted";
    } catch (const qvm::ScriptError& e) {
      EXPECT_EQ(e.kind, qvm::ErrorKind::erException);
      EXPECT_EQ(e.param, b.message);
    }
  }
}

TEST(SendKeys, CaptionsMatchExactly) {
  EXPECT_EQ(qlib::WindowNamePattern("Untitled - Notepad"), "^Untitled - Notepad$");
  EXPECT_EQ(qlib::WindowNamePattern("a.b (1) [x] $5 ^*+?|{}\\"),
            "^a\\.b \\(1\\) \\[x\\] \\$5 \\^\\*\\+\\?\\|\\{\\}\\\\$");
}

TEST(SetScreenResolution, FindsThePrimaryOutput) {
  EXPECT_EQ(qlib::PrimaryOutput("Screen 0: minimum 1 x 1\nscreen connected 320x240+0+0 0mm x 0mm\n   320x240 0.00*\n"),
            "screen");
  EXPECT_EQ(qlib::PrimaryOutput("Screen 0: x\nHDMI-1 disconnected (normal)\nDP-1 connected 1920x1080+0+0\n"
                                "eDP-1 connected primary 1920x1080+1920+0\n"),
            "eDP-1");
  EXPECT_EQ(qlib::PrimaryOutput("Screen 0: x\nHDMI-1 disconnected\n"), "");
}

// ---- Without a desktop ---------------------------------------------------------

const std::map<std::string, std::string> kNoDesktop = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};

// Each desktop routine in its own try block, printing what it raised.
std::string EveryDesktopRoutine() {
  const char* calls[] = {
      "s := GetClipboardText",
      "SetClipboardText('x')",
      "SaveScreenToBMP('shot.bmp')",
      "i := GetIdleTime",
      "b := LockWorkStation",
      "SetLedState($91, True)",
      "b := SetScreenResolution(640, 480, 32, 60)",
      "SendKeys('abc', '')",
  };
  std::string script = "var s: string; i: Cardinal; b: Boolean;\nbegin\n";
  for (const char* call : calls)
    script += std::string("  try ") + call +
              "; WriteLn('no error') except WriteLn(ExceptionToString(ExceptionType, "
              "ExceptionParam)) end;\n";
  return script + "end.\n";
}

TEST(NoDesktop, RoutinesSayWhatTheyNeedAndMsgBoxWritesToStderr) {
  for (bool noGui : {false, true}) {
    std::map<std::string, std::string> env = kNoDesktop;
    std::vector<std::string> options;
    if (noGui) {
      env = {{"DISPLAY", ":98"}, {"WAYLAND_DISPLAY", ""}};
      options = {"--no-gui"};
    }
    const qntest::QnResult r = qntest::RunScript(EveryDesktopRoutine(), options, "", env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int count = 0;
    for (; std::getline(lines, line); ++count) {
      // SetLedState may still reach a text console's LEDs.
      if (count == 5 && line == "no error") continue;
      EXPECT_EQ(line.rfind("cannot call: ", 0), 0u) << line;
      EXPECT_NE(line.find("Debian package"), std::string::npos) << line;
    }
    EXPECT_EQ(count, 8) << r.out;
    EXPECT_NE(r.out.find("cannot call: GetClipboardText: there is no desktop session"), std::string::npos);
    EXPECT_NE(r.out.find("SendKeys: there is no desktop session"), std::string::npos);
  }
  // A dialog that cannot be shown is a line on stderr, after what was printed.
  const qntest::QnResult r = qntest::RunScript(
      "begin WriteLn('before'); MsgBox('Backup', 'Disk is full', 16); WriteLn('after') end.", {}, "", kNoDesktop);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "before\nafter\n");
  EXPECT_EQ(r.err, "Backup: Disk is full\n");
}

TEST(NoDesktop, SetLedStateChecksTheKeyCodeFirst) {
  const qntest::QnResult r = qntest::RunScript("begin SetLedState($20, True) end.", {}, "", kNoDesktop);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("index out of range: SetLedState: key code 32 is not $14, $90 or $91 (ErOutOfRange)"),
            std::string::npos)
      << r.err;
}

TEST(NoDesktop, BeepRingsTheTerminalOrStderr) {
  const qntest::QnResult r = qntest::RunScript("begin Write('x'); Beep; WriteLn('y') end.", {}, "", kNoDesktop);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "xy\n");
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY);
  if (tty >= 0) close(tty);
  EXPECT_EQ(r.err, tty >= 0 ? "" : "\a");
}

// ---- Helper programs, replaced by recording stand-ins ----------------------------

// A folder of stand-in programs put first on PATH: each writes its
// arguments, one a line, to NAME.args and exits with the status given.
class StandIns {
 public:
  void Add(const std::string& name, int status, const std::string& out = "") {
    const std::string path = dir_.Write(name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nprintf '%s' '" + out +
                                                  "'\nexit " + std::to_string(status) + "\n");
    chmod(path.c_str(), 0755);
  }
  std::string Args(const std::string& name) const { return dir_.Read(name + ".args"); }
  std::map<std::string, std::string> Env() const {
    return {{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", ""}, {"PATH", dir_.path.string() + ":" + std::getenv("PATH")}};
  }

 private:
  qntest::TempDir dir_;
};

TEST(HelperPrograms, MsgBoxGivesTheTextsAsTheyAre) {
  StandIns s;
  s.Add("zenity", 0);
  struct Case {
    int icon;
    const char* kind;
  } cases[] = {{16, "--error\n"},
               {48, "--warning\n"},
               {32, "--info\n--icon-name=dialog-question\n"},
               {64, "--info\n"},
               {0, "--info\n"}};
  for (const Case& c : cases) {
    const qntest::QnResult r = qntest::RunScript(
        "begin MsgBox('--version', '<b>5 > 3</b> & \"q\"', " + std::to_string(c.icon) + ") end.", {}, "", s.Env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.Args("zenity"), std::string(c.kind) + "--no-markup\n--title=--version\n--text=<b>5 > 3</b> & \"q\"\n");
  }
}

TEST(HelperPrograms, LockWorkStationTriesLoginctlThenXdgScreensaver) {
  StandIns s;
  s.Add("loginctl", 1);
  s.Add("xdg-screensaver", 0);
  const std::string show = "begin if LockWorkStation then WriteLn('True') else WriteLn('False') end.";
  EXPECT_EQ(qntest::RunScript(show, {}, "", s.Env()).out, "True\n");
  EXPECT_EQ(s.Args("loginctl"), "lock-session\n");
  EXPECT_EQ(s.Args("xdg-screensaver"), "lock\n");
  s.Add("xdg-screensaver", 1);
  EXPECT_EQ(qntest::RunScript(show, {}, "", s.Env()).out, "False\n");
}

TEST(HelperPrograms, SetScreenResolutionAsksXrandrForThePrimaryOutput) {
  StandIns s;
  s.Add("xrandr", 0, "Screen 0: x\nDP-1 connected 1920x1080+0+0\neDP-1 connected primary 1920x1080+0+0\n");
  const qntest::QnResult r =
      qntest::RunScript("begin if SetScreenResolution(1280, 720, 24, 60) then WriteLn('True') end.", {}, "", s.Env());
  EXPECT_EQ(r.out, "True\n") << r.err;
  EXPECT_EQ(s.Args("xrandr"), "--output\neDP-1\n--mode\n1280x720\n--rate\n60\n");
}

TEST(HelperPrograms, AFailingClipboardToolIsAnError) {
  StandIns s;
  s.Add("xclip", 1);
  const qntest::QnResult r = qntest::RunScript("begin SetClipboardText('x') end.", {}, "", s.Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("SetClipboardText: xclip failed (exit status 1) (erException)"), std::string::npos) << r.err;
  EXPECT_EQ(s.Args("xclip"), "-selection\nclipboard\n-i\n");
  // An empty clipboard makes xclip fail too; that reads as ''.
  const qntest::QnResult empty = qntest::RunScript("begin WriteLn('[' + GetClipboardText + ']') end.", {}, "", s.Env());
  EXPECT_EQ(empty.out, "[]\n") << empty.err;
}

TEST(HelperPrograms, AWaylandSessionSaysWhatIsMissing) {
  StandIns s;
  std::map<std::string, std::string> env = s.Env();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "wayland-0";
  env["PATH"] = env["PATH"].substr(0, env["PATH"].find(':'));  // the stand-ins only: none here
  const qntest::QnResult r = qntest::RunScript(
      "var s: string; i: Cardinal;\nbegin\n"
      "  try s := GetClipboardText except WriteLn(ExceptionParam) end;\n"
      "  try i := GetIdleTime except WriteLn(ExceptionParam) end;\n"
      "  try SendKeys('a', '') except WriteLn(ExceptionParam) end;\n"
      "  try SaveScreenToBMP('x.bmp') except WriteLn(ExceptionParam) end;\n"
      "  if not SetScreenResolution(640, 480, 0, 0) then WriteLn('False');\nend.",
      {}, "", env);
  EXPECT_EQ(r.out,
            "GetClipboardText: needs wl-paste and wl-copy (Debian package wl-clipboard)\n"
            "GetIdleTime: is not available in a Wayland session; it needs an X11 session with the "
            "MIT-SCREEN-SAVER extension (Debian package libxss1)\n"
            "SendKeys: is not available in a Wayland session; it needs an X11 session and xdotool "
            "(Debian package xdotool)\n"
            "SaveScreenToBMP: needs grim under Wayland (Debian package grim)\n"
            "False\n")
      << r.err;
}

TEST(HelperPrograms, AnUnreachableDisplayCannotBeUsed) {
  StandIns s;  // DISPLAY=:97, where no server listens
  const qntest::QnResult r = qntest::RunScript(
      "var i: Cardinal;\nbegin\n  try SaveScreenToBMP('x.bmp') except "
      "WriteLn(ExceptionToString(ExceptionType, ExceptionParam)) end;\n"
      "  try i := GetIdleTime except WriteLn(ExceptionToString(ExceptionType, ExceptionParam)) "
      "end;\nend.",
      {}, "", s.Env());
  EXPECT_EQ(r.out,
            "cannot call: SaveScreenToBMP: cannot open the X11 display ':97'\n"
            "cannot call: GetIdleTime: cannot open the X11 display ':97'\n")
      << r.err;
}

// ---- Under Xvfb ----------------------------------------------------------------

// An X server of the test's own, on a display number it picks itself.
class XServer {
 public:
  bool Start(std::string& why) {
    const std::string xvfb = qlib::FindHelperProgram("Xvfb");
    if (xvfb.empty()) {
      why = "no Xvfb (Debian package xvfb)";
      return false;
    }
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      close(fds[0]);
      if (fds[1] != 3) {
        dup2(fds[1], 3);
        close(fds[1]);
      }
      // -noreset: a desktop keeps its state when a client leaves; Xvfb
      // would otherwise reset the screen and the locks after each qn run.
      execl(xvfb.c_str(), "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "320x240x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      why = "Xvfb did not start";
      return false;
    }
    display_ = ":" + number;
    return true;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The few Xlib calls the tests make themselves, through dlopen as qn does.
struct TestXlib {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F* Get(const char* name) const {
    return lib ? reinterpret_cast<F*>(dlsym(lib, name)) : nullptr;
  }
  decltype(&XOpenDisplay) OpenDisplay = Get<decltype(XOpenDisplay)>("XOpenDisplay");
  decltype(&XCloseDisplay) CloseDisplay = Get<decltype(XCloseDisplay)>("XCloseDisplay");
  decltype(&XDefaultRootWindow) Root = Get<decltype(XDefaultRootWindow)>("XDefaultRootWindow");
  decltype(&XCreateSimpleWindow) CreateWindow = Get<decltype(XCreateSimpleWindow)>("XCreateSimpleWindow");
  decltype(&XStoreName) StoreName = Get<decltype(XStoreName)>("XStoreName");
  decltype(&XSelectInput) SelectInput = Get<decltype(XSelectInput)>("XSelectInput");
  decltype(&XMapWindow) MapWindow = Get<decltype(XMapWindow)>("XMapWindow");
  decltype(&XSync) Sync = Get<decltype(XSync)>("XSync");
  decltype(&XPending) Pending = Get<decltype(XPending)>("XPending");
  decltype(&XNextEvent) NextEvent = Get<decltype(XNextEvent)>("XNextEvent");
  decltype(&XLookupString) LookupString = Get<decltype(XLookupString)>("XLookupString");
  decltype(&XKeysymToString) KeysymToString = Get<decltype(XKeysymToString)>("XKeysymToString");
  bool ok() const { return lib && OpenDisplay && KeysymToString; }
};

class UnderXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XServer;
    if (!server_->Start(skipped_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "skipped: " << skipped_;
  }
  bool Need(const char* program, const char* package) {
    if (!qlib::FindHelperProgram(program).empty()) return true;
    std::cout << "skipped: no " << program << " (Debian package " << package << ")\n";
    return false;
  }
  std::map<std::string, std::string> Env() const {
    return {{"DISPLAY", server_->display()},
            {"WAYLAND_DISPLAY", ""},
            {"HOME", home_.path.string()},
            {"XDG_CONFIG_HOME", ""}};
  }
  qntest::QnResult Run(const std::string& script) const {
    return qntest::RunScript(script, {"--timeout", "30"}, "", Env());
  }
  // A helper program on the test's display, its stdout returned.
  std::string Tool(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"DISPLAY=" + server_->display(), qlib::FindHelperProgram(program)};
    all.insert(all.end(), args.begin(), args.end());
    return qntest::RunProgram(all, "", {}, 30, qlib::FindHelperProgram("env")).out;
  }

  static XServer* server_;
  static std::string skipped_;
  qntest::TempDir home_;
};
XServer* UnderXvfb::server_ = nullptr;
std::string UnderXvfb::skipped_;

TEST_F(UnderXvfb, ClipboardRoundTripsInUtf8AndWindows1251) {
  if (!Need("xclip", "xclip")) return;
  qntest::QnResult r = Run("begin SetClipboardText('Привет, мир'); WriteLn(GetClipboardText) end.");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Привет, мир\n");
  EXPECT_EQ(Tool("xclip", {"-o", "-selection", "clipboard"}), "Привет, мир");

  // A Windows-1251 script puts UTF-8 on the desktop and reads it back in its
  // own code page ('Ёж' is two bytes there).
  r = qntest::RunScript("begin SetClipboardText('\xA8\xE6'); WriteLn(IntToStr(Length(GetClipboardText))) end.", {}, "",
                        Env());
  EXPECT_EQ(r.out, "2\n") << r.err;
  EXPECT_EQ(Tool("xclip", {"-o", "-selection", "clipboard"}), "Ёж");

  // Text another program put there.
  // (xclip stays to serve it, so it must hold none of our pipes.)
  const std::string text = "from xclip";
  qlib::HelperOptions how;
  how.input = &text;
  qlib::RunHelper(qlib::FindHelperProgram("env"),
                  {"DISPLAY=" + server_->display(), qlib::FindHelperProgram("xclip"), "-selection", "clipboard", "-i"},
                  how);
  // xclip's child takes the selection a moment after xclip returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Tool("xclip", {"-o", "-selection", "clipboard"}) != text && std::chrono::steady_clock::now() < deadline)
    usleep(10000);
  r = Run("begin WriteLn(GetClipboardText) end.");
  EXPECT_EQ(r.out, "from xclip\n");

  // Each text is there as soon as SetClipboardText returns, not a moment
  // later.
  r =
      Run("var i: Integer;\nbegin\n  for i := 1 to 30 do begin\n    SetClipboardText(IntToStr(i));\n"
          "    if GetClipboardText <> IntToStr(i) then WriteLn('stale after ' + IntToStr(i));\n"
          "  end;\nend.");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(UnderXvfb, SaveScreenToBMPHoldsWhatWasDrawn) {
  if (!Need("xsetroot", "x11-xserver-utils")) return;
  // An 8x8 tile with one set pixel at (1, 0) and a column at x = 6: no
  // symmetry, so a flipped, mirrored or channel-swapped picture differs.
  const std::string xbm = home_.Write("tile.xbm",
                                      "#define t_width 8\n#define t_height 8\nstatic unsigned char t_bits[] = {\n"
                                      "0x42, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40 };\n");
  Tool("xsetroot", {"-bitmap", xbm, "-fg", "#ff8000", "-bg", "#0010ff"});
  const std::string shot = (home_.path / "shot.bmp").string();
  const qntest::QnResult r = Run("begin SaveScreenToBMP('" + shot + "') end.");
  ASSERT_EQ(r.status, 0) << r.err;
  const qlib::x11::Screenshot picture = DecodeBmp(home_.Read("shot.bmp"));
  ASSERT_EQ(picture.width, 320);
  ASSERT_EQ(picture.height, 240);
  size_t wrong = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const bool set = (x % 8 == 1 && y % 8 == 0) || x % 8 == 6;
      if (picture.pixels[static_cast<size_t>(y) * 320 + static_cast<size_t>(x)] != (set ? 0xFF8000u : 0x0010FFu))
        ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);

  const qntest::QnResult bad = Run("begin SaveScreenToBMP('/no/such/folder/shot.bmp') end.");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("SaveScreenToBMP: cannot write '/no/such/folder/shot.bmp': No such file or directory"),
            std::string::npos)
      << bad.err;
}

TEST_F(UnderXvfb, GetIdleTimeGrowsAndInputResetsIt) {
  if (!Need("xdotool", "xdotool")) return;
  const qntest::QnResult r =
      Run("var a, b, c: Cardinal;\nbegin\n  a := GetIdleTime; ScriptSleep(400); b := GetIdleTime;\n"
          "  SendKeys('{SCROLLLOCK}{SCROLLLOCK}', ''); c := GetIdleTime;\n"
          "  if b >= a + 300 then WriteLn('grows') else WriteLn(IntToStr(a) + ' ' + IntToStr(b));\n"
          "  if c < b then WriteLn('reset') else WriteLn(IntToStr(b) + ' ' + IntToStr(c));\nend.");
  EXPECT_EQ(r.out, "grows\nreset\n") << r.err;
}

TEST_F(UnderXvfb, SendKeysTypesIntoTheNamedWindow) {
  if (!Need("xdotool", "xdotool")) return;
  const TestXlib x;
  if (!x.ok()) GTEST_SKIP() << "skipped: libX11 cannot be loaded";
  Display* d = x.OpenDisplay(server_->display().c_str());
  ASSERT_NE(d, nullptr);
  const Window w = x.CreateWindow(d, x.Root(d), 0, 0, 100, 100, 0, 0, 0);
  x.StoreName(d, w, "Keys (test) [1]");
  x.SelectInput(d, w, KeyPressMask | StructureNotifyMask);
  x.MapWindow(d, w);
  for (XEvent e; x.NextEvent(d, &e), e.type != MapNotify;) {
  }
  x.Sync(d, False);

  const qntest::QnResult r = Run("begin SendKeys('ab+c{ENTER}~^a{{}{TAB 2}-', 'Keys (test) [1]') end.");
  EXPECT_EQ(r.status, 0) << r.err;
  x.Sync(d, False);
  std::vector<std::string> got;
  while (x.Pending(d)) {
    XEvent e;
    x.NextEvent(d, &e);
    if (e.type != KeyPress) continue;
    KeySym sym = 0;
    char text[8];
    x.LookupString(&e.xkey, text, sizeof text, &sym, nullptr);
    const std::string name = x.KeysymToString(sym) ? x.KeysymToString(sym) : "?";
    if (name.find("Shift") == 0 || name.find("Control") == 0 || name.find("Alt") == 0) continue;
    got.push_back(((e.xkey.state & ControlMask) ? "ctrl+" : "") + name);
  }
  x.CloseDisplay(d);
  const std::vector<std::string> want = {"a",      "b",         "C",   "Return", "Return",
                                         "ctrl+a", "braceleft", "Tab", "Tab",    "minus"};
  EXPECT_EQ(got, want);

  const qntest::QnResult missing = Run("begin SendKeys('x', 'No such window') end.");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("SendKeys: there is no window 'No such window' (erException)"), std::string::npos)
      << missing.err;
}

TEST_F(UnderXvfb, SetLedStateChangesTheLocks) {
  if (!Need("xset", "x11-xserver-utils")) return;
  Run("begin SetLedState($14, True); SetLedState($90, True); SetLedState($91, True) end.");
  std::string q = Tool("xset", {"q"});
  EXPECT_NE(q.find("Caps Lock:   on"), std::string::npos) << q;
  EXPECT_NE(q.find("Num Lock:    on"), std::string::npos) << q;
  EXPECT_NE(q.find("Scroll Lock: on"), std::string::npos) << q;
  Run("begin SetLedState($14, False); SetLedState($90, False); SetLedState($91, False) end.");
  q = Tool("xset", {"q"});
  EXPECT_NE(q.find("Caps Lock:   off"), std::string::npos) << q;
  EXPECT_NE(q.find("Num Lock:    off"), std::string::npos) << q;
  EXPECT_NE(q.find("Scroll Lock: off"), std::string::npos) << q;
}

TEST_F(UnderXvfb, SetScreenResolutionTakesOnlyModesTheScreenHas) {
  if (!Need("xrandr", "x11-xserver-utils")) return;
  const qntest::QnResult r =
      Run("procedure Show(b: Boolean); begin if b then WriteLn('True') else WriteLn('False') end;\n"
          "begin\n  Show(SetScreenResolution(320, 240, 0, 0));\n  Show(SetScreenResolution(320, "
          "240, 32, 0));\n"
          "  Show(SetScreenResolution(1024, 768, 0, 0));\n  Show(SetScreenResolution(320, 240, 16, "
          "0));\n"
          "  Show(SetScreenResolution(0, 240, 0, 0));\nend.");
  EXPECT_EQ(r.out, "True\nTrue\nFalse\nFalse\nFalse\n") << r.err;
}

TEST_F(UnderXvfb, MsgBoxWithADialogProgram) {
  if (qlib::FindHelperProgram("zenity").empty() && qlib::FindHelperProgram("kdialog").empty()) {
    // Without a dialog program the message still reaches the user.
    const qntest::QnResult r = Run("begin MsgBox('Title', 'Text', 64); WriteLn('done') end.");
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "Title: Text\n");
    std::cout << "skipped: the dialog itself (no zenity or kdialog)\n";
    return;
  }
  if (!Need("xdotool", "xdotool")) return;
  // The dialog waits until it is closed; Return closes it. A loaded machine
  // may show it late or miss the first key, so the closer keeps trying
  // until the run has ended.
  std::atomic<bool> ended{false};
  std::thread closer([&] {
    while (!ended) {
      const std::string id = Tool("xdotool", {"search", "--name", "^QN dialog$"});
      if (!id.empty()) {
        Tool("xdotool", {"windowfocus", "--sync", id.substr(0, id.find('\n'))});
        Tool("xdotool", {"key", "Return"});
      }
      usleep(300000);
    }
  });
  const qntest::QnResult r = Run("begin MsgBox('QN dialog', 'Text', 48); WriteLn('closed') end.");
  ended = true;
  closer.join();
  EXPECT_EQ(r.out, "closed\n") << r.err;
}

}  // namespace
