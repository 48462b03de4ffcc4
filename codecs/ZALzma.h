// Decoding of the LZMA (method 14) and XZ (method 95) data of ZIP entries, by liblzma.
#pragma once

#include <lzma.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "codecs/BlockInput.h"

namespace vl {

// The largest dictionary an entry may ask for: 7-Zip's largest, 1.5 GiB. Memory for a
// larger one is never asked of the system; such an entry fails.
inline constexpr std::uint64_t kMostLzmaDictionary = std::uint64_t{1536} << 20;

// LZMA data as ZIP stores it: a 2-byte version of the writer, the 2-byte size of the
// properties (5), the properties (lc, lp and pb in one byte, the dictionary size), then the
// raw LZMA stream. Size is the decoded size from the central record; the stream ends there
// or at an end marker right after it (flag bit 1 says the writer put one). Errors raise
// ELzmaError.
class TLzmaZipDecoder final : public IStreamDecoder {
 public:
  explicit TLzmaZipDecoder(std::uint64_t Size);
  ~TLzmaZipDecoder() override;
  TLzmaZipDecoder(const TLzmaZipDecoder&) = delete;
  TLzmaZipDecoder& operator=(const TLzmaZipDecoder&) = delete;
  TStep Step(const std::uint8_t*& In, std::size_t& InLeft, std::uint8_t*& Out,
             std::size_t& OutLeft) override;

 private:
  void Start();
  lzma_stream ls_ = LZMA_STREAM_INIT;
  std::uint64_t size_;
  std::array<std::uint8_t, 9> header_{};
  std::size_t headerHave_ = 0;
  bool started_ = false;
};

// One .xz stream. Errors raise ELzmaError.
class TXzDecoder final : public IStreamDecoder {
 public:
  TXzDecoder();
  ~TXzDecoder() override;
  TXzDecoder(const TXzDecoder&) = delete;
  TXzDecoder& operator=(const TXzDecoder&) = delete;
  TStep Step(const std::uint8_t*& In, std::size_t& InLeft, std::uint8_t*& Out,
             std::size_t& OutLeft) override;

 private:
  lzma_stream ls_ = LZMA_STREAM_INIT;
};

class ELzmaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vl
