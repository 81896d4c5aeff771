#include "compiler/values.h"

#include "compiler/compiler.h"
#include "compiler/emitter.h"

namespace {

// Under AddressSanitizer every block goes back to the general allocator, so
// that a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCacheBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCacheBlocks = false;
#else
constexpr bool kCacheBlocks = true;
#endif
#else
constexpr bool kCacheBlocks = true;
#endif

constexpr std::size_t kSizeClasses = 24;  // blocks up to 384 bytes are cached

struct FreeLists {
  struct Block {
    Block* next;
  };
  Block* heads[kSizeClasses] = {};
  ~FreeLists() {
    for (Block*& head : heads)
      while (head) {
        Block* next = head->next;
        ::operator delete(head);
        head = next;
      }
  }
};

thread_local FreeLists tCache;

std::size_t SizeClass(std::size_t size) { return (size + 15) / 16; }

}  // namespace

void* TPSNodeCache::Get(std::size_t size) {
  std::size_t c = SizeClass(size);
  if (!kCacheBlocks || c >= kSizeClasses) return ::operator new(size);
  if (FreeLists::Block* b = tCache.heads[c]) {
    tCache.heads[c] = b->next;
    return b;
  }
  return ::operator new(c * 16);
}

void TPSNodeCache::Put(void* block, std::size_t size) {
  std::size_t c = SizeClass(size);
  if (!kCacheBlocks || c >= kSizeClasses) {
    ::operator delete(block);
    return;
  }
  auto* b = static_cast<FreeLists::Block*>(block);
  b->next = tCache.heads[c];
  tCache.heads[c] = b;
}

void TPSValue::SetPosition(const TPSPascalParser& parser) {
  Pos = parser.TokenPos();
  Row = parser.Row();
  Col = parser.Col();
}

TPSValueAllocatedStackVar::TPSValueAllocatedStackVar(TPSPascalCompiler& compiler, TPSInternalProcedure& proc,
                                                     TPSType* type, std::vector<std::unique_ptr<TPSProcVar>>* spare)
    : TPSValueLocalVar(TPSValueKind::AllocatedStackVar), Proc(&proc), Spare(spare) {
  type = compiler.MarkUsed(type);
  VarType = type;
  qcode::AppendOp(proc.Data, qcode::Op::PushType);
  qcode::AppendLong(proc.Data, static_cast<std::uint32_t>(type->ExportIndex));
  std::unique_ptr<TPSProcVar> record;
  if (spare && !spare->empty()) {
    record = std::move(spare->back());
    spare->pop_back();
  } else {
    record = std::make_unique<TPSProcVar>();
  }
  record->VarType = type;
  record->Used = true;
  LocalVarNo = static_cast<std::uint32_t>(proc.ProcVars.size());
  proc.ProcVars.push_back(std::move(record));
}

TPSValueAllocatedStackVar::~TPSValueAllocatedStackVar() {
  qcode::AppendOp(Proc->Data, qcode::Op::Pop);
  if (Spare) Spare->push_back(std::move(Proc->ProcVars.back()));
  Proc->ProcVars.pop_back();
}

TPSValueReplace::~TPSValueReplace() {
  if (FreeOldValue) delete OldValue;
  if (FreeNewValue) delete NewValue;
}

// A left-deep chain `a + b + c ...` is freed from the top down in a loop,
// not by each node's destructor in turn, which would take a stack frame per
// operator.
TPSBinValueOp::~TPSBinValueOp() {
  std::unique_ptr<TPSValue> left = std::move(Val1);
  while (auto* bin = As<TPSBinValueOp>(left.get())) {
    std::unique_ptr<TPSValue> next = std::move(bin->Val1);
    left = std::move(next);
  }
}

TPSType* GetTypeOf(TPSPascalCompiler& compiler, const TPSValue* value) {
  if (auto* v = As<const TPSValueVar>(value)) return v->RecItems.empty() ? v->VarType : v->RecItems.back()->aType;
  if (auto* d = As<const TPSValueData>(value)) return d->Data.Type;
  if (auto* u = As<const TPSUnValueOp>(value)) return u->aType;
  if (auto* b = As<const TPSBinValueOp>(value)) return b->aType;
  if (auto* p = As<const TPSValueProc>(value)) return p->ResultType;
  if (auto* r = As<const TPSValueReplace>(value)) return GetTypeOf(compiler, r->OldValue);
  if (As<const TPSValueArray>(value)) return compiler.FindType("TVARIANTARRAY");
  return nullptr;
}

bool IsPlainVar(const TPSValue* value) {
  auto* v = As<const TPSValueVar>(value);
  return v && v->RecItems.empty();
}

bool SameBaseVar(const TPSValue* a, const TPSValue* b) {
  if (auto* r = As<const TPSValueReplace>(a)) a = r->NewValue;
  if (auto* r = As<const TPSValueReplace>(b)) b = r->NewValue;
  if (auto* ga = As<const TPSValueGlobalVar>(a)) {
    auto* gb = As<const TPSValueGlobalVar>(b);
    return gb && ga->GlobalVarNo == gb->GlobalVarNo;
  }
  if (auto* la = As<const TPSValueLocalVar>(a)) {
    auto* lb = As<const TPSValueLocalVar>(b);
    return lb && la->LocalVarNo == lb->LocalVarNo;
  }
  if (auto* pa = As<const TPSValueParamVar>(a)) {
    auto* pb = As<const TPSValueParamVar>(b);
    return pb && pa->ParamNo == pb->ParamNo;
  }
  return false;
}

bool ReadsVar(const TPSValue* tree, const TPSValue* var) {
  return ReadsAnyVar(tree, [var](const TPSValueVar& v) { return SameBaseVar(&v, var); });
}
