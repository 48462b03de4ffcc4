// Decoding of a bzip2 stream (one block of a block-stream entry).
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "codecs/BlockInput.h"

namespace vl {

class EBZDecompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// libbzip2's decompression (verbosity 0, small-memory mode off) as a streaming decoder for
// PumpStream. A library error raises EBZDecompressionError "error N".
class TBZip2Decoder final : public IStreamDecoder {
 public:
  TBZip2Decoder();
  ~TBZip2Decoder() override;
  TBZip2Decoder(const TBZip2Decoder&) = delete;
  TBZip2Decoder& operator=(const TBZip2Decoder&) = delete;
  TStep Step(const std::uint8_t*& In, std::size_t& InLeft, std::uint8_t*& Out,
             std::size_t& OutLeft) override;

 private:
  bz_stream bs_{};
};

// Same contract as ZlibDecompressBuf; failures raise EBZDecompressionError "error N".
std::vector<std::uint8_t> BZip2DecompressBuf(const std::uint8_t* InBuf, std::int32_t InBytes,
                                             std::int32_t OutEstimate, std::int64_t Limit);

}  // namespace vl
