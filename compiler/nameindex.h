#pragma once
// NameIndex: a flat hash map from names to values, used for the compiler's
// symbol indexes. A compilation inserts a few hundred names and frees them
// again, so the map keeps its entries in one array (no node per entry) and
// allocates only when it grows; clear() keeps the array for the next use.
//
// Open addressing with linear probing over a power-of-two array, at most 7/8
// full. Every slot has a stored 32-bit hash, 0 marking an empty slot (real
// hashes are never 0). The hashes live in their own array, so a probe scans
// 16 slots per cache line and compares keys only on a hash match. Erasing
// shifts the rest of the probe chain back instead of leaving tombstones.
//
// Keys compare exactly (the compiler stores upper-case names); lookups take a
// std::string_view, so a name inside a larger buffer needs no copy.
//
// Invalidation: inserting a new key may move every entry (when the array
// grows), invalidating all iterators and references. Erasing moves the
// entries that follow the erased one in its probe chain, so it invalidates
// iterators and references to other entries too. Lookups, operator[] on a
// present key and reserve() of a size already provided for move nothing.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

template <typename V>
class NameIndex {
  struct Entry {
    std::string first;
    V second;
  };
  // Raw storage for one entry, alive exactly when its stored hash is non-zero.
  union Slot {
    Entry entry;
    Slot() {}
    ~Slot() {}
  };

  template <bool Const>
  class Iter {
    using Map = std::conditional_t<Const, const NameIndex, NameIndex>;
    using Value = std::conditional_t<Const, const V, V>;

   public:
    // What an iterator points at: the key (read-only) and the value.
    struct Ref {
      const std::string& first;
      Value& second;
      const Ref* operator->() const { return this; }
    };

    Iter() = default;
    // iterator converts to const_iterator.
    template <bool OtherConst>
    requires(Const && !OtherConst) Iter(const Iter<OtherConst>& other) : map_(other.map_), index_(other.index_) {}

    Ref operator*() const {
      Entry& e = map_->slots_[index_].entry;
      return {e.first, e.second};
    }
    Ref operator->() const { return **this; }
    Iter& operator++() {
      index_ = map_->NextOccupied(index_ + 1);
      return *this;
    }
    Iter operator++(int) {
      Iter before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.index_ == b.index_; }

   private:
    friend class NameIndex;
    friend class Iter<!Const>;
    Iter(Map* map, std::size_t index) : map_(map), index_(index) {}

    Map* map_ = nullptr;
    std::size_t index_ = 0;
  };

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  NameIndex() = default;
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;
  NameIndex(NameIndex&& other) noexcept { Swap(other); }
  NameIndex& operator=(NameIndex&& other) noexcept {
    NameIndex taken(std::move(other));
    Swap(taken);
    return *this;
  }
  ~NameIndex() { DestroyEntries(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Slots in the array; size() may reach 7/8 of it before the array grows.
  std::size_t capacity() const { return capacity_; }

  iterator begin() { return {this, NextOccupied(0)}; }
  iterator end() { return {this, capacity_}; }
  const_iterator begin() const { return {this, NextOccupied(0)}; }
  const_iterator end() const { return {this, capacity_}; }

  iterator find(std::string_view key) { return {this, FindIndex(key)}; }
  const_iterator find(std::string_view key) const { return {this, FindIndex(key)}; }
  std::size_t count(std::string_view key) const { return FindIndex(key) != capacity_ ? 1 : 0; }

  // Inserts a value-initialised V when the key is absent. Also takes a
  // std::string or a string literal, both of which convert to a view.
  V& operator[](std::string_view key) { return slots_[Insert(key, V{}).first].entry.second; }

  // Inserts (key, value) unless the key is present; the bool says which.
  std::pair<iterator, bool> try_emplace(std::string_view key, V value) {
    auto [index, inserted] = Insert(key, std::move(value));
    return {iterator(this, index), inserted};
  }

  void erase(const_iterator it) { EraseAt(it.index_); }
  std::size_t erase(std::string_view key) {
    const std::size_t index = FindIndex(key);
    if (index == capacity_) return 0;
    EraseAt(index);
    return 1;
  }

  // Destroys the entries and keeps the array.
  void clear() {
    DestroyEntries();
    if (capacity_ != 0) std::memset(hashes_.get(), 0, capacity_ * sizeof(std::uint32_t));
    size_ = 0;
  }

  // Makes room for n entries in all, so inserting up to n moves nothing.
  void reserve(std::size_t n) {
    if (MaxLoad(capacity_) < n) Rehash(CapacityFor(n));
  }

  // The longest distance of an entry from its home slot: how far the worst
  // lookup probes. Shows how well the hash spreads a set of names.
  std::size_t longest_probe() const {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < capacity_; ++i)
      if (hashes_[i] != 0) longest = std::max(longest, (i - (hashes_[i] & mask_)) & mask_);
    return longest;
  }

  // Multiply-rotate over 8-byte chunks with a final avalanche, so names that
  // differ only in their last digits ("VAR1".."VAR400000") land far apart in
  // the low bits that choose the slot. The bytes after the last whole chunk
  // are read as overlapping fixed-size loads (which, for a given length,
  // still cover every byte): copying a variable count into a zeroed word
  // stalls the load that follows it. Never 0, which marks an empty slot.
  static std::uint32_t HashName(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = kMul2 ^ n;
    if (n >= 8) {
      for (; n > 8; p += 8, n -= 8) h = Mix(h, Load64(p));
      h = Mix(h, Load64(p + n - 8));
    } else if (n >= 4) {
      h = Mix(h, Load32(p) << 32 | Load32(p + n - 4));
    } else if (n > 0) {
      const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
      h = Mix(h, byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1));
    }
    h ^= h >> 32;
    h *= kMul2;
    h ^= h >> 29;
    const auto hash = static_cast<std::uint32_t>(h);
    return hash != 0 ? hash : 1;
  }

