// The headers give the types; every function comes through dlopen.
#include "interpreter/lib/x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace qlib::x11 {

namespace {

template <typename F>
bool Bind(void* library, const char* name, F*& fn) {
  fn = reinterpret_cast<F*>(dlsym(library, name));
  return fn != nullptr;
}

struct Xlib {
  bool loaded = false;
  std::string error;
  decltype(&XOpenDisplay) OpenDisplay = nullptr;
  decltype(&XCloseDisplay) CloseDisplay = nullptr;
  decltype(&XDefaultRootWindow) RootWindowOf = nullptr;
  decltype(&XGetWindowAttributes) GetWindowAttributes = nullptr;
  decltype(&XGetImage) GetImage = nullptr;
  decltype(&XSetErrorHandler) SetErrorHandler = nullptr;
  decltype(&XSync) Sync = nullptr;
  decltype(&XFree) Free = nullptr;
  decltype(&XkbQueryExtension) QueryXkb = nullptr;
  decltype(&XkbLockModifiers) LockModifiers = nullptr;
  decltype(&XkbKeysymToModifiers) KeysymToModifiers = nullptr;
  decltype(&XChangeKeyboardControl) ChangeKeyboardControl = nullptr;
  decltype(&XInternAtom) InternAtom = nullptr;
  decltype(&XGetSelectionOwner) GetSelectionOwner = nullptr;
};

struct Xss {
  bool loaded = false;
  std::string error;
  decltype(&XScreenSaverQueryExtension) QueryExtension = nullptr;
  decltype(&XScreenSaverAllocInfo) AllocInfo = nullptr;
  decltype(&XScreenSaverQueryInfo) QueryInfo = nullptr;
};

const Xlib& LoadXlib() {
  static Xlib x;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      x.error = "libX11 cannot be loaded (Debian package libx11-6)";
      return;
    }
    x.loaded =
        Bind(lib, "XOpenDisplay", x.OpenDisplay) && Bind(lib, "XCloseDisplay", x.CloseDisplay) &&
        Bind(lib, "XDefaultRootWindow", x.RootWindowOf) && Bind(lib, "XGetWindowAttributes", x.GetWindowAttributes) &&
        Bind(lib, "XGetImage", x.GetImage) && Bind(lib, "XSetErrorHandler", x.SetErrorHandler) &&
        Bind(lib, "XSync", x.Sync) && Bind(lib, "XFree", x.Free) && Bind(lib, "XkbQueryExtension", x.QueryXkb) &&
        Bind(lib, "XkbLockModifiers", x.LockModifiers) && Bind(lib, "XkbKeysymToModifiers", x.KeysymToModifiers) &&
        Bind(lib, "XChangeKeyboardControl", x.ChangeKeyboardControl) && Bind(lib, "XInternAtom", x.InternAtom) &&
        Bind(lib, "XGetSelectionOwner", x.GetSelectionOwner);
    if (!x.loaded) x.error = "libX11 lacks a function qn needs (Debian package libx11-6)";
  });
  return x;
}

const Xss& LoadXss() {
  static Xss x;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      x.error = "libXss cannot be loaded (Debian package libxss1)";
      return;
    }
    x.loaded = Bind(lib, "XScreenSaverQueryExtension", x.QueryExtension) &&
               Bind(lib, "XScreenSaverAllocInfo", x.AllocInfo) && Bind(lib, "XScreenSaverQueryInfo", x.QueryInfo);
    if (!x.loaded) x.error = "libXss lacks a function qn needs (Debian package libxss1)";
  });
  return x;
}

// X errors arrive through a global handler; Xlib's default one ends the
// process. While a connection is open ours records the error instead.
int lastError = 0;
int RecordError(Display*, XErrorEvent* e) {
  lastError = e->error_code;
  return 0;
}

std::mutex connectionLock;  // the error handler and lastError are process-wide

// One connection to $DISPLAY with our error handler, closed at the end.
class Connection {
 public:
  explicit Connection(const Xlib& x) : x_(x), guard_(connectionLock) {
    lastError = 0;
    previous_ = x_.SetErrorHandler(RecordError);
    // A server that resets when its last client leaves (Xvfb without
    // -noreset) turns connections away meanwhile, so a refusal is tried
    // again a few times.
    for (int attempt = 0; attempt < 5 && !display_; ++attempt) {
      if (attempt) usleep(20000);
      display_ = x_.OpenDisplay(nullptr);
    }
  }
  ~Connection() {
    if (display_) x_.CloseDisplay(display_);
    x_.SetErrorHandler(previous_);
  }
  Display* get() const { return display_; }

 private:
  const Xlib& x_;
  std::lock_guard<std::mutex> guard_;
  Display* display_ = nullptr;
  XErrorHandler previous_ = nullptr;
};

Outcome Missing(Outcome::Code code, std::string why) { return Outcome{code, std::move(why)}; }

Outcome NoDisplay() {
  const char* name = std::getenv("DISPLAY");
  return Missing(Outcome::NoDisplay, std::string("cannot open the X11 display '") + (name ? name : "") + "'");
}

