/*
 * Checks one procedure's bytecode by running it on types instead of values. The bytes become
 * instructions and a table from code offset to instruction index; a worklist then takes each
 * reached instruction with the state on its entry, checks the operands against it and merges the
 * resulting state into the successors. A merge that changes a known state queues that instruction
 * again, so the loop ends when nothing changes any more. The first error fills the caller's
 * LoadError and travels up as false; a full pass moves the tables into VerifiedCode.
 */
#include "interpreter/verify.h"

#include <algorithm>
#include <cstdio>

#include "interpreter/resolve.h"

namespace qvm {

namespace {

using qcode::Op;

std::string Hex(size_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%04zx", v);
  return b;
}

class Verifier {
 public:
  Verifier(Program& prog, ProcDesc& proc, const qimage::Proc& image, LoadError& error)
      : ctx_{prog, proc, proc.number == prog.mainProc, {}}, image_(image), error_(error) {}

  bool Run(VerifiedCode& out);

 private:
  // Returns false so that callers can report and leave in one statement. The message gives the
  // place twice: as an offset in the whole image and as one in this procedure's code.
  bool Fail(ErrorKind kind, const std::string& why, size_t offset) {
    error_.kind = kind;
    error_.reason = "procedure " + std::to_string(ctx_.proc.number) + " (" + ctx_.proc.imageName + "): " + why +
                    " (offset " + std::to_string(image_.codeOffset + offset) + ", code " + Hex(offset) + ")";
    return false;
  }
  bool Bad(const std::string& why, size_t i) { return Fail(ErrorKind::erInvalidOpcodeParameter, why, ins_[i].offset); }
  bool Decode();
  bool IndexOf(int64_t target, size_t from, int32_t& index);
  bool Merge(int32_t index, const FrameState& s, size_t from);
  bool Step(size_t i);
  // ResolvePlace gets error_ itself, so callers just return false and do not call Bad on top.
  bool Place(size_t i, size_t operand, const FrameState& s, bool lookThrough, qvm::Place& out) {
    return ResolvePlace(ctx_, ins_[i].operands[operand], s, lookThrough, out, error_, ins_[i].offset);
  }
  bool CheckCall(size_t i, const Signature& sig, const FrameState& s, bool host);
  bool CheckFrame(size_t i);
  bool Marker(size_t i, const FrameState& s, bool& handled);
  bool LeaveRun(size_t i, const FrameState& s);
  bool Finish(VerifiedCode& out);

