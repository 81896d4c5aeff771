#include "interpreter/listing.h"

#include <cstdio>

namespace qvm {

namespace {

struct HandlerInfo {
  const char* name;
  const char* operands;
};

constexpr HandlerInfo kHandlers[] = {
#define QN_HANDLER_INFO(name, operands) {#name, operands},
    QN_HANDLERS(QN_HANDLER_INFO)
#undef QN_HANDLER_INFO
};
static_assert(std::size(kHandlers) == static_cast<size_t>(H::Count));

std::string CellText(const CellRef& c) {
  std::string s = c.base == CellBase::Global ? "G" : c.base == CellBase::Local ? "L" : "K";
  s += std::to_string(c.slot);
  if (c.deref) s += "^";
  if (c.boxed) s += "[box]";
  return s;
}

// A place as "L3", "G0[box][L2]", "L1^.+8", "K4".
std::string PlaceText(const Place& p) {
  std::string s = CellText(p.cell);
  switch (p.sub) {
  case SubKind::None: break;
  case SubKind::Field: s += ".+" + std::to_string(p.fieldOffset); break;
  case SubKind::StaticConst:
  case SubKind::DynConst: s += "[" + std::to_string(p.index) + "]"; break;
  case SubKind::StaticVar:
  case SubKind::DynVar: s += "[" + CellText(p.indexCell) + "]"; break;
  }
  return s + ":" + KindName(p.type->kind);
}

}  // namespace

const char* HandlerName(H op) {
  const auto i = static_cast<size_t>(op);
  return i < std::size(kHandlers) ? kHandlers[i].name : "?";
}

const char* HandlerOperands(H op) {
  const auto i = static_cast<size_t>(op);
  return i < std::size(kHandlers) ? kHandlers[i].operands : "";
}

std::string RecordText(const Program& prog, const ProcDesc& proc, size_t index) {
  const Instr& r = proc.code[index];
  char head[64];
  std::snprintf(head, sizeof head, "%5zu  %04x  %-18s", index, r.offset, HandlerName(r.op));
  std::string s = head;
  auto field = [&](const char* name, int64_t v) { s += std::string(" ") + name + "=" + std::to_string(v); };
  if (r.a || r.b || r.c) field("a", r.a), field("b", r.b), field("c", r.c);
  if (r.code) field("code", r.code);
  if (r.mask) field("mask", r.mask);
  if (r.imm) field("imm", r.imm);
  if (r.fused & BranchIfTrue) s += " if-true";
  if (r.fused & BranchIfFalse) s += " if-false";
  if (r.fused & BranchSetsFlag) s += " +flag";
  if (r.jump >= 0) field("jump", r.jump);
  if (r.skip >= 0) field("skip", r.skip);
  if (r.body >= 0) field("body", r.body);
  if ((r.op == H::Call || r.op == H::CallHost) && r.aux)
    s += std::string(" ") + static_cast<const CallSite*>(r.aux)->callee->name;
  for (const Place* p : r.p)
    if (p) s += " " + PlaceText(*p);
  (void)prog;
  return s;
}

std::string ListRecords(const Program& prog) {
  std::string out;
  for (const ProcDesc& proc : prog.procs) {
    if (!proc.internal) continue;
    out += "records of " + std::to_string(proc.number) + " " + proc.name + " (" + std::to_string(proc.code.size()) +
           " records, frame " + std::to_string(proc.maxDepth) + " slots):\n";
    for (size_t i = 0; i < proc.code.size(); ++i) out += RecordText(prog, proc, i) + "\n";
  }
  return out;
}

}  // namespace qvm