// The shift that brings a channel mask's top bit to bit 7.
int ShiftOf(unsigned long mask) {
  int top = 63;
  while (top > 0 && !(mask >> top & 1)) --top;
  return top - 7;
}

uint32_t Channel(unsigned long pixel, unsigned long mask) {
  const int shift = ShiftOf(mask);
  const unsigned long v = pixel & mask;
  return static_cast<uint32_t>((shift >= 0 ? v >> shift : v << -shift) & 0xFF);
}

}  // namespace

Outcome CaptureRoot(Screenshot& shot) {
  const Xlib& x = LoadXlib();
  if (!x.loaded) return Missing(Outcome::NoLibrary, x.error);
  Connection c(x);
  if (!c.get()) return NoDisplay();
  const Window root = x.RootWindowOf(c.get());
  XWindowAttributes attributes{};
  if (!x.GetWindowAttributes(c.get(), root, &attributes))
    return Missing(Outcome::Failed, "cannot read the root window's size");
  XImage* image = x.GetImage(c.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  x.Sync(c.get(), False);
  if (!image || lastError)
    return Missing(Outcome::Failed, "XGetImage failed (X error " + std::to_string(lastError) + ")");
  shot.width = image->width;
  shot.height = image->height;
  shot.pixels.resize(static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height));
  for (int row = 0; row < shot.height; ++row) {
    for (int col = 0; col < shot.width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      shot.pixels[static_cast<size_t>(row) * static_cast<size_t>(shot.width) + static_cast<size_t>(col)] =
          Channel(p, image->red_mask) << 16 | Channel(p, image->green_mask) << 8 | Channel(p, image->blue_mask);
    }
  }
  XDestroyImage(image);
  return {};
}

Outcome IdleMilliseconds(uint64_t& ms) {
  const Xlib& x = LoadXlib();
  if (!x.loaded) return Missing(Outcome::NoLibrary, x.error);
  const Xss& s = LoadXss();
  if (!s.loaded) return Missing(Outcome::NoLibrary, s.error);
  Connection c(x);
  if (!c.get()) return NoDisplay();
  int event = 0, error = 0;
  if (!s.QueryExtension(c.get(), &event, &error))
    return Missing(Outcome::NoLibrary, "the X server has no MIT-SCREEN-SAVER extension");
  XScreenSaverInfo* info = s.AllocInfo();
  if (!info) return Missing(Outcome::Failed, "out of memory");
  const Outcome result = s.QueryInfo(c.get(), x.RootWindowOf(c.get()), info)
                             ? Outcome{}
                             : Missing(Outcome::Failed, "XScreenSaverQueryInfo failed");
  ms = info->idle;
  x.Free(info);
  return result;
}

Outcome SetLock(int vk, bool on) {
  const Xlib& x = LoadXlib();
  if (!x.loaded) return Missing(Outcome::NoLibrary, x.error);
  Connection c(x);
  if (!c.get()) return NoDisplay();
  if (vk == 0x91) {
    XKeyboardControl control{};
    control.led = 3;  // Scroll Lock's LED on a PC keyboard
    control.led_mode = on ? LedModeOn : LedModeOff;
    x.ChangeKeyboardControl(c.get(), KBLed | KBLedMode, &control);
  } else {
    // Xkb requests are ignored until the extension has been asked for.
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!x.QueryXkb(c.get(), &opcode, &event, &error, &major, &minor))
      return Missing(Outcome::NoLibrary, "the X server has no XKEYBOARD extension");
    unsigned mask = LockMask;
    if (vk == 0x90) {
      mask = x.KeysymToModifiers(c.get(), XK_Num_Lock);
      if (!mask) mask = Mod2Mask;
    }
    if (!x.LockModifiers(c.get(), XkbUseCoreKbd, mask, on ? mask : 0))
      return Missing(Outcome::Failed, "XkbLockModifiers failed");
  }
  x.Sync(c.get(), False);
  if (lastError) return Missing(Outcome::Failed, "X error " + std::to_string(lastError));
  return {};
}

Outcome ClipboardOwner(unsigned long& owner) {
  const Xlib& x = LoadXlib();
  if (!x.loaded) return Missing(Outcome::NoLibrary, x.error);
  Connection c(x);
  if (!c.get()) return NoDisplay();
  owner = x.GetSelectionOwner(c.get(), x.InternAtom(c.get(), "CLIPBOARD", False));
  return {};
}

Outcome WaitForNewClipboardOwner(unsigned long before, int timeoutMs, const volatile std::sig_atomic_t* interrupted,
                                 bool& changed) {
  changed = false;
  const Xlib& x = LoadXlib();
  if (!x.loaded) return Missing(Outcome::NoLibrary, x.error);
  Connection c(x);
  if (!c.get()) return NoDisplay();
  const Atom clipboard = x.InternAtom(c.get(), "CLIPBOARD", False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const Window owner = x.GetSelectionOwner(c.get(), clipboard);
    if (owner != None && owner != before) {
      changed = true;
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline || (interrupted && *interrupted)) return {};
    usleep(2000);
  }
}

}  // namespace qlib::x11