 private:
  static constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
  static constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;
  static std::uint64_t Mix(std::uint64_t h, std::uint64_t chunk) { return std::rotl((h ^ chunk) * kMul1, 29); }
  static std::uint64_t Load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static std::uint64_t Load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  static std::size_t MaxLoad(std::size_t capacity) { return capacity - capacity / 8; }
  static std::size_t CapacityFor(std::size_t n) {
    std::size_t capacity = 8;
    while (MaxLoad(capacity) < n) capacity *= 2;
    return capacity;
  }

  // The slot holding key, or the empty slot that ends its probe chain.
  // Needs a non-empty array; the load limit guarantees an empty slot.
  std::size_t Probe(std::string_view key, std::uint32_t hash) const {
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      if (hashes_[i] == 0) return i;
      if (hashes_[i] == hash && slots_[i].entry.first == key) return i;
    }
  }

  // The slot holding key, or capacity_ (the end position) when absent.
  std::size_t FindIndex(std::string_view key) const {
    if (size_ == 0) return capacity_;
    const std::size_t i = Probe(key, HashName(key));
    return hashes_[i] != 0 ? i : capacity_;
  }

  std::size_t NextOccupied(std::size_t i) const {
    while (i < capacity_ && hashes_[i] == 0) ++i;
    return i;
  }

  // The slot of key and whether it was inserted now. A present key never
  // grows the array, so operator[] on it moves nothing.
  std::pair<std::size_t, bool> Insert(std::string_view key, V&& value) {
    const std::uint32_t hash = HashName(key);
    std::size_t i = 0;
    if (capacity_ != 0) {
      i = Probe(key, hash);
      if (hashes_[i] != 0) return {i, false};
    }
    if (size_ + 1 > MaxLoad(capacity_)) {
      Rehash(CapacityFor(size_ + 1));
      i = Probe(key, hash);
    }
    // Braces: Entry is an aggregate, which not every compiler builds from ( ).
    ::new (static_cast<void*>(&slots_[i].entry)) Entry{std::string(key), std::move(value)};
    hashes_[i] = hash;  // only once the entry exists, should constructing it throw
    ++size_;
    return {i, true};
  }

  void Rehash(std::size_t capacity) {
    auto hashes = std::make_unique<std::uint32_t[]>(capacity);
    auto slots = std::make_unique<Slot[]>(capacity);
    const std::size_t mask = capacity - 1;
    for (std::size_t from = 0; from < capacity_; ++from) {
      const std::uint32_t hash = hashes_[from];
      if (hash == 0) continue;
      std::size_t to = hash & mask;
      while (hashes[to] != 0) to = (to + 1) & mask;
      std::construct_at(&slots[to].entry, std::move(slots_[from].entry));
      std::destroy_at(&slots_[from].entry);
      hashes[to] = hash;
    }
    hashes_ = std::move(hashes);
    slots_ = std::move(slots);
    capacity_ = capacity;
    mask_ = mask;
  }

  // Backward-shift deletion: walk the chain after the hole and move back each
  // entry whose home slot is not between the hole and itself, so every entry
  // stays reachable from its home without tombstones.
  void EraseAt(std::size_t hole) {
    std::destroy_at(&slots_[hole].entry);
    hashes_[hole] = 0;
    --size_;
    for (std::size_t j = (hole + 1) & mask_; hashes_[j] != 0; j = (j + 1) & mask_) {
      const std::size_t home = hashes_[j] & mask_;
      if (((j - home) & mask_) < ((j - hole) & mask_)) continue;
      std::construct_at(&slots_[hole].entry, std::move(slots_[j].entry));
      std::destroy_at(&slots_[j].entry);
      hashes_[hole] = hashes_[j];
      hashes_[j] = 0;
      hole = j;
    }
  }

  void DestroyEntries() {
    for (std::size_t i = 0; i < capacity_; ++i)
      if (hashes_[i] != 0) std::destroy_at(&slots_[i].entry);
  }

  void Swap(NameIndex& other) noexcept {
    std::swap(hashes_, other.hashes_);
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(mask_, other.mask_);
    std::swap(size_, other.size_);
  }

  std::unique_ptr<std::uint32_t[]> hashes_;  // 0: empty slot
  std::unique_ptr<Slot[]> slots_;
  std::size_t capacity_ = 0;  // 0 or a power of two
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};
