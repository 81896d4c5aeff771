#pragma once
// The resolver: operands to places (cell, sub-item, static type), and each
// verified instruction to its record, with the handler chosen by the static
// types and places of its operands.

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "interpreter/code.h"
#include "interpreter/loader.h"

namespace qvm {

// One entry of a frame as the verifier knows it: the slot's type and, for a
// Pointer slot or a Ref, the target's type (null when it is not known).
struct Entry {
  const TypeInfo* type = nullptr;
  const TypeInfo* target = nullptr;
  bool operator==(const Entry&) const = default;
};

// The entries of a frame as a persistent stack: one node per entry on the
// node below it. The pool interns the nodes, so equal stacks are one node:
// the states of thousands of instructions share their entries, copying a
// state is O(1) and comparing two is mostly a pointer compare.
struct EntryNode {
  Entry entry;
  const EntryNode* below = nullptr;
  const EntryNode* jump = nullptr;       // an entry further down, for indexing in O(log n)
  uint32_t depth = 0;                    // entries, this one included
  mutable const Shape* shape = nullptr;  // its shape, once lowering asked for it
};

class EntryPool {
 public:
  const EntryNode* Push(const EntryNode* below, const Entry& entry);

 private:
  struct Key {
    const EntryNode* below;
    Entry entry;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  std::deque<EntryNode> nodes_;
  std::unordered_map<Key, const EntryNode*, KeyHash> index_;
};

// A frame's entries with the vector operations the verifier uses.
class EntryStack {
 public:
  EntryStack() = default;
  explicit EntryStack(EntryPool* pool) : pool_(pool) {}
  size_t size() const { return top_ ? top_->depth : 0; }
  bool empty() const { return !top_; }
  const Entry& operator[](size_t k) const { return NodeAt(k)->entry; }
  const Entry& back() const { return top_->entry; }
  void push_back(const Entry& e) { top_ = pool_->Push(top_, e); }
  void pop_back() { top_ = top_->below; }
  void resize(size_t n);  // n <= size()
  void set(size_t k, const Entry& e);
  const EntryNode* top() const { return top_; }
  bool operator==(const EntryStack& o) const { return top_ == o.top_; }

 private:
  const EntryNode* NodeAt(size_t k) const;
  EntryPool* pool_ = nullptr;
  const EntryNode* top_ = nullptr;
};

// The interned shape of the entries up to `top`.
const Shape* ShapeOf(Program& prog, const EntryNode* top);

struct OpenFrame {
  uint32_t instr = 0;  // index of the push exception frame instruction
  uint32_t depth = 0;  // entries at the push
  uint8_t phase = 0;   // 0 protected part, 1 finally, 2 except, 3 finally after except
  bool operator==(const OpenFrame&) const = default;
};

struct FrameState {
  EntryStack entries;
  std::vector<OpenFrame> frames;
  bool valid = false;
};

// What the resolver needs to know of the procedure being verified.
struct ProcContext {
  Program& prog;
  ProcDesc& proc;
  bool isMain = false;
  std::vector<Entry> params;  // by parameter number (the result first)
};

// Resolves an operand against the frame state. `lookThrough` is false only
// for the destination of set pointer and set pointer by copy.
bool ResolvePlace(ProcContext& ctx, const qcode::Operand& op, const FrameState& state, bool lookThrough, Place& out,
                  LoadError& error, size_t offset);

// "-1 @12 !3": the result type (or -1), then per parameter its mode and type.
bool ParseDeclaration(const std::string& text, const Program& prog, Signature& sig, std::string& why);
// The signature of a procedural type.
bool ParseProcTypeDeclaration(const Program& prog, const TypeInfo& type, Signature& sig, std::string& why);

// Interns a resolved place in the program.
const Place* KeepPlace(Program& prog, const Place& p);

// The storage-identity rule of calls by reference and of results.
bool SameStorage(const TypeInfo& a, const TypeInfo& b);

// Fills `out` for a reachable instruction; `next` tells whether the next
// instruction can be skipped by a fused compare (it is reached only by
// falling through).
struct ResolveInput {
  const qcode::Instruction* ins = nullptr;
  const qcode::Instruction* next = nullptr;  // null at the end or when it is a jump target
  const FrameState* state = nullptr;
  const std::vector<int32_t>* indexAt = nullptr;  // image offset -> instruction index
  const LeaveDesc* leave = nullptr;               // a pop exception frame that starts a leave run
};
// The key by which call var compares a callee's signature with the call's.
std::string SignatureKey(const Signature& sig);
bool ResolveInstruction(ProcContext& ctx, const ResolveInput& in, Instr& out, LoadError& error);

// What verifying one procedure found: its decoded instructions, the frame
// state at each (invalid where unreachable), the jump targets and the leave
// runs. Lowering turns it into the procedure's records.
struct VerifiedCode {
  std::vector<qcode::Instruction> ins;
  std::unique_ptr<EntryPool> pool;  // the nodes the states' entries are made of
  std::vector<int32_t> indexAt;     // code offset -> instruction index (-1 inside one)
  std::vector<FrameState> states;
  std::vector<bool> isTarget;
  std::vector<const LeaveDesc*> leaveOf;  // a pop exception frame that starts a leave run
  std::vector<Entry> params;              // by parameter number (the result first)
  uint32_t maxDepth = 0;
};
// Writes one record per instruction into proc.code (Trap where unreachable).
bool LowerProcedure(Program& prog, ProcDesc& proc, const VerifiedCode& verified, LoadError& error);

}  // namespace qvm
