#pragma once
// A loaded program: the type table, the procedures with their pre-resolved
// code, the constant pool and the globals' types. The loader builds it, the
// verifier checks each procedure's code and the resolver turns it into
// instruction records that the dispatch loop runs.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/imagereader.h"
#include "interpreter/host.h"
#include "interpreter/values.h"

namespace qvm {

// Every global, local, temporary and parameter is one 16-byte slot. Values
// larger than that live in a heap box the slot points to.
struct alignas(16) Slot {
  unsigned char bytes[16];
};
static_assert(sizeof(Slot) == 16);

// Where an operand's cell lives.
enum class CellBase : uint8_t { Global, Local, Const };

// A plain cell: a global, a slot relative to the frame base B (negative for
// parameters), or a constant of the pool. `deref` looks through a Ref (the
// cell has Pointer type); `boxed` follows the slot's box pointer.
struct CellRef {
  CellBase base = CellBase::Global;
  bool boxed = false;
  bool deref = false;
  int32_t slot = 0;
};

enum class SubKind : uint8_t { None, Field, StaticConst, StaticVar, DynConst, DynVar };

// The common address shapes, which the dispatch loop computes inline.
enum class AddrMode : uint8_t {
  Other,         // anything else: PlaceAddress
  Local,         // B + slot
  Global,        // G + slot
  Const,         // the constant's storage
  LocalRef,      // the target of the Ref in B + slot
  GlobalBox,     // the box of global slot
  GlobalBoxElem, // an element of a static array in a global box, indexed by a plain local
  LocalRefElem,  // an element of the static array a local Ref points at, indexed by a plain local
};

// An operand resolved by the verifier: the cell, then at most one sub-item.
struct Place {
  AddrMode mode = AddrMode::Other;
  CellRef cell;
  SubKind sub = SubKind::None;
  const TypeInfo* cellType = nullptr;  // the storage the cell reaches (after deref)
  const TypeInfo* type = nullptr;      // the operand's static type
  uint32_t fieldOffset = 0;            // Field
  int64_t index = 0;                   // StaticConst, DynConst: the script's index
  CellRef indexCell;                   // StaticVar, DynVar
  const TypeInfo* indexType = nullptr;
};

// The entries of a frame at one instruction, deepest first: the slot types
// (Refs pushed by push var have the program's Ref type). Unwinding finalises
// slots by it.
struct Shape {
  std::vector<const TypeInfo*> entries;
};

struct ProcDesc;

// One argument position of a call: its slot relative to the caller's B.
struct ArgSpec {
  int32_t slot = 0;
  bool byRef = false;           // the slot holds a Ref
  const TypeInfo* type = nullptr;  // the value's static type (a Ref's target)
};

struct CallSite {
  const ProcDesc* callee = nullptr;  // null for call var (taken from the value)
  uint32_t depth = 0;                // caller's entries at the call: the callee's B offset
  bool hasResult = false;
  ArgSpec result;
  std::vector<ArgSpec> args;         // declaration order
  std::string signature;             // call var: the interned procedural signature
};

struct FrameDesc {
  int32_t section[4] = {-1, -1, -1, -1};  // record indexes of F1 (finally), F2 (except), F3, F4 (end)
  uint32_t depth = 0;                     // entries at the push
};

// A run of break/continue/exit leaving try statements, or a return with
// frames open.
struct LeaveDesc {
  int32_t target = -1;       // record index, or -1 for a return
  uint32_t targetDepth = 0;  // entries at the target
  uint32_t frames = 0;       // frames of this call still open at the target
};

// Handler numbers of the dispatch loop. The fast forms take plain scalar
// slots (L local, G global, P through a Ref in a local) or an immediate (K).
#define QN_HANDLERS(X)                                                                              \
  X(Trap) X(Nop) X(Assign) X(Calc) X(PushVar) X(PushType) X(PushBoxed) X(Pop) X(PopBoxed)         \
  X(PopManaged) X(Call) X(CallHost) X(CallVar) X(Goto) X(CondGoto) X(CondNotGoto) X(Return)        \
  X(Compare) X(SetPointer) X(SetPointerCopy) X(BoolNot) X(Negate) X(SetFlag) X(FlagGoto)           \
  X(PushFrame) X(PopFrame) X(Leave) X(IntNot) X(Inc) X(Dec) X(PopTwiceGoto)                        \
  X(AssignI32LL) X(AssignI32LK) X(AssignI32GK) X(AssignI32GL) X(AssignI32LG) X(AssignI32GG)        \
  X(AssignI32PL) X(AssignI32PK) X(AssignI64LL) X(AssignI64LK) X(AssignI64LI32L)                    \
  X(CalcAddI32LL) X(CalcAddI32LK) X(CalcSubI32LK) X(CalcSubI32LL) X(CalcMulI32LL) X(CalcMulI32LK)  \
  X(CalcAddI64LL) X(CalcAddI64LI32L) X(CalcModI32LK) X(CalcModI32LL) X(CalcDivI32LK)               \
  X(CalcAddI32GK) X(CalcAddI32GL) X(CalcAddI32PK) X(CalcAddI32PL)                                  \
  X(CmpI32LL) X(CmpI32LK) X(CmpI32KL) X(IncI32L) X(DecI32L) X(IncI32G)                             \
  X(CondNotGotoU8L) X(CondGotoU8L) X(SetFlagU8L)                                                  \
  X(PushVarL) X(PushVarP) X(PopRef) X(AssignI32Any) X(AssignU8Any) X(CalcI32Any) X(CmpI32Any)      \
  X(BoolNotU8L) X(ForIncI32LK) X(ForDecI32LK) X(ForIncI32LL) X(ForDecI32LL)                        \
  X(SetFlagGotoU8L) X(MulModI32LLK) X(SetPtrPlain) X(SetPtrElem) X(Add3I32LL) X(Add3I32LK) X(Sub3I32LK) X(Sub3I32LL) X(Mul3I32LL) X(Mul3I32LK) \
  X(SetPtrGElem) X(AddSetPtrGElem) X(CmpI32EP) X(CmpI32EPPopFlag) X(PushTypeN) X(AssignU8EK) X(AssignU8LE) \
  X(AssignI32LE) X(AssignI32EP) X(AssignI32EPPop) X(AssignI32PLPop) \
  X(CalcAddI32LLGoto) X(CalcAddI32LKGoto)

enum class H : uint16_t {
#define QN_HANDLER_ENUM(name) name,
  QN_HANDLERS(QN_HANDLER_ENUM)
#undef QN_HANDLER_ENUM
  Count
};

// One pre-resolved instruction.
struct Instr {
  const void* handler = nullptr;  // filled by the dispatch loop (computed goto)
  H op = H::Trap;
  uint8_t code = 0;       // arithmetic, comparison or section code; set flag inversion
  uint8_t fused = 0;      // compare: 1 branch when true, 2 when false; | 4 also sets the flag
  uint8_t mask = 0;       // fast compares: bit 0 true when less, bit 1 when equal, bit 2 when greater
  uint32_t offset = 0;    // image offset of the instruction (tracebacks, ExceptionPos)
  int32_t a = 0, b = 0, c = 0;  // fast forms: slot offsets or global indexes
  int32_t jump = -1;      // target record index
  int32_t skip = -1;      // fused forms: where to go on when not jumping (or a loop's head)
  int64_t imm = 0;        // fast forms: the constant
  uint64_t imm2 = 0;      // mod by a constant: the reciprocal that replaces the division
  const Place* p[3] = {nullptr, nullptr, nullptr};
  const void* aux = nullptr;   // CallSite, FrameDesc, LeaveDesc, TypeInfo
  const Shape* shape = nullptr;
};

// A parsed export or import declaration.
struct Signature {
  bool hasResult = false;
  const TypeInfo* result = nullptr;    // internal procedures and procedural types
  struct Param {
    bool byRef = false;
    const TypeInfo* type = nullptr;    // null for host routines and untyped parameters
    uint8_t hostBase = 0;              // host routines: the declared base type, 0 untyped
  };
  std::vector<Param> params;
  uint8_t hostResultBase = 0;
};

struct ProcDesc {
  uint32_t number = 0;
  bool internal = false;
  std::string name;         // the image's name ("FIB"), or the debug name
  std::string imageName;
  Signature sig;
  std::string sigKey;       // interned form for call var checks
  // Internal procedures.
  std::vector<Instr> code;
  uint32_t maxDepth = 0;    // entries the frame ever holds (including callee arguments)
  std::vector<std::pair<uint32_t, uint32_t>> offsets;  // record index -> image offset (sorted)
  // Host routines.
  HostFn fn = nullptr;
};

struct Program {
  qimage::Image image;
  TypeTable types;
  TypeInfo refType;  // the slot type of a Ref pushed by push var
  std::vector<ProcDesc> procs;
  std::vector<const TypeInfo*> globals;
  uint32_t mainProc = 0;
  // Constants: storage for each, owned here (boxes for large values).
  std::vector<std::pair<const TypeInfo*, void*>> constants;
  std::deque<Place> places;
  std::deque<CallSite> calls;
  std::deque<FrameDesc> frames;
  std::deque<LeaveDesc> leaves;
  std::map<std::vector<const TypeInfo*>, std::unique_ptr<Shape>> shapes;
  bool handlersReady = false;

  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  const Shape* Intern(const std::vector<const TypeInfo*>& entries);
};

}  // namespace qvm
