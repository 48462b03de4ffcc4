#include <gtest/gtest.h>
#include <zlib.h>

#include "archiver/ZipArchiver.h"
#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

std::string Zlib(const std::string& s) {
  return test::ZlibPack(s, 6);
}

std::string BZip2(const std::string& s) {
  return test::BZip2Pack(s, 9);
}

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

std::string Le16(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string Le32(std::uint32_t v) {
  return Le16(v & 0xFFFF) + Le16(v >> 16);
}

std::uint32_t Crc(const std::string& s) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string Header(std::int32_t BlockSize, std::int32_t TotalSize, std::int32_t Count,
                   std::uint8_t Compressor, std::uint8_t Compressed,
                   std::uint16_t Encryption = 0xFFFF) {
  std::string h = Le32(static_cast<std::uint32_t>(BlockSize)) + Le32(0) +
                  Le32(static_cast<std::uint32_t>(TotalSize)) + Le32(0) +
                  Le32(static_cast<std::uint32_t>(Count));
  h += static_cast<char>(Compressor);
  h += static_cast<char>(Compressed);
  h += Le16(Encryption);
  h += std::string(26, '\0');  // check CRC, check block, reserved
  return h;
}

std::string Block(const std::string& Bytes) {
  return Le32(static_cast<std::uint32_t>(Bytes.size())) + Bytes;
}

struct TEntry {
  std::string Name;
  std::string Data;  // the stored bytes
  std::uint32_t Size;
  std::uint32_t Crc;
  std::uint16_t Method = 0x5A;
};

std::string BuildZip(const std::vector<TEntry>& Entries) {
  std::string zip, dir;
  for (const TEntry& e : Entries) {
    const auto offset = static_cast<std::uint32_t>(zip.size());
    const std::string fields = Le16(e.Method) + Le16(0x5000) + Le16(0x5021) + Le32(e.Crc) +
                               Le32(static_cast<std::uint32_t>(e.Data.size())) + Le32(e.Size) +
                               Le16(static_cast<std::uint32_t>(e.Name.size()));
    zip += "PK\x03\x04" + Le16(20) + Le16(0) + fields + Le16(0) + e.Name + e.Data;
    dir += "PK\x01\x02" + Le16(20) + Le16(20) + Le16(0) + fields + Le16(0) + Le16(0) + Le16(0) +
           Le16(0) + Le32(0x20) + Le32(offset) + e.Name;
  }
  const auto dirStart = static_cast<std::uint32_t>(zip.size());
  zip += dir + "PK\x05\x06" + Le16(0) + Le16(0) + Le16(static_cast<std::uint32_t>(Entries.size())) +
         Le16(static_cast<std::uint32_t>(Entries.size())) +
         Le32(static_cast<std::uint32_t>(dir.size())) + Le32(dirStart) + Le16(0);
  return zip;
}

// Extracts the single entry of an archive built from E; returns the native error (0 on
// success) and the bytes written.
std::pair<std::int32_t, std::string> Extract(const TEntry& E) {
  TTempDir dir;
  WriteFile(dir / "b.zip", BuildZip({E}));
  TZipArchiver a;
  a.FileName = dir / "b.zip";
  a.OpenArchive(fmOpenReadDenyNone);
  a.BaseDir = dir / "out";
  std::int32_t native = 0;
  try {
    a.ExtractFiles("*.*", 63, "");
  } catch (const EZAException& e) {
    native = e.NativeError;
  }
  const std::string path = dir / ("out/" + E.Name);
  return {native, test::Exists(path) ? ReadFile(path) : std::string("<none>")};
}

const std::string kText = test::SampleText(10000);

TEntry Entry(const std::string& Data, const std::string& Content) {
  return {"e.txt", Data, static_cast<std::uint32_t>(Content.size()), Crc(Content)};
}

// Blocks of 4000 bytes: two whole ones and a last one of 2000.
std::string Blocks(std::string (*Pack)(const std::string&)) {
  return Block(Pack(kText.substr(0, 4000))) + Block(Pack(kText.substr(4000, 4000))) +
         Block(Pack(kText.substr(8000)));
}

TEST(BlockStream, ZlibAndBZip2BlocksWithAShortLastBlock) {
  for (auto [compressor, pack] : {std::pair{0, &Zlib}, std::pair{1, &BZip2}}) {
    const auto [native, data] = Extract(Entry(
        Header(4000, 10000, 3, static_cast<std::uint8_t>(compressor), 1) + Blocks(pack), kText));
    EXPECT_EQ(native, 0) << compressor;
    EXPECT_EQ(data, kText) << compressor;
  }
}

TEST(BlockStream, NoBlocks) {
  EXPECT_EQ(Extract(Entry(Header(4000, 0, 0, 0, 1), "")), std::make_pair(0, std::string()));
  EXPECT_EQ(Extract(Entry(Header(4000, 0, -3, 0, 1), "")), std::make_pair(0, std::string()));
  EXPECT_EQ(Extract(Entry(Header(4000, 5, 0, 0, 1), "hello")).first, 8);
}

struct TFailCase {
  const char* What;
  std::string Data;
};

class BlockFailureTest : public testing::TestWithParam<TFailCase> {};

// Every malformed entry fails its check with native error 8, without a crash and
// without reading beyond what the archive holds.
TEST_P(BlockFailureTest, FailsTheCheck) {
  EXPECT_EQ(Extract(Entry(GetParam().Data, kText)).first, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, BlockFailureTest,
    testing::Values(
        TFailCase{"negative_length", Header(4000, 10000, 1, 0, 1) + Le32(0xFFFFFFF0u) + "xx"},
        TFailCase{"length_beyond_archive", Header(4000, 10000, 1, 0, 1) + Le32(1u << 30) + "xx"},
        TFailCase{"missing_blocks",
                  Header(4000, 10000, 3, 0, 1) + Block(test::ZlibPack(kText.substr(0, 4000), 6))},
        TFailCase{"truncated_block", Header(4000, 10000, 3, 0, 1) + Blocks(&Zlib).substr(0, 200)},
        TFailCase{"short_header", Header(4000, 10000, 3, 0, 1).substr(0, 30)},
        TFailCase{"compressor_3", Header(4000, 10000, 3, 3, 1) + Blocks(&Zlib)},
        TFailCase{"empty_block", Header(4000, 10000, 1, 0, 1) + Block("")},
        TFailCase{"garbage_zlib", Header(4000, 10000, 1, 0, 1) + Block("not a zlib stream")},
        TFailCase{"garbage_bzip2", Header(4000, 10000, 1, 1, 1) + Block("BZh9 not really")},
        TFailCase{"truncated_bzip2",
                  Header(10000, 10000, 1, 1, 1) + Block(test::BZip2Pack(kText, 9).substr(0, 300))}),
    [](const auto& info) { return std::string(info.param.What); });

TEST(BlockStream, UncompressedBlocks) {
  // Lengths as expected: the blocks are the data.
  const std::string exact = Header(4000, 10000, 3, 0, 0) + Block(kText.substr(0, 4000)) +
                            Block(kText.substr(4000, 4000)) + Block(kText.substr(8000));
  EXPECT_EQ(Extract(Entry(exact, kText)), std::make_pair(0, kText));
  // A longer block gives its expected length; the surplus is not written.
  const std::string longer = Header(4000, 10000, 3, 0, 0) + Block(kText.substr(0, 4000) + "XYZ") +
                             Block(kText.substr(4000, 4000)) + Block(kText.substr(8000));
  EXPECT_EQ(Extract(Entry(longer, kText)), std::make_pair(0, kText));
  // A shorter block gives only what it holds: the entry comes out short and fails.
  const std::string shorter = Header(4000, 10000, 3, 0, 0) + Block(kText.substr(0, 3990)) +
                              Block(kText.substr(4000, 4000)) + Block(kText.substr(8000));
  EXPECT_EQ(Extract(Entry(shorter, kText)).first, 8);
}

TEST(BlockStream, BlockThatInflatesBeyondTheEntryFails) {
  const std::string zeros(64 << 20, '\0');
  const std::string data = Header(64 << 20, 64 << 20, 1, 0, 1) + Block(test::ZlibPack(zeros, 6));
  // The record claims 1000 bytes: decoding stops there instead of growing to 64 MiB.
  const auto [native, written] = Extract({"e.txt", data, 1000, Crc(zeros.substr(0, 1000))});
  EXPECT_EQ(native, 8);
  EXPECT_LE(written.size(), 1000u);
}

TEST(BlockStream, EncryptionTypeWithoutPairAsksAndSkips) {
  // 0x00FF counts as encrypted but names no pair: the check fails, the prompt (absent
  // here) skips the entry, and no file is left.
  const std::string data = Header(4000, 10000, 3, 0, 1, 0x00FF) + Blocks(&Zlib);
  EXPECT_EQ(Extract(Entry(data, kText)), std::make_pair(0, std::string("<none>")));
}

// An OnPassword handler may throw anything, not only standard exceptions: on the
// block-stream path every failure of the password check ends the entry, which then fails
// its check, and the extraction goes on to the next entry.
TEST(BlockStream, PasswordHandlerThrowingANonStandardExceptionFailsTheEntry) {
  TTempDir dir;
  const std::string locked = Header(4000, 10000, 3, 0, 1, 0x00FF) + Blocks(&Zlib);
  const std::string plain = Header(4000, 10000, 3, 0, 1) + Blocks(&Zlib);
  WriteFile(dir / "b.zip", BuildZip({Entry(locked, kText), {"f.txt", plain, 10000, Crc(kText)}}));
  TZipArchiver a;
  a.FileName = dir / "b.zip";
  a.OpenArchive(fmOpenReadDenyNone);
  a.BaseDir = dir / "out";
  int asked = 0;
  a.OnPassword = [&](TZABaseArchiver*, const std::string&, std::string&, bool&) {
    ++asked;
    throw 42;
  };
  std::vector<std::pair<std::string, std::int32_t>> failures;
  a.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& Name, TZAProcessOperation,
                               std::int32_t Native, std::int32_t,
                               const std::string&) { failures.emplace_back(Name, Native); };
  EXPECT_NO_THROW(a.ExtractFiles("*.*", 63, ""));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::int32_t>>{{"e.txt", 8}}));
  EXPECT_EQ(ReadFile(dir / "out/f.txt"), kText);
}

}  // namespace
}  // namespace vl
