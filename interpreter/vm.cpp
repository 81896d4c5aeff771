/*
 * Runs a program's instruction records on a stack of slots. Run enters the main procedure and
 * calls Execute, which goes from record to record, through handler addresses stored in the records
 * or through a switch, until main returns. Execute keeps its position in local variables and
 * writes it to pc_ before work that can raise, so script errors thrown as C++ exceptions reach Run
 * with the right place. Run turns them into script exceptions, has them unwound and enters Execute
 * again at the handler. Steps are counted at calls and backward jumps.
 */
#include "interpreter/vm.h"

#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "interpreter/debug/hooks.h"
#include "interpreter/lib/math_routines.h"
#include "interpreter/slots.h"
#include "interpreter/verify.h"

#if defined(__GNUC__)
// Labels can be taken as values only as a GNU extension. With them each record holds the address
// of its handler; without them a switch on the opcode does the same work and SetBreak has nothing
// to patch.
#define QN_THREADED 1
#pragma GCC diagnostic ignored "-Wpedantic"
#else
#define QN_THREADED 0
#endif

namespace qvm {

// Reserves room for capacity records, at least 4096 bytes. With MAP_NORESERVE a page takes memory
// only once it is touched, so a high call limit costs mainly address space. The mapping does not
// grow: calls test the limit before they push.
Vm::CallStack::CallStack(size_t capacity) {
  bytes_ = std::max<size_t>(capacity * sizeof(CallInfo), 4096);
  void* m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  base_ = top_ = static_cast<CallInfo*>(m);
}

Vm::CallStack::~CallStack() { munmap(base_, bytes_); }

Vm::Vm(Program& prog, RunContext& run, const Limits& limits)
    : prog_(prog), run_(run), limits_(limits), calls_(size_t{limits.maxCalls} + 1) {
  stackMapped_ = std::max<size_t>(limits.stackBytes, 4096) / sizeof(Slot) * sizeof(Slot);
  void* m = mmap(nullptr, stackMapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  stack_ = static_cast<Slot*>(m);
  stackEnd_ = stack_ + stackMapped_ / sizeof(Slot);
  // calloc gives zeroed slots; the extra one keeps the request above zero bytes, for which a null
  // result would be allowed and taken for a failure.
  globals_ = static_cast<Slot*>(std::calloc(prog.globals.size() + 1, sizeof(Slot)));
  if (!globals_) throw std::bad_alloc();
  for (size_t i = 0; i < prog.globals.size(); ++i)
    if (prog.globals[i]->boxed) {
      // A boxed global's slot holds just the pointer to its box.
      void* box = NewBox(*prog.globals[i]);
      std::memcpy(&globals_[i], &box, sizeof box);
    }
  for (const auto& c : prog.constants) consts_.push_back(c.second);
  if (limits.maxSteps) stepsLeft_ = static_cast<int64_t>(limits.maxSteps);
  run_.vm = this;
}

Vm::~Vm() {
  // Whatever a run left behind (ExitScript or a fatal stop end it anywhere).
  while (!calls_.empty()) {
    // The shape belongs to the record at pc_, so pc_ and B_ step back to the caller after each
    // round; there the current record is the call itself, ci.ret. pc_ is null if nothing was run.
    if (pc_) FinalizeFrame(pc_->shape);
    const CallInfo ci = calls_.back();
    calls_.pop_back();
    if (ci.ret) pc_ = ci.ret;
    if (!calls_.empty()) B_ = calls_.back().B;
  }
  frames_.clear();
  for (size_t i = 0; i < prog_.globals.size(); ++i) FinalizeSlot(*prog_.globals[i], &globals_[i]);
  for (auto& [name, slot] : notifications_) FinalizeValue(VariantType(), &slot);
  std::free(globals_);
  munmap(stack_, stackMapped_);
  if (run_.vm == this) run_.vm = nullptr;
}

TraceEntry Vm::Where() const {
  if (calls_.empty() || !pc_) return {};
  return {calls_.back().proc->number, pc_->offset};
}

// Does not return. interrupted holds -1 for the time limit, a signal number, or 0 when only the
// steps ran out. For signals the second value follows the shell convention of 128 plus the number:
// 130 for SIGINT (2), 143 for SIGTERM (15). Run has no catch for ScriptFatal, so it ends the run.
void Vm::LimitReached() {
  const int sig = run_.interrupted;
  if (sig == -1) throw ScriptFatal{"time limit reached", 1};
  if (sig == SIGINT) throw ScriptFatal{"interrupted", 130};
  if (sig == SIGTERM) throw ScriptFatal{"interrupted", 143};
  if (sig != 0) throw ScriptFatal{"interrupted", 128 + sig};
  throw ScriptFatal{"step limit of " + std::to_string(limits_.maxSteps) + " reached", 1};
}

// The tests come before any change to the call stack, so an error is reported at the call in the
// caller. The Call handler in Execute repeats these tests and steps inline; the two have to agree.
void Vm::EnterCall(const ProcDesc& callee, const Instr* callInstr, Slot* newB) {
  if (newB + callee.maxDepth + 1 > stackEnd_ || calls_.size() >= limits_.maxCalls)
    Raise(ErrorKind::erOutOfStackRange,
          calls_.size() >= limits_.maxCalls
              ? "more than " + std::to_string(limits_.maxCalls) + " nested calls"
              : "the value stack of " + std::to_string(stackMapped_ >> 20) + " MiB is full");
  if (--stepsLeft_ < 0 || run_.interrupted) LimitReached();
  // The number of open exception frames is kept so that the callee's own can be told from its
  // callers'.
  calls_.push_back({&callee, callInstr, newB, static_cast<uint32_t>(frames_.size())});
  B_ = newB;
  base_ = callee.code.data();
  pc_ = base_;
}

// The frame is finalized while pc_ and B_ still belong to the callee. ci.ret is the call's record,
// so the caller goes on one after it. Finished means that main itself has returned.
Vm::Flow Vm::DoReturn() {
  FinalizeFrame(pc_->shape);
  const CallInfo ci = calls_.back();
  calls_.pop_back();
  if (calls_.empty()) return Flow::Finished;
  const CallInfo& caller = calls_.back();
  B_ = caller.B;
  base_ = caller.proc->code.data();
  pc_ = ci.ret + 1;
  return Flow::Next;
}

// The routine works on the slots in place: a by-reference argument passes the address in its Ref,
// a by-value one the storage of its slot. Up to 12 arguments need no allocation.
void Vm::CallHost(const Instr& in, const ProcDesc& callee) {
  const CallSite& site = *static_cast<const CallSite*>(in.aux);
  Slot* B = B_;
  if (!callee.fn) Raise(ErrorKind::erCouldNotCallProc, callee.name + " is not available in this version");
  HostArg local[12];
  std::vector<HostArg> many;
  HostArg* args = local;
  if (site.args.size() > 12) {
    many.resize(site.args.size());
    args = many.data();
  }
  for (size_t i = 0; i < site.args.size(); ++i) {
    const ArgSpec& a = site.args[i];
    Slot* s = B + a.slot;
    args[i].type = a.type;
    args[i].p = a.byRef ? reinterpret_cast<Ref*>(s)->address : SlotStorage(*a.type, s);
  }
  HostArg result;
  if (site.hasResult) {
    result.type = site.result.type;
    result.p = reinterpret_cast<Ref*>(B + site.result.slot)->address;
  }
  HostCall call(run_, result, args, static_cast<int>(site.args.size()));
  // Clears inHost_ on the way out even if the routine throws.
  struct InHost {
    std::atomic<const ProcDesc*>& now;
    ~InHost() { now.store(nullptr, std::memory_order_relaxed); }
  } inHost{inHost_};
  inHost_.store(&callee, std::memory_order_relaxed);
  callee.fn(call);
  // A routine that waits (ScriptSleep, ReadLn, Execute) returns early when
  // the time limit or a signal interrupts it: the run ends here, before the
  // statements after it.
  if (run_.interrupted) LimitReached();
}

// The verifier knew only the declared type, so the real target is compared with the call site
// before anything is called. Host routines are tested by base type, internal ones by the signature
// key.
void Vm::CallVar(const Instr& in) {
  const CallSite& site = *static_cast<const CallSite*>(in.aux);
  ArrBlock* keep = nullptr;
  const void* p = PlaceAddress(*in.p[0], B_, globals_, consts_.data(), keep);
  const ProcDesc* target = nullptr;
  std::memcpy(&target, p, sizeof target);
  if (!target) Raise(ErrorKind::erNullPointerException, "call through a nil procedural value");
  // The counts are compared first, because the loops below index both lists together.
  if (target->sig.hasResult != site.hasResult || target->sig.params.size() != site.args.size())
    Raise(ErrorKind::ErTypeMismatch, "call through a procedural value of another signature");
  for (size_t i = 0; i < site.args.size(); ++i)
    if (target->sig.params[i].byRef != site.args[i].byRef)
      Raise(ErrorKind::ErTypeMismatch, "call through a procedural value of another signature");
  if (!target->internal) {
    for (size_t i = 0; i < site.args.size(); ++i)
      if (!HostArgFits(target->sig.params[i].hostBase, site.args[i].type->kind))
        Raise(ErrorKind::ErTypeMismatch, "call through a procedural value of another signature");
    CallHost(in, *target);
    // Execute reloads pc_ after this method, so a host call has to step past its own record;
    // EnterCall instead leaves pc_ at the callee's start.
    ++pc_;
    return;
  }
  if (target->sigKey != site.signature)
    Raise(ErrorKind::ErTypeMismatch, "call through a procedural value of another signature");
  EnterCall(*target, &in, B_ + site.depth);
}

// Returns true when main has returned and false when an exception found no handler. Each round of
// the loop is one stretch of Execute between two exceptions.
bool Vm::Run() {
  const ProcDesc& main = prog_.procs[prog_.mainProc];
  pc_ = nullptr;
  EnterCall(main, nullptr, stack_);
  for (;;) {
    try {
      return Execute();
    } catch (ScriptError& e) {
      Exception x;
      x.kind = e.kind;
      x.param = std::move(e.param);
      // The position comes from pc_, which is why handlers save it before they can raise.
      x.proc = calls_.back().proc->number;
      x.pos = pc_->offset;
      Capture(x);
      if (!Raised(std::move(x))) return false;
    } catch (Reraise& r) {
      // An exception raised again carries its own kind and position, so nothing is captured anew.
      if (!Raised(std::move(r.exception))) return false;
    } catch (std::bad_alloc&) {
      Exception x;
      x.kind = ErrorKind::erOutOfMemory;
      x.proc = calls_.back().proc->number;
      x.pos = pc_->offset;
      Capture(x);
      if (!Raised(std::move(x))) return false;
    }
  }
}

// The debugger is told first, while the frames are still as they were at the raise.
bool Vm::Raised(Exception x) {
  if (debug_) debug_->OnRaise(*this, x, !Caught());
  return Unwind(std::move(x));
}

bool Vm::Caught() const {
  // section[1] is the except part. In phase 0 or 1, the protected part or the finally before the
  // except, it is still ahead; from phase 2 on it has been entered or passed. The frames of all
  // open calls count.
  for (const RunFrame& f : frames_)
    if (f.desc->section[1] >= 0 && f.phase <= 1) return true;
  return false;
}

// Innermost call first. pc_ is the position of that one only; each caller stands at the record of
// the call it made, which is kept in the call above it.
std::vector<Vm::FrameView> Vm::Frames() const {
  std::vector<FrameView> out;
  for (size_t i = calls_.size(); i-- > 0;)
    out.push_back({calls_[i].proc, i + 1 == calls_.size() ? pc_ : calls_[i + 1].ret, calls_[i].B});
  return out;
}

namespace {
// The dispatch labels, known once Execute has run: SetBreak swaps a record's
// handler for the debugger's and back.
const void* const* gHandlers = nullptr;
const void* const* gBreakHandler = nullptr;
}  // namespace

// Label addresses can be taken only inside Execute, so the tables are filled by entering it once,
// before SetBreak looks a handler up.
void Vm::Attach(DebugHooks* hooks) {
  debug_ = hooks;
  if (!gHandlers || !prog_.handlersReady) {
    const Instr* saved = pc_;
    pc_ = nullptr;  // Execute only fills the tables
    Execute();
    pc_ = saved;
  }
}

void Vm::SetBreak(Instr& in, bool on) {
  if (!gHandlers) return;  // the switch build has no patchable handlers
  // in.op is left alone, so the record's own handler can be found again, here and in the debug
  // break.
  const void* h = on ? *gBreakHandler : gHandlers[static_cast<int>(in.op)];
  __atomic_store_n(&in.handler, h, __ATOMIC_RELAXED);
}

namespace {

// A Pointer cell is made to point at `address` (nil: nowhere), dropping the
// block that kept its old target alive.
inline void PointAt(Ref* r, void* address) {
  if (r->keep) Release(r->keep);
  r->address = address;
  r->keep = nullptr;
}

__extension__ typedef unsigned __int128 U128;

// memcpy reads a slot as another type without breaking aliasing or alignment rules; compilers turn
// it into a single load.
inline int32_t Ld32(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void St32(void* p, int32_t v) { std::memcpy(p, &v, 4); }
inline int64_t Ld64(const void* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void St64(void* p, int64_t v) { std::memcpy(p, &v, 8); }
inline double LdF64(const void* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StF64(void* p, double v) { std::memcpy(p, &v, 8); }
inline long double LdF80(const void* p) {
  long double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StF80(void* p, long double v) { std::memcpy(p, &v, sizeof v); }
inline double DoubleOf(int64_t bits) {
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}
// Keeps the low 32 bits: 2147483647 + 1, computed in 64 bits, becomes -2147483648.
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// Does not test for nil, unlike LocalRefTarget.
inline void* RefTarget(const Slot* s) { return reinterpret_cast<const Ref*>(s)->address; }

// An element of a static array in a global box indexed by a 32-bit local:
// the GlobalBoxElem address without the switch on the place's shape.
[[gnu::always_inline]] inline char* GlobalElem32(const Place& pl, Slot* B, Slot* G) {
  char* p;
  std::memcpy(&p, G + pl.cell.slot, sizeof p);
  const int64_t i = Ld32(B + pl.indexCell.slot);
  const TypeInfo& a = *pl.cellType;
  const int64_t e = i - a.low;
  // One unsigned comparison catches both ends. With low 1 and length 10, index 0 gives -1, a huge
  // unsigned number, and is refused, as is 11 with 10; index 10 gives 9 and passes.
  if (static_cast<uint64_t>(e) >= a.length) IndexOutOfRange(i, a.low, a.length);
  return p + static_cast<size_t>(e) * a.element->size;
}

// The target of the Ref in a local, checked for nil.
[[gnu::always_inline]] inline void* LocalRefTarget(const Place& pl, Slot* B) {
  void* p = reinterpret_cast<const Ref*>(B + pl.cell.slot)->address;
  if (!p) NilPointer();
  return p;
}

}  // namespace

// Returns true when main has returned and false when an exception is unhandled. pc, B and base are
// local copies of pc_, B_ and base_: a handler saves pc before it can raise or call a method that
// needs the position, and loads all three after a method that changes them.
bool Vm::Execute() {
#if QN_THREADED
  // The table is indexed by a record's op, so its order has to be that of the opcode enumeration.
  static const void* const kLabels[] = {
#define QN_LABEL(name, operands) &&L_##name,
      QN_HANDLERS(QN_LABEL)
#undef QN_LABEL
  };
  // Done once per program: each record gets the address of its handler, so dispatch is one load
  // and one jump.
  if (!prog_.handlersReady) {
    for (ProcDesc& p : prog_.procs)
      for (Instr& in : p.code) in.handler = kLabels[static_cast<int>(in.op)];
    prog_.handlersReady = true;
  }
  static const void* const kDebugBreak[] = {&&L_DebugBreak};
  gHandlers = kLabels;
  gBreakHandler = kDebugBreak;
  if (!pc_) return true;  // Attach: the tables only
#define CASE(name) L_##name:
#define DISPATCH() goto * pc->handler
#define NEXT()  \
  do {          \
    ++pc;       \
    DISPATCH(); \
  } while (0)
#else
#define CASE(name) case H::name:
#define DISPATCH() goto dispatch
#define NEXT()  \
  do {          \
    ++pc;       \
    DISPATCH(); \
  } while (0)
#endif
  const Instr* pc = pc_;
  const Instr* base = base_;
  Slot* B = B_;
  Slot* const G = globals_;
  void* const* const K = consts_.data();
#define SAVE() (pc_ = pc)
#define LOAD() (pc = pc_, B = B_, base = base_)
// Steps are counted at calls and at backward jumps. Code without either is bounded by its length,
// so an endless loop or recursion still meets a test. pc is saved so that the stop can name its
// place.
#define STEP()                                                     \
  if (__builtin_expect(--stepsLeft_ < 0 || run_.interrupted, 0)) { \
    SAVE();                                                        \
    LimitReached();                                                \
  }
// A target at or before the jump is a loop and costs a step. pc moves only afterwards, so a limit
// is reported at the jump.
#define JUMP(index)                    \
  do {                                 \
    const Instr* to_ = base + (index); \
    if (to_ <= pc) {                   \
      STEP();                          \
    }                                  \
    pc = to_;                          \
    DISPATCH();                        \
  } while (0)
#define ADDR(k, keep) FastAddress(*pc->p[k], B, G, K, keep)
// For methods that move pc_, B_ or base_ themselves: the locals are reloaded, and the next record
// comes from there and not from pc + 1.
#define FLOW(expr)                           \
  do {                                       \
    const Flow f_ = (expr);                  \
    if (f_ == Flow::Finished) return true;   \
    if (f_ == Flow::Unhandled) return false; \
    LOAD();                                  \
    DISPATCH();                              \
  } while (0)

#if QN_THREADED
  DISPATCH();
#else
dispatch:
  switch (pc->op) {
#endif

  CASE(Trap) {
    SAVE();
    Raise(ErrorKind::ErInternalError, "unreachable code was run");
  }
  CASE(Nop) NEXT();
  // Slot positions are fixed in the records, so there is no stack pointer to lower and a plain
  // value needs nothing. PopBoxed, PopManaged and PopRef are for entries that own something.
  CASE(Pop) NEXT();
  CASE(Assign) {
    SAVE();
    ArrBlock* k = nullptr;
    void* d = ADDR(0, k);
    const void* s = ADDR(1, k);
    AssignValue(*pc->p[0]->type, d, *pc->p[1]->type, s);
    NEXT();
  }
  CASE(AssignLength) {
    // A length or position passed to a built-in that takes 32 bits: a
    // larger value is refused, never cut (SetLength(S, 2^32 + 5) is not 5).
    SAVE();
    ArrBlock* k = nullptr;
    void* d = ADDR(0, k);
    const void* s = ADDR(1, k);
    const int64_t v = ReadInt(*pc->p[1]->type, s);
    if (v < INT32_MIN || v > INT32_MAX) {
      // The record's code tells a length from a position or count, which raise different errors.
      if (pc->code == kNarrowedLength)
        Raise(ErrorKind::erOutOfMemory, "a length of " + std::to_string(v) + " is more than 2147483647");
      Raise(ErrorKind::ErOutOfRange,
            "a position or count of " + std::to_string(v) + " is outside -2147483648..2147483647");
    }
    AssignValue(*pc->p[0]->type, d, *pc->p[1]->type, s);
    NEXT();
  }
  CASE(Calc) {
    SAVE();
    ArrBlock* k = nullptr;
    void* d = ADDR(0, k);
    const void* s = ADDR(1, k);
    CalculateValue(pc->code, *pc->p[0]->type, d, *pc->p[1]->type, s);
    NEXT();
  }
  CASE(Compare) {
    SAVE();
    ArrBlock* k = nullptr;
    void* d = ADDR(0, k);
    const void* l = ADDR(1, k);
    const void* r = ADDR(2, k);
    StoreOrd(pc->p[0]->type->kind, d, CompareValues(pc->code, *pc->p[1]->type, l, *pc->p[2]->type, r) ? 1 : 0);
    NEXT();
  }
  CASE(PushVar) {
    SAVE();
    ArrBlock* keep = nullptr;
    void* a = ADDR(0, keep);
    // The reference holds the block its target lies in, so an element stays valid while the
    // reference is on the stack, even if the array lets go of the block.
    Retain(keep);
    Ref* r = reinterpret_cast<Ref*>(B + pc->a);
    r->address = a;
    r->keep = keep;
    NEXT();
  }
  CASE(PushType) {
    std::memset(B + pc->a, 0, sizeof(Slot));
    NEXT();
  }
  CASE(PushTypeN) {  // consecutive pushes of unboxed types: c slots from a
    Slot* s = B + pc->a;
    if (pc->c == 2) std::memset(s, 0, 2 * sizeof(Slot));  // fixed sizes are stores, not a call
    else if (pc->c == 3) std::memset(s, 0, 3 * sizeof(Slot));
    else std::memset(s, 0, static_cast<size_t>(pc->c) * sizeof(Slot));
    pc = base + pc->skip;
    DISPATCH();
  }
  CASE(PushBoxed) {
    SAVE();
    // The box is made before the slot is touched, so if memory runs out nothing is half written.
    void* box = NewBox(*static_cast<const TypeInfo*>(pc->aux));
    std::memset(B + pc->a, 0, sizeof(Slot));
    std::memcpy(B + pc->a, &box, sizeof box);
    NEXT();
  }
  CASE(PopBoxed)
  CASE(PopManaged) {
    FinalizeSlot(*static_cast<const TypeInfo*>(pc->aux), B + pc->a);
    NEXT();
  }
  CASE(Call) {
    // EnterCall written out, with the locals updated as well. If a limit is met the real one is
    // called, to raise the matching error. stepsLeft_ <= 0 here is the same test as the decrement
    // there.
    const CallSite* site = static_cast<const CallSite*>(pc->aux);
    const ProcDesc* callee = site->callee;
    Slot* nb = B + site->depth;
    if (__builtin_expect(nb + callee->maxDepth + 1 > stackEnd_ || calls_.size() >= limits_.maxCalls ||
                             stepsLeft_ <= 0 || run_.interrupted,
                         0)) {
      SAVE();
      EnterCall(*callee, pc, nb);
      LOAD();
      DISPATCH();
    }
    --stepsLeft_;
    calls_.push_back({callee, pc, nb, static_cast<uint32_t>(frames_.size())});
    B = B_ = nb;
    base = base_ = callee->code.data();
    pc = base;
    DISPATCH();
  }
  CASE(CallHost) {
    SAVE();
    CallHost(*pc, *static_cast<const CallSite*>(pc->aux)->callee);
    NEXT();
  }
  // ---- Built-ins as handlers (their routine's errors, none of its calling) --
  CASE(LengthStrL) {
    const StrBlock* b;
    std::memcpy(&b, B + pc->a, sizeof b);
    // An empty string is a null block and has length 0. a is the argument's slot, b the slot of
    // the reference to the result.
    St32(RefTarget(B + pc->b), b ? static_cast<int32_t>(b->length) : 0);
    NEXT();
  }
  CASE(LengthArrL) {
    const ArrBlock* b;
    std::memcpy(&b, B + pc->a, sizeof b);
    St32(RefTarget(B + pc->b), b ? static_cast<int32_t>(b->length) : 0);
    NEXT();
  }
  CASE(SqrtF80L) {
    const long double e = LdF80(B + pc->a);
    if (__builtin_expect(!(e >= 0), 0)) SAVE();  // a negative or NaN argument: the routine says which
    StF80(RefTarget(B + pc->b), e >= 0 ? sqrtl(e) : qlib::Sqrt(e));
    NEXT();
  }
  CASE(TruncF80L) {
    SAVE();  // outside Longint raises
    St64(RefTarget(B + pc->b), qlib::Trunc(LdF80(B + pc->a)));
    NEXT();
  }
  CASE(RoundF80L) {
    SAVE();
    St64(RefTarget(B + pc->b), qlib::Round(LdF80(B + pc->a)));
    NEXT();
  }
  CASE(TruncF80LI32) {
    SAVE();
    St32(RefTarget(B + pc->b), static_cast<int32_t>(qlib::Trunc(LdF80(B + pc->a))));
    NEXT();
  }
  CASE(RoundF80LI32) {
    SAVE();
    St32(RefTarget(B + pc->b), static_cast<int32_t>(qlib::Round(LdF80(B + pc->a))));
    NEXT();
  }
  CASE(StrGetL) {
    const StrBlock* s;
    std::memcpy(&s, RefTarget(B + pc->a), sizeof s);
    const int32_t i = Ld32(B + pc->c);
    // Strings count from 1: index 1 reads byte 0. An empty string is null and goes the slow way,
    // like an index below 1 or beyond the length.
    if (__builtin_expect(s && i >= 1 && static_cast<uint32_t>(i) <= s->length, 1)) {
      *static_cast<uint8_t*>(RefTarget(B + pc->b)) = static_cast<uint8_t>(const_cast<StrBlock*>(s)->bytes()[i - 1]);
      NEXT();
    }
    SAVE();  // out of range: the routine raises what it raises
    CallHost(*pc, *static_cast<const CallSite*>(pc->aux)->callee);
    NEXT();
  }
  CASE(CallVar) {
    SAVE();
    CallVar(*pc);
    LOAD();
    DISPATCH();
  }
  // Finalizes and falls through into ReturnPlain, which does the rest of DoReturn inline and alone
  // serves frames with nothing to finalize.
  CASE(Return) {
    SAVE();
    FinalizeFrame(pc->shape);
  }
  CASE(ReturnPlain) {
    const CallInfo ci = calls_.back();
    calls_.pop_back();
    if (__builtin_expect(calls_.empty(), 0)) {
      pc_ = pc;
      return true;
    }
    const CallInfo& caller = calls_.back();
    B = B_ = caller.B;
    base = base_ = caller.proc->code.data();
    pc = ci.ret + 1;
    DISPATCH();
  }
  CASE(Goto) JUMP(pc->jump);
  CASE(CondGoto) {
    SAVE();
    ArrBlock* k = nullptr;
    const void* v = ADDR(0, k);
    if (IsTrue(*pc->p[0]->type, v)) JUMP(pc->jump);
    NEXT();
  }
  CASE(CondNotGoto) {
    SAVE();
    ArrBlock* k = nullptr;
    const void* v = ADDR(0, k);
    if (!IsTrue(*pc->p[0]->type, v)) JUMP(pc->jump);
    NEXT();
  }
  CASE(SetPointer)
  CASE(SetPointerCopy) {
    SAVE();
    ArrBlock* keep = nullptr;
    void* a = nullptr;
    const Place& src = *pc->p[1];
    // A constant is not pointed at directly: it gets a cell of its own, which arrives already
    // counted for this pointer, so only the other branch retains.
    if (src.cell.base == CellBase::Const) {
      keep = NewKeepCell(*src.type, K[src.cell.slot]);
      a = keep->data();
    } else {
      a = ADDR(1, keep);
      if (keep) Retain(keep);
    }
    Ref* r = reinterpret_cast<Ref*>(B + pc->a);
    ArrBlock* old = r->keep;
    r->address = a;
    r->keep = keep;
    // The old block goes last, since the new address may lie inside it or have been found through
    // it.
    if (old) Release(old);
    NEXT();
  }
  // For sources that lie in no counted block, so there is nothing to retain.
  CASE(SetPtrPlain) {
    SAVE();  // an element place checks its index
    ArrBlock* none = nullptr;
    void* a = ADDR(1, none);
    Ref* r = reinterpret_cast<Ref*>(B + pc->a);
    PointAt(r, a);
    NEXT();
  }
  CASE(SetPtrGElem) {
    SAVE();  // the index is checked
    char* a = GlobalElem32(*pc->p[1], B, G);
    Ref* r = reinterpret_cast<Ref*>(B + pc->a);
    PointAt(r, a);
    NEXT();
  }
  CASE(AddSetPtrGElem) {  // t := b + K; u := t; P := &G[u] (the last record of the three)
    // With b holding 5 and imm 2, both t and u become 7 and the pointer goes to element 7. Both
    // are stored because later code may still read them.
    const int32_t t = Wrap32(int64_t{Ld32(B + pc->b)} + pc->imm);
    St32(B + pc->a, t);
    St32(B + pc->c, t);
    pc += 3;  // the pointer's record (skip - 1)
    SAVE();   // a bad index is reported at the pointer's record
    char* a = GlobalElem32(*pc->p[1], B, G);
    Ref* r = reinterpret_cast<Ref*>(B + pc->a);
    PointAt(r, a);
    NEXT();
  }
  CASE(SetPtrField) {
    Ref* r = reinterpret_cast<Ref*>(B + pc->a);
    // Nil is tested before the offset is added, or nil plus an offset would pass for a valid
    // address. keep stays, as a field lies in the same block as its record.
    if (__builtin_expect(!r->address, 0)) {
      SAVE();
      NilPointer();
    }
    r->address = static_cast<char*>(r->address) + pc->imm;
    NEXT();
  }
  CASE(SetPtrElem) {
    SAVE();
    ArrBlock* keep = nullptr;
    void* a = ADDR(1, keep);
    reinterpret_cast<Ref*>(B + pc->a)->address = a;
    NEXT();
  }
  CASE(BoolNot) {
    SAVE();
    ArrBlock* k = nullptr;
    void* p = ADDR(0, k);
    const Kind kind = pc->p[0]->type->kind;
    StoreOrd(kind, p, LoadOrd(kind, p) == 0 ? 1 : 0);
    NEXT();
  }
  CASE(IntNot) {
    SAVE();
    ArrBlock* k = nullptr;
    void* p = ADDR(0, k);
    const Kind kind = pc->p[0]->type->kind;
    StoreOrd(kind, p, ~LoadOrd(kind, p));
    NEXT();
  }
  CASE(Inc) {
    SAVE();
    ArrBlock* k = nullptr;
    void* p = ADDR(0, k);
    const Kind kind = pc->p[0]->type->kind;
    // Unsigned arithmetic makes a step past the largest 64-bit value wrap instead of being
    // undefined.
    StoreOrd(kind, p, static_cast<int64_t>(static_cast<uint64_t>(LoadOrd(kind, p)) + 1));
    NEXT();
  }
  CASE(Dec) {
    SAVE();
    ArrBlock* k = nullptr;
    void* p = ADDR(0, k);
    const Kind kind = pc->p[0]->type->kind;
    StoreOrd(kind, p, static_cast<int64_t>(static_cast<uint64_t>(LoadOrd(kind, p)) - 1));
    NEXT();
  }
  CASE(Negate) {
    SAVE();
    ArrBlock* k = nullptr;
    NegateValue(*pc->p[0]->type, ADDR(0, k));
    NEXT();
  }
  CASE(SetFlag) {
    SAVE();
    ArrBlock* k = nullptr;
    const void* v = ADDR(0, k);
    // A nonzero code inverts: a true value with code 1 gives a false flag.
    flag_ = IsTrue(*pc->p[0]->type, v) != (pc->code != 0);
    NEXT();
  }
  CASE(FlagGoto) {
    if (flag_) JUMP(pc->jump);
    NEXT();
  }
  CASE(PushFrame) {
    SAVE();
    // The frame starts in phase 0, the protected part, with no exception pending.
    frames_.push_back({static_cast<const FrameDesc*>(pc->aux), 0, Pending::None, nullptr, {}});
    NEXT();
  }
  CASE(PopFrame) {
    SAVE();
    FLOW(Marker(pc->code));
  }
  CASE(Leave) {
    SAVE();
    FLOW(Leave(*static_cast<const LeaveDesc*>(pc->aux)));
  }
  CASE(PopTwiceGoto) {
    SAVE();
    // Cut uses the shape of this record, so it has to come before the jump.
    Cut(static_cast<uint32_t>(pc->a), pc->shape);
    JUMP(pc->jump);
  }

  // ---- Fast forms --------------------------------------------------------
  CASE(CalcAddI32LLGoto) {  // then the goto, the next record, which a step limit names
    St32(B + pc->a, Wrap32(int64_t{Ld32(B + pc->a)} + Ld32(B + pc->b)));
    ++pc;
    JUMP(pc->jump);
  }
  CASE(CalcAddI32LKGoto) {
    St32(B + pc->a, Wrap32(int64_t{Ld32(B + pc->a)} + pc->imm));
    ++pc;
    JUMP(pc->jump);
  }
  CASE(MulModI32LLK) {
    // The product is cut to 32 bits before the remainder is taken: 100000 * 100000 is 10000000000,
    // kept as 1410065408, and mod 1000 gives 408.
    const int32_t x = Wrap32(int64_t{Ld32(B + pc->b)} * Ld32(B + pc->c));
    const uint64_t low = pc->imm2 * static_cast<uint64_t>(static_cast<int64_t>(x));
    const auto d = static_cast<uint32_t>(pc->imm);
    const auto high = static_cast<int32_t>((static_cast<U128>(low) * d) >> 64);
    St32(B + pc->a, high - static_cast<int32_t>((d - 1) & static_cast<uint32_t>(x >> 31)));
    pc += 3;  // skip: after the mod
    DISPATCH();
  }
  CASE(CalcModI32LK) {  // imm = |divisor| > 1, imm2 its reciprocal; the sign follows the dividend
    const int32_t x = Ld32(B + pc->a);
    // Remainder without a division: the low 64 bits of reciprocal times x are the fraction of x /
    // d, and multiplying that by d brings the remainder into the upper half. A negative x comes
    // out d - 1 too high, which is taken off. With d 10 and 2^64 / 10 rounded up as the
    // reciprocal, 7 gives 7, while -7 gives 2, less 9, so -7.
    const uint64_t low = pc->imm2 * static_cast<uint64_t>(static_cast<int64_t>(x));
    const auto d = static_cast<uint32_t>(pc->imm);
    const auto high = static_cast<int32_t>((static_cast<U128>(low) * d) >> 64);
    St32(B + pc->a, high - static_cast<int32_t>((d - 1) & static_cast<uint32_t>(x >> 31)));
    NEXT();
  }
  CASE(CalcDivI32LK) {
    // Nothing is tested here, so the record's divisor must not be 0, nor -1, for which -2147483648
    // has no 32-bit quotient.
    St32(B + pc->a, Ld32(B + pc->a) / static_cast<int32_t>(pc->imm));
    NEXT();
  }
  CASE(CalcModI32LL) {
    const int32_t r = Ld32(B + pc->b);
    if (__builtin_expect(r == 0, 0)) {
      SAVE();
      Raise(ErrorKind::ErDivideByZero);
    }
    // Any x mod -1 is 0, and the case is taken apart because -2147483648 % -1 overflows and traps
    // on common processors.
    St32(B + pc->a, r == -1 ? 0 : Ld32(B + pc->a) % r);
    NEXT();
  }
#define INT_ORDER(l, r) (((l) > (r)) - ((l) < (r)) + 1)
// The compare's truth by the order of its operands (0 less, 1 equal,
// 2 greater, 3 unordered), then the fused branch.
#define COMPARE_BY(order)                                       \
  do {                                                          \
    const bool t_ = (pc->mask >> (order)) & 1;                  \
    *reinterpret_cast<uint8_t*>(B + pc->a) = t_ ? 1 : 0;        \
    if (pc->fused) {                                            \
      const bool go_ = t_ == ((pc->fused & BranchIfTrue) != 0); \
      if (pc->fused & BranchSetsFlag) flag_ = go_;              \
      if (go_) JUMP(pc->jump);                                  \
      pc = base + pc->skip;                                     \
      DISPATCH();                                               \
    }                                                           \
    NEXT();                                                     \
  } while (0)
#define COMPARE_FAST(l, r)            \
  do {                                \
    const int64_t l_ = (l), r_ = (r); \
    COMPARE_BY(INT_ORDER(l_, r_));    \
  } while (0)
  CASE(CmpI32EP) {
    SAVE();
    const int32_t l = Ld32(GlobalElem32(*pc->p[1], B, G));
    const int32_t r = Ld32(LocalRefTarget(*pc->p[2], B));
    COMPARE_FAST(l, r);
  }
  CASE(CmpI32EPPopFlag) {  // the compare, the pop of its right operand's Ref, set flag and flag goto
    SAVE();
    const int64_t l = Ld32(GlobalElem32(*pc->p[1], B, G));
    Ref* ref = reinterpret_cast<Ref*>(B + pc->p[2]->cell.slot);
    // Read before the reference is dropped, which may free the block it points into.
    const int64_t r = Ld32(LocalRefTarget(*pc->p[2], B));
    const bool t = (pc->mask >> ((l > r) - (l < r) + 1)) & 1;
    *reinterpret_cast<uint8_t*>(B + pc->a) = t ? 1 : 0;
    PointAt(ref, nullptr);
    flag_ = t == ((pc->fused & BranchIfTrue) != 0);
    if (flag_) {
      // jump belongs to this record, so it is read before pc moves.
      const int32_t to = pc->jump;
      pc += 2;  // the set flag's record, which jumps (and names a step limit) unfused
      JUMP(to);
    }
    pc += 4;  // skip: after the flag goto
    DISPATCH();
  }
// The for step: at the bound the loop ends (jump), else V moves and the
// loop goes on by its head (skip), or, in the Body forms, straight to the
// body when V stays short of the bound (the head's test would hold).
#define FOR_STEP(bound, delta, toBody) FOR_STEP_AT(B + pc->b, bound, delta, toBody)
// The bound is tested before V moves, so a loop up to 2147483647 ends with V at that value. With
// bound 10, V 9 becomes 10 and the body runs; the next step finds V equal and jumps out. The byte
// in slot a gets what the plain tests would have left: 1 at the bound, 0 on the way to the head, 1
// straight into the body.
#define FOR_STEP_AT(var, bound, delta, toBody)                   \
  do {                                                           \
    const int32_t v_ = Ld32(var);                                \
    const int32_t to_ = (bound);                                 \
    if (toBody && ((delta) > 0 ? v_ < to_ : v_ > to_)) {         \
      St32(var, v_ + (delta)); /* short of the bound: no wrap */ \
      *reinterpret_cast<uint8_t*>(B + pc->a) = 1;                \
      JUMP(pc->body);                                            \
    }                                                            \
    if (v_ == to_) {                                             \
      *reinterpret_cast<uint8_t*>(B + pc->a) = 1;                \
      JUMP(pc->jump);                                            \
    }                                                            \
    St32(var, Wrap32(int64_t{v_} + (delta)));                    \
    *reinterpret_cast<uint8_t*>(B + pc->a) = 0;                  \
    JUMP(pc->skip);                                              \
  } while (0)
  CASE(ForIncI32LK) FOR_STEP(static_cast<int32_t>(pc->imm), 1, false);
  CASE(ForDecI32LK) FOR_STEP(static_cast<int32_t>(pc->imm), -1, false);
  CASE(ForIncI32LL) FOR_STEP(Ld32(B + pc->c), 1, false);
  CASE(ForDecI32LL) FOR_STEP(Ld32(B + pc->c), -1, false);
  CASE(ForIncI32LKBody) FOR_STEP(static_cast<int32_t>(pc->imm), 1, true);
  CASE(ForDecI32LKBody) FOR_STEP(static_cast<int32_t>(pc->imm), -1, true);
  CASE(ForIncI32LLBody) FOR_STEP(Ld32(B + pc->c), 1, true);
  CASE(ForDecI32LLBody) FOR_STEP(Ld32(B + pc->c), -1, true);
  // In the G forms the loop variable is a global, while the result byte stays in the local frame.
  CASE(ForIncI32GK) FOR_STEP_AT(G + pc->b, static_cast<int32_t>(pc->imm), 1, false);
  CASE(ForDecI32GK) FOR_STEP_AT(G + pc->b, static_cast<int32_t>(pc->imm), -1, false);
  CASE(ForIncI32GKBody) FOR_STEP_AT(G + pc->b, static_cast<int32_t>(pc->imm), 1, true);
  CASE(ForDecI32GKBody) FOR_STEP_AT(G + pc->b, static_cast<int32_t>(pc->imm), -1, true);
  CASE(PushVarL) {
    Ref* r = reinterpret_cast<Ref*>(B + pc->a);
    // The stack is one mapping that does not move, so a local's address needs no block to keep it.
    r->address = B + pc->b;
    r->keep = nullptr;
    NEXT();
  }
  CASE(PushVarP) {
    const Ref* from = reinterpret_cast<const Ref*>(B + pc->b);
    if (!from->address) {
      SAVE();
      NilPointer();
    }
    // The copy holds the block in its own right, since each reference releases its hold when
    // popped.
    if (from->keep) Retain(from->keep);
    *reinterpret_cast<Ref*>(B + pc->a) = *from;
    NEXT();
  }
  CASE(PopRef) {
    Ref* r = reinterpret_cast<Ref*>(B + pc->a);
    PointAt(r, nullptr);
    NEXT();
  }
  CASE(CalcI32Any) {
    SAVE();
    ArrBlock* k = nullptr;
    void* d = ADDR(0, k);
    const int64_t r = Ld32(ADDR(1, k));
    const int64_t l = Ld32(d);
    int64_t v;
    // Two 32-bit operands cannot overflow in 64 bits, even multiplied, so wrapping once at the end
    // is enough. Codes not listed are taken as xor.
    switch (pc->code) {
    case 0: v = l + r; break;
    case 1: v = l - r; break;
    case 2: v = l * r; break;
    case 7: v = l & r; break;
    case 8: v = l | r; break;
    default: v = l ^ r; break;
    }
    St32(d, Wrap32(v));
    NEXT();
  }
  CASE(AssignU8EK) {
    SAVE();
    *GlobalElem32(*pc->p[0], B, G) = static_cast<char>(pc->imm);
    NEXT();
  }
  CASE(AssignU8LE) {
    SAVE();
    *reinterpret_cast<uint8_t*>(B + pc->a) = static_cast<uint8_t>(*GlobalElem32(*pc->p[1], B, G));
    NEXT();
  }
  CASE(AssignI32LE) {
    SAVE();
    St32(B + pc->a, Ld32(GlobalElem32(*pc->p[1], B, G)));
    NEXT();
  }
  CASE(AssignI32EP) {
    SAVE();
    char* d = GlobalElem32(*pc->p[0], B, G);
    St32(d, Ld32(LocalRefTarget(*pc->p[1], B)));
    NEXT();
  }
  CASE(AssignI32EPPop) {  // then the pop of the source's Ref
    SAVE();
    char* d = GlobalElem32(*pc->p[0], B, G);
    St32(d, Ld32(LocalRefTarget(*pc->p[1], B)));
    Ref* r = reinterpret_cast<Ref*>(B + pc->p[1]->cell.slot);
    PointAt(r, nullptr);
    pc += 2;  // the pop is the next record
    DISPATCH();
  }
  CASE(AssignI32PLPop) {  // then the pop of the destination's Ref
    Ref* r = reinterpret_cast<Ref*>(B + pc->a);
    // Stored while the reference still holds the block.
    St32(r->address, Ld32(B + pc->b));
    PointAt(r, nullptr);
    pc += 2;  // the pop is the next record
    DISPATCH();
  }
  CASE(BoolNotU8L) {
    uint8_t* p = reinterpret_cast<uint8_t*>(B + pc->a);
    *p = *p == 0 ? 1 : 0;
    NEXT();
  }
  CASE(SetFlagGotoU8L) {
    // flag_ is set although the branch is decided here, because a later flag goto may test it
    // again.
    flag_ = (*reinterpret_cast<const uint8_t*>(B + pc->a) != 0) != (pc->code != 0);
    if (flag_) JUMP(pc->jump);
    pc += 2;
    DISPATCH();
  }
  CASE(IncI32L) {
    St32(B + pc->a, Wrap32(int64_t{Ld32(B + pc->a)} + 1));
    NEXT();
  }
  CASE(DecI32L) {
    St32(B + pc->a, Wrap32(int64_t{Ld32(B + pc->a)} - 1));
    NEXT();
  }
  CASE(DecI32G) {
    St32(G + pc->a, Wrap32(int64_t{Ld32(G + pc->a)} - 1));
    NEXT();
  }
  CASE(IncI32G) {
    St32(G + pc->a, Wrap32(int64_t{Ld32(G + pc->a)} + 1));
    NEXT();
  }
  CASE(CondNotGotoU8L) {
    if (*reinterpret_cast<const uint8_t*>(B + pc->a) == 0) JUMP(pc->jump);
    NEXT();
  }
  CASE(CondGotoU8L) {
    if (*reinterpret_cast<const uint8_t*>(B + pc->a) != 0) JUMP(pc->jump);
    NEXT();
  }
  CASE(SetFlagU8L) {
    flag_ = (*reinterpret_cast<const uint8_t*>(B + pc->a) != 0) != (pc->code != 0);
    NEXT();
  }
  // ---- The typed families (code.h lists their types and places) ---------
  // Per place: the address of operand field f (a, b or c; A goes through the
  // place p[0], p[1] or p[2] and may raise, so the record is saved first).
#define AT_L(f) (B + pc->f)
#define AT_G(f) (G + pc->f)
#define AT_P(f) RefTarget(B + pc->f)
// Saves pc in the same expression, before the address is worked out and an index can fail. It
// relies on a keep_ in the handler's body.
#define AT_A(f) (SAVE(), FastAddress(*pc->p[PLACE_OF_##f], B, G, K, keep_))
#define PLACE_OF_a 0
#define PLACE_OF_b 1
#define PLACE_OF_c 2
#define LD_L(T, f) T##_LD(AT_L(f))
#define LD_G(T, f) T##_LD(AT_G(f))
#define LD_P(T, f) T##_LD(AT_P(f))
#define LD_A(T, f) T##_LD(AT_A(f))
#define LD_K(T, f) T##_IMM(pc->imm)
  // Per type: the source's load (T_LD), the destination's load and store,
  // a constant from imm, the calculation and the order of two values.
#define I32_LD(p) Ld32(p)
#define I32_LDD(p) Ld32(p)
#define I32_ST(p, v) St32(p, v)
#define I32_IMM(i) static_cast<int32_t>(i)
#define I32_CALC(Op, d, y) I32_ST(d, Wrap32(int64_t{I32_LDD(d)} OPSYM_##Op int64_t{y}))
#define I32_ORDER(l, r) INT_ORDER(l, r)
#define I64_LD(p) Ld64(p)
#define I64_LDD(p) Ld64(p)
#define I64_ST(p, v) St64(p, v)
#define I64_IMM(i) static_cast<int64_t>(i)
// Unsigned arithmetic gives the wrapped result without signed overflow, which would be undefined.
#define I64_CALC(Op, d, y) \
  I64_ST(d, static_cast<int64_t>(static_cast<uint64_t>(I64_LDD(d)) OPSYM_##Op static_cast<uint64_t>(y)))
#define I64_ORDER(l, r) INT_ORDER(l, r)
// A pair name puts the destination first: here a 32-bit source is widened to 64 bits on load, and
// store and calculation are those of I64.
#define I64I32_LD(p) \
  int64_t { Ld32(p) }
#define I64I32_ST I64_ST
#define I64I32_CALC I64_CALC
#define U8_LD(p) (*static_cast<const uint8_t*>(static_cast<const void*>(p)))
#define U8_ST(p, v) (*static_cast<uint8_t*>(static_cast<void*>(p)) = (v))
#define U8_IMM(i) static_cast<uint8_t>(i)
#define U8_ORDER(l, r) INT_ORDER(l, r)
#define F64_LD(p) LdF64(p)
#define F64_LDD(p) LdF64(p)
#define F64_ST(p, v) StF64(p, v)
#define F64_IMM(i) DoubleOf(i)
// REAL_CALC holds the result in a temporary and stores it only if finite. Otherwise the
// destination still has its left operand, from which CalculateValue can start again.
#define F64_CALC(Op, d, y) REAL_CALC(double, F64, Op, d, y)
#define F64_ORDER(l, r) REAL_ORDER(l, r)
#define F64I32_LD(p) static_cast<double>(Ld32(p))
#define F64I32_ST F64_ST
#define F64I32_CALC F64_CALC
#define F80_LD(p) LdF80(p)
#define F80_LDD(p) LdF80(p)
#define F80_ST(p, v) StF80(p, v)
#define F80_IMM(i) static_cast<long double>(DoubleOf(i))
#define F80_CALC(Op, d, y) REAL_CALC(long double, F80, Op, d, y)
#define F80I32_LD(p) static_cast<long double>(Ld32(p))
#define F80I32_ST F80_ST
#define F80I32_CALC F80_CALC
#define F80F64_LD(p) static_cast<long double>(LdF64(p))
#define F80F64_ST F80_ST
#define F80F64_CALC F80_CALC
#define F64F80_LD(p) LdF80(p)
#define F64F80_ST(p, v) StF64Checked(p, v)
#define OPSYM_Add +
#define OPSYM_Sub -
#define OPSYM_Mul *
#define OPSYM_Div /
// If none of the three comparisons holds, one side is NaN: order 3.
#define REAL_ORDER(l, r) ((l) < (r) ? 0 : (l) == (r) ? 1 : (l) > (r) ? 2 : 3)
  // A real result that is not finite (an overflow, a division by zero, an
  // invalid operation, or an operand that was not finite) goes by the
  // generic path, which stores it or raises what the language says.
#define REAL_CALC(C, T, Op, d, y)                                                                 \
  do {                                                                                            \
    const C r_ = T##_LDD(d) OPSYM_##Op(y);                                                        \
    if (__builtin_expect(std::isfinite(r_), 1)) {                                                 \
      T##_ST(d, r_);                                                                              \
    } else {                                                                                      \
      SAVE();                                                                                     \
      CalculateValue(pc->code, *pc->p[0]->type, ADDR(0, keep_), *pc->p[1]->type, ADDR(1, keep_)); \
    }                                                                                             \
  } while (0)
// Narrowing can overflow where the long double was finite, 1e400 for example, so finiteness is
// tested after the cast.
#define StF64Checked(to, v)                                                          \
  do {                                                                               \
    const double x_ = static_cast<double>(v);                                        \
    if (__builtin_expect(std::isfinite(x_), 1)) {                                    \
      StF64(to, x_);                                                                 \
    } else {                                                                         \
      SAVE();                                                                        \
      AssignValue(*pc->p[0]->type, ADDR(0, keep_), *pc->p[1]->type, ADDR(1, keep_)); \
    }                                                                                \
  } while (0)
// The handler's name is pasted from type, destination place and source place, and the same letters
// choose the address and load macros.
#define ASSIGN_BODY(X_, T, D, S)                \
  CASE(Assign##T##D##S) {                       \
    [[maybe_unused]] ArrBlock* keep_ = nullptr; \
    auto* d_ = AT_##D(a);                       \
    T##_ST(d_, LD_##S(T, b));                   \
    NEXT();                                     \
  }
#define CALC_BODY(X_, Op, T, D, S)              \
  CASE(Calc##Op##T##D##S) {                     \
    [[maybe_unused]] ArrBlock* keep_ = nullptr; \
    auto* d_ = AT_##D(a);                       \
    T##_CALC(Op, d_, LD_##S(T, b));             \
    NEXT();                                     \
  }
// An assign and a calculate in one: a gets b op c, worked out in 64 bits and wrapped to 32, and pc
// passes both records.
#define OP3_BODY(X_, Op, T, S)                                                     \
  CASE(Op##3##T##L##S) {                                                           \
    T##_ST(AT_L(a), Wrap32(int64_t{LD_L(T, b)} OPSYM_##Op int64_t{LD_##S(T, c)})); \
    pc += 2; /* skip: after the calculate */                                       \
    DISPATCH();                                                                    \
  }
#define CMP_BODY(X_, T, L, R)                   \
  CASE(Cmp##T##L##R) {                          \
    [[maybe_unused]] ArrBlock* keep_ = nullptr; \
    const auto l_ = LD_##L(T, b);               \
    const auto r_ = LD_##R(T, c);               \
    COMPARE_BY(T##_ORDER(l_, r_));              \
  }
  QN_ASSIGN_FAMILY(ASSIGN_BODY, _)
  QN_CALC_FAMILY(CALC_BODY, _)
  QN_OP3_FAMILY(OP3_BODY, _)
  QN_CMP_FAMILY(CMP_BODY, _)
#if QN_THREADED
// A record SetBreak patched: the debugger may stop (and move the next
// statement), then the record runs with its own handler.
L_DebugBreak : {
  SAVE();
  debug_->OnStatement(*this);
  LOAD();
  // Jumps by op and not by pc->handler, which may still be the break itself and would come
  // straight back here.
  goto* kLabels[static_cast<int>(pc->op)];
}
#endif
#if !QN_THREADED
case H::Count: break;
}
return true;
#endif
}

}  // namespace qvm
