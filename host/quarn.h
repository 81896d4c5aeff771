#pragma once
// The script host: the one door from the editor and the tools to the compiler.

#include <string>

namespace quarn {

// Compiles `script` (the bytes as they stand) with the SYSTEM declarations
// visible. Returns true when it compiles. On failure sets `col`, `row` (both
// 1-based, counted in bytes of the script text) and `errorText` (the full text
// of the message that stopped the compilation, "[Error] (row:col): text").
// `loadFlag` is always false here; the check never goes beyond compiling.
bool CompileCheck(const std::string& script, bool loadFlag, int& col, int& row,
                  std::string& errorText);

} // namespace quarn
