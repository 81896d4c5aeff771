/*
 * Runs a loaded program on the virtual machine and turns each way it can end into text on stderr
 * and an exit status. Code offsets become row:col through the debug statement tables, and both the
 * error header and the traceback lines depend on that lookup. RunProgram builds the machine,
 * applies the memory limit, runs, then flushes the script's output before it reports an error or
 * exit. Compiler messages are put into the same file:row:col shape.
 */
#include "tools/qn/run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <new>

#include "interpreter/values.h"

namespace qn {

namespace {

// The row:col of the statement holding `offset`: the last recorded start at
// or before it.
bool PositionOf(const RunSetup& setup, uint32_t proc, uint32_t offset, int& row, int& col) {
  if (!setup.hasDebug || proc >= setup.debug.procs.size()) return false;
  const auto& st = setup.debug.procs[proc].statements;
  // Needs the statements sorted by offset. With starts 0, 5 and 9, offset 7 finds 9 and the step
  // back gives 5; an offset before the first start has no position.
  auto it = std::upper_bound(st.begin(), st.end(), offset,
                             [](uint32_t off, const quarn::StatementPosition& p) { return off < p.offset; });
  if (it == st.begin()) return false;
  --it;
  row = it->row;
  col = it->col;
  return true;
}

std::string Frame(const qvm::Program& program, const RunSetup& setup, const qvm::TraceEntry& e) {
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%04X", e.offset);
  std::string line = "  at " + program.procs[e.proc].name + offset;
  int row = 0, col = 0;
  if (PositionOf(setup, e.proc, e.offset, row, col))
    line += " (" + setup.scriptName + ":" + std::to_string(row) + ":" + std::to_string(col) + ")";
  return line + "\n";
}

// Falls back in steps: "s.qn:3:5: " with a known position, "s.qn: " when debug data has none for
// the offset, "qn: " without debug data.
std::string Where(const RunSetup& setup, uint32_t proc, uint32_t offset) {
  int row = 0, col = 0;
  if (PositionOf(setup, proc, offset, row, col))
    return setup.scriptName + ":" + std::to_string(row) + ":" + std::to_string(col) + ": ";
  return setup.hasDebug ? setup.scriptName + ": " : "qn: ";
}

// Swallows any failure, so a flush made while reporting can neither suppress the message nor throw
// out of a catch handler.
void SafeFlush(qvm::RunContext& run) {
  try {
    qvm::FlushOut(run);
  } catch (...) {
  }
}

}  // namespace

void ApplyDebugNames(qvm::Program& program, const quarn::DebugInfo& debug) {
  // The two lists are paired by index, so their order must agree; entries without a debug name
  // keep the one they have.
  for (size_t i = 0; i < program.procs.size() && i < debug.procs.size(); ++i)
    if (program.procs[i].internal && !debug.procs[i].name.empty()) program.procs[i].name = debug.procs[i].name;
}

std::string FormatRunTimeError(const qvm::Program& program, const RunSetup& setup, const qvm::Exception& x) {
  // The text is in the run's code page (a Windows-1251 script's own words):
  // people read stderr in UTF-8.
  std::string out = Where(setup, x.proc, x.pos) +
                    "run-time error: " + qvm::ToUtf8(qvm::ExceptionText(x.kind, x.param)) + " (" +
                    qvm::ErrorKindName(x.kind) + ")\n";
  for (size_t i = 0; i < x.trace.size(); ++i) {
    // The marker goes before the ninth entry, between the first eight frames and the rest.
    if (x.omitted && i == 8) out += "  ... " + std::to_string(x.omitted) + " calls omitted\n";
    out += Frame(program, setup, x.trace[i]);
  }
  return out;
}

int RunProgram(qvm::Program& program, qvm::RunContext& run, const qvm::Vm::Limits& limits, const RunSetup& setup,
               uint64_t maxMemoryMiB, void (*limitMemory)(uint64_t)) {
  std::unique_ptr<qvm::Vm> vm;
  try {
    vm = std::make_unique<qvm::Vm>(program, run, limits);
  } catch (std::bad_alloc&) {
    std::fprintf(stderr, "qn: not enough memory for a value stack of %zu MiB\n", limits.stackBytes >> 20);
    return 1;
  }
  // Set only after the machine exists, so its value stack is allocated before this limit applies.
  // Zero or a null callback means no limit.
  if (maxMemoryMiB && limitMemory) limitMemory(maxMemoryMiB);
  int status = 0;
  try {
    const bool ok = vm->Run();
    if (!ok) {
      // The error is told even when the script's output cannot be written
      // (standard output on a full disk or a closed pipe).
      SafeFlush(run);
      std::fputs(FormatRunTimeError(program, setup, vm->unhandled()).c_str(), stderr);
      status = 1;
    }
    // Unlike SafeFlush this may throw: a ScriptFatal from here reaches the handler below, and its
    // status replaces the one set above.
    qvm::FlushOut(run);
  } catch (qvm::ScriptExit& e) {
    SafeFlush(run);
    status = e.status;
    // A script status of 300 is reported as 300 and returned as 255.
    if (status < 0 || status > 255) {
      std::fprintf(stderr, "qn: exit code %d is outside 0..255; the exit status is 255\n", e.status);
      status = 255;
    }
  } catch (qvm::ScriptFatal& f) {
    SafeFlush(run);
    // Only these failures are tied to the place the machine had reached; the others get the plain
    // "qn: " prefix.
    if (f.status == 1 && f.text != "standard output closed") {
      const qvm::TraceEntry at = vm->Where();
      std::fprintf(stderr, "%s%s\n", Where(setup, at.proc, at.offset).c_str(), f.text.c_str());
    } else {
      std::fprintf(stderr, "qn: %s\n", f.text.c_str());
    }
    status = f.status;
  }
  return status;
}

std::string FormatCompileMessage(const std::string& file, const quarn::Diagnostic& message) {
  // "[Error] (2:3): Unknown identifier 'Y'": the kind, then the text after "): ".
  const std::string& full = message.text;
  const size_t close = full.find(']');
  std::string kind = full.size() > 1 && close != std::string::npos ? full.substr(1, close - 1) : "Error";
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The first "): " ends the position, so a later one stays in the text. In the example it is at
  // 12, and the text starts at 15.
  const size_t textAt = full.find("): ");
  const std::string text = textAt == std::string::npos ? full : full.substr(textAt + 3);
  return file + ":" + std::to_string(message.row) + ":" + std::to_string(message.col) + ": " + kind + ": " +
         qvm::ToUtf8(text) + "\n";
}

}  // namespace qn
