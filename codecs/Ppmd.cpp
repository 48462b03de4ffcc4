#include "codecs/Ppmd.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/PpmdModel.h"

namespace vl {

bool DecodePpmdBlock(IBlockInput& Input, std::int32_t OutLen, const TPieceSink& Sink,
                     std::int64_t& Produced) {
  // The header may come in more than one piece.
  std::uint8_t header[4];
  std::size_t have = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  while (have < sizeof header) {
    if (!Input.Next(data, size) || size == 0) return true;  // shorter than its header
    const std::size_t n = std::min(size, sizeof header - have);
    std::memcpy(header + have, data, n);
    have += n;
    data += n;
    size -= n;
  }
  const std::uint32_t h = header[0] | (std::uint32_t{header[1]} << 8) |
                          (std::uint32_t{header[2]} << 16) | (std::uint32_t{header[3]} << 24);
  if ((h >> 12) != 6) return true;  // not variant G
  const int order = static_cast<int>(h & 15) + 1;
  const std::uint32_t megaBytes = ((h >> 4) & 255) + 1;
  // Order 1 cannot be modelled: learning needs a context below the coding context.
  if (order < ppmd::kMinOrder) return true;
  if (OutLen <= 0) return true;

  // The decoder holds a few kilobytes of tables; the heap itself is allocated apart. Each
  // block gets its own decoder, so blocks can be decoded on several threads at once.
  std::unique_ptr<ppmd::PpmdDecoder> decoder;
  try {
    decoder = std::make_unique<ppmd::PpmdDecoder>();
  } catch (const std::bad_alloc&) {
    return true;
  }
  if (!decoder->Start(order, megaBytes)) return true;
  decoder->Begin(data, size, &Input);
  // Output goes out in pieces: the area is never larger than one piece, however large a
  // size the archive names.
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kOutputPiece);
  std::int64_t left = OutLen;
  while (left > 0 && !decoder->Ended()) {
    const auto room = static_cast<std::int32_t>(std::min<std::int64_t>(left, kOutputPiece));
    const std::int32_t n = decoder->DecodeSome(piece.get(), room);
    if (n > 0) {
      if (!Sink(piece.get(), static_cast<std::size_t>(n))) return false;
      Produced += n;
      left -= n;
    }
  }
  return true;
}

std::int32_t DecodePpmdBlock(const std::uint8_t* InBuf, std::int32_t InLen, std::uint8_t* OutBuf,
                             std::int32_t OutLen) {
  if (InBuf == nullptr || InLen < 4 || OutBuf == nullptr || OutLen <= 0) return 0;
  TMemoryBlockInput input(InBuf, static_cast<std::size_t>(InLen));
  std::int64_t produced = 0;
  DecodePpmdBlock(
      input, OutLen,
      [&](const std::uint8_t* Data, std::size_t Size) {
        std::memcpy(OutBuf + produced, Data, Size);
        return true;
      },
      produced);
  return static_cast<std::int32_t>(produced);
}

}  // namespace vl
