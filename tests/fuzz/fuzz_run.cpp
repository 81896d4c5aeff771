// Fuzz target: script text through the compiler, the loader and a run
// capped at 100 000 steps and a 16 MiB value stack. Only routines without
// effects outside the process are there (the core built-ins, strings,
// conversions, math, the Strings, Maps and Json units with their regular
// expressions and JSON reader, and a Write/WriteLn that discard their text);
// any other routine fails as not available. Properties: no sanitizer report,
// whatever compiles loads, and no run ends in an internal error.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "host/quarn.h"
#include "interpreter/lib/units/support.h"
#include "interpreter/loader.h"
#include "interpreter/vm.h"

namespace {

void Discard(qvm::HostCall&) {}

const qvm::HostTable& SafeRoutines() {
  static const qvm::HostTable table = [] {
    qvm::HostTable t;
    qvm::RegisterCore(t);
    qvm::RegisterStrings(t);
    qvm::RegisterConvert(t);
    qvm::RegisterMath(t);
    qunits::RegisterStrings(t);
    qunits::RegisterMaps(t);
    qunits::RegisterJson(t);
    static const qvm::HostRoutine kOutput[] = {{"WRITE", Discard}, {"WRITELN", Discard}};
    t.Add(kOutput, std::size(kOutput));
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 20000) return 0;
  const std::string script(reinterpret_cast<const char*>(data), size);
  const quarn::CompileResult compiled = quarn::Compile(script);
  if (!compiled.ok) return 0;
  qvm::Program program;
  qvm::LoadError error;
  if (!qvm::LoadProgram(compiled.image, SafeRoutines(), program, error)) __builtin_trap();  // it compiled
  qvm::RunContext run;
  qvm::Vm::Limits limits;
  limits.stackBytes = size_t{16} << 20;
  limits.maxSteps = 100000;
  limits.maxCalls = 10000;
  qvm::Vm vm(program, run, limits);
  try {
    if (!vm.Run() && vm.unhandled().kind == qvm::ErrorKind::ErInternalError) __builtin_trap();
  } catch (const qvm::ScriptExit&) {
  } catch (const qvm::ScriptFatal&) {
  }
  return 0;
}
