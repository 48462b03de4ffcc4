// Memory of the block-stream path. The sizes in a block-stream header and in the central
// record are the archive's word, not facts: hostile shapes that name huge sizes must fail
// without memory growing with what they claim. The peak resident set of each entry's
// decoding is measured (in a child process where the system can fork).
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/EntryPipeline.h"
#include "crypto/BlockCrypt.h"
#include "platform/Stream.h"
#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using test::TTempDir;

constexpr std::int64_t kMiB = 1 << 20;
// What decoding one entry may add to the resident set of a process.
constexpr std::int64_t kBound = 64 * kMiB;

std::string Le16(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string Le32(std::uint32_t v) {
  return Le16(v & 0xFFFF) + Le16(v >> 16);
}

std::string Header(std::uint32_t BlockSize, std::uint32_t TotalSize, std::int32_t Count,
                   std::uint8_t Compressor, std::uint8_t Compressed,
                   std::uint16_t Encryption = 0xFFFF, std::uint32_t CheckCrc = 0,
                   const std::string& CheckBlock = std::string(16, '\0')) {
  std::string h = Le32(BlockSize) + Le32(0) + Le32(TotalSize) + Le32(0) +
                  Le32(static_cast<std::uint32_t>(Count));
  h += static_cast<char>(Compressor);
  h += static_cast<char>(Compressed);
  h += Le16(Encryption);
  h += Le32(CheckCrc) + CheckBlock + std::string(6, '\0');
  return h;
}

std::string Block(const std::string& Bytes) {
  return Le32(static_cast<std::uint32_t>(Bytes.size())) + Bytes;
}

std::uint32_t Crc(const std::string& s) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// A zlib stream of Mebibytes MiB of zero bytes, some thousand times smaller: one MiB
// deflated with a full flush decodes on its own, so its bytes are simply repeated.
std::string ZlibZeros(std::uint32_t Mebibytes) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(kMiB, '\0');
  std::string piece(kMiB, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  zs.avail_in = static_cast<uInt>(zeros.size());
  zs.next_out = reinterpret_cast<Bytef*>(piece.data());
  zs.avail_out = static_cast<uInt>(piece.size());
  deflate(&zs, Z_FULL_FLUSH);
  piece.resize(zs.total_out);
  deflateEnd(&zs);
  std::string s = "\x78\xDA";
  s.reserve(piece.size() * Mebibytes + 16);
  for (std::uint32_t i = 0; i < Mebibytes; ++i) s += piece;
  s += std::string("\x03\x00", 2);  // the last block: fixed codes, nothing but its end
  // Adler-32 of zeros: the low sum stays 1, the high one adds 1 per byte.
  const std::uint32_t adler =
      static_cast<std::uint32_t>((std::uint64_t{Mebibytes} * kMiB) % 65521) << 16 | 1;
  s += std::string{static_cast<char>(adler >> 24), static_cast<char>(adler >> 16),
                   static_cast<char>(adler >> 8), static_cast<char>(adler)};
  return s;
}

// The known plaintext of the large valid entries, computable at any offset, so that a
// child can judge what it is given without holding the whole of it.
std::uint8_t PlainAt(std::int64_t i) {
  static constexpr char kText[] = "the quick brown fox jumps over the lazy dog, 0123456789\n";
  constexpr std::int64_t n = sizeof kText - 1;
  const auto line = static_cast<std::uint64_t>(i / n);
  return static_cast<std::uint8_t>(
      kText[(i + static_cast<std::int64_t>(line * 2654435761u % 7)) % n]);
}

std::string Plain(std::int64_t From, std::int64_t Size) {
  std::string s(static_cast<std::size_t>(Size), '\0');
  for (std::int64_t i = 0; i < Size; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<char>(PlainAt(From + i));
  return s;
}

std::string ReadVector(const std::string& Name) {
  return test::ReadFile(test::VectorsDir() + "/ppmd/" + Name);
}

// The output of an entry: nothing is kept; what arrives is compared with the expected
// bytes when there are any.
class TJudgingStream final : public TStream {
 public:
  explicit TJudgingStream(std::function<std::uint8_t(std::int64_t)> Expected)
      : expected_(std::move(Expected)) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    if (expected_) {
      const auto* p = static_cast<const std::uint8_t*>(Buffer);
      for (std::int64_t i = 0; i < Count; ++i) same_ = same_ && p[i] == expected_(size_ + i);
    }
    size_ += Count;
    return Count;
  }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return size_; }
  void SetSize(std::int64_t) override {}
  std::int64_t Size() override { return size_; }
  bool Same() const { return same_; }

 private:
  std::function<std::uint8_t(std::int64_t)> expected_;
  std::int64_t size_ = 0;
  bool same_ = true;
};

