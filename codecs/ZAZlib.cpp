#include "codecs/ZAZlib.h"

#include <zlib.h>

#include <algorithm>

namespace vl {

std::int64_t DecodeStep(std::int32_t InBytes) {
  return ((static_cast<std::int64_t>(InBytes) + 255) / 256) * 256;
}

namespace {

class TInflater {
 public:
  TInflater() {
    if (inflateInit(&zs_) != Z_OK) throw EDecompressionError("error");
  }
  ~TInflater() { inflateEnd(&zs_); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
  z_stream& operator*() { return zs_; }

 private:
  z_stream zs_{};
};

}  // namespace

std::vector<std::uint8_t> ZlibDecompressBuf(const std::uint8_t* InBuf, std::int32_t InBytes,
                                            std::int32_t OutEstimate, std::int64_t Limit) {
  const std::int64_t step = std::max<std::int64_t>(DecodeStep(InBytes), 256);
  // One byte beyond the limit is room enough to notice a stream that wants more.
  const std::int64_t cap = std::max<std::int64_t>(Limit, 0) + 1;
  std::vector<std::uint8_t> out(
      static_cast<size_t>(std::min(OutEstimate > 0 ? OutEstimate : step, cap)));
  TInflater inflater;
  z_stream& zs = *inflater;
  zs.next_in = const_cast<Bytef*>(InBuf);
  zs.avail_in = static_cast<uInt>(std::max(InBytes, 0));
  std::size_t produced = 0;
  for (;;) {
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    const int r = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;
    if (static_cast<std::int64_t>(produced) > Limit) throw EDecompressionError("error");
    if (r == Z_STREAM_END) break;
    if (r < 0 || r == Z_NEED_DICT) throw EDecompressionError("error");
    if (zs.avail_out == 0) {
      if (static_cast<std::int64_t>(out.size()) >= cap) throw EDecompressionError("error");
      out.resize(static_cast<size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(out.size()) + step, cap)));
    } else if (zs.avail_in == 0) {
      throw EDecompressionError("error");  // the stream ends before its end marker
    }
  }
  out.resize(produced);
  out.shrink_to_fit();
  return out;
}

}  // namespace vl
