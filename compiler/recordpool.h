#pragma once
// RecordPool: records of one compilation that never move once made. They are
// placed a chunk at a time, so the hundreds of records every compilation
// declares cost a handful of allocations, and references to them stay valid
// until Clear() destroys them all (the chunks are kept for the next use).

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T, std::size_t kChunkSize = 64>
class RecordPool {
 public:
  RecordPool() = default;
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;
  ~RecordPool() { Clear(); }

  template <typename... Args>
  T& Make(Args&&... args) {
    if (count_ == chunks_.size() * kChunkSize) chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
    T* record = std::construct_at(static_cast<T*>(Storage(count_)), std::forward<Args>(args)...);
    ++count_;
    return *record;
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T& operator[](std::size_t i) const { return *Slot(i); }
  T& back() const { return *Slot(count_ - 1); }

  // Destroys the records, latest first.
  void Clear() {
    while (count_ > 0) std::destroy_at(Slot(--count_));
  }

 private:
  struct Chunk {
    alignas(T) std::byte bytes[sizeof(T) * kChunkSize];
  };

  void* Storage(std::size_t i) const { return chunks_[i / kChunkSize]->bytes + sizeof(T) * (i % kChunkSize); }
  T* Slot(std::size_t i) const { return std::launder(static_cast<T*>(Storage(i))); }

  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::size_t count_ = 0;
};
