// Exception frames at run time: raising through the frames of each call,
// the section transitions at closing markers, and leaving try statements by
// break, continue and exit with their finally sections run.

#include "interpreter/slots.h"
#include "interpreter/vm.h"

namespace qvm {

void IndexOutOfRange(int64_t index, int64_t low, int64_t count) {
  if (count == 0) Raise(ErrorKind::ErOutOfRange, "index " + std::to_string(index) + " of an empty array");
  Raise(ErrorKind::ErOutOfRange, "index " + std::to_string(index) + " is outside " + std::to_string(low) + ".." +
                                     std::to_string(low + count - 1));
}

void NilPointer() { Raise(ErrorKind::erNullPointerException, "access through a nil pointer"); }

const TypeInfo& VariantType() {
  static const TypeInfo t = [] {
    TypeInfo v;
    v.kind = Kind::Variant;
    v.size = 16;
    v.align = 8;
    v.managed = true;
    return v;
  }();
  return t;
}

void Vm::Cut(uint32_t depth, const Shape* shape) {
  for (const Shape* s = shape; s && s->depth > depth; s = s->below) FinalizeSlot(*s->type, B_ + s->depth - 1);
}

void Vm::FinalizeFrame(const Shape* shape) { Cut(0, shape); }

void Vm::Capture(Exception& x) const {
  x.trace.clear();
  const size_t n = calls_.size();
  auto entry = [&](size_t k) {  // k = 0 is the innermost call
    const CallInfo& ci = calls_[n - 1 - k];
    const Instr* at = k == 0 ? pc_ : calls_[n - k].ret;
    return TraceEntry{ci.proc->number, at ? at->offset : 0};
  };
  if (n <= 16) {
    for (size_t k = 0; k < n; ++k) x.trace.push_back(entry(k));
    x.omitted = 0;
    return;
  }
  for (size_t k = 0; k < 8; ++k) x.trace.push_back(entry(k));
  for (size_t k = n - 8; k < n; ++k) x.trace.push_back(entry(k));
  x.omitted = n - 16;
}

const Exception* Vm::CurrentException() const {
  for (size_t i = frames_.size(); i-- > 0;)
    if (frames_[i].phase == 2) return &frames_[i].exc;
  return nullptr;
}

// Raising X: the innermost frame of the current call takes it by its phase;
// a call with no frame left is finalised and left, and the search goes on at
// the caller's call instruction.
bool Vm::Unwind(Exception x) {
  // Section k of a frame (0 finally, 1 except, 2 finally after except) is
  // entered in phase k + 1 with X: pending in a finally section, current in
  // an except section.
  const auto enter = [&](RunFrame& fr, const FrameDesc& d, int section) {
    Cut(d.depth, pc_->shape);
    fr.phase = static_cast<decltype(fr.phase)>(section + 1);
    fr.pending = section == 1 ? Pending::None : Pending::Error;
    fr.exc = std::move(x);
    pc_ = base_ + d.section[section];
  };
  for (;;) {
    const CallInfo& ci = calls_.back();
    while (frames_.size() > ci.frameBase) {
      RunFrame& fr = frames_.back();
      const FrameDesc& d = *fr.desc;
      switch (fr.phase) {
      case 0: enter(fr, d, d.section[0] >= 0 ? 0 : 1); return true;
      case 1:
        // X replaces whatever the finally section had pending.
        if (d.section[1] >= 0) {
          enter(fr, d, 1);
          return true;
        }
        frames_.pop_back();
        continue;
      case 2:
        if (d.section[2] >= 0) {
          enter(fr, d, 2);
          return true;
        }
        frames_.pop_back();
        continue;
      default: frames_.pop_back(); continue;
      }
    }
    FinalizeFrame(pc_->shape);
    if (calls_.size() == 1) {
      calls_.pop_back();
      pc_ = nullptr;
      unhandled_ = std::move(x);
      return false;
    }
    const Instr* call = calls_.back().ret;
    calls_.pop_back();
    const CallInfo& caller = calls_.back();
    B_ = caller.B;
    base_ = caller.proc->code.data();
    pc_ = call;
  }
}

Vm::Flow Vm::Marker(uint8_t code) {
  RunFrame& fr = frames_.back();
  const FrameDesc& d = *fr.desc;
  switch (code) {
  case 0:
    if (d.section[0] >= 0) {
      fr.phase = 1;
      ++pc_;
    } else if (d.section[2] >= 0) {
      fr.phase = 3;
      pc_ = base_ + d.section[2];
    } else {
      frames_.pop_back();
      pc_ = base_ + d.section[3];
    }
    return Flow::Next;
  case 1:
    if (fr.pending == Pending::Error && d.section[1] >= 0) {
      fr.phase = 2;
      fr.pending = Pending::None;
      ++pc_;
      return Flow::Next;
    }
    return CloseFrame(base_ + d.section[3]);
  case 2:
    // The exception is handled and dropped.
    if (d.section[2] >= 0) {
      fr.phase = 3;
      fr.pending = Pending::None;
      fr.exc = Exception{};
    } else {
      frames_.pop_back();
    }
    ++pc_;
    return Flow::Next;
  default: return CloseFrame(pc_ + 1);
  }
}

// The end of a frame's last section: the frame goes, and what it held
// pending goes on (an error raised again, a leave resumed), else the run
// goes on at `next`.
Vm::Flow Vm::CloseFrame(const Instr* next) {
  RunFrame& fr = frames_.back();
  if (fr.pending == Pending::Error) {
    Exception x = std::move(fr.exc);
    frames_.pop_back();
    return Unwind(std::move(x)) ? Flow::Next : Flow::Unhandled;
  }
  if (fr.pending == Pending::Leave) {
    const LeaveDesc* leave = fr.leave;
    frames_.pop_back();
    return Leave(*leave);
  }
  frames_.pop_back();
  pc_ = next;
  return Flow::Next;
}

// Takes the frames the leave closes, innermost first, running a finally
// section where there is one (the leave goes on at its closing marker).
Vm::Flow Vm::Leave(const LeaveDesc& leave) {
  const uint32_t keep = calls_.back().frameBase + leave.frames;
  while (frames_.size() > keep) {
    RunFrame& fr = frames_.back();
    const FrameDesc& d = *fr.desc;
    Cut(d.depth, pc_->shape);
    int32_t section = -1;
    if (fr.phase == 0 && d.section[0] >= 0) {
      fr.phase = 1;
      section = d.section[0];
    } else if ((fr.phase == 0 || fr.phase == 2) && d.section[2] >= 0) {
      fr.phase = 3;
      section = d.section[2];
    }
    if (section >= 0) {
      fr.pending = Pending::Leave;
      fr.leave = &leave;
      fr.exc = Exception{};
      pc_ = base_ + section;
      return Flow::Next;
    }
    frames_.pop_back();
  }
  if (leave.target < 0) return DoReturn();
  Cut(leave.targetDepth, pc_->shape);
  const Instr* to = base_ + leave.target;
  if (to <= pc_ && (--stepsLeft_ < 0 || run_.interrupted)) LimitReached();
  pc_ = to;
  return Flow::Next;
}

}  // namespace qvm
