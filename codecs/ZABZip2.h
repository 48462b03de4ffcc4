// Whole-buffer decoding of a bzip2 stream (one block of a block-stream entry).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vl {

class EBZDecompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Same contract as ZlibDecompressBuf: output grows in steps of the input length rounded
// up to 256 bytes from OutEstimate, never beyond Limit. A library error raises
// EBZDecompressionError "error N"; so do a stream that would exceed Limit and one that
// ends early.
std::vector<std::uint8_t> BZip2DecompressBuf(const std::uint8_t* InBuf, std::int32_t InBytes,
                                             std::int32_t OutEstimate, std::int64_t Limit);

}  // namespace vl
