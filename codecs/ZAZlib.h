// Inflate of a zlib-wrapped deflate stream (one block of a block-stream entry).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "codecs/BlockInput.h"

namespace vl {

class EDecompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// zlib's inflate in its zlib-wrapped mode with a 32 KiB window, as a streaming decoder
// for PumpStream. Errors raise EDecompressionError "error".
class TZlibDecoder final : public IStreamDecoder {
 public:
  TZlibDecoder();
  ~TZlibDecoder() override;
  TZlibDecoder(const TZlibDecoder&) = delete;
  TZlibDecoder& operator=(const TZlibDecoder&) = delete;
  TStep Step(const std::uint8_t*& In, std::size_t& InLeft, std::uint8_t*& Out,
             std::size_t& OutLeft) override;

 private:
  z_stream zs_{};
};

// Decodes InBytes bytes of InBuf up to the stream's end into a buffer that grows only as
// output arrives (OutEstimate is a hint for the first reservation). A stream that would
// produce more than Limit bytes raises EDecompressionError, as does every zlib error and a
// stream that ends early.
std::vector<std::uint8_t> ZlibDecompressBuf(const std::uint8_t* InBuf, std::int32_t InBytes,
                                            std::int32_t OutEstimate, std::int64_t Limit);

// Runs Decoder over a whole buffer, as ZlibDecompressBuf and BZip2DecompressBuf do; false
// on the failures of PumpStream.
bool DecodeWholeBuffer(IStreamDecoder& Decoder, const std::uint8_t* InBuf, std::int32_t InBytes,
                       std::int32_t OutEstimate, std::int64_t Limit,
                       std::vector<std::uint8_t>& Out);

}  // namespace vl
