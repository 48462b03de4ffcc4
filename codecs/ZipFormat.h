// The numbers of the ZIP format: record signatures, compression methods, the bits of the
// general purpose flags and the extra fields that are read. The records themselves are
// parsed by the archiver's directory (archiver/ZADirManager.h); the entry pipeline needs
// the methods and the flags to choose its path.
#pragma once

#include <cstdint>

namespace vl {

// Record signatures: "PK" and two bytes, read as a little-endian 32-bit value.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;    // PK 03 04
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;  // PK 01 02
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;      // PK 05 06
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;   // PK 06 07

// Compression methods. Only stored and deflate are ZIP data to this reader; every other
// code marks an entry in the archiver's own block-stream format. The others are named
// so that a listing can say what an entry holds.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodShrink = 1;
inline constexpr std::uint16_t kMethodImplode = 6;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;
inline constexpr std::uint16_t kMethodBZip2 = 12;
inline constexpr std::uint16_t kMethodLzma = 14;
inline constexpr std::uint16_t kMethodZstandardOld = 20;  // Zstandard before APPNOTE 6.3.8
inline constexpr std::uint16_t kMethodZstandard = 93;
inline constexpr std::uint16_t kMethodXz = 95;
inline constexpr std::uint16_t kMethodPpmd = 98;
inline constexpr std::uint16_t kMethodAes = 99;  // WinZip AES; the real method is in its field

// True for the codes whose data is the archiver's block stream: all but stored and
// deflate.
inline constexpr bool IsBlockStreamMethod(std::uint16_t Method) {
  return Method != kMethodStored && Method != kMethodDeflate;
}

// Bits of the general purpose flags.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;       // traditional PKWARE encryption
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;  // CRC and sizes follow the data
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;            // name and comment are UTF-8

// Extra field ids.
inline constexpr std::uint16_t kExtraUnicodePath = 0x7075;  // Info-ZIP Unicode path

}  // namespace vl
