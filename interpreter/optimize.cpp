// The record optimiser. Each pass works on the records of one procedure;
// each fusion is a function of its own that names the sequence it replaces.
// A fused record stays at the index of the first record of its sequence and
// goes on at `skip` (the swallowed records stay in place, unreached), so
// record indexes and image offsets keep their order.

#include "interpreter/optimize.h"

#include <algorithm>

#include "compiler/emitter.h"
#include "interpreter/resolve.h"

namespace qvm {

namespace {

using Code = std::vector<Instr>;

bool Is32(Kind k) { return k == Kind::S32 || k == Kind::U32; }

// An element of a static array in a global box indexed by a 32-bit local.
bool IsGlobalElem32(const Place& p) { return p.mode == AddrMode::GlobalBoxElem && Is32(p.indexType->kind); }

// The compares that can carry a fused branch: the typed family and CmpI32EP.
bool IsTypedCompare(H op) {
  switch (op) {
#define QN_CMP_CASE(X_, T, L, R) case H::Cmp##T##L##R:
    QN_CMP_FAMILY(QN_CMP_CASE, _)
#undef QN_CMP_CASE
  case H::CmpI32EP: return true;
  default: return false;
  }
}

int32_t Index(size_t i) { return static_cast<int32_t>(i); }

// Records that a jump, a section, a leave or a statement start reaches: a
// fusion must not swallow them.
class Boundaries {
 public:
  Boundaries(const Code& code, const std::vector<uint32_t>* statementStarts) : marked_(code.size(), false) {
    auto mark = [&](int32_t t) {
      if (t >= 0 && static_cast<size_t>(t) < marked_.size()) marked_[static_cast<size_t>(t)] = true;
    };
    for (size_t i = 0; i < code.size(); ++i) {
      const Instr& r = code[i];
      mark(r.jump);
      if (r.op == H::PushFrame)
        for (int32_t s : static_cast<const FrameDesc*>(r.aux)->section) mark(s);
      if (r.op == H::Leave) mark(static_cast<const LeaveDesc*>(r.aux)->target);
      if (statementStarts && std::binary_search(statementStarts->begin(), statementStarts->end(), r.offset))
        marked_[i] = true;
    }
  }
  bool operator[](size_t i) const { return marked_[i]; }
  // Record i exists and may be swallowed by a fusion.
  bool Free(size_t i) const { return i < marked_.size() && !marked_[i]; }

