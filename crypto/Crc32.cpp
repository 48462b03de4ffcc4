#include "crypto/Crc32.h"

#include <isa-l/crc.h>
#include <zlib.h>

namespace vl {
namespace {

const z_crc_t* const kTable = get_crc_table();

}  // namespace

// ISA-L's CRC-32 (folding with carry-less multiplication where the processor has it,
// several times faster than zlib's table code) inverts the register on the way in and
// out, as zlib's does; undoing both inversions leaves the bare table steps.
std::uint32_t Crc32Update(std::uint32_t Crc, const void* Buf, std::int64_t Len) {
  if (Buf == nullptr || Len <= 0) return Crc;
  return ~crc32_gzip_refl(~Crc, static_cast<const unsigned char*>(Buf),
                          static_cast<std::uint64_t>(Len));
}

std::uint32_t Crc32Byte(std::uint32_t Crc, std::uint8_t Byte) {
  return static_cast<std::uint32_t>(kTable[(Crc ^ Byte) & 0xFF]) ^ (Crc >> 8);
}

}  // namespace vl
