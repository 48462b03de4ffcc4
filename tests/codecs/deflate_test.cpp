// Deflate entries through the entry pipeline, with zlib as the independent judge: every
// stream gives the same verdict and, when it passes, the same bytes as zlib's inflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/EntryPipeline.h"
#include "platform/Stream.h"
#include "tests/codecs/CodecTestSupport.h"

namespace vl {
namespace {

using Bytes = std::vector<std::uint8_t>;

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
  in.WriteBuffer(Stored.data(), static_cast<std::int64_t>(Stored.size()));
  in.SetPosition(0);
  TEntryInfo item;
  item.Method = 8;
  item.Crc = Crc32;
  item.CompressedSize = static_cast<std::int32_t>(Stored.size());
  item.UncompressedSize = Size;
  TMemoryStream out;
  test::TPlainHost host;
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

// A run of Zeros zero bytes, deflated hard, then Noise random bytes in stored blocks: in the
// stored part input and output advance together, so the length of the run decides how
// much output has been made when the pipeline's first 1 MiB piece of input is used up.
struct TShifted {
  Bytes Plain;
  Bytes Stored;
};

TShifted ShiftedStream(std::size_t Zeros, std::size_t Noise) {
  TShifted s;
  s.Plain.assign(Zeros, 0);
  const Bytes noise = Sample(0, Noise);
  s.Plain.insert(s.Plain.end(), noise.begin(), noise.end());
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  s.Stored.resize(deflateBound(&zs, s.Plain.size()) + 1024);
  zs.next_out = s.Stored.data();
  zs.avail_out = static_cast<uInt>(s.Stored.size());
  zs.next_in = s.Plain.data();
  zs.avail_in = static_cast<uInt>(Zeros);
  EXPECT_EQ(deflate(&zs, Z_NO_FLUSH), Z_OK);
  EXPECT_EQ(deflateParams(&zs, 0, Z_DEFAULT_STRATEGY), Z_OK);  // ends the block
  zs.avail_in = static_cast<uInt>(Noise);
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  s.Stored.resize(zs.total_out);
  deflateEnd(&zs);
  return s;
}

// Bytes that zlib's inflate makes from the first Piece bytes of a stream.
std::int64_t OutputAfter(const Bytes& Stored, std::size_t Piece) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  Bytes out(8 << 20);
  zs.next_in = const_cast<Bytef*>(Stored.data());
  zs.avail_in = static_cast<uInt>(std::min(Piece, Stored.size()));
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_NO_FLUSH);
  const auto made = static_cast<std::int64_t>(zs.total_out);
  inflateEnd(&zs);
  return made;
}

// A piece of input and the output area can run out at the same moment, with the stream
// going on in the next piece. The run of zeros moves the stream byte by byte across that
// moment, for an output of one and of two whole areas by the end of the first piece.
TEST(Deflate, StreamsThatFillTheOutputAreaAsAPieceEnds) {
  constexpr std::int64_t kArea = kChunkSize;
  constexpr std::size_t kNoise = 3 << 19;
  constexpr std::int64_t kWindow = 6;
  for (const std::int64_t areas : {1, 2}) {
    SCOPED_TRACE(areas);
    const std::int64_t target = areas * kArea;
    // Each zero byte adds about one byte of output by the end of the piece; a few
    // corrections find the run that makes exactly the target.
    auto zeros = static_cast<std::int64_t>(target - kArea + 200);
    std::int64_t gap = 1;
    for (int i = 0; i < 8 && gap != 0; ++i) {
      gap = OutputAfter(ShiftedStream(static_cast<std::size_t>(zeros), kNoise).Stored, kArea) -
            target;
      zeros -= gap;
    }
    ASSERT_EQ(gap, 0) << "no run of zeros meets the end of the piece";
    zeros += gap;
    bool aligned = false;
    for (std::int64_t shift = -kWindow; shift <= kWindow; ++shift) {
      const TShifted s = ShiftedStream(static_cast<std::size_t>(zeros + shift), kNoise);
      aligned = aligned || OutputAfter(s.Stored, kArea) == target;
      SCOPED_TRACE(shift);
      ASSERT_GT(s.Stored.size(), static_cast<std::size_t>(kArea));
      const auto size = static_cast<std::uint32_t>(s.Plain.size());
      Bytes expected;
      ASSERT_TRUE(ZlibAccepts(s.Stored, size, Crc(s.Plain), expected));
      const TDecoded got = Decode(s.Stored, size, Crc(s.Plain));
      EXPECT_EQ(got.Result, TDecodeResult::Ok);
      EXPECT_TRUE(got.Data == expected);
    }
    EXPECT_TRUE(aligned);
  }
}

}  // namespace
}  // namespace vl
