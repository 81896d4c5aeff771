#include "interpreter/resolve.h"

#include <cstdlib>
#include <cstring>

namespace qvm {

using qcode::Op;

Program::~Program() {
  for (auto& [type, storage] : constants) std::free(storage);
}

const Shape* Program::Intern(const std::vector<const TypeInfo*>& entries) {
  auto& slot = shapes[entries];
  if (!slot) {
    slot = std::make_unique<Shape>();
    slot->entries = entries;
  }
  return slot.get();
}

namespace {

AddrMode ModeOf(const Place& p) {
  const CellRef& c = p.cell;
  if (c.base == CellBase::Const) return p.sub == SubKind::None ? AddrMode::Const : AddrMode::Other;
  if (p.sub == SubKind::None) {
    if (c.base == CellBase::Local && !c.boxed) return c.deref ? AddrMode::LocalRef : AddrMode::Local;
    if (c.base == CellBase::Global && !c.deref) return c.boxed ? AddrMode::GlobalBox : AddrMode::Global;
    return AddrMode::Other;
  }
  if (p.sub != SubKind::StaticVar || p.indexCell.base != CellBase::Local || p.indexCell.deref || p.indexCell.boxed)
    return AddrMode::Other;
  if (c.base == CellBase::Global && c.boxed) return AddrMode::GlobalBoxElem;
  if (c.base == CellBase::Local && c.deref) return AddrMode::LocalRefElem;
  return AddrMode::Other;
}

}  // namespace

const Place* KeepPlace(Program& prog, const Place& p) {
  prog.places.push_back(p);
  prog.places.back().mode = ModeOf(p);
  return &prog.places.back();
}

bool SameStorage(const TypeInfo& a, const TypeInfo& b) {
  if (&a == &b) return true;
  if (a.kind != b.kind || a.size != b.size) return false;
  switch (a.kind) {
    case Kind::Array:
      return SameStorage(*a.element, *b.element);
    case Kind::StaticArray:
      return a.length == b.length && SameStorage(*a.element, *b.element);
    case Kind::Record:
      if (a.fields.size() != b.fields.size()) return false;
      for (size_t i = 0; i < a.fields.size(); ++i)
        if (!SameStorage(*a.fields[i].type, *b.fields[i].type)) return false;
      return true;
    case Kind::ProcPtr:
      return a.procDecl == b.procDecl;
    default:
      return true;
  }
}

bool ParseDeclaration(const std::string& text, const Program& prog, Signature& sig, std::string& why) {
  sig = Signature{};
  const char* s = text.c_str();
  auto number = [&](int64_t& v) {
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
  if (result != -1) {
    if (result < 0 || static_cast<uint64_t>(result) >= prog.types.size()) {
      why = "declaration \"" + text + "\" names an unknown result type";
      return false;
    }
    sig.hasResult = true;
    sig.result = &prog.types[static_cast<uint32_t>(result)];
  }
  while (*s) {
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
  for (size_t i = 1; i < d.size(); ++i) sig.params.push_back({d[i] == 1, nullptr, 0});
  (void)prog;
  return true;
}

namespace {

bool Bad(LoadError& error, ErrorKind kind, const std::string& why, size_t offset) {
  error.kind = kind;
  error.reason = why + " at code offset " + std::to_string(offset);
  return false;
}

void* NewStorage(size_t size) {
  const size_t n = (std::max<size_t>(size, 16) + 15) / 16 * 16;
  void* p = std::aligned_alloc(16, n);
  std::memset(p, 0, n);
  return p;
}

bool AddConstant(Program& prog, const qcode::Operand& op, int32_t& index, std::string& why) {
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
        std::memcpy(storage, &d, sizeof d);
      }
    }
  } else {
    ok = DecodeConstant(t, op.data, storage, why);
  }
  prog.constants.push_back({&t, storage});
  index = static_cast<int32_t>(prog.constants.size() - 1);
  return ok;
}

// A plain cell by its address: global, local or parameter.
bool CellOf(ProcContext& ctx, uint32_t address, const FrameState& state, Entry& entry, CellRef& cell,
            std::string& why) {
  Program& prog = ctx.prog;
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
  if (!entry.target) {
    why = "access through a pointer whose target is not known";
    return false;
  }
  cell.deref = true;
  cell.boxed = false;
  type = entry.target;
  return true;
}

}  // namespace

