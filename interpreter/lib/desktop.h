#pragma once
// The desktop routines' own logic as plain functions: the BMP writer of
// SaveScreenToBMP, the Windows SendKeys syntax turned into xdotool steps,
// and the readers of helper-program output.

#include <string>
#include <string_view>
#include <vector>

#include "interpreter/lib/x11.h"

namespace qlib {

// A 24-bit BMP file (BITMAPFILEHEADER + BITMAPINFOHEADER, rows bottom-up,
// each padded to 4 bytes) of the picture.
std::string EncodeBmp24(const x11::Screenshot& picture);

// A binary PPM (P6, maxval 255), as grim writes it, into a picture; false
// when it is no such file.
bool DecodePpm(std::string_view ppm, x11::Screenshot& picture);

// One xdotool call of SendKeys: `type` with text, or `key` with chords such
// as "ctrl+c" or "Return".
struct KeyStep {
  bool type = false;
  std::vector<std::string> args;
  bool operator==(const KeyStep&) const = default;
};

// The Windows SendKeys syntax (UTF-8): + Shift, ^ Ctrl, % Alt on the next key
// or (group); ~ Enter; {NAME} and {NAME count} for keys ({ENTER}, {TAB},
// {F1}..{F16}, {DEL}, {HOME}...), {{} {}} {+} {^} {%} {~} {(} {)} for the
// characters. Raises erException for a syntax error.
std::vector<KeyStep> TranslateSendKeys(std::string_view keys);

// An xdotool --name pattern that matches this whole caption, its characters
// taken literally (xdotool itself ignores letter case, as Windows does).
std::string WindowNamePattern(std::string_view caption);

// The primary output of `xrandr --query`, else the first connected one; "".
std::string PrimaryOutput(std::string_view xrandrQuery);

}  // namespace qlib
