#pragma once
// The script host: the one door from the editor and the tools to the compiler.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Compiles `script` (the bytes as they stand) with the SYSTEM declarations
// visible. Returns true when it compiles. On failure sets `col`, `row` (both
// 1-based, counted in bytes of the script text) and `errorText` (the full text
// of the message that stopped the compilation, "[Error] (row:col): text").
// `loadFlag` is always false here; the check never goes beyond compiling.
bool CompileCheck(const std::string& script, bool loadFlag, int& col, int& row, std::string& errorText);

// The help anchor of the messages chapter, where a message without a code of
// its own (Diagnostic::code empty) is explained.
inline constexpr const char* kMessagesAnchor = "compiler-messages";

// One message of a compilation, formatted.
struct Diagnostic {
  std::string text;  // the full text, "[Hint] (3:5): Variable 'x' never used"
  int row = 1;
  int col = 1;
  // The message code's name, "ecUnknownIdentifier": the anchor of its entry
  // in the help's messages chapter. Empty for a message the host made.
  std::string code;
};

// Everything one compilation with the SYSTEM declarations gives: the same
// check as CompileCheck, for tools that want more than the verdict.
struct CompileResult {
  bool ok = false;
  std::vector<Diagnostic> messages;  // every message, in the order made
  Diagnostic reported;               // on failure: the message that ended it
  std::string image;                 // on success: the compiled image
};
// How a tool wants a compilation done.
struct CompileOptions {
  bool allMessages = true;  // false: only `reported`, for a check that prints one message
  // The process ends after this compilation: the compiler's memory is left
  // to the exit instead of being freed piece by piece.
  bool leaveMemoryToExit = false;
};
CompileResult Compile(const std::string& script, const CompileOptions& options = {});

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
  std::vector<std::string> params;            // as written, in declaration order
  std::vector<std::string> locals;            // as written: frame slots 0, 1, ...
};
// What a debugger shows of a type (by type number of the image).
struct TypeDebugInfo {
  std::string name;                  // as written; empty for anonymous types
  std::vector<std::string> members;  // an enumeration's members by ordinal, or a set's element members
  std::vector<std::string> fields;   // a record's field names
  bool setOfChar = false;            // a set of characters
};
struct DebugInfo {
  std::vector<ProcDebugInfo> procs;   // by procedure number of the image (externals: empty)
  std::vector<std::string> varNames;  // by global variable number, as written
  std::vector<TypeDebugInfo> types;   // by type number of the image
};
struct RunCompileResult {
  CompileResult compile;
  DebugInfo debug;  // on success
};
// Compiles for running: the image plus its debug data.
RunCompileResult CompileForRun(const std::string& script);

// The SYSTEM declarations, in registration order.
const std::vector<std::string>& SystemDeclarations();

// The names the editor and the help show for a SYSTEM routine's parameters
// (FileName, Section, Key, ...), one per declared parameter; empty where the
// declared names stand. Letter case of `routine` does not matter.
const std::vector<std::string>& ParameterNames(std::string_view routine);

// A routine a script may call without declaring it (a built-in of the
// compiler or a SYSTEM routine), as the compiler registered it, with the
// shown parameter names of ParameterNames.
struct RoutineDeclaration {
  std::string name;                 // as written: "CopyFile"
  std::vector<std::string> params;  // one per parameter: "var s: string", "x"
  std::string resultType;           // empty for a procedure
  // "function Copy(s: string; iFrom: Longint; iCount: Longint): string;"
  std::string Heading() const;
};
// Every such routine, in registration order: built-ins, then SYSTEM.
const std::vector<RoutineDeclaration>& RoutineDeclarations();

// The units a script may name after `uses` ("Folders", "TextFiles", ...).
std::vector<std::string> UnitNames();
// The routines of one such unit (any letter case); empty for another name.
const std::vector<RoutineDeclaration>& UnitRoutineDeclarations(const std::string& unit);
// The units a script's `uses` clauses name, as the units write their names,
// in the order named; names that are no unit are left out.
std::vector<std::string> UsedUnits(const std::string& script);
// What a script can call: RoutineDeclarations() and the routines of the
// units it uses.
std::vector<RoutineDeclaration> VisibleRoutineDeclarations(const std::string& script);

}  // namespace quarn
