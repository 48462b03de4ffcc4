// Fuzz target for the PPMd variant G decoder alone. The input starts as a PPMd block
// does, with the 4-byte little-endian header h; the rest is range coder bytes.
//
// From h: the order is (h & 15) + 1, at least 2; the heap is (((h >> 4) & 255) % 64) + 1
// MiB, at most 64 MiB; bits 12-15 (the variant, 6 in a real block) are not looked at.
// Bits 24-26 choose the size of the input pieces (kPieceSizes), bits 27-29 the room each
// decoding call gets (kRooms), bits 30-31 the most bytes decoded (kMostOut). A real
// block's header has these bits clear: the block held whole, room for everything at
// once, up to 256 KiB.
//
// Besides crashes, hangs and leaks, these are findings: a call that writes more than
// its room, one that makes nothing without the stream having ended, and output that
// depends on how the input is cut into pieces or the output into calls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "codecs/PpmdModel.h"
#include "fuzz/PieceInput.h"
#include "platform/ByteOrder.h"

using namespace vl;

namespace {

constexpr std::int32_t kRooms[8] = {0, 1, 2, 3, 17, 255, 4096, 65535};  // 0: all at once
constexpr std::int32_t kMostOut[4] = {256 << 10, 4 << 10, 1 << 20, 1};

[[noreturn]] void Finding(const char* What) {
  std::fprintf(stderr, "finding: %s\n", What);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 4) return 0;
  const std::uint32_t h = Load32LE(Data);
  const int order = std::max(static_cast<int>(h & 15) + 1, ppmd::kMinOrder);
  const std::uint32_t megaBytes = ((h >> 4) & 255) % 64 + 1;
  const std::size_t piece = fuzz::kPieceSizes[(h >> 24) & 7];
  const std::int32_t most = kMostOut[(h >> 30) & 3];
  const std::int32_t room = kRooms[(h >> 27) & 7] == 0 ? most : kRooms[(h >> 27) & 7];
  const std::uint8_t* in = Data + 4;
  const std::size_t inLen = Size - 4;

  // The whole stream in one call.
  std::vector<std::uint8_t> whole(static_cast<std::size_t>(most));
  {
    const auto decoder = std::make_unique<ppmd::PpmdDecoder>();
    if (!decoder->Start(order, megaBytes)) return 0;
    const std::int32_t n = decoder->Decode(in, inLen, whole.data(), most);
    if (n < 0 || n > most) Finding("a decoding call beyond its room");
    whole.resize(static_cast<std::size_t>(n));
  }

  // The same stream from pieces of input, into calls of a few bytes each: unless it is
  // one piece into one call, which is what decoding it whole does.
  if (piece == 0 && room == most) return 0;
  std::vector<std::uint8_t> pieces;
  {
    const auto decoder = std::make_unique<ppmd::PpmdDecoder>();
    if (!decoder->Start(order, megaBytes)) return 0;
    fuzz::TPieceInput input(in, inLen, piece, false);
    const std::uint8_t* first = nullptr;
    std::size_t firstLen = 0;
    input.Next(first, firstLen);
    decoder->Begin(first, firstLen, &input);
    std::vector<std::uint8_t> area(static_cast<std::size_t>(room));
    while (static_cast<std::int32_t>(pieces.size()) < most && !decoder->Ended()) {
      const std::int32_t ask = std::min(room, most - static_cast<std::int32_t>(pieces.size()));
      const std::int32_t n = decoder->DecodeSome(area.data(), ask);
      if (n < 0 || n > ask) Finding("a decoding call beyond its room");
      if (n == 0 && !decoder->Ended()) Finding("a decoding call that makes nothing and goes on");
      pieces.insert(pieces.end(), area.data(), area.data() + n);
    }
    if (decoder->Ended() && decoder->DecodeSome(area.data(), 1) != 0) {
      Finding("output after the stream's end");
    }
  }
  if (pieces != whole) Finding("output that depends on how the stream is cut");
  return 0;
}
