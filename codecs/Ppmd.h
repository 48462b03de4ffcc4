// PPMd variant G block decoder.
#pragma once

#include <cstdint>

#include "codecs/BlockInput.h"

namespace vl {

// Decodes one PPMd block (its 4-byte header, then the range coder bytes) read from Input,
// handing at most OutLen decoded bytes to Sink in pieces; Produced counts them. Nothing
// is decoded when the header is not of variant G, names order 1, the block is shorter than
// 4 bytes, or the heap (as large as the header asks, at most 256 MiB) cannot be obtained.
// False only when Sink refuses a piece. A stream that would decode to more than OutLen
// bytes is cut there.
bool DecodePpmdBlock(IBlockInput& Input, std::int32_t OutLen, const TPieceSink& Sink,
                     std::int64_t& Produced);

// The same for a block in memory, into OutBuf, which has room for OutLen bytes; returns
// the number of bytes written. Never writes beyond OutLen bytes and never reads beyond
// InLen bytes.
std::int32_t DecodePpmdBlock(const std::uint8_t* InBuf, std::int32_t InLen, std::uint8_t* OutBuf,
                             std::int32_t OutLen);

}  // namespace vl
