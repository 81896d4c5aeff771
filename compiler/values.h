#pragma once
// The value tree: expressions and statement operands as owned node trees.
// Every node keeps the source position where it was parsed; errors about a
// node are reported there. A parent owns its children.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/constvalue.h"
#include "compiler/types.h"

class TPSPascalParser;

// Value nodes are made and freed by the thousand in every routine, a few at
// a time; this per-thread cache of freed blocks, one list per 16-byte size
// class, spares the general allocator that work. It holds no compilation
// state: only memory blocks, freed when the thread ends.
struct TPSNodeCache {
  static void* Get(std::size_t size);
  static void Put(void* block, std::size_t size);
};

// Gives a class the cache as its allocator.
#define TPS_CACHED_ALLOCATION                                                     \
  static void* operator new(std::size_t size) { return TPSNodeCache::Get(size); } \
  static void operator delete(void* block, std::size_t size) { TPSNodeCache::Put(block, size); }

// The class of a node, kept as a tag: type tests on the tree are frequent and
// must be cheap (see As<> below).
enum class TPSValueKind : std::uint8_t {
  Plain,
  GlobalVar,
  LocalVar,
  ParamVar,
  AllocatedStackVar,
  Data,
  Nil,
  ProcPtr,
  Replace,
  UnOp,
  BinOp,
  ProcNo,
  ProcVal,
  Array,
  TypeName,
};

class TPSValue {
 public:
  TPSValue() = default;
  explicit TPSValue(TPSValueKind kind) : Kind(kind) {}
  virtual ~TPSValue() = default;
  TPS_CACHED_ALLOCATION
  static bool Is(TPSValueKind) { return true; }
  const TPSValueKind Kind = TPSValueKind::Plain;
  void SetPosition(const TPSPascalParser& parser);
  void CopyPosition(const TPSValue& other) {
    Pos = other.Pos;
    Row = other.Row;
    Col = other.Col;
  }
  std::uint32_t Pos = 0;
  std::uint32_t Row = 0;
  std::uint32_t Col = 0;
};

// One step of a variable's sub-item chain.
class TPSSubItem {
 public:
  explicit TPSSubItem(bool computed) : Computed(computed) {}
  virtual ~TPSSubItem() = default;
  TPS_CACHED_ALLOCATION
  const bool Computed;       // a TPSSubValue
  TPSType* aType = nullptr;  // the type reached by this step
};

// A record field number, or a constant array index as the script wrote it.
class TPSSubNumber : public TPSSubItem {
 public:
  TPSSubNumber() : TPSSubItem(false) {}
  std::uint32_t SubNo = 0;
};

// A computed array index.
class TPSSubValue : public TPSSubItem {
 public:
  TPSSubValue() : TPSSubItem(true) {}
  std::unique_ptr<TPSValue> SubNo;
};

class TPSValueVar : public TPSValue {
 public:
  explicit TPSValueVar(TPSValueKind kind) : TPSValue(kind) {}
  static bool Is(TPSValueKind k) {
    return k == TPSValueKind::GlobalVar || k == TPSValueKind::LocalVar || k == TPSValueKind::ParamVar ||
           k == TPSValueKind::AllocatedStackVar;
  }
  std::vector<std::unique_ptr<TPSSubItem>> RecItems;
  // The declared type of the variable itself (a function's parameter 0 is
  // its result type); kept here so the tree answers type queries alone.
  TPSType* VarType = nullptr;
};

class TPSValueGlobalVar : public TPSValueVar {
 public:
  TPSValueGlobalVar() : TPSValueVar(TPSValueKind::GlobalVar) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::GlobalVar; }
  std::uint32_t GlobalVarNo = 0;
};

class TPSValueLocalVar : public TPSValueVar {
 public:
  TPSValueLocalVar() : TPSValueVar(TPSValueKind::LocalVar) {}
  explicit TPSValueLocalVar(TPSValueKind kind) : TPSValueVar(kind) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::LocalVar || k == TPSValueKind::AllocatedStackVar; }
  std::uint32_t LocalVarNo = 0;
};

