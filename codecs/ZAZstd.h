// Decoding of the Zstandard data of ZIP entries (method 93), by libzstd.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "codecs/BlockInput.h"

struct ZSTD_DCtx_s;

namespace vl {

class EZstdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One or more Zstandard frames, one after the other, up to the end of the entry's data.
// Windows up to 1 GiB are accepted (libzstd's own default stops at 128 MiB); a frame that
// asks for more, and every other error, raises EZstdError.
class TZstdDecoder final : public IStreamDecoder {
 public:
  TZstdDecoder();
  ~TZstdDecoder() override;
  TZstdDecoder(const TZstdDecoder&) = delete;
  TZstdDecoder& operator=(const TZstdDecoder&) = delete;
  TStep Step(const std::uint8_t*& In, std::size_t& InLeft, std::uint8_t*& Out,
             std::size_t& OutLeft) override;

 private:
  ZSTD_DCtx_s* ctx_;
  // The last call ended a frame: when the data ends here, the stream has ended.
  bool frameEnded_ = false;
};

}  // namespace vl
