#include "codecs/Ppmd.h"

#include <memory>
#include <new>

#include "codecs/PpmdModel.h"

namespace vl {

std::int32_t DecodePpmdBlock(const std::uint8_t* InBuf, std::int32_t InLen, std::uint8_t* OutBuf,
                             std::int32_t OutLen) {
  if (InBuf == nullptr || InLen < 4) return 0;
  const std::uint32_t h = InBuf[0] | (std::uint32_t{InBuf[1]} << 8) |
                          (std::uint32_t{InBuf[2]} << 16) | (std::uint32_t{InBuf[3]} << 24);
  if ((h >> 12) != 6) return 0;  // not variant G
  const int order = static_cast<int>(h & 15) + 1;
  const std::uint32_t megaBytes = ((h >> 4) & 255) + 1;
  // Order 1 cannot be modelled: learning needs a context below the coding context.
  if (order < ppmd::kMinOrder) return 0;
  if (OutBuf == nullptr || OutLen <= 0) return 0;

  // The decoder holds a few kilobytes of tables; the heap itself is allocated apart. Each
  // block gets its own decoder, so blocks can be decoded on several threads at once.
  std::unique_ptr<ppmd::PpmdDecoder> decoder;
  try {
    decoder = std::make_unique<ppmd::PpmdDecoder>();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!decoder->Start(order, megaBytes)) return 0;
  return decoder->Decode(InBuf + 4, static_cast<std::size_t>(InLen) - 4, OutBuf, OutLen);
}

}  // namespace vl