class TPSValueParamVar : public TPSValueVar {
 public:
  TPSValueParamVar() : TPSValueVar(TPSValueKind::ParamVar) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::ParamVar; }
  std::uint32_t ParamNo = 0;
};

// A compiler temporary. Creating one appends push type to the procedure's
// code and a local-variable record; freeing it appends pop and removes the
// record, so temporaries must be freed in the reverse order of creation.
class TPSValueAllocatedStackVar : public TPSValueLocalVar {
 public:
  static bool Is(TPSValueKind k) { return k == TPSValueKind::AllocatedStackVar; }
  // `spare` (optional) keeps released local-variable records for reuse, so
  // that the many short-lived temporaries do not each allocate one.
  TPSValueAllocatedStackVar(TPSPascalCompiler& compiler, TPSInternalProcedure& proc, TPSType* type,
                            std::vector<std::unique_ptr<TPSProcVar>>* spare = nullptr);
  ~TPSValueAllocatedStackVar() override;
  TPSInternalProcedure* Proc;
  std::vector<std::unique_ptr<TPSProcVar>>* Spare;
};

class TPSValueData : public TPSValue {
 public:
  TPSValueData() : TPSValue(TPSValueKind::Data) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::Data; }
  ConstValue Data;
};

class TPSValueNil : public TPSValue {
 public:
  TPSValueNil() : TPSValue(TPSValueKind::Nil) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::Nil; }
};

class TPSValueProcPtr : public TPSValue {
 public:
  TPSValueProcPtr() : TPSValue(TPSValueKind::ProcPtr) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::ProcPtr; }
  std::uint32_t ProcNo = 0;
};

// A node standing for another node (a `with` item for its pointer
// temporary, a `case` selector for its temporary).
class TPSValueReplace : public TPSValue {
 public:
  TPSValueReplace() : TPSValue(TPSValueKind::Replace) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::Replace; }
  ~TPSValueReplace() override;
  bool PreWriteAllowed = false;
  bool FreeOldValue = false;
  bool FreeNewValue = true;
  TPSValue* OldValue = nullptr;
  TPSValue* NewValue = nullptr;
  int ReplaceTimes = 1;
};

class TPSUnValueOp : public TPSValue {
 public:
  TPSUnValueOp() : TPSValue(TPSValueKind::UnOp) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::UnOp; }
  std::unique_ptr<TPSValue> Val;
  std::uint8_t Operator = 0;  // TPSUnOperator
  TPSType* aType = nullptr;
};

class TPSBinValueOp : public TPSValue {
 public:
  TPSBinValueOp() : TPSValue(TPSValueKind::BinOp) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::BinOp; }
  ~TPSBinValueOp() override;
  std::unique_ptr<TPSValue> Val1;
  std::unique_ptr<TPSValue> Val2;
  std::uint8_t Operator = 0;  // TPSBinOperator
  TPSType* aType = nullptr;
};

// One actual parameter of a call.
class TPSParameter {
 public:
  TPS_CACHED_ALLOCATION
  std::unique_ptr<TPSValue> Val;
  std::unique_ptr<TPSValue> TempVar;
  bool ParamMode = false;  // by reference
  TPSType* ExpectedType = nullptr;
};

class TPSParameters {
 public:
  std::vector<std::unique_ptr<TPSParameter>> Items;
};

class TPSValueProc : public TPSValue {
 public:
  explicit TPSValueProc(TPSValueKind kind) : TPSValue(kind) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::ProcNo || k == TPSValueKind::ProcVal; }
  std::unique_ptr<TPSValue> SelfPtr;
  TPSParameters Parameters;
  TPSType* ResultType = nullptr;
};

