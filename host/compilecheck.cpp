// The host entries: a fresh compiler per compilation, with the SYSTEM
// declarations and the units a script names registered through the uses
// handler; CompileForRun also
// keeps the names and statement positions a run reports errors with.

#include <memory>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "host/message_codes.h"
#include "host/quarn.h"
#include "host/units.h"

namespace quarn {

namespace {

Diagnostic ToDiagnostic(const TPSPascalCompilerMessage& m) {
  return {m.FullText(), static_cast<int>(m.Row), static_cast<int>(m.Col), MessageCodeName(m)};
}

DebugInfo ToDebugInfo(const TPSPascalCompiler::DebugData& data) {
  DebugInfo debug;
  debug.procs.resize(data.Procs.size());
  for (std::size_t i = 0; i < data.Procs.size(); ++i) {
    ProcDebugInfo& proc = debug.procs[i];
    proc.name = static_cast<int>(i) == data.MainProcNo ? "main block" : data.Procs[i].Name;
    proc.statements.reserve(data.Procs[i].Statements.size());
    for (const TPSStatementMark& m : data.Procs[i].Statements)
      proc.statements.push_back({m.Offset, static_cast<int>(m.Row), static_cast<int>(m.Col)});
    proc.params = data.Procs[i].Params;
    proc.locals = data.Procs[i].Locals;
  }
  debug.varNames = data.VarNames;
  for (const auto& t : data.Types) debug.types.push_back({t.Name, t.Members, t.Fields, t.SetOfChar});
  return debug;
}

// A first line "#!/usr/bin/env qn" lets the system start a script file
// directly. `#!` can begin no valid script, so the line is left out, its line
// end kept so that rows still count from it. Any other text is compiled as is.
std::string WithoutInterpreterLine(const std::string& script) {
  const std::size_t end = script.find_first_of("\r\n");
  return end == std::string::npos ? std::string() : script.substr(end);
}

// One compilation with the SYSTEM declarations; `debug` (when given) gets the
// names and statement positions of a successful compilation.
CompileResult CompileWithSystem(const std::string& text, DebugInfo* debug, const CompileOptions& options = {}) {
  std::string stripped;
  const bool interpreterLine = text.compare(0, 2, "#!") == 0;
  if (interpreterLine) stripped = WithoutInterpreterLine(text);
  const std::string& script = interpreterLine ? stripped : text;
  CompileResult result;
  std::unique_ptr<TPSPascalCompiler> owned = std::make_unique<TPSPascalCompiler>();
  TPSPascalCompiler& compiler = *owned;
  if (options.leaveMemoryToExit) {
    // Freed by the exit, all at once (no destructor runs). Kept reachable
    // from here, so a leak checker sees memory left on purpose, not lost.
    static auto* leftToTheExit = new std::vector<TPSPascalCompiler*>;
    leftToTheExit->push_back(owned.release());
  }
  compiler.RecordStatements = debug != nullptr;
  compiler.OnUses = RegisterUnitByName;
  result.ok = compiler.CompileText(script);
  if (options.allMessages) {
    for (std::size_t i = 0; i < compiler.MessageCount(); ++i)
      result.messages.push_back(ToDiagnostic(*compiler.MessageAt(i)));
  }
  if (result.ok) {
    compiler.ReadOutput(result.image);
    if (debug) *debug = ToDebugInfo(compiler.Debug());
  } else if (compiler.MessageCount() > 0) {
    result.reported = ToDiagnostic(*compiler.MessageAt(compiler.MessageCount() - 1));
  } else {
    // The uses handler refused a unit without making a message.
    result.reported.text = "[Error] (1:1): Compilation failed without a message";
  }
  return result;
}

}  // namespace

CompileResult Compile(const std::string& script, const CompileOptions& options) {
  return CompileWithSystem(script, nullptr, options);
}

RunCompileResult CompileForRun(const std::string& script) {
  RunCompileResult run;
  run.compile = CompileWithSystem(script, &run.debug);
  return run;
}

bool CompileCheck(const std::string& script, bool /*loadFlag*/, int& col, int& row, std::string& errorText) {
  const CompileResult result = Compile(script);
  if (result.ok) return true;
  col = result.reported.col;
  row = result.reported.row;
  errorText = result.reported.text;
  return false;
}

}  // namespace quarn
