/*
 * Adapts libbzip2 decompression to the IStreamDecoder step interface and to whole-buffer decoding.
 * Step gives the caller's areas to BZ2_bzDecompress, advances the caller's pointers and counts by
 * what it consumed and produced, and reports Ended at the stream end. Each library error becomes
 * EBZDecompressionError.
 */
#include "codecs/ZABZip2.h"

#include <algorithm>
#include <climits>
#include <string>

#include "codecs/ZAZlib.h"

namespace vl {
namespace {

[[noreturn]] void Fail(int code) {
  throw EBZDecompressionError("error " + std::to_string(code));
}

}  // namespace

TBZip2Decoder::TBZip2Decoder() {
  const int r = BZ2_bzDecompressInit(&bs_, 0, 0);
  if (r != BZ_OK) Fail(r);
}

TBZip2Decoder::~TBZip2Decoder() {
  BZ2_bzDecompressEnd(&bs_);
}

IStreamDecoder::TStep TBZip2Decoder::Step(const std::uint8_t*& In, std::size_t& InLeft,
                                          std::uint8_t*& Out, std::size_t& OutLeft) {
  // bz_stream counts are unsigned int, so at most UINT_MAX is offered, and the rest stays in
  // InLeft and OutLeft.
  const auto inGiven = static_cast<unsigned>(std::min<std::size_t>(InLeft, UINT_MAX));
  const auto outGiven = static_cast<unsigned>(std::min<std::size_t>(OutLeft, UINT_MAX));
  bs_.next_in = const_cast<char*>(reinterpret_cast<const char*>(In));
  bs_.avail_in = inGiven;
  bs_.next_out = reinterpret_cast<char*>(Out);
  bs_.avail_out = outGiven;
  const int r = BZ2_bzDecompress(&bs_);
  In += inGiven - bs_.avail_in;
  InLeft -= inGiven - bs_.avail_in;
  Out += outGiven - bs_.avail_out;
  OutLeft -= outGiven - bs_.avail_out;
  // The pointers are advanced before an error is raised.
  if (r < 0) Fail(r);
  return r == BZ_STREAM_END ? TStep::Ended : TStep::Going;
}

std::vector<std::uint8_t> BZip2DecompressBuf(const std::uint8_t* InBuf, std::int32_t InBytes,
                                             std::int32_t OutEstimate, std::int64_t Limit) {
  TBZip2Decoder decoder;
  std::vector<std::uint8_t> out;
  // A false result from DecodeWholeBuffer is raised as BZ_UNEXPECTED_EOF.
  if (!DecodeWholeBuffer(decoder, InBuf, InBytes, OutEstimate, Limit, out)) {
    Fail(BZ_UNEXPECTED_EOF);
  }
  return out;
}

}  // namespace vl