class TPSValueProcNo : public TPSValueProc {
 public:
  TPSValueProcNo() : TPSValueProc(TPSValueKind::ProcNo) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::ProcNo; }
  std::uint32_t ProcNo = 0;
  // A character of a String read through STRGET: an assignment to it
  // becomes a STRSET call.
  bool StringCharacter = false;
};

class TPSValueProcVal : public TPSValueProc {
 public:
  TPSValueProcVal() : TPSValueProc(TPSValueKind::ProcVal) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::ProcVal; }
  std::unique_ptr<TPSValue> ProcNo;
};

class TPSValueArray : public TPSValue {
 public:
  TPSValueArray() : TPSValue(TPSValueKind::Array) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::Array; }
  std::vector<std::unique_ptr<TPSValue>> Items;
};

// A type named where a value would stand: only as the argument of Low,
// High or Length, which fold it; it has no type of its own as a value.
class TPSValueTypeName : public TPSValue {
 public:
  TPSValueTypeName() : TPSValue(TPSValueKind::TypeName) {}
  static bool Is(TPSValueKind k) { return k == TPSValueKind::TypeName; }
  TPSType* Named = nullptr;
};

// The node as class T, or null when it is not one (a cheap dynamic_cast).
template <typename T>
T* As(TPSValue* v) {
  return v && T::Is(v->Kind) ? static_cast<T*>(v) : nullptr;
}
template <typename T>
const T* As(const TPSValue* v) {
  return v && T::Is(v->Kind) ? static_cast<const T*>(v) : nullptr;
}

// The type of a node (none for a procedure call and for nil).
TPSType* GetTypeOf(TPSPascalCompiler& compiler, const TPSValue* value);

// True when `value` is a variable node (of any kind) with no sub-items.
bool IsPlainVar(const TPSValue* value);
// True when the two variable nodes name the same variable (ignoring sub-items).
bool SameBaseVar(const TPSValue* a, const TPSValue* b);
// True when `pred` holds for a node of `tree` (indexes, operands and call
// arguments included). A left operand, a unary operand and a replacement
// are followed in a loop, so a long chain `a + b + c ...` takes no stack.
template <typename Pred>
bool AnyNode(const TPSValue* tree, const Pred& pred) {
  while (tree) {
    if (pred(tree)) return true;
    if (auto* v = As<const TPSValueVar>(tree)) {
      for (const auto& item : v->RecItems)
        if (item->Computed && AnyNode(static_cast<const TPSSubValue*>(item.get())->SubNo.get(), pred)) return true;
      return false;
    }
    if (auto* r = As<const TPSValueReplace>(tree)) {
      tree = r->NewValue;
    } else if (auto* u = As<const TPSUnValueOp>(tree)) {
      tree = u->Val.get();
    } else if (auto* b = As<const TPSBinValueOp>(tree)) {
      if (AnyNode(b->Val2.get(), pred)) return true;
      tree = b->Val1.get();
    } else if (auto* p = As<const TPSValueProc>(tree)) {
      for (const auto& param : p->Parameters.Items)
        if (AnyNode(param->Val.get(), pred)) return true;
      auto* pv = As<const TPSValueProcVal>(p);
      tree = pv ? pv->ProcNo.get() : nullptr;
    } else {
      if (auto* a = As<const TPSValueArray>(tree))
        for (const auto& item : a->Items)
          if (AnyNode(item.get(), pred)) return true;
      return false;
    }
  }
  return false;
}

// True when `tree` reads a variable for which `pred` holds, anywhere in it.
template <typename Pred>
bool ReadsAnyVar(const TPSValue* tree, const Pred& pred) {
  return AnyNode(tree, [&](const TPSValue* node) {
    auto* v = As<const TPSValueVar>(node);
    return v && pred(*v);
  });
}

// True when `tree` reads the variable that `var` names anywhere in it.
bool ReadsVar(const TPSValue* tree, const TPSValue* var);
