#include "codecs/ZALzma.h"

#include <algorithm>
#include <string>

#include "platform/ByteOrder.h"

namespace vl {
namespace {

[[noreturn]] void Fail(lzma_ret Code) {
  throw ELzmaError("error " + std::to_string(static_cast<int>(Code)));
}

// One lzma_code call over the caller's areas; Ended at the stream's end.
IStreamDecoder::TStep Code(lzma_stream& Ls, const std::uint8_t*& In, std::size_t& InLeft,
                           std::uint8_t*& Out, std::size_t& OutLeft) {
  Ls.next_in = In;
  Ls.avail_in = InLeft;
  Ls.next_out = Out;
  Ls.avail_out = OutLeft;
  const lzma_ret r = lzma_code(&Ls, LZMA_RUN);
  In += InLeft - Ls.avail_in;
  InLeft = Ls.avail_in;
  Out += OutLeft - Ls.avail_out;
  OutLeft = Ls.avail_out;
  if (r == LZMA_STREAM_END) return IStreamDecoder::TStep::Ended;
  // LZMA_BUF_ERROR only says that no progress was possible; the caller sees that itself.
  if (r != LZMA_OK && r != LZMA_BUF_ERROR) Fail(r);
  return IStreamDecoder::TStep::Going;
}

}  // namespace

TLzmaZipDecoder::TLzmaZipDecoder(std::uint64_t Size) : size_(Size) {}

TLzmaZipDecoder::~TLzmaZipDecoder() {
  lzma_end(&ls_);
}

void TLzmaZipDecoder::Start() {
  // header_: version (2), properties size (2), properties (5).
  if (Load16LE(header_.data() + 2) != 5) Fail(LZMA_OPTIONS_ERROR);
  unsigned props = header_[4];
  if (props >= 9 * 5 * 5) Fail(LZMA_OPTIONS_ERROR);
  lzma_options_lzma options{};
  options.lc = props % 9;
  props /= 9;
  options.lp = props % 5;
  options.pb = props / 5;
  options.dict_size = std::max<std::uint32_t>(Load32LE(header_.data() + 5), LZMA_DICT_SIZE_MIN);
  if (options.dict_size > kMostLzmaDictionary) Fail(LZMA_MEMLIMIT_ERROR);
  // The size is known from the record; an end marker right after it is allowed, whatever
  // flag bit 1 says, as writers set it without care.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<std::uint32_t>(size_);
  options.ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret r = lzma_raw_decoder(&ls_, filters);
  if (r != LZMA_OK) Fail(r);
  started_ = true;
}

IStreamDecoder::TStep TLzmaZipDecoder::Step(const std::uint8_t*& In, std::size_t& InLeft,
                                            std::uint8_t*& Out, std::size_t& OutLeft) {
  if (!started_) {
    const std::size_t n = std::min(InLeft, header_.size() - headerHave_);
    std::copy(In, In + n, header_.begin() + static_cast<std::ptrdiff_t>(headerHave_));
    headerHave_ += n;
    In += n;
    InLeft -= n;
    if (headerHave_ < header_.size()) return TStep::Going;
    Start();
  }
  // An entry of no bytes has nothing after its properties, or just the end marker.
  return Code(ls_, In, InLeft, Out, OutLeft);
}

TXzDecoder::TXzDecoder() {
  const lzma_ret r = lzma_stream_decoder(&ls_, kMostLzmaDictionary + (std::uint64_t{64} << 20), 0);
  if (r != LZMA_OK) Fail(r);
}

TXzDecoder::~TXzDecoder() {
  lzma_end(&ls_);
}

IStreamDecoder::TStep TXzDecoder::Step(const std::uint8_t*& In, std::size_t& InLeft,
                                       std::uint8_t*& Out, std::size_t& OutLeft) {
  return Code(ls_, In, InLeft, Out, OutLeft);
}

}  // namespace vl