  ProcContext ctx_;
  const qimage::Proc& image_;
  LoadError& error_;
  std::string code_;
  std::vector<qcode::Instruction> ins_;
  // Instruction index by code offset, -1 for an offset inside an instruction. It has one element
  // more than the code has bytes: the end offset maps to ins_.size().
  std::vector<int32_t> indexAt_;
  // Owns the entry nodes that the states' stacks link to, so it has to outlive states_ and is
  // handed over together with them.
  std::unique_ptr<EntryPool> pool_ = std::make_unique<EntryPool>();
  std::vector<FrameState> states_;
  std::vector<bool> isTarget_;
  std::vector<size_t> work_;
  // Set at the first instruction of a leave run. The pointers go into prog.leaves, whose elements
  // therefore must not move when more are added.
  std::vector<const LeaveDesc*> leaveOf_;
  uint32_t maxDepth_ = 0;
};

bool Verifier::Decode() {
  code_ = ctx_.prog.image.CodeOf(image_);
  const qcode::DecodeContext dc = ctx_.prog.image.Context();
  indexAt_.assign(code_.size() + 1, -1);
  for (size_t at = 0; at < code_.size();) {
    qcode::Instruction ins;
    std::string why;
    if (!qcode::DecodeInstruction(code_, at, dc, ins, why)) return Fail(ErrorKind::erInvalidOpcode, why, at);
    indexAt_[at] = static_cast<int32_t>(ins_.size());
    at += ins.length;
    ins_.push_back(std::move(ins));
  }
  // Gives the end of the code an index too, because an exception frame may name it as the place
  // where it ends. Jumps to it are refused below.
  indexAt_[code_.size()] = static_cast<int32_t>(ins_.size());
  const Op last = static_cast<Op>(ins_.back().info->byte);
  // These three never continue with the next instruction, so no path can fall off the end; a
  // conditional goto in last place could.
  if (last != Op::Return && last != Op::Goto && last != Op::PopTwiceGoto)
    return Fail(ErrorKind::erInvalidOpcode, "the last instruction is not a return or goto", ins_.back().offset);
  // Operand kinds by the instruction's contract: constants only where data is allowed.
  for (size_t i = 0; i < ins_.size(); ++i) {
    const char* layout = ins_[i].info->layout;
    size_t k = 0;
    for (const char* f = layout; *f; ++f) {
      if (*f != 'v' && *f != 'd') continue;
      const qcode::Operand& op = ins_[i].operands[k++];
      if (op.kind > 3)
        return Fail(ErrorKind::erInvalidOpcodeParameter, "operand kind " + std::to_string(op.kind), ins_[i].offset);
      if (op.kind == 1 && *f == 'v')
        return Fail(ErrorKind::erInvalidOpcodeParameter, "a constant where a variable is required", ins_[i].offset);
    }
    if (ins_[i].info->byte == static_cast<uint8_t>(Op::Calculate) && ins_[i].code > 9)
      return Fail(ErrorKind::erInvalidOpcodeParameter, "calculate code " + std::to_string(ins_[i].code),
                  ins_[i].offset);
    if (ins_[i].info->byte == static_cast<uint8_t>(Op::Compare) && ins_[i].code > 6)
      return Fail(ErrorKind::erInvalidOpcodeParameter, "comparison code " + std::to_string(ins_[i].code),
                  ins_[i].offset);
    // A frame's targets may be -1 for an absent section or the end of the code, which this loop
    // would refuse; CheckFrame tests them when Step reaches the instruction.
    if (ins_[i].info->byte == static_cast<uint8_t>(Op::PushExceptionFrame)) continue;
    for (int64_t t : ins_[i].targets) {
      int32_t index = 0;
      if (!IndexOf(t, i, index)) return false;
      if (index >= static_cast<int32_t>(ins_.size())) return Bad("jump to the end of the code", i);
    }
  }
  isTarget_.assign(ins_.size(), false);
  for (const auto& ins : ins_)
    for (int64_t t : ins.targets)
      if (t >= 0 && indexAt_[t] >= 0 && indexAt_[t] < static_cast<int32_t>(ins_.size())) isTarget_[indexAt_[t]] = true;
  return true;
}

// Succeeds for the end of the code as well, with ins_.size() as the index, so a caller that needs
// a real instruction tests for that itself or leaves it to Merge. The range tests come first
// because they guard the table lookup.
bool Verifier::IndexOf(int64_t target, size_t from, int32_t& index) {
  if (target < 0 || target > static_cast<int64_t>(code_.size()) || indexAt_[target] < 0)
    return Bad("jump into the middle of an instruction (target " + Hex(static_cast<size_t>(target)) + ")", from);
  index = indexAt_[target];
  return true;
}

// Joins the state s into the entry state of an instruction. The first arrival is copied and
// queued. Later ones must bring the same depth, frames and entry types; only what a pointer points
// at may differ, and then the target is forgotten. Since a target only goes from known to unknown
// here, an instruction can be queued again only a limited number of times.
bool Verifier::Merge(int32_t index, const FrameState& s, size_t from) {
  if (index >= static_cast<int32_t>(ins_.size())) return Bad("control runs past the end of the code", from);
  FrameState& t = states_[index];
  if (!t.valid) {
    t = s;
    t.valid = true;
    maxDepth_ = std::max<uint32_t>(maxDepth_, static_cast<uint32_t>(s.entries.size()));
    work_.push_back(static_cast<size_t>(index));
    return true;
  }
  if (t.entries.size() != s.entries.size())
    return Fail(ErrorKind::erInvalidOpcodeParameter,
                "unequal stack depths at a join (" + std::to_string(t.entries.size()) + " and " +
                    std::to_string(s.entries.size()) + " entries)",
                ins_[index].offset);
  if (t.frames != s.frames)
    return Fail(ErrorKind::erInvalidOpcodeParameter, "unequal exception frames at a join", ins_[index].offset);
  bool changed = false;
  // Equal stacks are one node; else compare from the top down to where they meet.
  std::vector<size_t> unknown;
  const EntryNode* a = t.entries.top();
  const EntryNode* b = s.entries.top();
  for (; a != b; a = a->below, b = b->below) {
    const Entry& te = a->entry;
    const Entry& se = b->entry;
    if (te.type != se.type && !(te.type && se.type && SameStorage(*te.type, *se.type)))
      return Fail(ErrorKind::erInvalidOpcodeParameter,
                  "unequal entry types at a join (entry " + std::to_string(a->depth - 1) + ")", ins_[index].offset);
    if (te.target != se.target && te.target) unknown.push_back(a->depth - 1);
  }
  // Changes wait until the walk over t's nodes is done. Example: one path sets a pointer to a
  // Longint and another to a Byte; after the join its target is null, and CheckCall no longer
  // takes it for a reference.
  for (size_t k : unknown) {
    t.entries.set(k, {t.entries[k].type, nullptr});  // pointing at different things: no longer known
    changed = true;
  }
  // What follows was checked with the old target, so it has to be checked again.
  if (changed) work_.push_back(static_cast<size_t>(index));
  return true;
}

// The result reference is the topmost entry and the arguments follow downwards, first argument
// first. With 5 entries and a function of two parameters, the result is entry 4, argument 1 entry
// 3 and argument 2 entry 2. The entries are only checked, not removed: the code pops them itself
// after the call.
bool Verifier::CheckCall(size_t i, const Signature& sig, const FrameState& s, bool host) {
  const size_t need = sig.params.size() + (sig.hasResult ? 1 : 0);
  const size_t depth = s.entries.size();
  // Entries below the depth at which the innermost exception frame was opened are out of reach for
  // calls and pops until it closes.
  const size_t floor = s.frames.empty() ? 0 : s.frames.back().depth;
  if (depth < need || depth - need < floor) return Bad("the call takes " + std::to_string(need) + " entries", i);
  size_t at = depth;
  auto isRef = [](const Entry& e) { return e.type->kind == Kind::Pointer && e.target; };
  if (sig.hasResult) {
    const Entry& e = s.entries[--at];
    if (!isRef(e)) return Bad("the call's result entry is not a reference", i);
    if (sig.result && !SameStorage(*sig.result, *e.target))
      return Bad("the call's result reference has another type", i);
    if (host && !HostArgFits(sig.hostResultBase, e.target->kind))
      return Bad("the call's result reference has another type", i);
  }
  for (size_t k = 0; k < sig.params.size(); ++k) {
    const Entry& e = s.entries[--at];
    const Signature::Param& p = sig.params[k];
    if (p.byRef) {
      if (!isRef(e)) return Bad("argument " + std::to_string(k + 1) + " is not a reference", i);
      if ((p.type && !SameStorage(*p.type, *e.target)) || (host && !HostArgFits(p.hostBase, e.target->kind)))
        return Bad("argument " + std::to_string(k + 1) + " refers to another type", i);
    } else {
      if (e.type == &ctx_.prog.refType) return Bad("argument " + std::to_string(k + 1) + " is a reference", i);
      if (host && !HostArgFits(p.hostBase, e.type->kind))
        return Bad("argument " + std::to_string(k + 1) + " has another type", i);
      if (p.type) {
        // Strings and PChar may stand for each other; everything else must share its storage.
        const bool strings = (p.type->kind == Kind::PChar || p.type->kind == Kind::String) &&
                             (e.type->kind == Kind::PChar || e.type->kind == Kind::String);
        if (!strings && !SameStorage(*p.type, *e.type))
          return Bad("argument " + std::to_string(k + 1) + " has another type", i);
      }
    }
  }
  return true;
}

// The four sections of a frame, their order and the closing markers.
bool Verifier::CheckFrame(size_t i) {
  // A negative target means that the section is absent. In order the targets are a finally, an
  // except, a finally after an except, and the end.
  const auto& t = ins_[i].targets;
  const bool f1 = t[0] >= 0, f2 = t[1] >= 0, f3 = t[2] >= 0, f4 = t[3] >= 0;
  // The end is required. The legal shapes are finally, except, finally followed by except, and
  // except followed by finally.
  const bool legal = f4 && ((f1 && !f2 && !f3) || (!f1 && f2 && !f3) || (f1 && f2 && !f3) || (!f1 && f2 && f3));
  if (!legal) return Bad("exception frame with an illegal set of sections", i);
  // Each section has to begin at least two bytes after the previous one, or after the push itself,
  // which leaves room for the two-byte closing marker. Only the last target may be the end of the
  // code.
  int64_t last = static_cast<int64_t>(ins_[i].offset + ins_[i].length);
  for (int k = 0; k < 4; ++k) {
    if (t[k] < 0) continue;
    if (t[k] < last + 2 || t[k] > static_cast<int64_t>(code_.size()) ||
        (k < 3 && t[k] == static_cast<int64_t>(code_.size())))
      return Bad("exception frame sections out of order", i);
    int32_t index = 0;
    if (!IndexOf(t[k], i, index)) return false;
    last = t[k];
  }
  // Closing markers: 20 00 before the first section, 20 01 after a finally,
  // 20 02 after an except, 20 03 after a finally that follows an except.
  auto marker = [&](int64_t at, uint8_t codeByte) {
    const int64_t pos = at - 2;
    if (pos < 0 || indexAt_[pos] < 0) return false;
    const auto& m = ins_[indexAt_[pos]];
    return m.info->byte == static_cast<uint8_t>(Op::PopExceptionFrame) && m.code == codeByte;
  };
  const int64_t first = f1 ? t[0] : t[1];
  bool ok = marker(first, 0);
  if (f1) ok = ok && marker(f2 ? t[1] : t[3], 1);
  if (f2) ok = ok && marker(f3 ? t[2] : t[3], 2);
  if (f3) ok = ok && marker(t[3], 3);
  if (!ok) return Bad("exception frame without its closing markers", i);
  return true;
}

// A closing marker of the innermost frame, or false in `handled`.
bool Verifier::Marker(size_t i, const FrameState& s, bool& handled) {
  handled = false;
  if (s.frames.empty()) return true;
  const OpenFrame& fr = s.frames.back();
  const auto& t = ins_[fr.instr].targets;
  const bool f1 = t[0] >= 0, f2 = t[1] >= 0, f3 = t[2] >= 0;
  // The current section's marker must stand two bytes before whatever follows the section. Phase 0
  // is the protected part, 1 the first finally, 2 the except, 3 the finally after it.
  int64_t expected = -1;
  switch (fr.phase) {
  case 0: expected = (f1 ? t[0] : t[1]) - 2; break;
  case 1: expected = (f2 ? t[1] : t[3]) - 2; break;
  case 2: expected = (f3 ? t[2] : t[3]) - 2; break;
  case 3: expected = t[3] - 2; break;
  }
  const auto& ins = ins_[i];
  if (static_cast<int64_t>(ins.offset) != expected || ins.code != fr.phase) return true;
  handled = true;
  if (s.entries.size() != fr.depth) return Bad("the stack depth at the end of a section differs from the try", i);
  FrameState next = s;
  FrameState popped = s;
  popped.frames.pop_back();
  auto to = [&](int64_t offset, const FrameState& st) { return Merge(indexAt_[offset], st, i); };
  switch (fr.phase) {
  // The protected part ended normally: a finally runs next, and an except is skipped. Only an
  // exception leads into the except, and Step has already merged that path.
  case 0:
    if (f1) {
      next.frames.back().phase = 1;
      return to(t[0], next);
    }
    if (f3) {
      next.frames.back().phase = 3;
      return to(t[2], next);
    }
    return to(t[3], popped);
  // Whether an exception is pending is not known here, so with an except behind the finally both
  // ways are merged: into the except and on to the end.
  case 1:
    if (f2) {
      next.frames.back().phase = 2;
      if (!to(t[1], next)) return false;
    }
    return to(t[3], popped);
  case 2:
    if (f3) {
      next.frames.back().phase = 3;
      return to(t[2], next);
    }
    return to(t[3], popped);
  default: return to(t[3], popped);
  }
}

// break, continue or exit out of try statements: markers and pops up to a
// goto. It becomes one leave instruction.
bool Verifier::LeaveRun(size_t i, const FrameState& s) {
  // Works on a copy and reads straight on from i. The instructions inside the run get no state
  // from here; only the final goto's target is merged.
  FrameState st = s;
  size_t j = i;
  for (;;) {
    if (j >= ins_.size()) return Bad("a leave run without its goto", i);
    const auto& ins = ins_[j];
    const Op op = static_cast<Op>(ins.info->byte);
    if (op == Op::PopExceptionFrame) {
      if (st.frames.empty()) return Bad("pop exception frame with no frame open", j);
      const OpenFrame fr = st.frames.back();
      if (st.entries.size() != fr.depth) return Bad("a leave run that does not pop to its frame's depth", j);
      // Leaving the protected part takes the pair 20 00 20 01, leaving a section a single 20 01;
      // either way one frame closes.
      if (fr.phase == 0) {
        if (ins.code != 0 || j + 1 >= ins_.size() ||
            ins_[j + 1].info->byte != static_cast<uint8_t>(Op::PopExceptionFrame) || ins_[j + 1].code != 1)
          return Bad("a leave run out of a protected part is not 20 00 20 01", j);
        j += 2;
      } else {
        if (ins.code != 1) return Bad("a leave run out of a section is not 20 01", j);
        j += 1;
      }
      st.frames.pop_back();
    } else if (op == Op::Pop) {
      const size_t floor = st.frames.empty() ? 0 : st.frames.back().depth;
      if (st.entries.size() <= floor) return Bad("pop below the frame", j);
      st.entries.pop_back();
      ++j;
    } else if (op == Op::Goto || op == Op::PopTwiceGoto) {
      if (op == Op::PopTwiceGoto) {
        const size_t floor = st.frames.empty() ? 0 : st.frames.back().depth;
        if (st.entries.size() < floor + 2) return Bad("pop below the frame", j);
        st.entries.resize(st.entries.size() - 2);
      }
      int32_t target = 0;
      if (!IndexOf(ins.targets[0], j, target)) return false;
      // A run visited again after a changed target keeps its first record: depths and frames are
      // the same on each visit, as Merge demands.
      if (!leaveOf_[i]) {
        ctx_.prog.leaves.push_back(
            {target, static_cast<uint32_t>(st.entries.size()), static_cast<uint32_t>(st.frames.size())});
        leaveOf_[i] = &ctx_.prog.leaves.back();
      }
      return Merge(target, st, j);
    } else {
      return Bad("a leave run holds another instruction", j);
    }
  }
}

// s is a copy because merging into a loop can change states_[i] while it is still in use.
// Successors get next, which starts equal to s and is altered by instructions that push, pop or
// set a pointer.
bool Verifier::Step(size_t i) {
  const FrameState s = states_[i];
  const auto& ins = ins_[i];
  const Op op = static_cast<Op>(ins.info->byte);
  FrameState next = s;
  qvm::Place a, b, c;
  auto fall = [&]() { return Merge(static_cast<int32_t>(i + 1), next, i); };
  auto jump = [&](size_t k) {
    int32_t t = 0;
    return IndexOf(ins.targets[k], i, t) && Merge(t, next, i);
  };
  const size_t floor = s.frames.empty() ? 0 : s.frames.back().depth;
  std::string why;
  switch (op) {
  case Op::Assign:
    if (!Place(i, 0, s, true, a) || !Place(i, 1, s, true, b)) return false;
    if (!AssignAllowed(*a.type, *b.type, why)) return Bad("assign: " + why, i);
    return fall();
  case Op::Calculate:
    if (!Place(i, 0, s, true, a) || !Place(i, 1, s, true, b)) return false;
    if (!CalculateAllowed(ins.code, *a.type, *b.type, why)) return Bad("calculate: " + why, i);
    return fall();
  case Op::PushVar:
    if (!Place(i, 0, s, true, a)) return false;
    next.entries.push_back({&ctx_.prog.refType, a.type});
    return fall();
  case Op::Pop:
    if (s.entries.size() <= floor) return Bad("pop of an entry that is not this frame's", i);
    next.entries.pop_back();
    return fall();
  case Op::Call: {
    const ProcDesc& callee = ctx_.prog.procs[ins.number];
    if (!CheckCall(i, callee.sig, s, !callee.internal)) return false;
    return fall();
  }
  case Op::CallVar: {
    if (!Place(i, 0, s, true, a)) return false;
    if (a.type->kind != Kind::ProcPtr) return Bad("call var of a value that is not procedural", i);
    Signature sig;
    if (!ParseProcTypeDeclaration(ctx_.prog, *a.type, sig, why)) return Bad("call var: " + why, i);
    // Which routine will be called is known only at run time, so the host rules wait for
    // Vm::CallVar.
    if (!CheckCall(i, sig, s, false)) return false;
    return fall();
  }
  case Op::Goto: return jump(0);
  case Op::CondGoto:
  case Op::CondNotGoto:
    if (!Place(i, 0, s, true, a)) return false;
    if (!IsOrdinal(a.type->kind) && a.type->kind != Kind::Variant)
      return Bad("conditional jump on a value that is not ordinal", i);
    return jump(0) && fall();
  case Op::Return: return true;
  case Op::PushType: next.entries.push_back({&ctx_.prog.types[ins.number], nullptr}); return fall();
  case Op::Compare:
    if (!Place(i, 0, s, true, a) || !Place(i, 1, s, true, b) || !Place(i, 2, s, true, c)) return false;
    if (!IsOrdinal(a.type->kind)) return Bad("compare into a value that is not ordinal", i);
    if (!CompareAllowed(ins.code, *b.type, *c.type, why)) return Bad("compare: " + why, i);
    return fall();
  case Op::SetPointer:
  case Op::SetPointerCopy: {
    const qcode::Operand& d = ins.operands[0];
    // An address below FirstLocalAddress wraps round to a large number; the test after it refuses
    // it by the address itself.
    const uint32_t local = d.address - qcode::FirstLocalAddress;
    if (d.kind != 0 || d.address < qcode::FirstLocalAddress || local >= s.entries.size() ||
        s.entries[local].type->kind != Kind::Pointer || s.entries[local].type == &ctx_.prog.refType)
      return Bad("set pointer needs a pointer temporary of this frame", i);
    if (!Place(i, 1, s, true, b)) return false;
    if (op == Op::SetPointer && ins.operands[1].kind == 1) return Bad("set pointer to a constant", i);
    next.entries.set(local, {next.entries[local].type, b.type});
    return fall();
  }
  case Op::BooleanNot:
  case Op::IntegerNot:
  case Op::Increment:
  case Op::Decrement:
    if (!Place(i, 0, s, true, a)) return false;
    if (op == Op::IntegerNot ? !IsInteger(a.type->kind) : !IsOrdinal(a.type->kind))
      return Bad("the operand is not " + std::string(op == Op::IntegerNot ? "an integer" : "ordinal"), i);
    return fall();
  case Op::Negate:
    if (!Place(i, 0, s, true, a)) return false;
    if (!IsInteger(a.type->kind) && !IsReal(a.type->kind) && a.type->kind != Kind::Currency &&
        a.type->kind != Kind::Variant)
      return Bad("negate of a value that is not numeric", i);
    return fall();
  case Op::SetFlag:
    if (!Place(i, 0, s, true, a)) return false;
    if (!IsOrdinal(a.type->kind) && a.type->kind != Kind::Variant)
      return Bad("set flag from a value that is not ordinal", i);
    return fall();
  case Op::FlagGoto: return jump(0) && fall();
  case Op::PushExceptionFrame: {
    if (!CheckFrame(i)) return false;
    const auto& t = ins.targets;
    next.frames.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(s.entries.size()), 0});
    FrameState section = next;
    // An exception can enter a section without passing a marker, so each section is merged right
    // here, with the depth of the try and phase k + 1.
    for (int k = 0; k < 3; ++k) {
      if (t[k] < 0) continue;
      section.frames.back().phase = static_cast<uint8_t>(k + 1);
      if (!Merge(indexAt_[t[k]], section, i)) return false;
    }
    return fall();
  }
  case Op::PopExceptionFrame: {
    bool handled = false;
    if (!Marker(i, s, handled)) return false;
    return handled || LeaveRun(i, s);
  }
  case Op::PopTwiceGoto:
    if (s.entries.size() < floor + 2) return Bad("pop of an entry that is not this frame's", i);
    next.entries.resize(next.entries.size() - 2);
    return jump(0);
  }
  return Fail(ErrorKind::erInvalidOpcode, "instruction not allowed here", ins.offset);
}