bool ResolvePlace(ProcContext& ctx, const qcode::Operand& op, const FrameState& state, bool lookThrough,
                  Place& out, LoadError& error, size_t offset) {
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
enum class FK { None, L, G, K, P };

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

// The typed handler of each family for the operand places, from the
// family lists of code.h (a new type or place there needs nothing here).
H AssignHandler(FK d, FK s) {
#define QN_PICK_ASSIGN(X_, T, D, S) if (d == FK::D && s == FK::S) return H::Assign##T##D##S;
  QN_ASSIGN_FAMILY(QN_PICK_ASSIGN, _)
#undef QN_PICK_ASSIGN
  return H::Assign;
}

H CalcHandler(uint8_t code, FK d, FK s) {
#define QN_PICK_CALC(X_, Op, T, D, S) if (code == Arith##Op && d == FK::D && s == FK::S) return H::Calc##Op##T##D##S;
  QN_CALC_FAMILY(QN_PICK_CALC, _)
#undef QN_PICK_CALC
  return H::Calc;
}

H CompareHandler(FK l, FK r) {
#define QN_PICK_CMP(X_, T, L, R) if (l == FK::L && r == FK::R) return H::Cmp##T##L##R;
  QN_CMP_FAMILY(QN_PICK_CMP, _)
#undef QN_PICK_CMP
  return H::Compare;
}

void ChooseAssign(const Program& prog, Instr& r) {
  int32_t d = 0, s = 0;
  const FK dk = FastKind(*r.p[0], d), sk = FastKind(*r.p[1], s);
  const Kind dt = r.p[0]->type->kind, st = r.p[1]->type->kind;
  r.a = d;
  r.b = sk == FK::K ? 0 : s;  // a constant travels in imm
  if (Is32(dt) && Is32(st)) {
    if (sk == FK::K) r.imm = ConstInt(prog, s);
    r.op = AssignHandler(dk, sk);
    if (r.op == H::Assign) r.op = H::AssignI32Any;
  } else if (dt == Kind::S64 && dk == FK::L) {
    if (st == Kind::S64 && sk == FK::L) r.op = H::AssignI64LL;
    else if (sk == FK::K && IsInteger(st)) {
      r.op = H::AssignI64LK;
      r.imm = ConstInt(prog, s);
    } else if (st == Kind::S32 && sk == FK::L) r.op = H::AssignI64LI32L;
  } else if (Is8(dt) && Is8(st)) {
    r.op = H::AssignU8Any;
  }
}

void ChooseCalc(const Program& prog, Instr& r) {
  int32_t d = 0, s = 0;
  const FK dk = FastKind(*r.p[0], d), sk = FastKind(*r.p[1], s);
  const Kind dt = r.p[0]->type->kind, st = r.p[1]->type->kind;
  r.a = d;
  r.b = sk == FK::K ? 0 : s;  // a constant travels in imm
  if (dt == Kind::S32 && Is32(st)) {
    if (sk == FK::K) r.imm = static_cast<int32_t>(ConstInt(prog, s));
    const uint8_t c = r.code;
    r.op = CalcHandler(c, dk, sk);
    if (dk == FK::L && sk == FK::L && c == ArithMod) {
      r.op = H::CalcModI32LL;
    } else if (dk == FK::L && sk == FK::K) {
      if (c == ArithDiv && r.imm != 0 && r.imm != -1) {
        r.op = H::CalcDivI32LK;
      } else if (c == ArithMod && r.imm != 0 && r.imm != -1 && r.imm != 1 && r.imm != INT32_MIN) {
        // a % d by a multiplication: M = 2^64 / |d| rounded up (exact for 32-bit operands).
        const uint32_t d = r.imm < 0 ? static_cast<uint32_t>(-r.imm) : static_cast<uint32_t>(r.imm);
        r.imm2 = UINT64_C(0xFFFFFFFFFFFFFFFF) / d + 1 + ((d & (d - 1)) == 0 ? 1 : 0);
        r.imm = d;
        r.op = H::CalcModI32LK;
      }
    }
    if (r.op == H::Calc && (c <= ArithMul || (c >= ArithAnd && c <= ArithXor))) r.op = H::CalcI32Any;
  } else if (dt == Kind::S64 && dk == FK::L && r.code == ArithAdd && sk == FK::L) {
    if (st == Kind::S64) r.op = H::CalcAddI64LL;
    else if (st == Kind::S32) r.op = H::CalcAddI64LI32L;
  }
}

void ChooseCompare(const Program& prog, Instr& r) {
  int32_t d = 0, l = 0, rr = 0;
  const FK dk = FastKind(*r.p[0], d), lk = FastKind(*r.p[1], l), rk = FastKind(*r.p[2], rr);
  if (dk != FK::L || r.p[0]->type->kind != Kind::U8) return;
  if (r.p[1]->type->kind != Kind::S32 || r.p[2]->type->kind != Kind::S32) return;
  r.a = d;
  r.b = lk == FK::K ? 0 : l;  // a constant travels in imm
  r.c = rk == FK::K ? 0 : rr;
  // The truth of each comparison code for less, equal, greater.
  static const uint8_t kMasks[] = {6, 3, 4, 1, 5, 2};  // >= <= > < <> =
  r.mask = kMasks[r.code];
  r.op = CompareHandler(lk, rk);
  if (r.op == H::Compare) {
    r.op = H::CmpI32Any;
    return;
  }
  if (lk == FK::K) r.imm = ConstInt(prog, l);
  else if (rk == FK::K) r.imm = ConstInt(prog, rr);
}

std::string TypeKey(const TypeInfo* t) {
  if (!t) return "?";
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
    site.args.push_back({static_cast<int32_t>(at), ref, ref ? e.target : e.type});
    key += (ref ? "!" : "@") + TypeKey(ref ? e.target : e.type);
  }
  site.signature = key;
  (void)ctx;
}

}  // namespace

