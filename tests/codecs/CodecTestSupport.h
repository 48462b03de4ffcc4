// Helpers for tests that build entry data: packing by the real zlib and libbzip2, and a
// decode host that needs no archiver.
#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "codecs/EntryPipeline.h"

namespace vl::test {

// s packed by zlib's compress2 (a zlib-wrapped deflate stream) at Level.
inline std::string ZlibPack(const std::string& s, int Level) {
  uLongf n = compressBound(static_cast<uLong>(s.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
            static_cast<uLong>(s.size()), Level);
  out.resize(n);
  return out;
}

// s packed by libbzip2 with BlockSize100k (1 to 9).
inline std::string BZip2Pack(const std::string& s, int BlockSize100k) {
  auto n = static_cast<unsigned>(s.size() + s.size() / 100 + 600);
  std::string out(n, '\0');
  BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(s.data()),
                           static_cast<unsigned>(s.size()), BlockSize100k, 0, 0);
  out.resize(n);
  return out;
}

// The archiver's side of decoding reduced to one password, tried once, and no progress.
class TPlainHost final : public IDecodeHost {
 public:
  explicit TPlainHost(std::string Password = {}) : password_(std::move(Password)) {}
  void SetProgressTotal(long double) override {}
  bool Progress(std::int64_t) override { return true; }
  bool VerifyPassword(const std::function<bool(const std::string&)>& Check) override {
    return Check(password_);
  }
  const std::string& Password() const override { return password_; }

 private:
  std::string password_;
};

}  // namespace vl::test
