#pragma once
// The X11 services of the desktop routines: libX11 and libXss are loaded with
// dlopen on first use, so qn starts fast and runs where they are missing.

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace qlib::x11 {

// How a call went: NoLibrary and NoDisplay are missing platform services,
// Failed is an error of the call itself. `why` says what, for the message.
struct Outcome {
  enum Code { Ok, NoLibrary, NoDisplay, Failed } code = Ok;
  std::string why;
  bool ok() const { return code == Ok; }
};

// The root window of $DISPLAY, top row first, each pixel 0xRRGGBB.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
Outcome CaptureRoot(Screenshot& shot);

// Milliseconds since the last input, from the MIT-SCREEN-SAVER extension.
Outcome IdleMilliseconds(uint64_t& ms);

// Locks or unlocks Caps Lock or Num Lock (XkbLockModifiers), or turns the
// Scroll Lock LED on or off (XChangeKeyboardControl). vk: 0x14, 0x90, 0x91.
Outcome SetLock(int vk, bool on);

// The window that owns the CLIPBOARD selection now (0 when none).
Outcome ClipboardOwner(unsigned long& owner);

// Waits until a window other than `before` owns the CLIPBOARD selection, for
// at most `timeoutMs` or until `*interrupted` is set; `changed` says whether
// it came.
Outcome WaitForNewClipboardOwner(unsigned long before, int timeoutMs, const volatile std::sig_atomic_t* interrupted,
                                 bool& changed);

}  // namespace qlib::x11
