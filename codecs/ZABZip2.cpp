#include "codecs/ZABZip2.h"

#include <bzlib.h>

#include <algorithm>
#include <string>

#include "codecs/ZAZlib.h"

namespace vl {
namespace {

[[noreturn]] void Fail(int code) {
  throw EBZDecompressionError("error " + std::to_string(code));
}

class TBunzipper {
 public:
  TBunzipper() {
    const int r = BZ2_bzDecompressInit(&bs_, 0, 0);
    if (r != BZ_OK) Fail(r);
  }
  ~TBunzipper() { BZ2_bzDecompressEnd(&bs_); }
  TBunzipper(const TBunzipper&) = delete;
  TBunzipper& operator=(const TBunzipper&) = delete;
  bz_stream& operator*() { return bs_; }

 private:
  bz_stream bs_{};
};

}  // namespace

std::vector<std::uint8_t> BZip2DecompressBuf(const std::uint8_t* InBuf, std::int32_t InBytes,
                                             std::int32_t OutEstimate, std::int64_t Limit) {
  const std::int64_t step = std::max<std::int64_t>(DecodeStep(InBytes), 256);
  const std::int64_t cap = std::max<std::int64_t>(Limit, 0) + 1;
  std::vector<std::uint8_t> out(
      static_cast<size_t>(std::min(OutEstimate > 0 ? OutEstimate : step, cap)));
  TBunzipper bunzipper;
  bz_stream& bs = *bunzipper;
  bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(InBuf));
  bs.avail_in = static_cast<unsigned>(std::max(InBytes, 0));
  std::size_t produced = 0;
  for (;;) {
    bs.next_out = reinterpret_cast<char*>(out.data() + produced);
    bs.avail_out = static_cast<unsigned>(out.size() - produced);
    const unsigned inBefore = bs.avail_in;
    const std::size_t outBefore = produced;
    const int r = BZ2_bzDecompress(&bs);
    produced = out.size() - bs.avail_out;
    if (r < 0) Fail(r);
    if (static_cast<std::int64_t>(produced) > Limit) Fail(BZ_OUTBUFF_FULL);
    if (r == BZ_STREAM_END) break;
    if (bs.avail_out == 0) {
      if (static_cast<std::int64_t>(out.size()) >= cap) Fail(BZ_OUTBUFF_FULL);
      out.resize(static_cast<size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(out.size()) + step, cap)));
    } else if (bs.avail_in == 0 && inBefore == 0 && produced == outBefore) {
      // All input is used and the stream has not ended: calling again would never end.
      Fail(BZ_UNEXPECTED_EOF);
    }
  }
  out.resize(produced);
  out.shrink_to_fit();
  return out;
}

}  // namespace vl
