// Deflate entries through the entry pipeline, with zlib as the independent judge: every
// stream gives the same verdict and, when it passes, the same bytes as zlib's inflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/EntryPipeline.h"
#include "platform/Stream.h"

namespace vl {
namespace {

using Bytes = std::vector<std::uint8_t>;

class TPlainHost final : public IDecodeHost {
 public:
  void SetProgressTotal(long double) override {}
  bool Progress(std::int64_t) override { return true; }
  bool VerifyPassword(const std::function<bool(const std::string&)>& Check) override {
    return Check(password_);
  }
  const std::string& Password() const override { return password_; }

 private:
  std::string password_;
};

Bytes Deflate(const Bytes& Plain, int Level) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&zs, Plain.size()));
  zs.next_in = const_cast<Bytef*>(Plain.data());
  zs.avail_in = static_cast<uInt>(Plain.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::uint32_t Crc(const Bytes& Data) {
  return static_cast<std::uint32_t>(crc32_z(0, Data.data(), Data.size()));
}

// zlib's verdict: what it gives before the stream ends or fails has the recorded size and
// CRC-32. A decoder error is not judged by itself; only the final check counts.
bool ZlibAccepts(const Bytes& Stored, std::uint32_t Size, std::uint32_t Crc32, Bytes& Out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  Out.clear();
  zs.next_in = const_cast<Bytef*>(Stored.data());
  zs.avail_in = static_cast<uInt>(Stored.size());
  std::uint8_t buf[1 << 16];
  int r = Z_OK;
  while (r == Z_OK && Out.size() <= Size) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    Out.insert(Out.end(), buf, buf + (sizeof buf - zs.avail_out));
    if (r == Z_BUF_ERROR && zs.avail_in == 0) break;  // cut short
  }
  inflateEnd(&zs);
  return Out.size() == Size && Crc(Out) == Crc32;
}

struct TDecoded {
  TDecodeResult Result;
  Bytes Data;
};

TDecoded Decode(const Bytes& Stored, std::uint32_t Size, std::uint32_t Crc32) {
  TMemoryStream in;
  Bytes local(30, 0);
  local[0] = 'P', local[1] = 'K', local[2] = 3, local[3] = 4, local[8] = 8;
  in.WriteBuffer(local.data(), static_cast<std::int64_t>(local.size()));
  in.WriteBuffer(Stored.data(), static_cast<std::int64_t>(Stored.size()));
  in.SetPosition(0);
  TEntryInfo item;
  item.Method = 8;
  item.Crc = Crc32;
  item.CompressedSize = static_cast<std::int32_t>(Stored.size());
  item.UncompressedSize = Size;
  TMemoryStream out;
  TPlainHost host;
  const TDecodeResult result = DecodeItemData(in, out, item, host);
  return {result, out.Data()};
}

Bytes Sample(std::size_t TextBytes, std::size_t RandomBytes) {
  Bytes data;
  for (int i = 0; data.size() < TextBytes; ++i) {
    const std::string line = "line " + std::to_string(i) + " of the sample text, " +
                             std::to_string(i * 7919 % 1000) + "\n";
    data.insert(data.end(), line.begin(), line.end());
  }
  data.resize(TextBytes);
  std::mt19937 rng(5);
  for (std::size_t i = 0; i < RandomBytes; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
  return data;
}

struct TCase {
  const char* Name;
  Bytes Stored;
  std::uint32_t Size;
  std::uint32_t Crc32;
  bool Passes;  // what the case is meant to show; zlib must agree
};

std::vector<TCase> Cases() {
  // Over 1 MiB packed, so blocks straddle the pipeline's reads.
  const Bytes plain = Sample(3 << 20, 1 << 20);
  const Bytes packed = Deflate(plain, 1);
  const auto size = static_cast<std::uint32_t>(plain.size());
  const std::uint32_t crc = Crc(plain);
  Bytes trailing = packed;
  trailing.insert(trailing.end(), 100, 0xA5);
  const Bytes half(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  const Bytes empty = Deflate({}, 6);
  return {
      {"several_reads", packed, size, crc, true},
      {"bytes_after_the_stream_end", trailing, size, crc, true},
      {"empty", empty, 0, 0, true},
      {"stored_blocks", Deflate(Sample(0, 300000), 0), 300000, Crc(Sample(0, 300000)), true},
      {"cut_short", half, size, crc, false},
      {"record_understates_size", packed, size / 2, crc, false},
      {"record_overstates_size", packed, size + 1, crc, false},
      {"wrong_crc", packed, size, crc ^ 1, false},
      {"distance_too_far_back", {0x03, 0x02, 0x00}, 3, 0, false},
      {"invalid_block_type", {0x07, 0x00, 0x00}, 1, 0, false},
      {"no_data", {}, 10, 0, false},
  };
}

TEST(Deflate, VerdictsAndBytesAgreeWithZlib) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    Bytes expected;
    ASSERT_EQ(ZlibAccepts(c.Stored, c.Size, c.Crc32, expected), c.Passes);
    const TDecoded got = Decode(c.Stored, c.Size, c.Crc32);
    EXPECT_EQ(got.Result, c.Passes ? TDecodeResult::Ok : TDecodeResult::Failed);
    if (c.Passes) {
      EXPECT_TRUE(got.Data == expected);
    }
    EXPECT_LE(got.Data.size(), c.Size);  // never more than the record allows
  }
}

TEST(Deflate, DamagedStreamsAreJudgedAsZlibJudgesThem) {
  const Bytes plain = Sample(200000, 20000);
  const Bytes packed = Deflate(plain, 9);
  const auto size = static_cast<std::uint32_t>(plain.size());
  std::mt19937 rng(11);
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    Bytes damaged = packed;
    damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    Bytes expected;
    const bool zlib = ZlibAccepts(damaged, size, Crc(plain), expected);
    const TDecoded got = Decode(damaged, size, Crc(plain));
    ASSERT_EQ(got.Result == TDecodeResult::Ok, zlib) << "damage " << i;
    failed += zlib ? 0 : 1;
  }
  EXPECT_GT(failed, 250);  // the damage is real
}

}  // namespace
}  // namespace vl
