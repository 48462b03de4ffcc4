// Loading and storing integers of a given byte order at unaligned addresses: ZIP records,
// block headers, the PPMd heap and the cipher blocks all use them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vl {

namespace byteorder_detail {

inline std::uint16_t Swap(std::uint16_t v) {
  return __builtin_bswap16(v);
}
inline std::uint32_t Swap(std::uint32_t v) {
  return __builtin_bswap32(v);
}
inline std::uint64_t Swap(std::uint64_t v) {
  return __builtin_bswap64(v);
}

// Reads sizeof(T) bytes through memcpy, so p needs no alignment, and swaps only when Order differs
// from the host's. For example, the bytes 01 02 read as little-endian give 0x0201 on a
// little-endian host with no swap, and the same value after one swap on a big-endian host.
template <typename T>
inline T Load(const std::uint8_t* p, std::endian Order) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return Order == std::endian::native ? v : Swap(v);
}

// Swapping v before the copy puts the bytes in memory in Order. v is taken by value, so the
// caller's integer is unchanged.
template <typename T>
inline void Store(std::uint8_t* p, T v, std::endian Order) {
  if (Order != std::endian::native) v = Swap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace byteorder_detail

// Each function reads or writes exactly 2, 4 or 8 bytes at p, per its width, and the caller must
// make them available.
inline std::uint16_t Load16LE(const std::uint8_t* p) {
  return byteorder_detail::Load<std::uint16_t>(p, std::endian::little);
}
inline std::uint32_t Load32LE(const std::uint8_t* p) {
  return byteorder_detail::Load<std::uint32_t>(p, std::endian::little);
}
inline std::uint64_t Load64LE(const std::uint8_t* p) {
  return byteorder_detail::Load<std::uint64_t>(p, std::endian::little);
}
inline std::uint32_t Load32BE(const std::uint8_t* p) {
  return byteorder_detail::Load<std::uint32_t>(p, std::endian::big);
}
inline std::uint64_t Load64BE(const std::uint8_t* p) {
  return byteorder_detail::Load<std::uint64_t>(p, std::endian::big);
}
inline void Store16LE(std::uint8_t* p, std::uint16_t v) {
  byteorder_detail::Store(p, v, std::endian::little);
}
inline void Store32LE(std::uint8_t* p, std::uint32_t v) {
  byteorder_detail::Store(p, v, std::endian::little);
}
inline void Store32BE(std::uint8_t* p, std::uint32_t v) {
  byteorder_detail::Store(p, v, std::endian::big);
}
inline void Store64BE(std::uint8_t* p, std::uint64_t v) {
  byteorder_detail::Store(p, v, std::endian::big);
}

}  // namespace vl
