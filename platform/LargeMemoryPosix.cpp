// Large blocks on POSIX systems: an anonymous private mapping, or the C heap where
// mappings are not to be had.
#include <sys/mman.h>

#include <cstdlib>

#include "platform/LargeMemory.h"

namespace vl {

bool TLargeMemory::Reserve(std::size_t Size) {
  Release();
  // The PPMd model jumps all over its heap, so with small pages most of its time would go
  // to address translation misses. A private anonymous mapping is zero-filled and untouched
  // pages cost nothing, so a large heap for a small block stays cheap; it is aligned to the
  // huge page size and advised to use huge pages where the system allows it.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t length = Size + kHugePage;
  void* m = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m != MAP_FAILED) {
    const auto start = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
#if defined(MADV_HUGEPAGE)
    ::madvise(reinterpret_cast<void*>(aligned), (Size + kHugePage - 1) & ~(kHugePage - 1),
              MADV_HUGEPAGE);
#endif
    mapping_ = m;
    mappingSize_ = length;
    data_ = reinterpret_cast<std::uint8_t*>(aligned);
    size_ = Size;
    return true;
  }
  data_ = static_cast<std::uint8_t*>(std::calloc(Size, 1));
  size_ = data_ != nullptr ? Size : 0;
  return data_ != nullptr;
}

bool TLargeMemory::Commit(std::size_t Offset, std::size_t Length) {
  // The whole block is usable from the start.
  return Offset <= size_ && Length <= size_ - Offset;
}

void TLargeMemory::Release() {
  if (mapping_ != nullptr) {
    ::munmap(mapping_, mappingSize_);
    mapping_ = nullptr;
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vl
