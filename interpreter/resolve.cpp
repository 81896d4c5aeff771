/*
 * Lowers verified instructions into interpreter records, one record per instruction.
 * LowerProcedure walks the instructions with the frame state known before each one;
 * ResolveInstruction turns operand addresses into interned places and picks a generic handler, and
 * the Choose functions replace it with a typed one when types and places allow. Places, shapes and
 * constants are interned in the Program, and records hold raw pointers to these and to call, frame
 * and leave descriptors, so none of them may move while records exist. A last pass over the
 * finished records turns some assignments before built-in calls into checked ones.
 */
#include "interpreter/resolve.h"

#include <cctype>
#include <map>
#include <cstdlib>
#include <cstring>

namespace qvm {

using qcode::Op;

// Constant storage comes from aligned_alloc in NewStorage, so it is released with free and not
// with delete.
Program::~Program() {
  for (auto& [type, storage] : constants) std::free(storage);
}

// A shape is found by the pair of the shape below it and the type on top, so two frames with the
// same sequence of types get the same pointer and can be compared by address. Depth counts entries
// from 1; an empty frame has no shape and is null.
const Shape* Program::Intern(const Shape* below, const TypeInfo* type) {
  auto& slot = shapes[{below, type}];
  if (!slot) {
    slot = std::make_unique<Shape>();
    slot->below = below;
    slot->type = type;
    slot->depth = below ? below->depth + 1 : 1;
    // The flag accumulates upwards: one managed, boxed or pointer entry marks its own shape and
    // those built on top of it. The top shape alone therefore tells ResolveInstruction whether a
    // return has anything to finalise.
    slot->finalize = (below && below->finalize) || type->managed || type->boxed || type->kind == Kind::Pointer;
  }
  return slot.get();
}

// ---- The frame's entries as a persistent stack ---------------------------

namespace {

uint32_t DepthOf(const EntryNode* n) { return n ? n->depth : 0; }

}  // namespace

// Mixes the node below, the type and the target by address. The multiplication after each xor
// makes the order count, so swapping type and target gives a different hash.
size_t EntryPool::KeyHash::operator()(const Key& k) const {
  const auto mix = [](size_t h, const void* p) { return (h ^ reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull; };
  return mix(mix(mix(0, k.below), k.entry.type), k.entry.target);
}

// Returns the existing node when the same entry was already pushed on the same node, so equal
// stacks from one pool share one top pointer. The index and the nodes above keep a node's address,
// so nodes must stay where they were created.
const EntryNode* EntryPool::Push(const EntryNode* below, const Entry& entry) {
  const EntryNode*& slot = index_[{below, entry}];
  if (slot) return slot;
  nodes_.emplace_back();
  EntryNode& n = nodes_.back();
  n.entry = entry;
  n.below = below;
  n.depth = DepthOf(below) + 1;
  // Skew-binary jump pointers: any depth is reached in O(log n) steps.
  const EntryNode* j = below ? below->jump : nullptr;
  // The jump skips further when the last two jumps covered equal distances. Depths 1 to 7 get
  // jumps to depths 0, 1, 0, 3, 4, 3 and 0: at depth 7 the node below is 6, which jumps to 3
  // (distance 3), and 3 jumps to 0 (also 3), so 7 takes over the jump to 0.
  if (below && j && below->depth - j->depth == j->depth - DepthOf(j->jump)) n.jump = j->jump;
  else n.jump = below;
  slot = &n;
  return slot;
}

// Finds entry k, counted from the bottom, by taking the jump whenever it does not pass below the
// wanted depth and a single step otherwise. From depth 6, k = 2 wants depth 3 and the jump lands
// there at once. k must be less than the size, since the loop dereferences nodes without testing
// for null.
const EntryNode* EntryStack::NodeAt(size_t k) const {
  const EntryNode* n = top_;
  const uint32_t want = static_cast<uint32_t>(k + 1);
  while (n->depth != want) n = DepthOf(n->jump) >= want ? n->jump : n->below;
  return n;
}

// Truncates by moving the top down to an existing node; nothing is freed, so other stacks sharing
// the dropped nodes are unaffected. It cannot grow the stack: n must not exceed the current size.
void EntryStack::resize(size_t n) { top_ = n == 0 ? nullptr : NodeAt(n - 1); }

// Nodes are shared and so are not changed in place. Replacing entry k pushes the new entry on the
// node below it and then pushes the entries above again, at a cost that grows with their number. k
// must be an existing entry.
void EntryStack::set(size_t k, const Entry& e) {
  std::vector<const EntryNode*> above;
  for (const EntryNode* n = top_; n->depth > k + 1; n = n->below) above.push_back(n);
  const EntryNode* n = NodeAt(k);
  n = pool_->Push(n->below, e);
  // The entries were collected from the top down, so they are pushed back in reverse to restore
  // their order.
  for (size_t i = above.size(); i-- > 0;) n = pool_->Push(n, above[i]->entry);
  top_ = n;
}

// Goes down to the nearest node whose shape is already cached, then interns upwards and caches the
// shape on each node passed, so a later call on the same stack is immediate. Shapes depend on
// types alone: stacks that differ only in pointer targets share one.
const Shape* ShapeOf(Program& prog, const EntryNode* top) {
  if (!top) return nullptr;
  std::vector<const EntryNode*> open;
  const EntryNode* n = top;
  for (; n && !n->shape; n = n->below) open.push_back(n);
  const Shape* s = n ? n->shape : nullptr;
  for (size_t i = open.size(); i-- > 0;) {
    s = prog.Intern(s, open[i]->entry.type);
    open[i]->shape = s;
  }
  return s;
}

namespace {

// Classifies a place into the addressing modes that have a direct form; the rest become Other. It
// relies on LookThrough clearing boxed when it sets deref, so the two flags are not both set on a
// cell.
AddrMode ModeOf(const Place& p) {
  const CellRef& c = p.cell;
  if (c.base == CellBase::Const) return p.sub == SubKind::None ? AddrMode::Const : AddrMode::Other;
  if (p.sub == SubKind::None) {
    if (c.base == CellBase::Local && !c.boxed) return c.deref ? AddrMode::LocalRef : AddrMode::Local;
    if (c.base == CellBase::Global && !c.deref) return c.boxed ? AddrMode::GlobalBox : AddrMode::Global;
    return AddrMode::Other;
  }
  // The element modes need a static array indexed by a plain local. An index held in a global,
  // behind a pointer or in a box, like a dynamic array or a fixed index, gives Other.
  if (p.sub != SubKind::StaticVar || p.indexCell.base != CellBase::Local || p.indexCell.deref || p.indexCell.boxed)
    return AddrMode::Other;
  if (c.base == CellBase::Global && c.boxed) return AddrMode::GlobalBoxElem;
  if (c.base == CellBase::Local && c.deref) return AddrMode::LocalRefElem;
  if (c.base == CellBase::Local && c.boxed) return AddrMode::LocalBoxElem;
  return AddrMode::Other;
}

}  // namespace

// Leaves out mode and indexType, which PlaceEqual does compare. That is allowed: places that
// compare equal still hash alike, and the worst result is a collision.
size_t Program::PlaceHash::operator()(const Place& p) const {
  size_t h = 0;
  const auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x9E3779B97F4A7C15ull; };
  mix(static_cast<uint64_t>(p.cell.base) | uint64_t{p.cell.boxed} << 8 | uint64_t{p.cell.deref} << 9 |
      static_cast<uint64_t>(p.sub) << 16 | static_cast<uint64_t>(static_cast<uint32_t>(p.cell.slot)) << 32);
  mix(reinterpret_cast<uintptr_t>(p.type));
  mix(reinterpret_cast<uintptr_t>(p.cellType));
  mix(p.fieldOffset);
  mix(static_cast<uint64_t>(p.index));
  // The cast through uint32_t stops a negative slot, as parameters have, from sign-extending into
  // the upper 32 bits where the base and flags are packed.
  mix(static_cast<uint64_t>(static_cast<uint32_t>(p.indexCell.slot)) | static_cast<uint64_t>(p.indexCell.base) << 32 |
      uint64_t{p.indexCell.boxed} << 40 | uint64_t{p.indexCell.deref} << 41);
  return h;
}

// Must compare whatever a handler may read from a place, because KeepPlace hands out one shared
// object for places that are equal here. A new field of Place belongs in this test.
bool Program::PlaceEqual::operator()(const Place& a, const Place& b) const {
  const auto cell = [](const CellRef& x, const CellRef& y) {
    return x.base == y.base && x.boxed == y.boxed && x.deref == y.deref && x.slot == y.slot;
  };
  return a.mode == b.mode && cell(a.cell, b.cell) && a.sub == b.sub && a.cellType == b.cellType && a.type == b.type &&
         a.fieldOffset == b.fieldOffset && a.index == b.index && cell(a.indexCell, b.indexCell) &&
         a.indexType == b.indexType;
}

// Places are interned: a variable used by a million statements is one Place.
const Place* KeepPlace(Program& prog, const Place& p) {
  Place key = p;
  // The mode is filled in before the lookup because it takes part in equality.
  key.mode = ModeOf(p);
  // Without a variable index the index cell means nothing, so it is reset; otherwise leftover
  // values would split one place into several.
  if (key.sub != SubKind::StaticVar && key.sub != SubKind::DynVar) {
    key.indexCell = CellRef{};
    key.indexType = nullptr;
  }
  auto [it, added] = prog.placeIndex.emplace(key, nullptr);
  if (added) {
    // The key goes in with a null pointer first, so a single lookup both finds and inserts. The
    // pointer stored next is also kept in records, so the container must not move its elements
    // when it grows.
    prog.places.push_back(key);
    it->second = &prog.places.back();
  }
  return it->second;
}

// Compares structure instead of identity: two separately declared records match when their field
// types match in order. Kind must be equal too, so S32 and U32 differ despite their equal size.
// Procedural types match by their declaration bytes, and the kinds without a case by kind and size
// alone.
bool SameStorage(const TypeInfo& a, const TypeInfo& b) {
  if (&a == &b) return true;
  if (a.kind != b.kind || a.size != b.size) return false;
  switch (a.kind) {
  case Kind::Array: return SameStorage(*a.element, *b.element);
  case Kind::StaticArray: return a.length == b.length && SameStorage(*a.element, *b.element);
  case Kind::Record:
    if (a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
      if (!SameStorage(*a.fields[i].type, *b.fields[i].type)) return false;
    return true;
  case Kind::ProcPtr: return a.procDecl == b.procDecl;
  default: return true;
  }
}

// Reads a result type number followed by parameters, each a space, a mode character and a type
// number. "-1 @3 !5" means no result, type 3 by value and type 5 by reference. On failure why is
// set and sig may be partly filled. The signature points into prog.types, so that table must not
// be reallocated later.
bool ParseDeclaration(const std::string& text, const Program& prog, Signature& sig, std::string& why) {
  sig = Signature{};
  const char* s = text.c_str();
  auto number = [&](int64_t& v) {
    // Testing the first character keeps strtoll from skipping blanks or taking a plus sign. A lone
    // minus passes here but is refused below, because strtoll then consumes nothing.
    if (!(*s == '-' || (*s >= '0' && *s <= '9'))) return false;
    char* end = nullptr;
    v = std::strtoll(s, &end, 10);
    if (end == s || v > 0xFFFFFFFFll) return false;
    s = end;
    return true;
  };
  int64_t result = 0;
  if (!number(result)) {
    why = "declaration \"" + text + "\" does not start with a result type";
    return false;
  }
  // -1 stands for no result; other negative numbers are rejected as unknown types.
  if (result != -1) {
    if (result < 0 || static_cast<uint64_t>(result) >= prog.types.size()) {
      why = "declaration \"" + text + "\" names an unknown result type";
      return false;
    }
    sig.hasResult = true;
    sig.result = &prog.types[static_cast<uint32_t>(result)];
  }
  while (*s) {
    // Reading s[1] is in bounds even after a final space, where it is the string's terminator.
    if (s[0] != ' ' || (s[1] != '@' && s[1] != '!')) {
      why = "declaration \"" + text + "\" is malformed";
      return false;
    }
    Signature::Param p;
    p.byRef = s[1] == '!';
    s += 2;
    int64_t t = 0;
    if (!number(t) || t < 0 || static_cast<uint64_t>(t) >= prog.types.size()) {
      why = "declaration \"" + text + "\" names an unknown parameter type";
      return false;
    }
    p.type = &prog.types[static_cast<uint32_t>(t)];
    sig.params.push_back(p);
  }
  return true;
}

// The declaration is one byte per item: the first is 1 if there is a result, and each later one is
// 1 for a parameter by reference or 0 for one by value. Bytes 1, 0, 1 give a result, a value
// parameter and a reference parameter.
bool ParseProcTypeDeclaration(const Program& prog, const TypeInfo& type, Signature& sig, std::string& why) {
  sig = Signature{};
  const std::string& d = type.procDecl;
  if (d.empty()) {
    why = "procedural type " + std::to_string(type.number) + " without a declaration";
    return false;
  }
  for (char c : d)
    if (c != 0 && c != 1) {
      why = "procedural type " + std::to_string(type.number) + " with a bad mode byte";
      return false;
    }
  sig.hasResult = d[0] == 1;
  // The bytes carry no types, so the parameter type stays null; FillArgs takes the types from the
  // stack at the call.
  for (size_t i = 1; i < d.size(); ++i) sig.params.push_back({d[i] == 1, nullptr, 0});
  (void)prog;
  return true;
}

namespace {

// Returns false so that a caller can record the error and leave in one statement.
bool Bad(LoadError& error, ErrorKind kind, const std::string& why, size_t offset) {
  error.kind = kind;
  error.reason = why + " at code offset " + std::to_string(offset);
  return false;
}

void* NewStorage(size_t size) {
  // aligned_alloc wants a multiple of the alignment, so the size is rounded up to 16: 0 gives 16
  // and 20 gives 32. The minimum also leaves room for reading a whole long double in ConstantFor.
  const size_t n = (std::max<size_t>(size, 16) + 15) / 16 * 16;
  void* p = std::aligned_alloc(16, n);
  std::memset(p, 0, n);
  return p;
}

// Constants are interned by type and bytes (their storage is only read).
bool AddConstant(Program& prog, const qcode::Operand& op, int32_t& index, std::string& why) {
  // The type number's raw bytes come first and have a fixed width, so equal data under different
  // types cannot produce the same key.
  std::string key(reinterpret_cast<const char*>(&op.typeNo), sizeof op.typeNo);
  key += op.data;
  if (const auto found = prog.constantIndex.find(key); found != prog.constantIndex.end()) {
    index = found->second;
    return true;
  }
  const TypeInfo& t = prog.types[op.typeNo];
  void* storage = NewStorage(t.size);
  bool ok = true;
  if (t.kind == Kind::ProcPtr) {
    uint32_t n = 0;
    if (op.data.size() != 4) {
      ok = false;
      why = "procedural constant without its number";
    } else {
      std::memcpy(&n, op.data.data(), 4);
      if (n >= prog.procs.size()) {
        ok = false;
        why = "procedural constant " + std::to_string(n) + " outside the procedure table";
      } else {
        const ProcDesc* d = &prog.procs[n];
        // The constant holds the address of the procedure's descriptor, not its number, so
        // prog.procs must not be reallocated after this.
        std::memcpy(storage, &d, sizeof d);
      }
    }
  } else {
    ok = DecodeConstant(t, op.data, storage, why);
  }
  // Stored even when decoding failed, so that the Program's destructor releases the storage. Only
  // a good constant enters the index below, so a bad one cannot be found and reused by a later
  // operand.
  prog.constants.push_back({&t, storage});
  index = static_cast<int32_t>(prog.constants.size() - 1);
  if (ok) prog.constantIndex.emplace(std::move(key), index);
  return ok;
}

// A plain cell by its address: global, local or parameter.
bool CellOf(ProcContext& ctx, uint32_t address, const FrameState& state, Entry& entry, CellRef& cell,
            std::string& why) {
  Program& prog = ctx.prog;
  // Addresses fall into three ranges. Globals start at 0, locals count up from FirstLocalAddress
  // and become slots 0, 1, 2, and parameters count down from FirstParamAddress and become slots
  // -1, -2, -3. The sign of a Local slot thus tells locals from parameters. The main procedure has
  // no parameters.
  if (address < prog.globals.size()) {
    cell.base = CellBase::Global;
    cell.slot = static_cast<int32_t>(address);
    entry = {prog.globals[address], nullptr};
  } else if (address >= qcode::FirstLocalAddress && address - qcode::FirstLocalAddress < state.entries.size()) {
    cell.base = CellBase::Local;
    cell.slot = static_cast<int32_t>(address - qcode::FirstLocalAddress);
    entry = state.entries[cell.slot];
  } else if (address <= qcode::FirstParamAddress && !ctx.isMain &&
             qcode::FirstParamAddress - address < ctx.params.size()) {
    const uint32_t n = qcode::FirstParamAddress - address;
    cell.base = CellBase::Local;
    cell.slot = -1 - static_cast<int32_t>(n);
    entry = ctx.params[n];
  } else {
    char b[64];
    std::snprintf(b, sizeof b, "address 0x%08X is outside the frame", address);
    why = b;
    return false;
  }
  cell.boxed = entry.type->boxed;
  return true;
}

// Looks through a Pointer cell to its target.
bool LookThrough(const Entry& entry, CellRef& cell, const TypeInfo*& type, std::string& why) {
  type = entry.type;
  if (type->kind != Kind::Pointer) return true;
  // The element type is needed now to choose handlers, so a pointer with no target known at
  // lowering time is an error here.
  if (!entry.target) {
    why = "access through a pointer whose target is not known";
    return false;
  }
  cell.deref = true;
  // Boxed described the pointer's own cell; once the access goes through the pointer it no longer
  // applies, and ModeOf depends on this.
  cell.boxed = false;
  type = entry.target;
  return true;
}

}  // namespace

// Builds a place in steps: the base cell, an optional look through a pointer, then a sub-item.
// cellType is the type of the whole variable and type that of the part accessed. With lookThrough
// false the pointer cell itself is meant, as for the destination of SetPointer. On failure out may
// be partly filled.
bool ResolvePlace(ProcContext& ctx, const qcode::Operand& op, const FrameState& state, bool lookThrough, Place& out,
                  LoadError& error, size_t offset) {
  out = Place{};
  std::string why;
  const ErrorKind operand = ErrorKind::erInvalidOpcodeParameter;
  if (op.kind == qcode::OperandConst) {
    out.cell.base = CellBase::Const;
    if (!AddConstant(ctx.prog, op, out.cell.slot, why)) return Bad(error, operand, "constant: " + why, offset);
    out.type = out.cellType = &ctx.prog.types[op.typeNo];
    return true;
  }
  Entry entry;
  if (!CellOf(ctx, op.address, state, entry, out.cell, why)) return Bad(error, operand, why, offset);
  if (lookThrough) {
    if (!LookThrough(entry, out.cell, out.cellType, why)) return Bad(error, operand, why, offset);
  } else {
    out.cellType = entry.type;
    if (op.kind != qcode::OperandVar) return Bad(error, operand, "a pointer destination with a sub-item", offset);
  }
  out.type = out.cellType;
  if (op.kind == qcode::OperandVar) return true;
  const TypeInfo& t = *out.cellType;
  if (op.kind == qcode::OperandFixedIndex) {
    if (t.kind == Kind::Record) {
      if (op.index >= t.fields.size())
        return Bad(error, ErrorKind::erOutofRecordRange,
                   "field " + std::to_string(op.index) + " of a record of " + std::to_string(t.fields.size()), offset);
      out.sub = SubKind::Field;
      out.fieldOffset = t.fields[op.index].offset;
      out.type = t.fields[op.index].type;
    } else if (t.kind == Kind::StaticArray) {
      out.sub = SubKind::StaticConst;
      out.index = static_cast<int32_t>(op.index);
      out.type = t.element;
    } else if (t.kind == Kind::Array) {
      out.sub = SubKind::DynConst;
      out.index = op.index;
      out.type = t.element;
    } else {
      return Bad(error, operand, std::string("a sub-item of a ") + KindName(t.kind), offset);
    }
    return true;
  }
  // Kind 3: the index is held in another variable.
  if (t.kind != Kind::StaticArray && t.kind != Kind::Array)
    return Bad(error, operand, std::string("an indexed element of a ") + KindName(t.kind), offset);
  // op.index is here the address of a variable, so it is resolved like the base. That variable may
  // itself be a pointer to an integer.
  Entry indexEntry;
  if (!CellOf(ctx, op.index, state, indexEntry, out.indexCell, why) ||
      !LookThrough(indexEntry, out.indexCell, out.indexType, why))
    return Bad(error, operand, "index: " + why, offset);
  if (!IsInteger(out.indexType->kind) || out.indexType->boxed)
    return Bad(error, operand, "an index variable that is not an integer", offset);
  out.sub = t.kind == Kind::StaticArray ? SubKind::StaticVar : SubKind::DynVar;
  out.type = t.element;
  return true;
}

namespace {

// Fast operand forms.
enum class FK { None, L, G, K, P, A };  // A: any other place (through p[k])

// Reports the cell's slot in every case, even when the result is None. A place with a sub-item, a
// boxed cell or a global reached through a pointer has no fast form.
FK FastKind(const Place& p, int32_t& slot) {
  slot = p.cell.slot;
  if (p.sub != SubKind::None) return FK::None;
  if (p.cell.base == CellBase::Const) return FK::K;
  if (p.cell.boxed) return FK::None;
  if (p.cell.deref) return p.cell.base == CellBase::Local ? FK::P : FK::None;
  return p.cell.base == CellBase::Local ? FK::L : FK::G;
}

bool Is32(Kind k) { return k == Kind::S32 || k == Kind::U32; }
bool Is8(Kind k) { return k == Kind::U8 || k == Kind::S8 || k == Kind::Char; }

// Widens by the constant's own kind, so a U32 of 4294967295 stays positive while an S32 of -1
// stays -1. Kinds not listed give 0, so callers must check the kind first.
int64_t ConstInt(const Program& prog, int32_t index) {
  const auto& [t, p] = prog.constants[index];
  switch (t->kind) {
  case Kind::U8: return *static_cast<const uint8_t*>(p);
  case Kind::S8: return *static_cast<const int8_t*>(p);
  case Kind::U16: return *static_cast<const uint16_t*>(p);
  case Kind::S16: return *static_cast<const int16_t*>(p);
  case Kind::U32: return *static_cast<const uint32_t*>(p);
  case Kind::S32: return *static_cast<const int32_t*>(p);
  case Kind::S64: return *static_cast<const int64_t*>(p);
  default: return 0;
  }
}

// The type tags of the typed families (code.h): the destination's type
// and, where it differs, the source's.
enum class Ty { None, I32, I64, I64I32, U8, F64, F64I32, F80, F80I32, F80F64, F64F80 };

// S8 is left out because this guards comparisons, where the sign of the byte matters; Is8 includes
// it because copying a byte does not depend on sign.
bool IsUnsigned8(Kind k) { return k == Kind::U8 || k == Kind::Char; }

// Picks the tag for moving a value from kind s to kind d, or None to stay with the generic
// handler. S32 and U32 share I32 since a copy moves the same 32 bits. S64 from U32 has no tag, so
// it is not mistaken for the signed widening of I64I32.
Ty AssignType(Kind d, Kind s) {
  if (Is32(d) && Is32(s)) return Ty::I32;
  if (d == Kind::S64) return s == Kind::S64 ? Ty::I64 : s == Kind::S32 ? Ty::I64I32 : Ty::None;
  if (Is8(d) && Is8(s)) return Ty::U8;
  if (d == Kind::Double)
    return s == Kind::Double ? Ty::F64 : s == Kind::S32 ? Ty::F64I32 : s == Kind::Extended ? Ty::F64F80 : Ty::None;
  if (d == Kind::Extended)
    return s == Kind::Extended ? Ty::F80 : s == Kind::S32 ? Ty::F80I32 : s == Kind::Double ? Ty::F80F64 : Ty::None;
  return Ty::None;
}

// Calculate: + - * on integers (div and mod have handlers of their own),
// + - * / on reals.
Ty CalcType(uint8_t code, Kind d, Kind s) {
  // The operators are compared by range, so the order of the Arith codes matters: those up to
  // ArithMul cover the integer case and those up to ArithDiv the real one. Bytes and Double from
  // Extended stay generic.
  const Ty t = AssignType(d, s);
  switch (t) {
  case Ty::I32:
  case Ty::I64:
  case Ty::I64I32: return code <= ArithMul ? t : Ty::None;
  case Ty::F64:
  case Ty::F64I32:
  case Ty::F80:
  case Ty::F80I32:
  case Ty::F80F64: return code <= ArithDiv ? t : Ty::None;
  default: return Ty::None;
  }
}

// Both sides must have the same kind, as no conversion takes place. S32 against U32 is left to the
// generic handler, because the same bits can order differently as signed and as unsigned.
Ty CompareType(Kind l, Kind r) {
  if (l == Kind::S32 && r == Kind::S32) return Ty::I32;
  if (l == Kind::S64 && r == Kind::S64) return Ty::I64;
  if (IsUnsigned8(l) && l == r) return Ty::U8;
  if (l == Kind::Double && r == Kind::Double) return Ty::F64;
  return Ty::None;
}

// The tag a constant operand takes: the destination's own type, its value
// converted into imm. False when the conversion would not be exact (the
// record then reads the constant by its place, A).
bool ConstantFor(const Program& prog, Ty t, int32_t index, int64_t& imm, Ty& own) {
  const auto& [type, p] = prog.constants[static_cast<size_t>(index)];
  const Kind k = type->kind;
  switch (t) {
  case Ty::I32:
  case Ty::I64:
  case Ty::U8:
    if (!IsInteger(k) && k != Kind::Char) return false;
    // ConstInt has no case for Char and would return 0, so a character is read here as an unsigned
    // byte.
    imm = k == Kind::Char ? *static_cast<const uint8_t*>(p) : ConstInt(prog, index);
    own = t;
    return true;
  case Ty::I64I32:
    // The value is already widened to 64 bits, so the record can use the plain I64 handler instead
    // of the one that widens at run time.
    imm = ConstInt(prog, index);
    own = Ty::I64;
    return true;
  case Ty::F64:
  case Ty::F64I32:
  case Ty::F64F80:
  case Ty::F80:
  case Ty::F80I32:
  case Ty::F80F64: {
    long double v;
    if (IsInteger(k) && k != Kind::S64) v = static_cast<long double>(ConstInt(prog, index));
    else if (k == Kind::Double) v = *static_cast<const double*>(p);
    else if (k == Kind::Extended) std::memcpy(&v, p, sizeof v);
    else return false;
    const double d = static_cast<double>(v);
    // imm has room for a double only. An Extended constant such as 0.5 survives the round trip and
    // is embedded; the Extended nearest to 0.1 does not and is read from its place. A NaN differs
    // from itself, so it is refused as well.
    if (static_cast<long double>(d) != v) return false;
    std::memcpy(&imm, &d, 8);
    own = t == Ty::F80 || t == Ty::F80I32 || t == Ty::F80F64 ? Ty::F80 : Ty::F64;
    return true;
  }
  default: return false;
  }
}

FK FamilyPlace(FK k) { return k == FK::None ? FK::A : k; }

// The typed handler of each family for the types and places, from the
// family lists of code.h (a new type or place there needs nothing here).
H AssignHandler(Ty t, FK d, FK s) {
// Expands the family list into a chain of comparisons, one per existing handler. Falling through
// gives the generic H::Assign, which ChooseAssign takes as a sign that the pair has no typed
// handler.
#define QN_PICK_ASSIGN(X_, T, D, S) \
  if (t == Ty::T && d == FK::D && s == FK::S) return H::Assign##T##D##S;
  QN_ASSIGN_FAMILY(QN_PICK_ASSIGN, _)
#undef QN_PICK_ASSIGN
  return H::Assign;
}

H CalcHandler(uint8_t code, Ty t, FK d, FK s) {
#define QN_PICK_CALC(X_, Op, T, D, S) \
  if (code == Arith##Op && t == Ty::T && d == FK::D && s == FK::S) return H::Calc##Op##T##D##S;
  QN_CALC_FAMILY(QN_PICK_CALC, _)
#undef QN_PICK_CALC
  return H::Calc;
}

H CompareHandler(Ty t, FK l, FK r) {
#define QN_PICK_CMP(X_, T, L, R) \
  if (t == Ty::T && l == FK::L && r == FK::R) return H::Cmp##T##L##R;
  QN_CMP_FAMILY(QN_PICK_CMP, _)
#undef QN_PICK_CMP
  return H::Compare;
}

// The places of a two-operand record for its family: a constant source
// goes into imm as the destination's type (its tag then the destination's
// own), else every operand that is not a plain cell is A; when the family
// has no handler for the pair, both are A.
struct Choice {
  Ty type = Ty::None;
  FK d = FK::A, s = FK::A;
};

// Writes r.imm when the source constant can be embedded, so the callers must clear it if they
// later give up that form. A constant destination is turned into A, so the d of the result is not
// K.
Choice Operands(const Program& prog, Instr& r, Ty t, size_t dst, size_t src, int32_t& dslot, int32_t& sslot) {
  Choice c;
  c.type = t;
  c.d = FamilyPlace(FastKind(*r.p[dst], dslot));
  c.s = FamilyPlace(FastKind(*r.p[src], sslot));
  if (c.d == FK::K) c.d = FK::A;
  if (c.s == FK::K) {
    Ty own = t;
    if (ConstantFor(prog, t, sslot, r.imm, own)) c.type = own;
    else c.s = FK::A;
  }
  return c;
}

// Leaves the record on the generic handler if the types have no tag. Otherwise it tries the exact
// places, then the form with both places general.
void ChooseAssign(const Program& prog, Instr& r) {
  const Ty t = AssignType(r.p[0]->type->kind, r.p[1]->type->kind);
  if (t == Ty::None) return;
  int32_t d = 0, s = 0;
  Choice c = Operands(prog, r, t, 0, 1, d, s);
  r.op = AssignHandler(c.type, c.d, c.s);
  if (r.op == H::Assign) {
    // The retry uses t and not c.type: the constant is now read from its place, so the source's
    // own type and its conversion matter again.
    r.op = AssignHandler(t, FK::A, FK::A);
    c.d = c.s = FK::A;
  }
  r.a = c.d == FK::A ? 0 : d;
  r.b = c.s == FK::A || c.s == FK::K ? 0 : s;  // a constant travels in imm
  if (c.s != FK::K) r.imm = 0;
}

// Handles 32-bit div and mod first, then the typed families. Returning early keeps the generic
// H::Calc already set in the record, whose operands are in r.p.
void ChooseCalc(Program& prog, Instr& r) {
  int32_t d = 0, s = 0;
  const FK dk = FastKind(*r.p[0], d), sk = FastKind(*r.p[1], s);
  const Kind dt = r.p[0]->type->kind, st = r.p[1]->type->kind;
  const uint8_t code = r.code;
  // Integer div and mod by a local or a constant.
  if (dt == Kind::S32 && Is32(st) && dk == FK::L && (code == ArithDiv || code == ArithMod)) {
    r.a = d;
    if (sk == FK::L && code == ArithMod) {
      r.b = s;
      r.op = H::CalcModI32LL;
      return;
    }
    if (sk != FK::K) return;
    const int64_t k = static_cast<int32_t>(ConstInt(prog, s));
    // Dividing by 0 must reach the error path, and INT32_MIN / -1 overflows the hardware division,
    // so both divisors are left to the generic handler.
    if (code == ArithDiv && k != 0 && k != -1) {
      r.imm = k;
      r.op = H::CalcDivI32LK;
    } else if (code == ArithMod && k != 0 && k != -1 && k != 1 && k != INT32_MIN) {
      // a % d by a multiplication: M = 2^64 / |d| rounded up (exact for 32-bit operands).
      const uint32_t m = k < 0 ? static_cast<uint32_t>(-k) : static_cast<uint32_t>(k);
      // For |d| = 10 this gives 1844674407370955162, the quotient 1844674407370955161 plus 1. A
      // power of two divides 2^64 exactly and needs one more: |d| = 8 gives 2^61 + 1. A divisor of
      // 1 is excluded above because M would not fit in 64 bits. Using |d| is correct since the
      // remainder takes the dividend's sign: -7 mod -3 and -7 mod 3 are both -1.
      r.imm2 = UINT64_C(0xFFFFFFFFFFFFFFFF) / m + 1 + ((m & (m - 1)) == 0 ? 1 : 0);
      r.imm = m;
      r.op = H::CalcModI32LK;
    }
    return;
  }
  const Ty t = CalcType(code, dt, st);
  if (t == Ty::None) {
    // These operators have no typed family, but one handler serves 32-bit operands at whatever
    // places they are, found through r.p.
    if (Is32(dt) && Is32(st) && code >= ArithAnd && code <= ArithXor) r.op = H::CalcI32Any;
    return;
  }
  Choice c = Operands(prog, r, t, 0, 1, d, s);
  r.op = CalcHandler(code, c.type, c.d, c.s);
  if (r.op == H::Calc) {
    r.op = CalcHandler(code, t, FK::A, FK::A);
    c.d = c.s = FK::A;
  }
  r.a = c.d == FK::A ? 0 : d;
  r.b = c.s == FK::A || c.s == FK::K ? 0 : s;  // a constant travels in imm
  if (c.s != FK::K) r.imm = 0;
}

// Specialises comparisons that store a U8 result in a plain local; others stay generic. The test
// on the code also keeps the index into the mask table in range.
void ChooseCompare(const Program& prog, Instr& r) {
  int32_t d = 0, l = 0, rr = 0;
  if (FastKind(*r.p[0], d) != FK::L || r.p[0]->type->kind != Kind::U8 || r.code > qcode::CmpEqual) return;
  const Ty t = CompareType(r.p[1]->type->kind, r.p[2]->type->kind);
  if (t == Ty::None) return;
  FK lk = FamilyPlace(FastKind(*r.p[1], l)), rk = FamilyPlace(FastKind(*r.p[2], rr));
  Ty own = t;
  // There is one imm field, so at most one side can be embedded. With two constants both are read
  // from their places.
  if (lk == FK::K && rk == FK::K) lk = rk = FK::A;
  if (lk == FK::K && !ConstantFor(prog, t, l, r.imm, own)) lk = FK::A;
  if (rk == FK::K && !ConstantFor(prog, t, rr, r.imm, own)) rk = FK::A;
  r.a = d;
  r.b = lk == FK::K || lk == FK::A ? 0 : l;  // a constant travels in imm
  r.c = rk == FK::K || rk == FK::A ? 0 : rr;
  // The truth of each comparison code for less, equal, greater, unordered.
  static const uint8_t kMasks[] = {6, 3, 4, 1, 5 | 8, 2};  // >= <= > < <> =
  // Bit 1 stands for less, 2 for equal, 4 for greater and 8 for unordered. >= is 6, so 7 >= 3
  // finds greater, 4 & 6 is not zero, and the result is true. With a NaN only <> has bit 8, so it
  // alone is true.
  r.mask = kMasks[r.code];
  r.op = CompareHandler(t, lk, rk);
  if (r.op == H::Compare) {
    // The embedded constant is dropped with the slots, because this form finds both sides through
    // r.p. r.a stays: the destination is still a plain local.
    r.op = CompareHandler(t, FK::A, FK::A);
    r.b = r.c = 0;
    r.imm = 0;
  }
}

// Built-ins that sit in inner loops run as handlers of their own where
// their argument is a value slot and their result a Ref of the type they
// write; any other call goes through the routine.
void ChooseBuiltin(Instr& r, const CallSite& site) {
  if (site.args.empty() || !site.hasResult || !site.result.type) return;
  const std::string& name = site.callee->name;
  // S[I]: StrGet takes the string by reference.
  if (site.args.size() == 2 && (name == "StrGet" || name == "STRGET") && site.args[0].byRef &&
      site.args[0].type->kind == Kind::String && !site.args[1].byRef && site.args[1].type->kind == Kind::S32 &&
      site.result.type->kind == Kind::Char) {
    r.op = H::StrGetL;
    r.a = site.args[0].slot;
    r.b = site.result.slot;
    r.c = site.args[1].slot;
    return;
  }
  // The single-argument built-ins below take their argument by value, directly from its stack
  // slot.
  if (site.args.size() != 1 || site.args[0].byRef) return;
  const Kind arg = site.args[0].type->kind;
  const Kind result = site.result.type->kind;
  H op = H::CallHost;
  if (name == "Length" || name == "LENGTH") {
    if (result == Kind::S32 && arg == Kind::String) op = H::LengthStrL;
    else if (result == Kind::S32 && arg == Kind::Array) op = H::LengthArrL;
  } else if (arg == Kind::Extended && (name == "Sqrt" || name == "SQRT")) {
    if (result == Kind::Extended) op = H::SqrtF80L;
  } else if (arg == Kind::Extended && (result == Kind::S64 || result == Kind::S32)) {
    // The rounding routines have separate handlers for a 64-bit and a 32-bit result, since the
    // handler writes straight through the result reference.
    const bool wide = result == Kind::S64;
    if (name == "Trunc" || name == "TRUNC") op = wide ? H::TruncF80L : H::TruncF80LI32;
    else if (name == "Round" || name == "ROUND") op = wide ? H::RoundF80L : H::RoundF80LI32;
  }
  if (op == H::CallHost) return;
  r.op = op;
  r.a = site.args[0].slot;
  r.b = site.result.slot;
}

// Builds text that describes a type by structure, so separately declared but alike types get equal
// keys. Arrays and records recurse into their parts, and a type that is not known becomes a
// question mark.
std::string TypeKey(const TypeInfo* t) {
  if (!t) return "?";
  // PChar takes the number of String, so signatures that differ only in that share a key.
  std::string k = std::to_string(static_cast<int>(t->kind == Kind::PChar ? Kind::String : t->kind));
  switch (t->kind) {
  case Kind::Array: return k + "[" + TypeKey(t->element) + "]";
  case Kind::StaticArray: return k + "[" + std::to_string(t->length) + "x" + TypeKey(t->element) + "]";
  case Kind::Record: {
    k += "{";
    for (const Field& f : t->fields) k += TypeKey(f.type) + ",";
    return k + "}";
  }
  case Kind::Set: return k + ":" + std::to_string(t->size);
  case Kind::ProcPtr: return k + ":" + std::to_string(t->procDecl.size());
  default: return k;
  }
}

// Derives the argument slots from the depth before the call. The result reference lies on top,
// then the first parameter, with later ones further down. At depth 5 with a result and two
// parameters, the result is slot 4, the first parameter slot 3 and the second slot 2. The stack
// must hold at least that many entries.
void FillArgs(ProcContext& ctx, const Signature& sig, const FrameState& s, CallSite& site) {
  size_t at = s.entries.size();
  site.depth = static_cast<uint32_t>(at);
  site.hasResult = sig.hasResult;
  std::string key;
  if (sig.hasResult) {
    --at;
    site.result = {static_cast<int32_t>(at), true, s.entries[at].target};
    key += "R" + TypeKey(s.entries[at].target);
  }
  for (const auto& p : sig.params) {
    --at;
    const Entry& e = s.entries[at];
    const bool ref = p.byRef;
    // For a reference the stack entry is a pointer, so the type recorded is that of its target.
    site.args.push_back({static_cast<int32_t>(at), ref, ref ? e.target : e.type});
    key += (ref ? "!" : "@") + TypeKey(ref ? e.target : e.type);
  }
  site.signature = key;
  (void)ctx;
}

}  // namespace

// Builds from a declaration the same form that FillArgs builds from the stack: R and the result,
// then @ for a value or ! for a reference before each parameter. A change to one must be made in
// the other.
std::string SignatureKey(const Signature& sig) {
  std::string key;
  if (sig.hasResult) key += "R" + TypeKey(sig.result);
  for (const auto& p : sig.params) key += (p.byRef ? "!" : "@") + TypeKey(p.type);
  return key;
}

// Sets a generic handler first, then narrows it where the operand places and types allow.
// Positions on the stack are computed from the depth before the instruction, which the verifier
// has fixed, so handlers need no stack pointer lookup to find them.
bool ResolveInstruction(ProcContext& ctx, const ResolveInput& in, Instr& r, LoadError& error) {
  Program& prog = ctx.prog;
  const qcode::Instruction& ins = *in.ins;
  const FrameState& s = *in.state;
  r.shape = ShapeOf(prog, s.entries.top());
  r.code = ins.code;
  const int32_t depth = static_cast<int32_t>(s.entries.size());
  Place pl[3];
  auto place = [&](size_t k, bool lookThrough = true) {
    if (!ResolvePlace(ctx, ins.operands[k], s, lookThrough, pl[k], error, ins.offset)) return false;
    r.p[k] = KeepPlace(prog, pl[k]);
    return true;
  };
  // Jump targets are instruction positions; indexAt turns them into record indexes, which match
  // because lowering keeps one record per instruction.
  auto target = [&](size_t k) { r.jump = (*in.indexAt)[ins.targets[k]]; };
  switch (static_cast<Op>(ins.info->byte)) {
  case Op::Assign:
    if (!place(0) || !place(1)) return false;
    r.op = H::Assign;
    ChooseAssign(prog, r);
    return true;
  case Op::Calculate:
    if (!place(0) || !place(1)) return false;
    r.op = H::Calc;
    ChooseCalc(prog, r);
    return true;
  case Op::PushVar:
    if (!place(0)) return false;
    r.op = H::PushVar;
    // The pushed reference occupies the slot just above the current top, whose index equals the
    // depth.
    r.a = depth;
    if (pl[0].sub == SubKind::None && pl[0].cell.base == CellBase::Local && !pl[0].cell.boxed) {
      r.b = pl[0].cell.slot;
      r.op = pl[0].cell.deref ? H::PushVarP : H::PushVarL;
    }
    return true;
  case Op::Pop: {
    const TypeInfo* t = s.entries.back().type;
    r.a = depth - 1;
    r.aux = t;
    // Pointer is tested first, then boxed, then managed, as each needs its own release. A plain
    // value needs no work at run time, since later records already carry fixed slots.
    r.op = t->kind == Kind::Pointer ? H::PopRef : t->boxed ? H::PopBoxed : t->managed ? H::PopManaged : H::Nop;
    return true;
  }
  case Op::Call:
  case Op::CallVar: {
    prog.calls.emplace_back();
    CallSite& site = prog.calls.back();
    if (static_cast<Op>(ins.info->byte) == Op::Call) {
      site.callee = &prog.procs[ins.number];
      FillArgs(ctx, site.callee->sig, s, site);
      r.op = site.callee->internal ? H::Call : H::CallHost;
      if (!site.callee->internal) ChooseBuiltin(r, site);
    } else {
      if (!place(0)) return false;
      Signature sig;
      std::string why;
      // The declaration yields only the passing modes; FillArgs adds the types found on the stack.
      ParseProcTypeDeclaration(prog, *pl[0].type, sig, why);
      FillArgs(ctx, sig, s, site);
      r.op = H::CallVar;
    }
    // Set after ChooseBuiltin, so even a specialised built-in still carries its call site.
    r.aux = &site;
    return true;
  }
  case Op::Goto:
    r.op = H::Goto;
    target(0);
    return true;
  case Op::CondGoto:
  case Op::CondNotGoto: {
    if (!place(0)) return false;
    const bool yes = static_cast<Op>(ins.info->byte) == Op::CondGoto;
    r.op = yes ? H::CondGoto : H::CondNotGoto;
    target(0);
    int32_t slot = 0;
    if (FastKind(pl[0], slot) == FK::L && pl[0].type->kind == Kind::U8) {
      r.a = slot;
      r.op = yes ? H::CondGotoU8L : H::CondNotGotoU8L;
    }
    return true;
  }
  case Op::Return:
    if (s.frames.empty()) {
      // With an empty frame, or one where nothing needs finalising, the plain return skips the
      // walk over the entries.
      r.op = r.shape && r.shape->finalize ? H::Return : H::ReturnPlain;
    } else {
      // Returning from inside open exception frames cannot jump straight out, so it becomes a
      // Leave, described by an entry of its own whose target is -1 instead of a record index.
      prog.leaves.push_back({-1, 0, 0});
      r.op = H::Leave;
      r.aux = &prog.leaves.back();
    }
    return true;
  case Op::PushType: {
    const TypeInfo& t = prog.types[ins.number];
    r.op = t.boxed ? H::PushBoxed : H::PushType;
    r.a = depth;
    r.aux = &t;
    return true;
  }
  case Op::Compare:
    if (!place(0) || !place(1) || !place(2)) return false;
    r.op = H::Compare;
    ChooseCompare(prog, r);
    return true;
  case Op::SetPointer:
  case Op::SetPointerCopy:
    if (!place(0, false) || !place(1)) return false;
    r.op = static_cast<Op>(ins.info->byte) == Op::SetPointer ? H::SetPointer : H::SetPointerCopy;
    r.a = static_cast<int32_t>(ins.operands[0].address - qcode::FirstLocalAddress);
    // A whole variable that is not reached through another pointer has the simplest form. The
    // branches after it cover a pointer advanced from its own target, where source and destination
    // are the same slot.
    if (r.p[1]->mode == AddrMode::Local || r.p[1]->mode == AddrMode::Global || r.p[1]->mode == AddrMode::GlobalBox) {
      r.op = H::SetPtrPlain;
    } else if (r.p[1]->mode == AddrMode::LocalRefElem && r.p[1]->cell.slot == r.a) {
      r.op = H::SetPtrElem;  // P := &P^[i]: the same block keeps it alive
    } else if (r.p[1]->sub == SubKind::Field && r.p[1]->cell.base == CellBase::Local && r.p[1]->cell.deref &&
               r.p[1]->cell.slot == r.a) {
      r.op = H::SetPtrField;  // P := &P^.f: the same block keeps it alive
      r.imm = r.p[1]->fieldOffset;
    }
    return true;
  case Op::BooleanNot:
  case Op::Negate:
  case Op::IntegerNot:
  case Op::Increment:
  case Op::Decrement: {
    if (!place(0)) return false;
    const Op op = static_cast<Op>(ins.info->byte);
    r.op = op == Op::BooleanNot   ? H::BoolNot
           : op == Op::Negate     ? H::Negate
           : op == Op::IntegerNot ? H::IntNot
           : op == Op::Increment  ? H::Inc
                                  : H::Dec;
    int32_t slot = 0;
    const FK k = FastKind(pl[0], slot);
    r.a = slot;
    if (op == Op::BooleanNot && k == FK::L && pl[0].type->kind == Kind::U8) r.op = H::BoolNotU8L;
    // Signed and unsigned share these handlers, because adding or subtracting one changes the 32
    // bits in the same way for both.
    if (pl[0].type->kind == Kind::S32 || pl[0].type->kind == Kind::U32) {
      if (op == Op::Increment && k == FK::L) r.op = H::IncI32L;
      else if (op == Op::Increment && k == FK::G) r.op = H::IncI32G;
      else if (op == Op::Decrement && k == FK::L) r.op = H::DecI32L;
      else if (op == Op::Decrement && k == FK::G) r.op = H::DecI32G;
    }
    return true;
  }
  case Op::SetFlag: {
    if (!place(0)) return false;
    r.op = H::SetFlag;
    int32_t slot = 0;
    if (FastKind(pl[0], slot) == FK::L && pl[0].type->kind == Kind::U8) {
      r.op = H::SetFlagU8L;
      r.a = slot;
    }
    return true;
  }
  case Op::FlagGoto:
    r.op = H::FlagGoto;
    target(0);
    return true;
  case Op::PushExceptionFrame: {
    prog.frames.emplace_back();
    FrameDesc& f = prog.frames.back();
    // An absent section keeps -1, so it must not go through indexAt.
    for (int k = 0; k < 4; ++k) f.section[k] = ins.targets[k] < 0 ? -1 : (*in.indexAt)[ins.targets[k]];
    // Records how many entries the frame had when the exception frame was opened.
    f.depth = static_cast<uint32_t>(depth);
    r.op = H::PushFrame;
    r.aux = &f;
    return true;
  }
  case Op::PopExceptionFrame:
    // Where the verified code supplies a leave descriptor for this instruction, the record uses
    // it; otherwise the exception frame is simply popped.
    if (in.leave) {
      r.op = H::Leave;
      r.aux = in.leave;
    } else {
      r.op = H::PopFrame;
    }
    return true;
  case Op::PopTwiceGoto:
    r.op = H::PopTwiceGoto;
    // The lower of the two entries being removed; the other is the slot above it.
    r.a = depth - 2;
    target(0);
    return true;
  }
  // Reached by an opcode with no case above, so a new one is refused at load time until it gets a
  // case.
  return Bad(error, ErrorKind::erInvalidOpcode, "instruction not allowed here", ins.offset);
}

namespace {

// The built-ins whose 32-bit arguments are lengths (1) or positions and
// counts (2). The compiler passes an Int64 there through a 32-bit
// temporary; the assignment into it must refuse a value that does not fit.
int NarrowedArgumentKind(const std::string& routine) {
  static const std::map<std::string, int> kinds = {
      {"SETLENGTH", kNarrowedLength}, {"SETARRAYLENGTH", kNarrowedLength}, {"STRINGOFCHAR", kNarrowedLength},
      {"REPLICATE", kNarrowedLength}, {"PADL", kNarrowedLength},           {"PADR", kNarrowedLength},
      {"PADZ", kNarrowedLength},      {"COPY", kNarrowedPosition},         {"DELETE", kNarrowedPosition},
      {"INSERT", kNarrowedPosition},
  };
  std::string upper = routine;
  // The cast matters because toupper is undefined for negative values, which a plain char can
  // hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto it = kinds.find(upper);
  return it == kinds.end() ? 0 : it->second;
}

// Before a call of such a built-in: the assignment of an Int64 into one of
// its 32-bit argument slots becomes a checked one.
void CheckNarrowedArguments(ProcDesc& proc) {
  // Must run after the records are resolved, since it searches backwards for the record that
  // filled an argument. It matches H::CallHost alone, so the built-ins given their own handler by
  // ChooseBuiltin are not looked at.
  for (size_t i = 0; i < proc.code.size(); ++i) {
    const Instr& call = proc.code[i];
    if (call.op != H::CallHost || !call.aux) continue;
    const auto& site = *static_cast<const CallSite*>(call.aux);
    const int kind = site.callee ? NarrowedArgumentKind(site.callee->name) : 0;
    if (!kind) continue;
    for (const ArgSpec& arg : site.args) {
      if (arg.byRef || !arg.type || arg.type->kind != Kind::S32) continue;
      // The last record before the call that writes the argument's slot.
      for (size_t j = i; j-- > 0 && i - j <= 64;) {
        Instr& r = proc.code[j];
        const Place* dest = r.p[0];
        if (!dest || dest->sub != SubKind::None || dest->cell.base != CellBase::Local || dest->cell.boxed ||
            dest->cell.deref || dest->cell.slot != arg.slot)
          continue;
        // An S32 from an S64 has no tag in AssignType, so such an assignment is still the generic
        // H::Assign at this point. Giving that pair a typed handler would make this test miss it
        // and lose the range check.
        if (r.op == H::Assign && r.p[1] && r.p[1]->type && r.p[1]->type->kind == Kind::S64) {
          r.op = H::AssignLength;
          // The code field now tells the handler whether the value is a length or a position. The
          // search stops at the nearest record with this destination, changed or not.
          r.code = static_cast<uint8_t>(kind);
        }
        break;
      }
    }
  }
}

}  // namespace

// Fills proc.code and then applies the argument check. On failure error is set and the records are
// only partly resolved, so the procedure must not be run.
bool LowerProcedure(Program& prog, ProcDesc& proc, const VerifiedCode& v, LoadError& error) {
  ProcContext ctx{prog, proc, proc.number == prog.mainProc, v.params};
  // Sized up front with one record per instruction, dead ones included, so the indexes in
  // v.indexAt can be used as jump targets directly.
  proc.code.resize(v.ins.size());
  for (size_t i = 0; i < v.ins.size(); ++i) {
    Instr& r = proc.code[i];
    r.offset = static_cast<uint32_t>(v.ins[i].offset);
    // An unreachable instruction has no frame state to resolve operands against, so it gets a
    // placeholder that keeps the numbering intact.
    if (!v.states[i].valid) {
      r.op = H::Trap;  // dead code: checked for form, never run
      continue;
    }
    ResolveInput in;
    in.ins = &v.ins[i];
    in.next = i + 1 < v.ins.size() && !v.isTarget[i + 1] ? &v.ins[i + 1] : nullptr;
    in.state = &v.states[i];
    in.indexAt = &v.indexAt;
    in.leave = v.leaveOf[i];
    if (!ResolveInstruction(ctx, in, r, error)) return false;
  }
  CheckNarrowedArguments(proc);
  proc.maxDepth = v.maxDepth;
  return true;
}

}  // namespace qvm
