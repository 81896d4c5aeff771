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
#include <unordered_map>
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
  Other,          // anything else: PlaceAddress
  Local,          // B + slot
  Global,         // G + slot
  Const,          // the constant's storage
  LocalRef,       // the target of the Ref in B + slot
  GlobalBox,      // the box of global slot
  GlobalBoxElem,  // an element of a static array in a global box, indexed by a plain local
  LocalRefElem,   // an element of the static array a local Ref points at, indexed by a plain local
  LocalBoxElem,   // an element of a static array in a local box, indexed by a plain local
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

// The entries of a frame at one instruction: the top entry's slot type
// (Refs pushed by push var have the program's Ref type) on the shape of the
// entries below it. Shapes are interned: equal frames share one Shape, and
// a frame of n entries costs one node on the frame below it. Unwinding
// finalises slots by it, top down.
struct Shape {
  const Shape* below = nullptr;    // null for the bottom entry
  const TypeInfo* type = nullptr;  // the slot type of entry depth - 1
  uint32_t depth = 0;              // entries, this one included
  bool finalize = false;           // some entry holds what must be released
  // The slot type of entry i (0 the deepest); walks the frame, for tools.
  const TypeInfo* At(uint32_t i) const {
    const Shape* s = this;
    while (s && s->depth > i + 1) s = s->below;
    return s && s->depth == i + 1 ? s->type : nullptr;
  }
};

struct ProcDesc;

// One argument position of a call: its slot relative to the caller's B.
struct ArgSpec {
  int32_t slot = 0;
  bool byRef = false;              // the slot holds a Ref
  const TypeInfo* type = nullptr;  // the value's static type (a Ref's target)
};

