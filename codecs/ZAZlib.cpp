/*
 * Wraps zlib's inflate as a streaming IStreamDecoder and runs it over one in-memory buffer.
 * DecodeWholeBuffer feeds a TMemoryBlockInput through PumpStream into a growing vector.
 * ZlibDecompressBuf builds a fresh TZlibDecoder for each call and turns a false result into
 * EDecompressionError.
 */
#include "codecs/ZAZlib.h"

#include <algorithm>
#include <climits>

namespace vl {

TZlibDecoder::TZlibDecoder() {
  if (inflateInit(&zs_) != Z_OK) throw EDecompressionError("error");
}

TZlibDecoder::~TZlibDecoder() {
  inflateEnd(&zs_);
}

IStreamDecoder::TStep TZlibDecoder::Step(const std::uint8_t*& In, std::size_t& InLeft,
                                         std::uint8_t*& Out, std::size_t& OutLeft) {
  // zlib's counts are uInt, so a larger span goes in part by part: with InLeft at 5 GiB, UINT_MAX
  // bytes are offered now and the rest stays in InLeft for later calls.
  const auto inGiven = static_cast<uInt>(std::min<std::size_t>(InLeft, UINT_MAX));
  const auto outGiven = static_cast<uInt>(std::min<std::size_t>(OutLeft, UINT_MAX));
  zs_.next_in = const_cast<Bytef*>(In);
  zs_.avail_in = inGiven;
  zs_.next_out = Out;
  zs_.avail_out = outGiven;
  const int r = inflate(&zs_, Z_NO_FLUSH);
  In += inGiven - zs_.avail_in;
  InLeft -= inGiven - zs_.avail_in;
  Out += outGiven - zs_.avail_out;
  OutLeft -= outGiven - zs_.avail_out;
  if (r == Z_STREAM_END) return TStep::Ended;
  // Z_BUF_ERROR only says that no progress was possible; the caller sees that by itself.
  if (r == Z_BUF_ERROR) return TStep::Going;
  // Z_NEED_DICT is positive, so r < 0 alone would pass it on as progress.
  if (r < 0 || r == Z_NEED_DICT) throw EDecompressionError("error");
  return TStep::Going;
}

bool DecodeWholeBuffer(IStreamDecoder& Decoder, const std::uint8_t* InBuf, std::int32_t InBytes,
                       std::int32_t OutEstimate, std::int64_t Limit,
                       std::vector<std::uint8_t>& Out) {
  Out.clear();
  // The first reservation is min(OutEstimate, Limit) held to 0..kOutputPiece. An estimate of -1
  // reserves nothing, and a huge one reserves kOutputPiece.
  Out.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(
      std::min<std::int64_t>(OutEstimate, Limit), 0, std::int64_t{kOutputPiece})));
  // A negative InBytes is read as an empty buffer.
  TMemoryBlockInput input(InBuf, static_cast<std::size_t>(std::max(InBytes, 0)));
  std::int64_t produced = 0;
  return PumpStream(
      Decoder, input, Limit,
      [&](const std::uint8_t* Data, std::size_t Size) {
        Out.insert(Out.end(), Data, Data + Size);
        return true;
      },
      produced);
}

std::vector<std::uint8_t> ZlibDecompressBuf(const std::uint8_t* InBuf, std::int32_t InBytes,
                                            std::int32_t OutEstimate, std::int64_t Limit) {
  TZlibDecoder decoder;
  std::vector<std::uint8_t> out;
  if (!DecodeWholeBuffer(decoder, InBuf, InBytes, OutEstimate, Limit, out)) {
    throw EDecompressionError("error");
  }
  return out;
}

}  // namespace vl
