#include "codecs/PpmdAlloc.h"

#include <algorithm>
#include <new>

namespace vl::ppmd {

namespace {

// The heap is put to use in steps of this size.
constexpr std::uint32_t kCommitStep = std::uint32_t{1} << 20;

}  // namespace

void PpmdAllocator::CommitLow(std::uint32_t End) {
  // Up to End, and at least a step further than before; never beyond the heap.
  const auto heapEnd = static_cast<std::uint32_t>(memory_.Size());
  const std::uint32_t end = std::min(heapEnd, std::max(End, lowCommitted_ + kCommitStep));
  if (!memory_.Commit(lowCommitted_, end - lowCommitted_)) throw std::bad_alloc();
  lowCommitted_ = end;
}

void PpmdAllocator::CommitHigh(std::uint32_t Start) {
  // Down to Start, and at least a step further than before; never below the heap.
  const std::uint32_t start =
      std::min(Start, highCommitted_ > kCommitStep ? highCommitted_ - kCommitStep : 0);
  if (!memory_.Commit(start, highCommitted_ - start)) throw std::bad_alloc();
  highCommitted_ = start;
}

bool PpmdAllocator::StartHeap(std::uint32_t megaBytes) {
  const std::uint64_t size = std::uint64_t{megaBytes} << 20;
  if (size == 0 || size > (std::uint64_t{256} << 20)) return false;
  if (size == heapSize_) return true;
  memory_.Release();
  base_ = nullptr;
  heapSize_ = 0;
  // The extra unit in front is reference 0. The reserve is used from the first shortage
  // on without a look at the commitment, so it is committed at once.
  if (!memory_.Reserve(size + kUnitSize)) return false;
  const std::uint32_t total = static_cast<std::uint32_t>(memory_.Size());
  lowCommitted_ = kHeapBase + kReserveBytes;
  highCommitted_ = total;
  if (!memory_.Commit(0, lowCommitted_)) {
    memory_.Release();
    return false;
  }
  base_ = memory_.Data();
  heapSize_ = static_cast<std::uint32_t>(size);
  ResetHeap();
  return true;
}

void PpmdAllocator::ResetHeap() {
  for (auto& head : freeHeads_) head = 0;
  unitsHigh_ = kHeapBase + heapSize_ / kUnitSize * kUnitSize;
  unitsLow_ = kHeapBase + kReserveBytes;
  reserveNext_ = kHeapBase;
}

void PpmdAllocator::ReturnTail(std::uint32_t block, int from, int to) {
  std::uint32_t rest = kClasses.ClassUnits[from] - kClasses.ClassUnits[to];
  std::uint32_t p = block + kClasses.ClassUnits[to] * kUnitSize;
  int k = kClasses.UnitsClass[rest];
  if (kClasses.ClassUnits[k] != rest) {
    --k;
    Push(p, k);
    p += kClasses.ClassUnits[k] * kUnitSize;
    rest -= kClasses.ClassUnits[k];
  }
  Push(p, kClasses.UnitsClass[rest]);
}

std::uint32_t PpmdAllocator::AllocBlockRare(int c) {
  if (reserveNext_ != 0) {
    // Ascending order, so that the highest block is taken first.
    for (std::uint32_t i = 0; i < kReserveBlocks; ++i) {
      Push(reserveNext_ + i * kMaxBlockUnits * kUnitSize, kClassCount - 1);
    }
    reserveNext_ = 0;
  }
  // The request's own class is not looked at again: a class-37 request fails at the moment
  // the reserve is released, and the next one takes from it.
  for (int d = c + 1; d < kClassCount; ++d) {
    if (freeHeads_[d] != 0) {
      const std::uint32_t block = Pop(d);
      ReturnTail(block, d, c);
      return block;
    }
  }
  return 0;
}

std::uint32_t PpmdAllocator::ExpandBlock(std::uint32_t block, std::uint32_t oldUnits) {
  const int c0 = kClasses.UnitsClass[oldUnits];
  const int c1 = kClasses.UnitsClass[oldUnits + 1];
  if (c0 == c1) return block;
  const std::uint32_t n = AllocBlock(oldUnits + 1);
  if (n == 0) return 0;
  std::memcpy(base_ + n, base_ + block, kClasses.ClassUnits[c0] * kUnitSize);
  Push(block, c0);
  return n;
}

std::uint32_t PpmdAllocator::ShrinkBlock(std::uint32_t block, std::uint32_t oldUnits,
                                         std::uint32_t newUnits) {
  const int c0 = kClasses.UnitsClass[oldUnits];
  const int c1 = kClasses.UnitsClass[newUnits];
  if (c0 == c1) return block;
  if (freeHeads_[c1] != 0) {
    const std::uint32_t n = Pop(c1);
    std::memcpy(base_ + n, base_ + block, kClasses.ClassUnits[c1] * kUnitSize);
    Push(block, c0);
    return n;
  }
  ReturnTail(block, c0, c1);
  return block;
}

}  // namespace vl::ppmd
