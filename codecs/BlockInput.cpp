#include "codecs/BlockInput.h"

#include <memory>

namespace vl {

bool PumpStream(IStreamDecoder& Decoder, IBlockInput& Input, std::int64_t Limit,
                const TPieceSink& Sink, std::int64_t& Produced) {
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kOutputPiece);
  const std::uint8_t* in = nullptr;
  std::size_t inLeft = 0;
  bool inputEnded = false;
  for (;;) {
    // A piece of input and the output area may run out together: the stream then goes on
    // with the next piece.
    if (inLeft == 0 && !inputEnded) {
      if (!Input.Next(in, inLeft)) return false;
      inputEnded = inLeft == 0;
    }
    std::uint8_t* out = piece.get();
    std::size_t outLeft = kOutputPiece;
    const std::size_t inBefore = inLeft;
    const IStreamDecoder::TStep step = Decoder.Step(in, inLeft, out, outLeft);
    const std::size_t made = kOutputPiece - outLeft;
    if (made > 0) {
      if (Produced + static_cast<std::int64_t>(made) > Limit) return false;
      if (!Sink(piece.get(), made)) return false;
      Produced += static_cast<std::int64_t>(made);
    }
    if (step == IStreamDecoder::TStep::Ended) return true;
    // Nothing used and nothing made: the input is used up before the stream's end, or
    // the decoder cannot go on; calling again would never end.
    if (made == 0 && inLeft == inBefore) return false;
  }
}

}  // namespace vl
