#pragma once
// What the dispatch loop tells an attached debugger. Only records patched
// with Vm::SetBreak reach OnStatement: a run with no breakpoint and no step
// requested executes exactly the code it executes without a debugger.

namespace qvm {

class Vm;
struct Exception;

class DebugHooks {
 public:
  virtual ~DebugHooks() = default;
  // Before a patched record runs (Vm::Frames()[0] is there). The debugger may
  // stop here, and may move the next statement with Vm::MoveTo.
  virtual void OnStatement(Vm& vm) = 0;
  // A raise, before anything unwinds: the stack and the locals are intact.
  // `uncaught` when no except section of the run will take it.
  virtual void OnRaise(Vm& vm, const Exception& x, bool uncaught) = 0;
};

}  // namespace qvm
