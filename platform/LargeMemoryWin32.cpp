// Large blocks on Windows: address space reserved whole, committed as it fills, so that
// a heap that an archive names large but a small block hardly uses does not take the
// system's commit charge for all of it.
#include "platform/LargeMemory.h"
#include "platform/Win32Support.h"

namespace vl {

bool TLargeMemory::Reserve(std::size_t Size) {
  Release();
  void* block = ::VirtualAlloc(nullptr, Size, MEM_RESERVE, PAGE_READWRITE);
  if (block == nullptr) return false;
  mapping_ = block;
  data_ = static_cast<std::uint8_t*>(block);
  size_ = Size;
  return true;
}

bool TLargeMemory::Commit(std::size_t Offset, std::size_t Length) {
  if (Offset > size_ || Length > size_ - Offset) return false;
  if (Length == 0) return true;
  // Committing pages that are committed already keeps their contents.
  return ::VirtualAlloc(data_ + Offset, Length, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void TLargeMemory::Release() {
  if (mapping_ != nullptr) ::VirtualFree(mapping_, 0, MEM_RELEASE);
  mapping_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vl
