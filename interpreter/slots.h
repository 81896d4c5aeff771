#pragma once
// Slot-level storage: heap boxes of large values, finalising a slot, and the
// address of a resolved place (cell, Ref, sub-item with its bounds check).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interpreter/code.h"

namespace qvm {

// A zeroed heap box for a value larger than a slot.
inline void* NewBox(const TypeInfo& t) {
  void* box = std::calloc(1, std::max<size_t>(t.size, 16));
  if (!box) Raise(ErrorKind::erOutOfMemory, "no memory for a value of " + std::to_string(t.size) + " bytes");
  return box;
}

// The storage of a slot holding a value of type t.
inline void* SlotStorage(const TypeInfo& t, Slot* s) {
  if (!t.boxed) return s;
  void* box;
  std::memcpy(&box, s, sizeof box);
  return box;
}

// Releases what a slot holds and leaves it empty.
inline void FinalizeSlot(const TypeInfo& t, Slot* s) {
  if (t.boxed) {
    void* box;
    std::memcpy(&box, s, sizeof box);
    if (box) {
      FinalizeValue(t, box);
      std::free(box);
    }
    std::memset(s, 0, sizeof(Slot));
    return;
  }
  if (t.managed || t.kind == Kind::Pointer) FinalizeValue(t, s);
}

// A keep-alive cell holding a copy of a constant, for set pointer by copy.
inline ArrBlock* NewKeepCell(const TypeInfo& t, const void* value) {
  auto* b = static_cast<ArrBlock*>(std::calloc(1, sizeof(ArrBlock) + std::max<size_t>(t.size, 16)));
  if (!b) Raise(ErrorKind::erOutOfMemory);
  b->refs = 1;
  b->length = 1;
  b->element = &t;
  CopyValue(t, b->data(), value);
  return b;
}

inline int64_t LoadOrd(Kind k, const void* p) {
  switch (k) {
  case Kind::U8:
  case Kind::Char: return *static_cast<const uint8_t*>(p);
  case Kind::S8: return *static_cast<const int8_t*>(p);
  case Kind::U16:
  case Kind::WideChar: {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  case Kind::S16: {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  case Kind::U32: {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  case Kind::S32: {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  default: {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  }
}

inline void StoreOrd(Kind k, void* p, int64_t v) {
  switch (k) {
  case Kind::U8:
  case Kind::S8:
  case Kind::Char: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v); break;
  case Kind::U16:
  case Kind::S16:
  case Kind::WideChar: {
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
    break;
  }
  case Kind::U32:
  case Kind::S32: {
    uint32_t w = static_cast<uint32_t>(v);
    std::memcpy(p, &w, 4);
    break;
  }
  default: std::memcpy(p, &v, 8); break;
  }
}

[[noreturn]] void IndexOutOfRange(int64_t index, int64_t low, int64_t count);
[[noreturn]] void NilPointer();
const TypeInfo& VariantType();

inline char* CellAddress(const CellRef& c, Slot* B, Slot* G, void* const* K, ArrBlock*& keep) {
  char* p;
  switch (c.base) {
  case CellBase::Global: p = reinterpret_cast<char*>(G + c.slot); break;
  case CellBase::Local: p = reinterpret_cast<char*>(B + c.slot); break;
  default: return static_cast<char*>(K[c.slot]);
  }
  if (c.boxed) {
    char* box;
    std::memcpy(&box, p, sizeof box);
    return box;
  }
  if (c.deref) {
    const Ref* r = reinterpret_cast<const Ref*>(p);
    keep = r->keep;
    p = static_cast<char*>(r->address);
    if (!p) NilPointer();
  }
  return p;
}

// The index variable's value: by its own type, except that U32 reads as
// signed 32-bit (computed indexes travel in U32 temporaries).
inline int64_t IndexValue(const Place& pl, Slot* B, Slot* G, void* const* K) {
  ArrBlock* k = nullptr;
  const char* p = CellAddress(pl.indexCell, B, G, K, k);
  if (pl.indexType->kind == Kind::U32) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  return LoadOrd(pl.indexType->kind, p);
}

[[gnu::noinline]] inline void* PlaceAddress(const Place& pl, Slot* B, Slot* G, void* const* K, ArrBlock*& keep) {
  char* p = CellAddress(pl.cell, B, G, K, keep);
  switch (pl.sub) {
  case SubKind::None: return p;
  case SubKind::Field: return p + pl.fieldOffset;
  case SubKind::StaticConst:
  case SubKind::StaticVar: {
    const TypeInfo& a = *pl.cellType;
    const int64_t i = pl.sub == SubKind::StaticConst ? pl.index : IndexValue(pl, B, G, K);
    const int64_t e = i - a.low;
    if (e < 0 || e >= a.length) IndexOutOfRange(i, a.low, a.length);
    return p + static_cast<size_t>(e) * a.element->size;
  }
  default: {
    ArrBlock* block;
    std::memcpy(&block, p, sizeof block);
    const int64_t i = pl.sub == SubKind::DynConst ? pl.index : IndexValue(pl, B, G, K);
    const int64_t n = block ? block->length : 0;
    if (i < 0 || i >= n) IndexOutOfRange(i, 0, n);
    keep = block;
    return block->data() + static_cast<size_t>(i) * pl.type->size;
  }
  }
}

// The address of a place: the common shapes inline, the rest by PlaceAddress.
[[gnu::always_inline]] inline void* FastAddress(const Place& pl, Slot* B, Slot* G, void* const* K, ArrBlock*& keep) {
  switch (pl.mode) {
  case AddrMode::Local: return B + pl.cell.slot;
  case AddrMode::Global: return G + pl.cell.slot;
  case AddrMode::Const: return K[pl.cell.slot];
  case AddrMode::LocalRef: {
    const Ref* r = reinterpret_cast<const Ref*>(B + pl.cell.slot);
    if (!r->address) NilPointer();
    keep = r->keep;
    return r->address;
  }
  case AddrMode::GlobalBox: {
    char* box;
    std::memcpy(&box, G + pl.cell.slot, sizeof box);
    return box;
  }
  case AddrMode::GlobalBoxElem:
  case AddrMode::LocalBoxElem:
  case AddrMode::LocalRefElem: {
    char* p;
    if (pl.mode == AddrMode::GlobalBoxElem) {
      std::memcpy(&p, G + pl.cell.slot, sizeof p);
    } else if (pl.mode == AddrMode::LocalBoxElem) {
      std::memcpy(&p, B + pl.cell.slot, sizeof p);
    } else {
      const Ref* r = reinterpret_cast<const Ref*>(B + pl.cell.slot);
      p = static_cast<char*>(r->address);
      if (!p) NilPointer();
      keep = r->keep;
    }
    int64_t i;
    if (pl.indexType->kind == Kind::S32 || pl.indexType->kind == Kind::U32) {
      int32_t v;
      std::memcpy(&v, B + pl.indexCell.slot, 4);
      i = v;
    } else {
      i = LoadOrd(pl.indexType->kind, B + pl.indexCell.slot);
    }
    const TypeInfo& a = *pl.cellType;
    const int64_t e = i - a.low;
    if (static_cast<uint64_t>(e) >= a.length) IndexOutOfRange(i, a.low, a.length);
    return p + static_cast<size_t>(e) * a.element->size;
  }
  default: return PlaceAddress(pl, B, G, K, keep);
  }
}

}  // namespace qvm