struct CallSite {
  const ProcDesc* callee = nullptr;  // null for call var (taken from the value)
  uint32_t depth = 0;                // caller's entries at the call: the callee's B offset
  bool hasResult = false;
  ArgSpec result;
  std::vector<ArgSpec> args;  // declaration order
  std::string signature;      // call var: the interned procedural signature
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

// Arithmetic codes of calculate (the compiler's operator numbers).
enum ArithCode : uint8_t {
  ArithAdd = 0,
  ArithSub = 1,
  ArithMul = 2,
  ArithDiv = 3,
  ArithMod = 4,
  ArithShl = 5,
  ArithShr = 6,
  ArithAnd = 7,
  ArithOr = 8,
  ArithXor = 9,
};

// The handler table. Operand places in handler names:
//   L  a local slot (B + n)            G  a global slot (G + n)
//   K  a constant, held in the record's imm
//   P  the target of the Ref in local slot n (a var parameter)
//   E  an element of a static array in a global box indexed by a 32-bit local (p[k])
//   Any  any place, through p[k] and the address shapes
// a, b, c are the record's slot fields; p[0..2] its resolved places.
// The table is aligned by hand, one handler a line.
// clang-format off
#define QN_HANDLERS(X)                                                                   \
  X(Trap,            "-: dead code, never run")                                          \
  X(Nop,             "-: dropped by the optimiser")                                      \
  X(Assign,          "p0 := p1, any types")                                              \
  X(AssignLength,    "p0 := p1, an Int64 narrowed for a length (code 1) or position (2)") \
  X(Calc,            "p0 code= p1, any types")                                           \
  X(PushVar,         "slot a := Ref to p0")                                              \
  X(PushType,        "slot a := zero (aux: the type)")                                   \
  X(PushBoxed,       "slot a := a new zeroed box (aux: the type)")                       \
  X(Pop,             "-: a scalar pop")                                                  \
  X(PopBoxed,        "finalise slot a and its box (aux: the type)")                      \
  X(PopManaged,      "finalise slot a (aux: the type)")                                  \
  X(Call,            "call aux->callee, frame at aux->depth")                            \
  X(CallHost,        "call the host routine aux->callee")                                \
  X(CallVar,         "call the procedural value p0")                                     \
  X(Goto,            "go to jump")                                                       \
  X(CondGoto,        "go to jump when p0 is true")                                       \
  X(CondNotGoto,     "go to jump when p0 is false")                                      \
  X(Return,          "finalise the frame (its shape), then as ReturnPlain")             \
  X(ReturnPlain,     "return to the caller's next record")                              \
  X(Compare,         "p0 := p1 code p2, any types")                                      \
  X(SetPointer,      "Ref slot a := &p1")                                                \
  X(SetPointerCopy,  "Ref slot a := &p1, a copy when p1 is a constant")                  \
  X(BoolNot,         "p0 := not p0")                                                     \
  X(Negate,          "p0 := -p0")                                                        \
  X(SetFlag,         "flag := p0 (code 1: inverted)")                                    \
  X(FlagGoto,        "go to jump when the flag is set")                                  \
  X(PushFrame,       "open the exception frame aux")                                     \
  X(PopFrame,        "close a section (code: which)")                                    \
  X(Leave,           "leave try statements by aux (break, continue, exit)")              \
  X(IntNot,          "p0 := not p0 (bits)")                                              \
  X(Inc,             "p0 := p0 + 1, any ordinal")                                        \
  X(Dec,             "p0 := p0 - 1, any ordinal")                                        \
  X(PopTwiceGoto,    "cut the frame to a entries, go to jump")                           \
  X(CalcModI32LK,    "a:L := a mod imm (|imm| > 1; imm2 its reciprocal)")               \
  X(CalcModI32LL,    "a:L := a mod b:L")                                                 \
  X(CalcDivI32LK,    "a:L := a div imm (imm not 0 or -1)")                               \
  X(IncI32L,         "a:L += 1")                                                         \
  X(DecI32L,         "a:L -= 1")                                                         \
  X(IncI32G,         "a:G += 1")                                                         \
  X(DecI32G,         "a:G -= 1")                                                         \
  X(ForIncI32GK,     "for step up over a global: b:G = imm ends at jump, else b += 1, go to skip") \
  X(ForDecI32GK,     "for step down over a global: b:G = imm ends at jump, else b -= 1, go to skip") \
  X(ForIncI32GKBody, "as ForIncI32GK; short of the bound a:L := true and go to body")    \
  X(ForDecI32GKBody, "as ForDecI32GK; short of the bound a:L := true and go to body")    \
  X(CondNotGotoU8L,  "go to jump when a:L is false")                                     \
  X(CondGotoU8L,     "go to jump when a:L is true")                                      \
  X(SetFlagU8L,      "flag := a:L (code 1: inverted)")                                   \
  X(PushVarL,        "slot a := Ref to b:L")                                             \
  X(PushVarP,        "slot a := the Ref in b:L")                                         \
  X(PopRef,          "drop the Ref in slot a")                                           \
  X(CalcI32Any,      "p0 code= p1 (32-bit and, or, xor)")                                \
  X(BoolNotU8L,      "a:L := not a")                                                     \
  X(ForIncI32LK,     "for step up: b:L = imm ends at jump, else b += 1, go to skip (the head)") \
  X(ForDecI32LK,     "for step down: b:L = imm ends at jump, else b -= 1, go to skip")  \
  X(ForIncI32LL,     "for step up: b:L = c:L ends at jump, else b += 1, go to skip")    \
  X(ForDecI32LL,     "for step down: b:L = c:L ends at jump, else b -= 1, go to skip")  \
  X(ForIncI32LKBody, "as ForIncI32LK; short of the bound a:L := true and go to body")    \
  X(ForDecI32LKBody, "as ForDecI32LK; short of the bound a:L := true and go to body")    \
  X(ForIncI32LLBody, "as ForIncI32LL; short of the bound a:L := true and go to body")    \
  X(ForDecI32LLBody, "as ForDecI32LL; short of the bound a:L := true and go to body")    \
  X(SetFlagGotoU8L,  "flag := a:L (code 1: inverted), go to jump when set")              \
  X(MulModI32LLK,    "a:L := b:L * c:L mod imm (imm2 the reciprocal), go to skip")       \
  X(SetPtrPlain,     "Ref slot a := &p1 (a plain cell or element)")                      \
  X(SetPtrElem,      "Ref slot a := &a^[i] (p1)")                                        \
  X(SetPtrField,     "Ref slot a := &a^.f, f at byte imm (p1)")                          \
  X(SetPtrGElem,     "Ref slot a := &p1:E")                                              \
  X(AddSetPtrGElem,  "a:L := b:L + imm; c:L := a; Ref := &p1:E (the record at skip - 1)") \
  X(CmpI32EP,        "a:L := p1:E cmp p2:P, fused branch")                                             \
  X(CmpI32EPPopFlag, "a:L := p1:E cmp p2:P, drop p2's Ref, flag, go to jump or skip")    \
  X(PushTypeN,       "zero c slots from a, go to skip")                                  \
  X(AssignU8EK,      "p0:E := imm (8-bit)")                                              \
  X(AssignU8LE,      "a:L := p1:E (8-bit)")                                              \
  X(AssignI32LE,     "a:L := p1:E")                                                      \
  X(AssignI32EP,     "p0:E := p1:P")                                                     \
  X(AssignI32EPPop,  "p0:E := p1:P, drop p1's Ref (the next record)")                    \
  X(AssignI32PLPop,  "a:P := b:L, drop a's Ref (the next record)")                       \
  X(CalcAddI32LLGoto, "a:L += b:L, go to the next record's jump")                        \
  X(CalcAddI32LKGoto, "a:L += imm, go to the next record's jump")                        \
  X(LengthStrL,      "built-in Length: the Ref in b := length of the String in a:L")    \
  X(LengthArrL,      "built-in Length: the Ref in b := length of the dynamic array in a:L") \
  X(SqrtF80L,        "built-in Sqrt: the Ref in b := Sqrt(a:L), Extended")             \
  X(TruncF80L,       "built-in Trunc: the Ref in b (Int64) := Trunc(a:L)")             \
  X(RoundF80L,       "built-in Round: the Ref in b (Int64) := Round(a:L)")             \
  X(TruncF80LI32,    "built-in Trunc: the Ref in b (Integer) := Trunc(a:L)")           \
  X(RoundF80LI32,    "built-in Round: the Ref in b (Integer) := Round(a:L)")           \
  X(StrGetL,         "built-in S[I]: the Ref in b (Char) := a:P[c:L]; out of range by the routine") \
  QN_ASSIGN_FAMILY(QN_ASSIGN_ENTRY, X)                                                   \
  QN_CALC_FAMILY(QN_CALC_ENTRY, X)                                                       \
  QN_OP3_FAMILY(QN_OP3_ENTRY, X)                                                         \
  QN_CMP_FAMILY(QN_CMP_ENTRY, X)

// The typed families. A family lists its types once, one per line, and
// each type its operand places; F(X, ...) receives the parts of each
// handler's name. Types name the destination and, when it differs, the
// source: I32 (Integer, LongWord), I64 (Int64), U8 (Byte, Boolean, Char,
// enumerations), F64 (Double), F80 (Extended); F64I32 is Double from
// Integer, F64F80 Double from Extended, and so on. Places: L local, G
// global, P through a var parameter's Ref, K a constant in imm (converted
// to the destination's type when loading, where that is exact), A any
// place through p[k] (elements, fields, boxed cells; the record may raise).
//   Assign<T><D><S>    a:D := b:S
//   Calc<Op><T><D><S>  a:D op= b:S (reals: a result that is not finite goes
//                      by the generic path, which raises the right error)
//   <Op>3<T>L<S>       a:L := b:L op c:S, go to skip
//   Cmp<T><L><R>       a:L := b:L cmp c:R by mask (bit 0 less, 1 equal,
//                      2 greater, 3 unordered), with the fused branch
#define QN_ASSIGN_FAMILY(F, X)                                                            \
  QN_PLACES_ALL(F, X, I32) QN_PLACES_ALL(F, X, I64) QN_PLACES_ALL(F, X, U8)               \
  QN_PLACES_ALL(F, X, F64) QN_PLACES_ALL(F, X, F80)                                       \
  QN_PLACES_VAR(F, X, I64I32) QN_PLACES_VAR(F, X, F64I32) QN_PLACES_VAR(F, X, F80I32)     \
  QN_PLACES_VAR(F, X, F80F64) QN_PLACES_VAR(F, X, F64F80)
#define QN_CALC_FAMILY(F, X)                                                              \
  QN_INT_OPS(QN_PLACES_ALL, F, X, I32) QN_INT_OPS(QN_PLACES_ALL, F, X, I64)               \
  QN_INT_OPS(QN_PLACES_VAR, F, X, I64I32)                                                 \
  QN_REAL_OPS(QN_PLACES_ALL, F, X, F64) QN_REAL_OPS(QN_PLACES_ALL, F, X, F80)             \
  QN_REAL_OPS(QN_PLACES_VAR, F, X, F64I32) QN_REAL_OPS(QN_PLACES_VAR, F, X, F80I32)       \
  QN_REAL_OPS(QN_PLACES_VAR, F, X, F80F64)
#define QN_OP3_FAMILY(F, X) QN_OP3_OPS(F, X, I32)
#define QN_CMP_FAMILY(F, X) QN_CMP_PLACES(F, X, I32) QN_CMP_PLACES(F, X, I64) QN_CMP_PLACES(F, X, U8) \
  QN_CMP_PLACES(F, X, F64)

// The places of a destination (or left operand) D and a source S.
#define QN_PLACES_VAR(F, X, ...)                                                          \
  F(X, __VA_ARGS__, L, L) F(X, __VA_ARGS__, L, G) F(X, __VA_ARGS__, L, P)                 \
  F(X, __VA_ARGS__, G, L) F(X, __VA_ARGS__, G, G) F(X, __VA_ARGS__, G, P)                 \
  F(X, __VA_ARGS__, P, L) F(X, __VA_ARGS__, P, G) F(X, __VA_ARGS__, P, P) F(X, __VA_ARGS__, A, A)
#define QN_PLACES_ALL(F, X, ...) QN_PLACES_VAR(F, X, __VA_ARGS__)                         \
  F(X, __VA_ARGS__, L, K) F(X, __VA_ARGS__, G, K) F(X, __VA_ARGS__, P, K)
#define QN_CMP_PLACES(F, X, T) QN_PLACES_ALL(F, X, T) F(X, T, K, L) F(X, T, K, G) F(X, T, K, P)
#define QN_INT_OPS(PLACES, F, X, T) PLACES(F, X, Add, T) PLACES(F, X, Sub, T) PLACES(F, X, Mul, T)
#define QN_REAL_OPS(PLACES, F, X, T) QN_INT_OPS(PLACES, F, X, T) PLACES(F, X, Div, T)
#define QN_OP3_OPS(F, X, T) F(X, Add, T, L) F(X, Add, T, K) F(X, Sub, T, L) F(X, Sub, T, K) F(X, Mul, T, L) F(X, Mul, T, K)

#define QN_ASSIGN_ENTRY(X, T, D, S) X(Assign##T##D##S, "a:" #D " := b:" #S " (" #T ")")
#define QN_CALC_ENTRY(X, Op, T, D, S) X(Calc##Op##T##D##S, "a:" #D " " #Op "= b:" #S " (" #T ")")
#define QN_OP3_ENTRY(X, Op, T, S) X(Op##3##T##L##S, "a:L := b:L " #Op " c:" #S ", go to skip (" #T ")")
#define QN_CMP_ENTRY(X, T, L, R) X(Cmp##T##L##R, "a:L := b:" #L " cmp c:" #R " (" #T "), fused branch")
// clang-format on

enum class H : uint16_t {
#define QN_HANDLER_ENUM(name, operands) name,
  QN_HANDLERS(QN_HANDLER_ENUM)
#undef QN_HANDLER_ENUM
      Count
};

// The name and operand comment of a handler.
const char* HandlerName(H op);
const char* HandlerOperands(H op);

// Compare records with a branch: how it is fused with what follows.
enum BranchFusion : uint8_t {
  BranchNone = 0,
  BranchIfTrue = 1,    // go to jump when the comparison holds
  BranchIfFalse = 2,   // go to jump when it does not
  BranchSetsFlag = 4,  // | also sets the flag (a fused set flag + flag goto)
};

// The code of an AssignLength record: what the narrowed value is for.
inline constexpr uint8_t kNarrowedLength = 1;    // a string or array length: erOutOfMemory beyond 32 bits
inline constexpr uint8_t kNarrowedPosition = 2;  // a position or count: ErOutOfRange beyond 32 bits

// One pre-resolved instruction. Each field has one meaning in every record.
struct Instr {
  const void* handler = nullptr;  // filled by the dispatch loop (computed goto)
  H op = H::Trap;
  uint8_t code = 0;             // arithmetic, comparison or section code; set flag inversion
  uint8_t fused = 0;            // compare: BranchFusion bits
  uint8_t mask = 0;             // typed compares: true when less (bit 0), equal (1), greater (2), unordered (3)
  uint32_t offset = 0;          // image offset of the instruction (tracebacks, ExceptionPos)
  int32_t a = 0, b = 0, c = 0;  // fast forms: slot offsets or global indexes
  int32_t jump = -1;            // target record index
  int32_t skip = -1;            // fused forms: the record after the fused run (a for step: the loop's head)
  int32_t body = -1;            // for steps: the loop body, taken when the step stays short of the bound
  int64_t imm = 0;              // fast forms: the constant
  uint64_t imm2 = 0;            // mod by a constant: the reciprocal that replaces the division
  const Place* p[3] = {nullptr, nullptr, nullptr};
  const void* aux = nullptr;  // side data: CallSite, FrameDesc, LeaveDesc, TypeInfo
  const Shape* shape = nullptr;
};

// A parsed export or import declaration.
struct Signature {
  bool hasResult = false;
  const TypeInfo* result = nullptr;  // internal procedures and procedural types
  struct Param {
    bool byRef = false;
    const TypeInfo* type = nullptr;  // null for host routines and untyped parameters
    uint8_t hostBase = 0;            // host routines: the declared base type, 0 untyped
  };
  std::vector<Param> params;
  uint8_t hostResultBase = 0;
};

struct ProcDesc {
  uint32_t number = 0;
  bool internal = false;
  std::string name;  // the image's name ("FIB"), or the debug name
  std::string imageName;
  Signature sig;
  std::string sigKey;  // interned form for call var checks
  // Internal procedures.
  std::vector<Instr> code;
  uint32_t maxDepth = 0;  // entries the frame ever holds (including callee arguments)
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
  struct PlaceHash {
    size_t operator()(const Place& p) const;
  };
  struct PlaceEqual {
    bool operator()(const Place& a, const Place& b) const;
  };
  std::unordered_map<Place, const Place*, PlaceHash, PlaceEqual> placeIndex;
  std::unordered_map<std::string, int32_t> constantIndex;  // type number and bytes -> constant
  std::deque<CallSite> calls;
  std::deque<FrameDesc> frames;
  std::deque<LeaveDesc> leaves;
  std::map<std::pair<const Shape*, const TypeInfo*>, std::unique_ptr<Shape>> shapes;
  bool handlersReady = false;

  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  // The shape of `type` on top of `below` (null: the empty frame below).
  const Shape* Intern(const Shape* below, const TypeInfo* type);
};

}  // namespace qvm
