#include "crypto/Crc32.h"

#include <zlib.h>

namespace vl {
namespace {

const z_crc_t* const kTable = get_crc_table();

}  // namespace

// zlib's crc32 inverts the register on the way in and out; undoing both inversions
// leaves the bare table steps.
std::uint32_t Crc32Update(std::uint32_t Crc, const void* Buf, std::int64_t Len) {
  if (Buf == nullptr || Len <= 0) return Crc;
  return static_cast<std::uint32_t>(
      ~crc32_z(~Crc & 0xFFFFFFFFul, static_cast<const Bytef*>(Buf), static_cast<z_size_t>(Len)));
}

std::uint32_t Crc32Byte(std::uint32_t Crc, std::uint8_t Byte) {
  return static_cast<std::uint32_t>(kTable[(Crc ^ Byte) & 0xFF]) ^ (Crc >> 8);
}

}  // namespace vl
