// The container of block-stream entries: a 50-byte header, then length-prefixed blocks,
// each compressed with deflate (zlib-wrapped), bzip2 or PPMd and optionally encrypted.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/BlockInput.h"

namespace vl {

class TCipher;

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
  // True when the header agrees with the central record of an entry of Packed stored and
  // Size decoded bytes: the same total, and room for the blocks it announces. Data of
  // another kind (a bzip2 or LZMA stream, say) almost never passes.
  bool Plausible(std::int64_t Packed, std::int64_t Size) const;
};

enum : std::uint8_t { bcZlib = 0, bcBZip2 = 1, bcPpmd = 2 };

// Decodes one block of InLen stored bytes, read from Input, with Compressor and hands the
// decoded bytes to Sink in pieces. Expected is the size the block should decode to; Limit
// is the most the entry may still produce. zlib and bzip2 blocks decode to their stream's
// end, whatever Expected says; a PPMd block decodes to at most Expected bytes. True when
// the block decoded to at least one byte and no more than Limit; false on every failure
// (an empty block, an unknown compressor, a decoder error, no output, too much output, a
// piece that Sink refused or Input could not read).
bool DecompressBlock(std::uint8_t Compressor, IBlockInput& Input, std::int32_t InLen,
                     std::int32_t Expected, std::int64_t Limit, const TPieceSink& Sink);

// Decrypts the stored bytes of one block a piece at a time, with the same result as
// DecryptBlock on the whole block: one cipher object keyed from the password, its chaining
// register carried from piece to piece, the tail rule for a last partial cipher block.
// Every piece but the last must be a whole number of cipher blocks (kDecryptPiece is for
// every pair). A pair value that selects no pair leaves the bytes as they are; so does a
// cipher that fails, from there on, as DecryptBlock's failures are not looked at.
class TBlockDecryptor {
 public:
  TBlockDecryptor(std::uint8_t EncryptionType, const std::string& Password);
  ~TBlockDecryptor();
  TBlockDecryptor(const TBlockDecryptor&) = delete;
  TBlockDecryptor& operator=(const TBlockDecryptor&) = delete;
  void Decrypt(std::uint8_t* Data, std::size_t Size);

 private:
  std::unique_ptr<TCipher> cipher_;
};

// A piece size that is a whole number of cipher blocks of every pair (8, 16 and 24 bytes).
inline constexpr std::size_t kDecryptPiece = std::size_t{48} * 21845;  // just under 1 MiB

// True when Password opens the header's check block: the CRC-32 of the decrypted 16
// bytes equals CheckCrc.
bool TestCheckBlock(const TZABlockStreamHeader& Header, const std::string& Password);

// Spends at least 256 ms decrypting a copy of the check block again and again, so that
// password guessing stays slow whatever the password.
void PasswordDelay(const TZABlockStreamHeader& Header, const std::string& Password);

}  // namespace vl
