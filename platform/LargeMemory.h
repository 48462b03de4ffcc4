// Large blocks of memory that are reserved whole and put to use as they fill: the PPMd
// decoder's heap, whose size the archive names and whose use depends on the data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl {

class TLargeMemory {
 public:
  TLargeMemory() = default;
  TLargeMemory(const TLargeMemory&) = delete;
  TLargeMemory& operator=(const TLargeMemory&) = delete;
  ~TLargeMemory() { Release(); }

  // Reserves Size bytes; false when the address space or the memory is not there. On
  // Linux the block is a private mapping whose pages cost nothing until they are
  // touched, aligned for huge pages; on Windows it is address space alone, and Commit
  // must come before a part of it is used.
  bool Reserve(std::size_t Size);
  // Makes bytes Offset to Offset + Length of the block usable, zero-filled when first
  // used; what was committed before keeps its contents. False when the system has no
  // memory left for them.
  bool Commit(std::size_t Offset, std::size_t Length);
  // Gives the block back; Data() is null afterwards.
  void Release();

  std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;  // what the system handed out, when data_ lies inside it
  std::size_t mappingSize_ = 0;
};

}  // namespace vl