 private:
  std::vector<bool> marked_;
};

// Drops the records marked Nop and remaps every record index.
void Compact(Code& code) {
  const size_t n = code.size();
  std::vector<int32_t> map(n + 1);
  int32_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    map[i] = kept;
    if (code[i].op != H::Nop) ++kept;
  }
  map[n] = kept;
  auto remap = [&](int32_t& t) {
    if (t >= 0) t = map[static_cast<size_t>(t)];
  };
  Code out;
  out.reserve(static_cast<size_t>(kept));
  for (Instr& r : code) {
    if (r.op == H::Nop) continue;
    remap(r.jump);
    remap(r.skip);
    remap(r.body);
    if (r.op == H::PushFrame) {
      auto* f = const_cast<FrameDesc*>(static_cast<const FrameDesc*>(r.aux));
      for (int32_t& s : f->section) remap(s);
    } else if (r.op == H::Leave) {
      remap(const_cast<LeaveDesc*>(static_cast<const LeaveDesc*>(r.aux))->target);
    }
    out.push_back(r);
  }
  code = std::move(out);
}

// Records that do not touch slot p (fast forms on other plain locals).
bool LeavesSlot(const Instr& r, int32_t p) {
  switch (r.op) {
  case H::PushType: return r.a != p;
  case H::AssignI32LK:
  case H::AssignI64LK:
  case H::CalcAddI32LK:
  case H::CalcSubI32LK:
  case H::CalcMulI32LK: return r.a != p;
  case H::AssignI32LL:
  case H::AssignI64LL:
  case H::AssignI64I32LL:
  case H::CalcAddI32LL:
  case H::CalcSubI32LL:
  case H::CalcMulI32LL:
  case H::Add3I32LK:
  case H::Sub3I32LK:
  case H::Mul3I32LK: return r.a != p && r.b != p;
  case H::Add3I32LL:
  case H::Sub3I32LL:
  case H::Mul3I32LL: return r.a != p && r.b != p && r.c != p;
  default: return false;
  }
}

// P := &G; (work on other slots); P := &P^[i]   →   P := &G[i]
// The compiler's way to an element of a global static array, in one record.
void FoldElementPointers(Program& prog, Code& code, const Boundaries& bound) {
  for (size_t i = 0; i < code.size(); ++i) {
    Instr& first = code[i];
    if (first.op != H::SetPtrPlain || first.p[1]->mode != AddrMode::GlobalBox) continue;
    const int32_t p = first.a;
    for (size_t j = i + 1; j < code.size() && j < i + 10 && !bound[j]; ++j) {
      Instr& r = code[j];
      if (r.op == H::SetPtrElem && r.a == p && r.p[1]->indexCell.slot != p) {
        Place folded = *r.p[1];
        folded.cell = first.p[1]->cell;
        r.p[1] = KeepPlace(prog, folded);
        r.op = r.p[1]->mode == AddrMode::GlobalBoxElem ? H::SetPtrPlain : H::SetPointer;
        first.op = H::Nop;
        break;
      }
      if (!LeavesSlot(r, p)) break;
    }
  }
}

// Any-place records whose places are an element of a global static array
// (E) and a plain or Ref local get handlers that compute the element's
// address without the switch on the place's shape:
//   SetPtrPlain P, E      →  SetPtrGElem
//   CmpI32AA t, E, P^    →  CmpI32EP
//   AssignU8AA E, K      →  AssignU8EK
//   AssignI32AA L, E     →  AssignI32LE      AssignU8AA L, E  →  AssignU8LE
//   AssignI32AA E, P^    →  AssignI32EP
void SpecialiseElements(const Program& prog, Code& code) {
  for (Instr& r : code) {
    if (r.op == H::SetPtrPlain && IsGlobalElem32(*r.p[1])) {
      r.op = H::SetPtrGElem;
    } else if (r.op == H::CmpI32AA && IsGlobalElem32(*r.p[1]) && r.p[2]->mode == AddrMode::LocalRef) {
      r.op = H::CmpI32EP;
    } else if (r.op == H::AssignU8AA && IsGlobalElem32(*r.p[0]) && r.p[1]->mode == AddrMode::Const &&
               r.p[1]->type->size == 1) {
      r.op = H::AssignU8EK;
      r.imm = *static_cast<const uint8_t*>(prog.constants[static_cast<size_t>(r.p[1]->cell.slot)].second);
    } else if (r.op == H::AssignI32AA && r.p[0]->mode == AddrMode::Local && IsGlobalElem32(*r.p[1])) {
      r.op = H::AssignI32LE;
      r.a = r.p[0]->cell.slot;
    } else if (r.op == H::AssignI32AA && IsGlobalElem32(*r.p[0]) && r.p[1]->mode == AddrMode::LocalRef) {
      r.op = H::AssignI32EP;
    } else if (r.op == H::AssignU8AA && r.p[0]->mode == AddrMode::Local && IsGlobalElem32(*r.p[1])) {
      r.op = H::AssignU8LE;
      r.a = r.p[0]->cell.slot;
    }
  }
}

// ---- Fusions: each looks at the record at i and what follows it ---------

// t := b; t op= c   →   t := b op c        (op + - *, c a local or a constant)
bool FuseThreeOperand(Code& code, size_t i, const Boundaries& bound) {
  Instr& r = code[i];
  if (r.op != H::AssignI32LL || !bound.Free(i + 1)) return false;
  const Instr& c = code[i + 1];
  if (c.a != r.a) return false;
  const bool other = c.b != r.a;  // t op= t reads the new t
  switch (c.op) {
  case H::CalcAddI32LL:
    if (!other) return false;
    r.op = H::Add3I32LL;
    r.c = c.b;
    break;
  case H::CalcSubI32LL:
    if (!other) return false;
    r.op = H::Sub3I32LL;
    r.c = c.b;
    break;
  case H::CalcMulI32LL:
    if (!other) return false;
    r.op = H::Mul3I32LL;
    r.c = c.b;
    break;
  case H::CalcAddI32LK:
    r.op = H::Add3I32LK;
    r.imm = c.imm;
    break;
  case H::CalcSubI32LK:
    r.op = H::Sub3I32LK;
    r.imm = c.imm;
    break;
  case H::CalcMulI32LK:
    r.op = H::Mul3I32LK;
    r.imm = c.imm;
    break;
  default: return false;
  }
  r.skip = Index(i + 2);
  return true;
}

// t := b + K; u := t; P := &G[u]   →   AddSetPtrGElem (it runs the pointer's record)
void FuseAddSetElementPointer(Code& code, size_t i, const Boundaries& bound) {
  Instr& r = code[i];
  if (r.op != H::Add3I32LK || !bound.Free(i + 2) || !bound.Free(i + 3)) return;
  const Instr& copy = code[i + 2];
  const Instr& ptr = code[i + 3];
  if (copy.op != H::AssignI32LL || copy.b != r.a || copy.a == r.a || copy.a == r.b) return;
  if (ptr.op != H::SetPtrGElem || ptr.p[1]->indexCell.slot != copy.a || ptr.a == r.a || ptr.a == copy.a) return;
  r.op = H::AddSetPtrGElem;
  r.c = copy.a;
  r.skip = Index(i + 4);
}

// t := b * c; t := t mod K   →   t := b * c mod K (by the reciprocal)
void FuseMulMod(Code& code, size_t i, const Boundaries& bound) {
  Instr& r = code[i];
  if (r.op != H::Mul3I32LL || !bound.Free(i + 2)) return;
  const Instr& mod = code[i + 2];
  if (mod.op != H::CalcModI32LK || mod.a != r.a) return;
  r.op = H::MulModI32LLK;
  r.imm = mod.imm;
  r.imm2 = mod.imm2;
  r.skip = Index(i + 3);
}

// set flag t; flag goto X   →   SetFlagGotoU8L t, X
bool FuseFlagGoto(Code& code, size_t i, const Boundaries& bound) {
  Instr& r = code[i];
  if (r.op != H::SetFlagU8L || !bound.Free(i + 1) || code[i + 1].op != H::FlagGoto) return false;
  r.op = H::SetFlagGotoU8L;
  r.jump = code[i + 1].jump;
  return true;
}

// a += b; goto X   →   CalcAddI32L?Goto a, b, X       (a while loop's end)
bool FuseAddGoto(Code& code, size_t i, const Boundaries& bound) {
  Instr& r = code[i];
  if ((r.op != H::CalcAddI32LL && r.op != H::CalcAddI32LK) || !bound.Free(i + 1) || code[i + 1].op != H::Goto)
    return false;
  r.op = r.op == H::CalcAddI32LL ? H::CalcAddI32LLGoto : H::CalcAddI32LKGoto;
  r.jump = code[i + 1].jump;
  return true;
}

// E := P^; pop P   →   AssignI32EPPop        P^ := L; pop P   →   AssignI32PLPop
bool FuseAssignPop(Code& code, size_t i, const Boundaries& bound) {
  Instr& r = code[i];
  if (!bound.Free(i + 1) || code[i + 1].op != H::PopRef) return false;
  const int32_t popped = code[i + 1].a;
  if (r.op == H::AssignI32EP && popped == r.p[1]->cell.slot && r.p[0]->indexCell.slot != popped) {
    r.op = H::AssignI32EPPop;
  } else if (r.op == H::AssignI32PL && popped == r.a && r.b != r.a) {
    r.op = H::AssignI32PLPop;
  } else {
    return false;
  }
  r.skip = Index(i + 2);
  return true;
}

// t := E cmp P^; pop P; set flag t; flag goto X   →   CmpI32EPPopFlag
bool FuseComparePopFlag(Code& code, size_t i, const Boundaries& bound) {
  Instr& r = code[i];
  if (r.op != H::CmpI32EP || !bound.Free(i + 1) || !bound.Free(i + 2) || !bound.Free(i + 3)) return false;
  const Instr& pop = code[i + 1];
  const Instr& flag = code[i + 2];
  if (pop.op != H::PopRef || pop.a != r.p[2]->cell.slot || pop.a == r.a) return false;
  if (flag.op != H::SetFlagU8L || flag.a != r.a || code[i + 3].op != H::FlagGoto) return false;
  r.op = H::CmpI32EPPopFlag;
  r.fused = static_cast<uint8_t>((flag.code ? BranchIfFalse : BranchIfTrue) | BranchSetsFlag);
  r.jump = code[i + 3].jump;
  r.skip = Index(i + 4);
  return true;
}

// t := x cmp y; cond goto t, X             →   t := x cmp y, branch to X
// t := x cmp y; set flag t; flag goto X    →   the same, also setting the flag
bool FuseCompareBranch(Code& code, size_t i, const Boundaries& bound) {
  Instr& r = code[i];
  if (!IsTypedCompare(r.op) || !bound.Free(i + 1)) return false;
  const Instr& c = code[i + 1];
  if ((c.op == H::CondGotoU8L || c.op == H::CondNotGotoU8L) && c.a == r.a) {
    r.fused = c.op == H::CondGotoU8L ? BranchIfTrue : BranchIfFalse;
    r.jump = c.jump;
    r.skip = Index(i + 2);
    return true;
  }
  if (c.op == H::SetFlagU8L && c.a == r.a && bound.Free(i + 2) && code[i + 2].op == H::FlagGoto) {
    r.fused = static_cast<uint8_t>((c.code ? BranchIfFalse : BranchIfTrue) | BranchSetsFlag);
    r.jump = code[i + 2].jump;
    r.skip = Index(i + 3);
    return true;
  }
  return false;
}

// The for step of a loop whose bound t := x +- K is computed again just
// before the step and at the head (the pushed temporary, t := x +- K, then
// `V <= t` or `V >= t` into the step's temporary). When the step runs right
// after that t and moves V from below the bound, the head would compute the
// same t and pass its test: the step goes straight on to the body.
void ForStepToBody(Code& code, const Boundaries& bound, size_t i, bool inc) {
  Instr& r = code[i];
  if (i < 2 || bound[i]) return;
  const Instr& t = code[i - 2];
  if ((t.op != H::Sub3I32LK && t.op != H::Add3I32LK) || t.skip != Index(i) || t.a != r.c) return;
  const int32_t x = t.b;
  if (x == r.a || x == r.b || x == r.c || r.b == r.c || r.a == r.c || r.a == r.b) return;
  size_t h = static_cast<size_t>(r.skip);
  if (h < code.size() && code[h].op == H::PushType && code[h].a == t.a) ++h;
  if (h >= code.size()) return;
  const Instr& head = code[h];
  if (head.op != t.op || head.a != t.a || head.b != x || head.imm != t.imm || head.skip < 0) return;
  const Instr& test = code[static_cast<size_t>(head.skip)];
  if (test.op != H::CmpI32LL || test.fused != BranchIfFalse || test.a != r.a || test.b != r.b || test.c != r.c ||
      test.code != (inc ? qcode::CmpLessEqual : qcode::CmpGreaterEqual) || test.skip < 0)
    return;
  r.body = test.skip;
  r.op = inc ? H::ForIncI32LLBody : H::ForDecI32LLBody;
}

// t := V = bound, branch to Exit; inc V (or dec); goto Head
//   →   ForInc/DecI32L? t, V, bound: Exit at the bound, else step and go to Head.
// When the head tests `V <= bound` (`>=` going down) into the same t, a
// step from below the bound passes that test: the step goes straight on to
// the body (`body`), with t set as the test sets it; a body that moved V
// past the bound still goes by the head.
void FuseForStep(Code& code, size_t i, const Boundaries& bound) {
  Instr& r = code[i];
  const size_t k = static_cast<size_t>(r.skip);
  if (r.fused != BranchIfTrue || r.code != qcode::CmpEqual) return;
  const bool global = r.op == H::CmpI32GK;
  if (r.op != H::CmpI32LK && r.op != H::CmpI32LL && !global) return;
  if (!bound.Free(k) || !bound.Free(k + 1) || code[k + 1].op != H::Goto || code[k].a != r.b) return;
  const H step = code[k].op;
  const bool inc = step == H::IncI32L || step == H::IncI32G;
  if (global ? step != H::IncI32G && step != H::DecI32G : step != H::IncI32L && step != H::DecI32L) return;
  if (global) r.op = inc ? H::ForIncI32GK : H::ForDecI32GK;
  else if (r.op == H::CmpI32LK) r.op = inc ? H::ForIncI32LK : H::ForDecI32LK;
  else r.op = inc ? H::ForIncI32LL : H::ForDecI32LL;
  r.skip = code[k + 1].jump;
  const Instr& head = code[static_cast<size_t>(r.skip)];
  const H headTest = global ? H::CmpI32GK : H::CmpI32LK;
  if ((global || r.op == H::ForIncI32LK || r.op == H::ForDecI32LK) && head.op == headTest &&
      head.fused == BranchIfFalse && head.a == r.a && head.b == r.b && head.imm == r.imm &&
      head.code == (inc ? qcode::CmpLessEqual : qcode::CmpGreaterEqual)) {
    r.body = head.skip;
    r.op = global ? (inc ? H::ForIncI32GKBody : H::ForDecI32GKBody) : (inc ? H::ForIncI32LKBody : H::ForDecI32LKBody);
  }
  if (r.op == H::ForIncI32LL || r.op == H::ForDecI32LL) ForStepToBody(code, bound, i, inc);
}

// The fusions in the order they are tried at each record.
void Fuse(Code& code, const Boundaries& bound) {
  for (size_t i = 0; i < code.size(); ++i) {
    if (FuseThreeOperand(code, i, bound)) {
      FuseAddSetElementPointer(code, i, bound);
      FuseMulMod(code, i, bound);
      continue;
    }
    if (code[i].op == H::AssignI32LL) continue;
    if (FuseFlagGoto(code, i, bound) || FuseAddGoto(code, i, bound) || FuseAssignPop(code, i, bound) ||
        FuseComparePopFlag(code, i, bound))
      continue;
    if (FuseCompareBranch(code, i, bound)) FuseForStep(code, i, bound);
  }
}

// Whether record r writes the whole scalar in slot `slot` without reading it.
bool Overwrites(const Instr& r, int32_t slot) {
  switch (r.op) {
  case H::AssignI32LL:
  case H::AssignI64LL:
  case H::AssignI64I32LL: return r.a == slot && r.b != slot;
  case H::AssignI32LK:
  case H::AssignI64LK:
  case H::AssignF64LK:
  case H::AssignF80LK:
  case H::AssignU8LK:
  case H::AssignI32LG:
  case H::AssignI64LG:
  case H::AssignF64LG:
  case H::AssignF80LG:
  case H::AssignU8LG:
  case H::AssignI64I32LG:
  case H::AssignF64I32LG:
  case H::AssignF80I32LG:
  case H::AssignF80F64LG:
  case H::AssignF64F80LG: return r.a == slot;
  case H::AssignF64LL:
  case H::AssignF80LL:
  case H::AssignU8LL:
  case H::AssignF64I32LL:
  case H::AssignF80I32LL:
  case H::AssignF80F64LL:
  case H::AssignF64F80LL:
  case H::AssignI32LP:
  case H::AssignI64LP:
  case H::AssignF64LP: return r.a == slot && r.b != slot;
  case H::Add3I32LL:
  case H::Sub3I32LL:
  case H::Mul3I32LL:
  case H::MulModI32LLK: return r.a == slot && r.b != slot && r.c != slot;
  case H::Add3I32LK:
  case H::Sub3I32LK:
  case H::Mul3I32LK:
  case H::AddSetPtrGElem: return r.a == slot && r.b != slot;
  default: return false;
  }
}

// push t (a scalar); t := ...   →   t := ...      (the zeroing is never seen)
void DropOverwrittenPushes(Code& code) {
  bool dropped = false;
  for (size_t i = 0; i + 1 < code.size(); ++i) {
    const Instr& r = code[i];
    if (r.op != H::PushType) continue;
    const TypeInfo& t = *static_cast<const TypeInfo*>(r.aux);
    if (t.managed || t.boxed || t.kind == Kind::Pointer || t.kind == Kind::Variant) continue;
    if (Overwrites(code[i + 1], r.a)) {
      code[i].op = H::Nop;
      dropped = true;
    }
  }
  if (dropped) Compact(code);
}

// push t1; push t2; ... (unboxed, consecutive slots)   →   PushTypeN t1, n
void MergePushes(Code& code, const Boundaries& bound) {
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i].op != H::PushType) continue;
    size_t end = i + 1;
    while (end < code.size() && !bound[end] && code[end].op == H::PushType &&
           code[end].a == code[i].a + static_cast<int32_t>(end - i))
      ++end;
    if (end - i < 2) continue;
    code[i].op = H::PushTypeN;
    code[i].c = static_cast<int32_t>(end - i);
    code[i].skip = Index(end);
    i = end - 1;
  }
}

}  // namespace

void OptimizeCode(Program& prog, ProcDesc& proc, const std::vector<uint32_t>* statementStarts) {
  Code& code = proc.code;
  Compact(code);  // the pops of scalars
  FoldElementPointers(prog, code, Boundaries(code, statementStarts));
  Compact(code);
  SpecialiseElements(prog, code);
  Fuse(code, Boundaries(code, statementStarts));
  DropOverwrittenPushes(code);
  MergePushes(code, Boundaries(code, statementStarts));
}

}  // namespace qvm
