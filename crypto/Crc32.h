// The ZIP CRC-32 (reflected polynomial 0xEDB88320).
#pragma once

#include <cstdint>

namespace vl {

// Table steps only: callers start the register at 0xFFFFFFFF and invert it at the end.
// A null buffer or a length of 0 or less returns the register unchanged.
std::uint32_t Crc32Update(std::uint32_t Crc, const void* Buf, std::int64_t Len);

// One table step for one byte; the key schedule of the traditional ZIP cipher uses it.
std::uint32_t Crc32Byte(std::uint32_t Crc, std::uint8_t Byte);

}  // namespace vl