// What decoding an entry comes to.
enum : int { kOk = 0, kFailed = 1, kSkipped = 2, kWrongBytes = 3 };

struct TCase {
  const char* Name;
  std::function<std::string()> Data;  // the entry's stored bytes
  std::uint32_t Size;                 // the central record's size and CRC-32
  std::uint32_t Crc;
  std::int64_t SparseTail = 0;  // zero bytes after the data, as a hole in the file
  std::function<std::uint8_t(std::int64_t)> Expected = {};
  int Result = kFailed;
};

// An entry whose check block passes with the empty password under pair 0.
std::string EncryptedHeader(std::uint32_t BlockSize, std::uint32_t TotalSize, std::int32_t Count,
                            std::uint8_t Compressor, std::uint8_t Compressed) {
  std::array<std::uint8_t, 16> block{};
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 37);
  const std::string enciphered(block.begin(), block.end());
  DecryptBlock(0, block.data(), static_cast<std::int32_t>(block.size()), "");
  const std::uint32_t checkCrc = Crc(std::string(block.begin(), block.end()));
  return Header(BlockSize, TotalSize, Count, Compressor, Compressed, 0, checkCrc, enciphered);
}

std::vector<TCase> Cases() {
  constexpr std::uint32_t kHuge = 0x7FFFFFFF;
  constexpr std::uint32_t kAll = 0xFFFFFFFF;
  constexpr std::int64_t kBigBlock = 256 * kMiB;
  // Valid entries of several blocks, larger than the memory bound.
  constexpr std::int64_t kZlibBlock = 24 * kMiB;
  constexpr std::int64_t kZlibTotal = 2 * kZlibBlock + 12345;
  constexpr std::int64_t kBzBlock = 3 * kMiB;
  constexpr std::int64_t kBzTotal = 2 * kBzBlock + 999;
  const auto blocks = [](std::int64_t BlockSize, std::int64_t Total, auto Pack) {
    std::string s;
    for (std::int64_t at = 0; at < Total; at += BlockSize) {
      s += Block(Pack(Plain(at, std::min(BlockSize, Total - at))));
    }
    return s;
  };
  const std::string ppmdPlain = ReadVector("text-all-o16-1mib.bin");
  const auto ppmdSize = static_cast<std::uint32_t>(ppmdPlain.size());
  std::string ppmdEntry;
  for (int i = 0; i < 6; ++i) ppmdEntry += ppmdPlain;
  return {
      // A one-byte block that claims 2 GiB of output.
      {"zlib_one_byte_claims_2_gib", [] { return Header(kHuge, kAll, 2, 0, 1) + Block("x"); }, kAll,
       0},
      {"bzip2_one_byte_claims_2_gib", [] { return Header(kHuge, kAll, 2, 1, 1) + Block("x"); },
       kAll, 0},
      {"ppmd_one_byte_claims_2_gib", [] { return Header(kHuge, kAll, 2, 2, 1) + Block("x"); }, kAll,
       0},
      {"ppmd_short_stream_claims_2_gib",
       [] { return Header(kHuge, kAll, 2, 2, 1) + Block(ReadVector("run-a-100k.ppmd")); }, kAll, 0},
      // 2.3 MB of zlib data that truly decodes to 2.2 GiB of zeros.
      {"zlib_zeros_beyond_2_gib",
       [] { return Header(kHuge, kAll, 1, 0, 1) + Block(ZlibZeros(2250)); }, kAll, 0},
      // Block lengths as large as the archive: 256 MiB of zeros after the length.
      {"zlib_block_of_256_mib", [] { return Header(kHuge, kAll, 1, 0, 1) + Le32(kBigBlock); }, kAll,
       0, kBigBlock},
      {"ppmd_block_of_256_mib", [] { return Header(kHuge, kAll, 1, 2, 1) + Le32(kBigBlock); }, kAll,
       0, kBigBlock},
      // Uncompressed blocks are taken whole (the first of two blocks expects 2 GiB), and
      // so is an encrypted one: every byte is read, decrypted and written.
      {"stored_block_of_256_mib", [] { return Header(kHuge, kAll, 2, 0, 0) + Le32(kBigBlock); },
       kAll, 0, kBigBlock},
      {"encrypted_stored_block_of_256_mib",
       [] { return EncryptedHeader(kHuge, kAll, 2, 0, 0) + Le32(kBigBlock); }, kAll, 0, kBigBlock},
      {"encrypted_zlib_block_of_256_mib",
       [] { return EncryptedHeader(kHuge, kAll, 1, 0, 1) + Le32(kBigBlock); }, kAll, 0, kBigBlock},
      // Valid entries, judged byte by byte against the plaintext.
      {"zlib_valid_blocks_of_24_mib",
       [=] {
         return Header(kZlibBlock, kZlibTotal, 3, 0, 1) +
                blocks(kZlibBlock, kZlibTotal,
                       [](const std::string& s) { return test::ZlibPack(s, 1); });
       },
       static_cast<std::uint32_t>(kZlibTotal), Crc(Plain(0, kZlibTotal)), 0, &PlainAt, kOk},
      {"bzip2_valid_blocks_of_3_mib",
       [=] {
         return Header(kBzBlock, kBzTotal, 3, 1, 1) +
                blocks(kBzBlock, kBzTotal,
                       [](const std::string& s) { return test::BZip2Pack(s, 9); });
       },
       static_cast<std::uint32_t>(kBzTotal), Crc(Plain(0, kBzTotal)), 0, &PlainAt, kOk},
      {"ppmd_valid_blocks",
       [=] {
         std::string s = Header(ppmdSize, ppmdSize * 6, 6, 2, 1);
         const std::string stream = ReadVector("text-all-o16-1mib.ppmd");
         for (int i = 0; i < 6; ++i) s += Block(stream);
         return s;
       },
       ppmdSize * 6, Crc(ppmdEntry), 0,
       [ppmdPlain](std::int64_t i) {
         return static_cast<std::uint8_t>(
             ppmdPlain[static_cast<std::size_t>(i) % ppmdPlain.size()]);
       },
       kOk},
  };
}

