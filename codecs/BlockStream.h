// The container of block-stream entries: a 50-byte header, then length-prefixed blocks,
// each compressed with deflate (zlib-wrapped), bzip2 or PPMd and optionally encrypted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vl {

struct TZABlockStreamHeader {
  static constexpr int kSize = 50;

  std::int32_t BlockSize = 0;                 // decoded bytes of every block but the last
  std::int32_t TotalSize = 0;                 // decoded bytes of the whole entry
  std::int32_t BlockCount = 0;                // blocks that follow; 0 or less: none
  std::uint8_t Compressor = 0;                // 0 zlib, 1 bzip2, 2 PPMd
  std::uint8_t Compressed = 0;                // 0: blocks hold the decoded bytes as they are
  std::uint16_t EncryptionType = 0xFFFF;      // 0xFFFF: not encrypted; low byte: the pair
  std::uint32_t CheckCrc = 0;                 // CRC-32 of the plaintext check block
  std::array<std::uint8_t, 16> CheckBlock{};  // enciphered check block

  static TZABlockStreamHeader Parse(const std::uint8_t (&Raw)[kSize]);
  bool Encrypted() const { return EncryptionType != 0xFFFF; }
};

enum : std::uint8_t { bcZlib = 0, bcBZip2 = 1, bcPpmd = 2 };

// Decodes one block with Compressor. Expected is the size the block should decode to;
// Limit is the most the entry may still produce. True with Out filled when the block
// decoded to at least one byte and no more than Limit; false on every failure (an empty
// block, an unknown compressor, a decoder error, no output, too much output).
bool DecompressBlock(std::uint8_t Compressor, const std::uint8_t* InBuf, std::int32_t InLen,
                     std::int32_t Expected, std::int64_t Limit, std::vector<std::uint8_t>& Out);

// True when Password opens the header's check block: the CRC-32 of the decrypted 16
// bytes equals CheckCrc.
bool TestCheckBlock(const TZABlockStreamHeader& Header, const std::string& Password);

// Spends at least 256 ms decrypting a copy of the check block again and again, so that
// password guessing stays slow whatever the password.
void PasswordDelay(const TZABlockStreamHeader& Header, const std::string& Password);

}  // namespace vl