// Hands what lowering needs to `out`.
bool Verifier::Finish(VerifiedCode& out) {
  out.ins = std::move(ins_);
  out.indexAt = std::move(indexAt_);
  out.states = std::move(states_);
  out.pool = std::move(pool_);
  out.isTarget = std::move(isTarget_);
  out.leaveOf = std::move(leaveOf_);
  out.params = std::move(ctx_.params);
  out.maxDepth = maxDepth_;
  return true;
}

// The order matters: the tables are sized by the decoded instruction count, and the parameters
// must be in place before the first Step.
bool Verifier::Run(VerifiedCode& out) {
  if (!Decode()) return false;
  // The parameters as the callee sees them.
  const Signature& sig = ctx_.proc.sig;
  // The result reference comes first, then the parameters in the order of the signature;
  // by-reference ones get the reference type with the declared type as target.
  if (sig.hasResult) ctx_.params.push_back({&ctx_.prog.refType, sig.result});
  for (const auto& p : sig.params)
    ctx_.params.push_back(p.byRef ? Entry{&ctx_.prog.refType, p.type} : Entry{p.type, nullptr});
  states_.assign(ins_.size(), FrameState{});
  leaveOf_.assign(ins_.size(), nullptr);
  // Vm::CallVar compares this key with the call site's before it enters a routine through a
  // procedural value.
  ctx_.proc.sigKey = SignatureKey(sig);
  FrameState start;
  start.entries = EntryStack(pool_.get());
  if (!Merge(0, start, 0)) return false;
  while (!work_.empty()) {
    const size_t i = work_.back();
    work_.pop_back();
    if (!Step(i)) return false;
  }
  return Finish(out);
}

}  // namespace

bool HostArgFits(uint8_t base, Kind k) {
  if (base == 0) return true;
  if (base == 129) return IsOrdinal(k);  // an enumeration (Boolean among them)
  // The remaining base numbers coincide with the values of Kind, so a cast is enough; String and
  // PChar fit each other.
  const auto b = static_cast<Kind>(base);
  const bool strings = (b == Kind::String || b == Kind::PChar) && (k == Kind::String || k == Kind::PChar);
  return strings || b == k;
}

// out is written only on success. After a failure error holds the reason, though proc and prog may
// already have been added to.
bool VerifyProcedure(Program& prog, ProcDesc& proc, const qimage::Proc& image, VerifiedCode& out, LoadError& error) {
  return Verifier(prog, proc, image, error).Run(out);
}

}  // namespace qvm