void PrintTo(const TCase& c, std::ostream* os) {
  *os << c.Name;
}

class BlockStreamMemoryTest : public testing::TestWithParam<TCase> {};

TEST_P(BlockStreamMemoryTest, PeakStaysBoundedAndTheVerdictHolds) {
  const TCase& c = GetParam();
  TTempDir dir;
  const std::string path = dir / "entry";
  std::int64_t stored = 0;
  {
    const std::string data = c.Data();
    ASSERT_FALSE(data.empty());
    stored = static_cast<std::int64_t>(data.size()) + c.SparseTail;
    std::ofstream f(path, std::ios::binary);
    f << data;
  }
  if (c.SparseTail > 0) std::filesystem::resize_file(path, stored);

  const auto decode = [&]() -> int {
    TFileStream in(path, fmOpenReadDenyNone);
    TJudgingStream out(c.Expected);
    TEntryInfo item;
    item.Method = 0x5A;
    item.Crc = c.Crc;
    item.CompressedSize = static_cast<std::int32_t>(stored);
    item.UncompressedSize = c.Size;
    test::TPlainHost host;
    const TDecodeResult r = DecodeItemData(in, out, item, host);
    if (!out.Same()) return kWrongBytes;
    return r == TDecodeResult::Ok ? kOk : r == TDecodeResult::Failed ? kFailed : kSkipped;
  };
  const test::TChildRun run = test::RunMeasuringPeak(decode);
  std::printf("[ peak     ] %s: %.1f MiB\n", c.Name, static_cast<double>(run.PeakBytes) / kMiB);
  EXPECT_EQ(run.Code, c.Result);
  EXPECT_LT(run.PeakBytes, kBound);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlockStreamMemoryTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vl