std::string SignatureKey(const Signature& sig) {
  std::string key;
  if (sig.hasResult) key += "R" + TypeKey(sig.result);
  for (const auto& p : sig.params) key += (p.byRef ? "!" : "@") + TypeKey(p.type);
  return key;
}

bool ResolveInstruction(ProcContext& ctx, const ResolveInput& in, Instr& r, LoadError& error) {
  Program& prog = ctx.prog;
  const qcode::Instruction& ins = *in.ins;
  const FrameState& s = *in.state;
  std::vector<const TypeInfo*> shape;
  for (const Entry& e : s.entries) shape.push_back(e.type);
  r.shape = prog.Intern(shape);
  r.code = ins.code;
  const int32_t depth = static_cast<int32_t>(s.entries.size());
  Place pl[3];
  auto place = [&](size_t k, bool lookThrough = true) {
    if (!ResolvePlace(ctx, ins.operands[k], s, lookThrough, pl[k], error, ins.offset)) return false;
    r.p[k] = KeepPlace(prog, pl[k]);
    return true;
  };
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
      } else {
        if (!place(0)) return false;
        Signature sig;
        std::string why;
        ParseProcTypeDeclaration(prog, *pl[0].type, sig, why);
        FillArgs(ctx, sig, s, site);
        r.op = H::CallVar;
      }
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
        r.op = H::ReturnPlain;
        for (const Entry& e : s.entries)
          if (e.type->managed || e.type->boxed || e.type->kind == Kind::Pointer) r.op = H::Return;
      } else {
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
      if (r.p[1]->mode == AddrMode::Local || r.p[1]->mode == AddrMode::Global || r.p[1]->mode == AddrMode::GlobalBox) {
        r.op = H::SetPtrPlain;
      } else if (r.p[1]->mode == AddrMode::LocalRefElem && r.p[1]->cell.slot == r.a) {
        r.op = H::SetPtrElem;  // P := &P^[i]: the same block keeps it alive
      }
      return true;
    case Op::BooleanNot:
    case Op::Negate:
    case Op::IntegerNot:
    case Op::Increment:
    case Op::Decrement: {
      if (!place(0)) return false;
      const Op op = static_cast<Op>(ins.info->byte);
      r.op = op == Op::BooleanNot ? H::BoolNot
           : op == Op::Negate     ? H::Negate
           : op == Op::IntegerNot ? H::IntNot
           : op == Op::Increment  ? H::Inc
                                  : H::Dec;
      int32_t slot = 0;
      const FK k = FastKind(pl[0], slot);
      r.a = slot;
      if (op == Op::BooleanNot && k == FK::L && pl[0].type->kind == Kind::U8) r.op = H::BoolNotU8L;
      if (pl[0].type->kind == Kind::S32 || pl[0].type->kind == Kind::U32) {
        if (op == Op::Increment && k == FK::L) r.op = H::IncI32L;
        else if (op == Op::Increment && k == FK::G) r.op = H::IncI32G;
        else if (op == Op::Decrement && k == FK::L) r.op = H::DecI32L;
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
      for (int k = 0; k < 4; ++k) f.section[k] = ins.targets[k] < 0 ? -1 : (*in.indexAt)[ins.targets[k]];
      f.depth = static_cast<uint32_t>(depth);
      r.op = H::PushFrame;
      r.aux = &f;
      return true;
    }
    case Op::PopExceptionFrame:
      if (in.leave) {
        r.op = H::Leave;
        r.aux = in.leave;
      } else {
        r.op = H::PopFrame;
      }
      return true;
    case Op::PopTwiceGoto:
      r.op = H::PopTwiceGoto;
      r.a = depth - 2;
      target(0);
      return true;
  }
  return Bad(error, ErrorKind::erInvalidOpcode, "instruction not allowed here", ins.offset);
}

bool LowerProcedure(Program& prog, ProcDesc& proc, const VerifiedCode& v, LoadError& error) {
  ProcContext ctx{prog, proc, proc.number == prog.mainProc, v.params};
  proc.code.resize(v.ins.size());
  for (size_t i = 0; i < v.ins.size(); ++i) {
    Instr& r = proc.code[i];
    r.offset = static_cast<uint32_t>(v.ins[i].offset);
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
  proc.maxDepth = v.maxDepth;
  return true;
}

}  // namespace qvm
