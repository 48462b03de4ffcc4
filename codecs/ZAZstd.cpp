#include "codecs/ZAZstd.h"

#include <zstd.h>

#include <string>

namespace vl {
namespace {

constexpr int kMostWindowLog = 30;  // 1 GiB

[[noreturn]] void Fail(std::size_t Code) {
  throw EZstdError(ZSTD_getErrorName(Code));
}

}  // namespace

TZstdDecoder::TZstdDecoder() : ctx_(ZSTD_createDCtx()) {
  if (ctx_ == nullptr) throw EZstdError("out of memory");
  const std::size_t r = ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, kMostWindowLog);
  if (ZSTD_isError(r)) {
    ZSTD_freeDCtx(ctx_);
    Fail(r);
  }
}

TZstdDecoder::~TZstdDecoder() {
  ZSTD_freeDCtx(ctx_);
}

IStreamDecoder::TStep TZstdDecoder::Step(const std::uint8_t*& In, std::size_t& InLeft,
                                         std::uint8_t*& Out, std::size_t& OutLeft) {
  // The data has ended right after a whole frame.
  if (InLeft == 0 && frameEnded_) return TStep::Ended;
  ZSTD_inBuffer in{In, InLeft, 0};
  ZSTD_outBuffer out{Out, OutLeft, 0};
  const std::size_t r = ZSTD_decompressStream(ctx_, &out, &in);
  if (ZSTD_isError(r)) Fail(r);
  In += in.pos;
  InLeft -= in.pos;
  Out += out.pos;
  OutLeft -= out.pos;
  // 0: a frame is whole and flushed. Another may follow in the entry's data.
  frameEnded_ = r == 0;
  return TStep::Going;
}

}  // namespace vl
