// Memory sub-allocator of the PPMd variant G model: one heap per block, cut into 12-byte
// units handed out in 38 size classes.
//
// The allocator is part of the stream format. The moment at which an allocation first
// fails decides when the model restarts, and units are not cleared when they are handed
// out, so every request must receive the same units (relative to the heap start) as in the
// encoder. References are 32-bit offsets from Base(); offset 0 is a padding unit below the
// heap, so no real unit is ever represented by 0.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/LargeMemory.h"

namespace vl::ppmd {

inline constexpr std::uint32_t kUnitSize = 12;
inline constexpr int kClassCount = 38;
inline constexpr std::uint32_t kMaxBlockUnits = 128;
// Units held back after every reset and released at the first shortage.
inline constexpr std::uint32_t kReserveBlocks = 128;
inline constexpr std::uint32_t kReserveBytes = kReserveBlocks * kMaxBlockUnits * kUnitSize;

struct ClassTables {
  std::uint8_t ClassUnits[kClassCount];
  std::uint8_t UnitsClass[kMaxBlockUnits + 1];  // index 0 unused
};

constexpr ClassTables MakeClassTables() {
  ClassTables t{};
  std::uint32_t units = 0;
  for (int c = 0; c < kClassCount; ++c) {
    if (c < 4) {
      units += 1;
    } else if (c < 8) {
      units += 2;
    } else if (c < 12) {
      units += 3;
    } else {
      units += 4;
    }
    t.ClassUnits[c] = static_cast<std::uint8_t>(units);
  }
  int c = 0;
  for (std::uint32_t n = 1; n <= kMaxBlockUnits; ++n) {
    while (t.ClassUnits[c] < n) ++c;
    t.UnitsClass[n] = static_cast<std::uint8_t>(c);
  }
  return t;
}

inline constexpr ClassTables kClasses = MakeClassTables();
static_assert(kClasses.ClassUnits[kClassCount - 1] == kMaxBlockUnits);
static_assert(kClasses.UnitsClass[5] == 4 && kClasses.UnitsClass[13] == 8);
static_assert(kClasses.UnitsClass[125] == 37);

class PpmdAllocator {
 public:
  PpmdAllocator() = default;
  PpmdAllocator(const PpmdAllocator&) = delete;
  PpmdAllocator& operator=(const PpmdAllocator&) = delete;

  // Obtains a zero-filled heap of megaBytes MiB; false when the memory is not available.
  bool StartHeap(std::uint32_t megaBytes);
  // Forgets every allocation; the contents of the heap are left as they are.
  void ResetHeap();

  // Address of reference 0; reference r lives at Base() + r.
  std::uint8_t* Base() const { return base_; }
  std::uint32_t HeapSize() const { return heapSize_; }

  std::uint32_t AllocContextUnit() {
    if (unitsHigh_ != unitsLow_) {
      if (unitsHigh_ - kUnitSize < highCommitted_) CommitHigh(unitsHigh_ - kUnitSize);
      return unitsHigh_ -= kUnitSize;
    }
    return AllocBlock(1);
  }

  // A block of the class of `units` (1..128); 0 when memory is exhausted.
  std::uint32_t AllocBlock(std::uint32_t units) {
    const int c = kClasses.UnitsClass[units];
    if (freeHeads_[c] != 0) return Pop(c);
    const std::uint32_t bytes = kClasses.ClassUnits[c] * kUnitSize;
    if (unitsHigh_ - unitsLow_ >= bytes) {
      if (unitsLow_ + bytes > lowCommitted_) CommitLow(unitsLow_ + bytes);
      const std::uint32_t block = unitsLow_;
      unitsLow_ += bytes;
      return block;
    }
    return AllocBlockRare(c);
  }

  // The block, or a new one, able to hold oldUnits + 1 units with the contents kept;
  // 0 when exhausted, leaving `block` as it was.
  std::uint32_t ExpandBlock(std::uint32_t block, std::uint32_t oldUnits);
  // The block, or another one, holding the first newUnits units of the contents.
  std::uint32_t ShrinkBlock(std::uint32_t block, std::uint32_t oldUnits, std::uint32_t newUnits);
  void FreeBlock(std::uint32_t block, std::uint32_t units) {
    Push(block, kClasses.UnitsClass[units]);
  }

  // For tests of the unit accounting.
  std::uint32_t HeapBase() const { return kHeapBase; }
  std::uint32_t UnitsLow() const { return unitsLow_; }
  std::uint32_t UnitsHigh() const { return unitsHigh_; }
  std::uint32_t FreeHead(int c) const { return freeHeads_[c]; }

 private:
  void Push(std::uint32_t block, int c) {
    Store32LE(base_ + block, freeHeads_[c]);
    freeHeads_[c] = block;
  }
  std::uint32_t Pop(int c) {
    const std::uint32_t block = freeHeads_[c];
    freeHeads_[c] = Load32LE(base_ + block);
    return block;
  }
  std::uint32_t AllocBlockRare(int c);
  void ReturnTail(std::uint32_t block, int from, int to);
  // The heap's memory is put to use as the two ends grow towards each other: the low end
  // up to lowCommitted_, the high end down to highCommitted_ are usable. Both stay as
  // they are when the heap is reset. Where the system has no memory left for a part, the
  // decoding ends with std::bad_alloc.
  void CommitLow(std::uint32_t End);
  void CommitHigh(std::uint32_t Start);

  TLargeMemory memory_;  // zero-filled, given back by the destructor
  std::uint32_t lowCommitted_ = 0;
  std::uint32_t highCommitted_ = 0;
  std::uint8_t* base_ = nullptr;
  // Reference of the first heap unit; the unit below it stands for "none".
  static constexpr std::uint32_t kHeapBase = kUnitSize;
  std::uint32_t heapSize_ = 0;
  std::uint32_t unitsLow_ = 0;
  std::uint32_t unitsHigh_ = 0;
  std::uint32_t reserveNext_ = 0;
  std::uint32_t freeHeads_[kClassCount] = {};
};

}  // namespace vl::ppmd
