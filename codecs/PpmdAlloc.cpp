#include "codecs/PpmdAlloc.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vl::ppmd {

bool PpmdAllocator::HeapMemory::Obtain(std::size_t size) {
  Release();
#if defined(__linux__)
  // The model jumps all over the heap, so with small pages most of its time would go to
  // address translation misses. A private anonymous mapping is zero-filled and untouched
  // pages cost nothing, so a large heap for a small block stays cheap; it is aligned to
  // the huge page size and advised to use huge pages where the system allows it.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t length = size + kHugePage;
  void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m != MAP_FAILED) {
    const auto start = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    madvise(reinterpret_cast<void*>(aligned), (size + kHugePage - 1) & ~(kHugePage - 1),
            MADV_HUGEPAGE);
    mapping_ = m;
    mappingSize_ = length;
    data_ = reinterpret_cast<std::uint8_t*>(aligned);
    return true;
  }
#endif
  data_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
  return data_ != nullptr;
}

void PpmdAllocator::HeapMemory::Release() {
#if defined(__linux__)
  if (mapping_ != nullptr) {
    munmap(mapping_, mappingSize_);
    mapping_ = nullptr;
    data_ = nullptr;
  }
#endif
  std::free(data_);
  data_ = nullptr;
}

bool PpmdAllocator::StartHeap(std::uint32_t megaBytes) {
  const std::uint64_t size = std::uint64_t{megaBytes} << 20;
  if (size == 0 || size > (std::uint64_t{256} << 20)) return false;
  if (size == heapSize_) return true;
  memory_.Release();
  base_ = nullptr;
  heapSize_ = 0;
  // The extra unit in front is reference 0.
  if (!memory_.Obtain(size + kUnitSize)) return false;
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
