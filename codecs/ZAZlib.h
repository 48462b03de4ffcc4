// Whole-buffer inflate of a zlib-wrapped deflate stream (one block of a block-stream
// entry).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vl {

class EDecompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes InBytes bytes of InBuf up to the stream's end. The output area starts at
// OutEstimate bytes (or one step when 0) and grows in steps of InBytes rounded up to
// 256 bytes. It never grows beyond Limit bytes: a stream that would produce more raises
// EDecompressionError, as does every zlib error and a stream that ends early.
std::vector<std::uint8_t> ZlibDecompressBuf(const std::uint8_t* InBuf, std::int32_t InBytes,
                                            std::int32_t OutEstimate, std::int64_t Limit);

// Growth step of the block decoders: the input length rounded to a multiple of 256.
std::int64_t DecodeStep(std::int32_t InBytes);

}  // namespace vl
