#pragma once
// The script host: the one door from the editor and the tools to the compiler.

#include <cstdint>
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

// What a run needs beyond the image: names as written and, per procedure,
// where each statement starts, so run-time errors can name the script's
// row and column.
struct StatementPosition {
  uint32_t offset = 0;  // code offset inside the procedure
  int row = 1;          // 1-based, bytes of the script text
  int col = 1;
};
struct ProcDebugInfo {
  std::string name;                           // as written ("Fib"); "main block" for the main procedure
  std::vector<StatementPosition> statements;  // ascending offsets
};
struct DebugInfo {
  std::vector<ProcDebugInfo> procs;   // by procedure number of the image (externals: empty)
  std::vector<std::string> varNames;  // by global variable number, as written
};
struct RunCompileResult {
  CompileResult compile;
  DebugInfo debug;  // on success
};
// Compiles for running: the image plus its debug data.
RunCompileResult CompileForRun(const std::string& script);

// The SYSTEM declarations, in registration order.
const std::vector<std::string>& SystemDeclarations();

// A routine a script may call without declaring it (a built-in of the
// compiler or a SYSTEM routine), as the compiler registered it.
struct RoutineDeclaration {
  std::string name;                 // as written: "CopyFile"
  std::vector<std::string> params;  // one per parameter: "var s: string", "x"
  std::string resultType;           // empty for a procedure
  // "function Copy(s: string; iFrom: Longint; iCount: Longint): string;"
  std::string Heading() const;
};
// Every such routine, in registration order: built-ins, then SYSTEM.
const std::vector<RoutineDeclaration>& RoutineDeclarations();

}  // namespace quarn
