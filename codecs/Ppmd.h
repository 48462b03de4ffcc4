// PPMd variant G block decoder.
#pragma once

#include <cstdint>

namespace vl {

// Decodes one PPMd block (its 4-byte header, then the range coder bytes) into OutBuf,
// which has room for OutLen bytes, and returns the number of bytes written. Returns 0
// when the header is not of variant G, names order 1, the block is shorter than 4 bytes,
// or the heap cannot be obtained. Never writes beyond OutLen bytes and never reads
// beyond InLen bytes.
std::int32_t DecodePpmdBlock(const std::uint8_t* InBuf, std::int32_t InLen, std::uint8_t* OutBuf,
                             std::int32_t OutLen);

}  // namespace vl
