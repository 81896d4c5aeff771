#pragma once
// The script host: the one door from the editor and the tools to the compiler.

#include <string>
#include <vector>

namespace quarn {

// Compiles `script` (the bytes as they stand) with the SYSTEM declarations
// visible. Returns true when it compiles. On failure sets `col`, `row` (both
// 1-based, counted in bytes of the script text) and `errorText` (the full text
// of the message that stopped the compilation, "[Error] (row:col): text").
// `loadFlag` is always false here; the check never goes beyond compiling.
bool CompileCheck(const std::string& script, bool loadFlag, int& col, int& row,
                  std::string& errorText);

// One message of a compilation, formatted.
struct Diagnostic {
  std::string text;  // the full text, "[Hint] (3:5): Variable 'x' never used"
  int row = 1;
  int col = 1;
};

// Everything one compilation with the SYSTEM declarations gives: the same
// check as CompileCheck, for tools that want more than the verdict.
struct CompileResult {
  bool ok = false;
  std::vector<Diagnostic> messages;  // every message, in the order made
  Diagnostic reported;               // on failure: the message that ended it
  std::string image;                 // on success: the compiled image
};
CompileResult Compile(const std::string& script);

// The SYSTEM declarations, in registration order.
const std::vector<std::string>& SystemDeclarations();

}  // namespace quarn
