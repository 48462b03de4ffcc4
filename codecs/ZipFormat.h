// The numbers of the ZIP format: record signatures, compression methods, the bits of the
// general purpose flags and the extra fields that are read. The records themselves are
// parsed by the archiver's directory (archiver/ZADirManager.h); the entry pipeline needs
// the methods and the flags to choose its path.
#pragma once

#include <cstdint>

namespace vl {

// Record signatures: "PK" and two bytes, read as a little-endian 32-bit value.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;     // PK 03 04
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;   // PK 01 02
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;       // PK 05 06
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;    // PK 06 07
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;  // PK 06 06

// Compression methods. Stored, deflate, bzip2, LZMA, Zstandard and XZ are ZIP data that
// this reader decodes (WinZip AES, 99, wraps one of them); every other code marks an entry
// in the archiver's own block-stream format, and so may any of the four after deflate,
// when its data starts with a block-stream header. The others are named so that a
// listing can say what an entry holds.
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

// True for the codes whose data may be the archiver's block stream: all but stored and
// deflate.
inline constexpr bool IsBlockStreamMethod(std::uint16_t Method) {
  return Method != kMethodStored && Method != kMethodDeflate;
}

// True for the ZIP methods whose data this reader decodes.
inline constexpr bool IsDecodedZipMethod(std::uint16_t Method) {
  return Method == kMethodStored || Method == kMethodDeflate || Method == kMethodBZip2 ||
         Method == kMethodLzma || Method == kMethodZstandard || Method == kMethodXz;
}

// Bits of the general purpose flags.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;         // traditional PKWARE encryption
inline constexpr std::uint16_t kFlagLzmaEndMarker = 0x0002;     // LZMA: the data ends in a marker
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;    // CRC and sizes follow the data
inline constexpr std::uint16_t kFlagStrongEncryption = 0x0040;  // PKWARE's strong encryption
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;              // name and comment are UTF-8

// Extra field ids.
inline constexpr std::uint16_t kExtraZip64 = 0x0001;         // 64-bit sizes, offset and disk
inline constexpr std::uint16_t kExtraNtfs = 0x000A;          // NTFS times, 100 ns since 1601
inline constexpr std::uint16_t kExtraPkwareUnix = 0x000D;    // PKWARE Unix: times, ids, link
inline constexpr std::uint16_t kExtraTimestamp = 0x5455;     // extended timestamp, Unix seconds
inline constexpr std::uint16_t kExtraInfoZipUnix1 = 0x5855;  // Info-ZIP's first Unix field
inline constexpr std::uint16_t kExtraUnicodePath = 0x7075;   // Info-ZIP Unicode path
inline constexpr std::uint16_t kExtraWinZipAes = 0x9901;     // WinZip AES: strength, real method

// The value of a 16-bit or 32-bit field of a record that defers to the ZIP64 records.
inline constexpr std::uint16_t kZip64Defers16 = 0xFFFF;
inline constexpr std::uint32_t kZip64Defers32 = 0xFFFFFFFF;

}  // namespace vl
