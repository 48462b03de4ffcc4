#include "codecs/BlockStream.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>

#include "codecs/Ppmd.h"
#include "codecs/ZABZip2.h"
#include "codecs/ZAZlib.h"
#include "crypto/BlockCrypt.h"
#include "crypto/Crc32.h"
#include "crypto/ZACipher.h"
#include "platform/ByteOrder.h"

// The least time a password check takes. Only a fuzzing build shortens it (through
// VL_PASSWORD_DELAY_MS), since there it would make every encrypted entry cost a quarter of
// a second.
#ifndef VL_PASSWORD_DELAY_MS
#define VL_PASSWORD_DELAY_MS 256
#endif

namespace vl {
namespace {

constexpr std::chrono::milliseconds kPasswordDelay{VL_PASSWORD_DELAY_MS};

}  // namespace

TZABlockStreamHeader TZABlockStreamHeader::Parse(const std::uint8_t (&Raw)[kSize]) {
  TZABlockStreamHeader h;
  h.BlockSize = static_cast<std::int32_t>(Load32LE(Raw + 0));
  h.TotalSize = static_cast<std::int32_t>(Load32LE(Raw + 8));
  h.BlockCount = static_cast<std::int32_t>(Load32LE(Raw + 16));
  h.Compressor = Raw[20];
  h.Compressed = Raw[21];
  h.EncryptionType = static_cast<std::uint16_t>(Raw[22] | (Raw[23] << 8));
  h.CheckCrc = Load32LE(Raw + 24);
  std::memcpy(h.CheckBlock.data(), Raw + 28, h.CheckBlock.size());
  return h;
}

bool TZABlockStreamHeader::Plausible(std::int64_t Packed, std::int64_t Size) const {
  const std::int64_t total = static_cast<std::uint32_t>(TotalSize);
  // Every block needs at least its 4-byte length word; blocks before the last hold
  // BlockSize bytes each, which the total must cover.
  return Packed >= kSize && total == Size && BlockCount >= 0 &&
         std::int64_t{BlockCount} * 4 <= Packed - kSize &&
         (BlockCount <= 1 ||
          (BlockSize > 0 && std::int64_t{BlockSize} * (BlockCount - 1) <= total));
}

bool DecompressBlock(std::uint8_t Compressor, IBlockInput& Input, std::int32_t InLen,
                     std::int32_t Expected, std::int64_t Limit, const TPieceSink& Sink) {
  if (InLen <= 0) return false;
  std::int64_t produced = 0;
  try {
    switch (Compressor) {
      case bcZlib: {
        TZlibDecoder decoder;
        if (!PumpStream(decoder, Input, Limit, Sink, produced)) return false;
        break;
      }
      case bcBZip2: {
        TBZip2Decoder decoder;
        if (!PumpStream(decoder, Input, Limit, Sink, produced)) return false;
        break;
      }
      case bcPpmd: {
        // At most the expected size, cut to what the entry may still produce.
        const auto most = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::min<std::int64_t>(Expected, Limit), 0, INT32_MAX));
        if (!DecodePpmdBlock(Input, most, Sink, produced)) return false;
        break;
      }
      default:
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return produced > 0;
}

TBlockDecryptor::TBlockDecryptor(std::uint8_t EncryptionType, const std::string& Password) {
  if (EncryptionType >= PairTable.size()) return;
  try {
    const TCipherHashPair& pair = PairTable[EncryptionType];
    cipher_ = pair.CreateCipher(Password);
    cipher_->SetKeyHashClass(pair.KeyHashClass);
    cipher_->InitKey(Password, cipher_->StartVector());
  } catch (...) {
    cipher_.reset();
  }
}

TBlockDecryptor::~TBlockDecryptor() = default;

void TBlockDecryptor::Decrypt(std::uint8_t* Data, std::size_t Size) {
  if (!cipher_ || Size == 0) return;
  try {
    cipher_->DecryptBuffer(Data, Data, static_cast<std::int32_t>(Size));
  } catch (...) {
    cipher_.reset();
  }
}

bool TestCheckBlock(const TZABlockStreamHeader& Header, const std::string& Password) {
  std::array<std::uint8_t, 16> block = Header.CheckBlock;
  DecryptBlock(static_cast<std::uint8_t>(Header.EncryptionType & 0xFF), block.data(),
               static_cast<std::int32_t>(block.size()), Password);
  const std::uint32_t crc = Crc32Update(0xFFFFFFFF, block.data(), block.size()) ^ 0xFFFFFFFF;
  return crc == Header.CheckCrc;
}

void PasswordDelay(const TZABlockStreamHeader& Header, const std::string& Password) {
  // The monotonic clock is finer than a millisecond tick, so the wait is never cut short
  // by the tick's rounding.
  std::array<std::uint8_t, 16> block = Header.CheckBlock;
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < kPasswordDelay) {
    DecryptBlock(static_cast<std::uint8_t>(Header.EncryptionType & 0xFF), block.data(),
                 static_cast<std::int32_t>(block.size()), Password);
  }
}

}  // namespace vl
