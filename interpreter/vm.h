#pragma once
// The virtual machine: one value stack of slots reserved once and never
// moved, an array of call records, the run-time exception frames, and the
// dispatch loop over the pre-resolved instruction records.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "interpreter/code.h"
#include "interpreter/host.h"

namespace qvm {

// A frame of a traceback: the procedure and the image offset in its code.
struct TraceEntry {
  uint32_t proc = 0;
  uint32_t offset = 0;
};

// A raised exception: what ExceptionType, ExceptionParam, ExceptionProc and
// ExceptionPos report, and where it was raised.
struct Exception {
  ErrorKind kind = ErrorKind::ErNoError;
  std::string param;
  uint32_t proc = 0;
  uint32_t pos = 0;
  std::vector<TraceEntry> trace;  // innermost first; at most 16 kept
  uint64_t omitted = 0;           // calls left out between the first 8 and the last 8
};

// RaiseLastException: raises the current exception again as it was.
struct Reraise {
  Exception exception;
};

class DebugHooks;  // interpreter/debug/hooks.h

class Vm {
 public:
  struct Limits {
    size_t stackBytes = size_t{64} << 20;
    uint32_t maxCalls = 1000000;
    uint64_t maxSteps = 0;  // 0: no limit
  };

  Vm(Program& prog, RunContext& run, const Limits& limits);
  ~Vm();
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  // Runs the main procedure to its end: true. False for an unhandled
  // run-time error (in `unhandled()`). ScriptExit and ScriptFatal pass through.
  bool Run();
  const Exception& unhandled() const { return unhandled_; }
  // Where the run is now (for a limit or a signal): the procedure and offset.
  TraceEntry Where() const;

  // The current exception of the innermost except section that is running,
  // or null.
  const Exception* CurrentException() const;
  const Program& program() const { return prog_; }
  // The per-run table of named variants (!NOTIFICATIONVARIANTSET/GET).
  std::map<std::string, Slot>& notificationVariants() { return notifications_; }

  // The debugger's levers (interpreter/debug). Only the records SetBreak
  // patched call it, so a run without breakpoints or stepping pays nothing.
  void Attach(DebugHooks* hooks);
  void SetBreak(Instr& in, bool on);  // also while the run goes on, from another thread
  // While stopped: each call innermost first, at its current instruction (a
  // caller at its call).
  struct FrameView {
    const ProcDesc* proc;
    const Instr* at;
    Slot* B;
  };
  std::vector<FrameView> Frames() const;
  Slot* globals() const { return globals_; }
  void* const* constants() const { return consts_.data(); }
  void MoveTo(const Instr* next) { pc_ = next; }  // set next statement, inside OnStatement
  // The host routine running now (ScriptSleep, ReadLn, Execute ... waiting), or null.
  const ProcDesc* InHost() const { return inHost_.load(std::memory_order_relaxed); }

 private:
  struct CallInfo {
    const ProcDesc* proc;
    const Instr* ret;  // the caller's call instruction (null for the main call)
    Slot* B;
    uint32_t frameBase;  // frames_ index where this call's frames start
  };
  enum class Pending : uint8_t { None, Error, Leave };
  struct RunFrame {
    const FrameDesc* desc;
    uint8_t phase;  // 0 protected, 1 finally, 2 except, 3 finally after except
    Pending pending;
    const LeaveDesc* leave;
    Exception exc;  // pending (finally) or current (except)
  };

  void Capture(Exception& x) const;
  // A raise: the debugger sees it before anything unwinds, then Unwind.
  bool Raised(Exception x);
  bool Caught() const;  // an except section of the run will take a raise here
  bool Unwind(Exception x);
  // Runs the leave from the current instruction: false when it has to run a
  // finally section first (pc_ is set), true when it reached its target.
  void Cut(uint32_t depth, const Shape* shape);
  void FinalizeFrame(const Shape* shape);
  void EnterCall(const ProcDesc& callee, const Instr* callInstr, Slot* newB);
  void ReturnFromCall();
  void CallHost(const Instr& in, const ProcDesc& callee);
  void CallVar(const Instr& in);
  // A closing marker (pop exception frame): the section transitions.
  enum class Flow : uint8_t { Next, Finished, Unhandled };
  Flow Marker(uint8_t code);
  Flow CloseFrame(const Instr* next);
  Flow Leave(const LeaveDesc& leave);
  Flow DoReturn();
  bool Execute();
  [[noreturn]] void LimitReached();

  Program& prog_;
  RunContext& run_;
  Limits limits_;
  Slot* stack_ = nullptr;
  Slot* stackEnd_ = nullptr;
  size_t stackMapped_ = 0;
  Slot* globals_ = nullptr;
  std::vector<void*> boxes_;  // global boxes
  // The call records: a fixed array of maxCalls + 1 reserved once (pages
  // are touched as calls nest), so a call is a store, not a vector push.
  class CallStack {
   public:
    explicit CallStack(size_t capacity);
    ~CallStack();
    CallStack(const CallStack&) = delete;
    CallStack& operator=(const CallStack&) = delete;
    size_t size() const { return static_cast<size_t>(top_ - base_); }
    bool empty() const { return top_ == base_; }
    CallInfo& back() { return top_[-1]; }
    const CallInfo& back() const { return top_[-1]; }
    const CallInfo& operator[](size_t i) const { return base_[i]; }
    void push_back(const CallInfo& c) { *top_++ = c; }  // the caller checks the limit
    void pop_back() { --top_; }

   private:
    CallInfo* base_ = nullptr;
    CallInfo* top_ = nullptr;
    size_t bytes_ = 0;
  };
  CallStack calls_;
  std::vector<RunFrame> frames_;
  std::vector<void*> consts_;
  // Registers, saved whenever an instruction may raise.
  const Instr* pc_ = nullptr;
  const Instr* base_ = nullptr;
  Slot* B_ = nullptr;
  bool flag_ = false;
  int64_t stepsLeft_ = INT64_MAX;
  bool finished_ = false;
  Exception unhandled_;
  std::map<std::string, Slot> notifications_;
  DebugHooks* debug_ = nullptr;
  std::atomic<const ProcDesc*> inHost_{nullptr};
};

}  // namespace qvm
