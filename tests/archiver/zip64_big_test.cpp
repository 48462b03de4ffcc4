// An entry larger than 4 GiB, and an entry whose local header stands beyond 4 GiB: the
// archive is written by hand as a sparse file (its 4 GiB of zeros are a hole), so it costs
// no disk, but decoding the entry still reads and checks every byte. Slow, and labelled so.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "archiver/ZipArchiver.h"
#include "platform/ByteOrder.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

// 4 GiB plus 4096 bytes, which is 4294971392. This is past the largest 32-bit value, so the sizes
// must be carried in the Zip64 field.
constexpr std::uint64_t kBig = (std::uint64_t{4} << 30) + 4096;

std::string Le16(std::uint16_t V) {
  std::string s(2, '\0');
  Store16LE(reinterpret_cast<std::uint8_t*>(s.data()), V);
  return s;
}
std::string Le32(std::uint32_t V) {
  std::string s(4, '\0');
  Store32LE(reinterpret_cast<std::uint8_t*>(s.data()), V);
  return s;
}
// The low word comes first. For kBig that is 4096, then 1.
std::string Le64(std::uint64_t V) {
  return Le32(static_cast<std::uint32_t>(V)) + Le32(static_cast<std::uint32_t>(V >> 32));
}

// The CRC-32 of Size zero bytes, from the CRC of 1 MiB of them.
std::uint32_t ZerosCrc(std::uint64_t Size) {
  // The CRC of one MiB is computed once and combined for each whole MiB. The remainder, always
  // under 1 MiB, is run through crc32_z over the same zero buffer. For kBig this means 4096
  // combines, then 4096 bytes.
  const std::string mib(1 << 20, '\0');
  const uLong piece = crc32_z(0, reinterpret_cast<const Bytef*>(mib.data()), mib.size());
  uLong crc = 0;
  std::uint64_t left = Size;
  for (; left >= mib.size(); left -= mib.size()) {
    // A length of 1 MiB fits z_off_t, which is 32 bits wide on Windows.
    crc = crc32_combine(crc, piece, static_cast<z_off_t>(mib.size()));
  }
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(mib.data()), static_cast<z_size_t>(left)));
}

std::string LocalHeader(const std::string& Name, std::uint32_t Crc, std::uint32_t Size32,
                        const std::string& Extra) {
  // Version 45 (needed for Zip64), no flags and method 0 (stored), with a fixed time and date.
  // Stored data means the compressed and uncompressed sizes are written alike.
  return Le32(0x04034B50) + Le16(45) + Le16(0) + Le16(0) + Le16(0x5000) + Le16(0x5021) + Le32(Crc) +
         Le32(Size32) + Le32(Size32) + Le16(static_cast<std::uint16_t>(Name.size())) +
         Le16(static_cast<std::uint16_t>(Extra.size())) + Name + Extra;
}

std::string CentralRecord(const std::string& Name, std::uint32_t Crc, std::uint32_t Size32,
                          std::uint32_t Offset32, const std::string& Extra) {
  // This record carries the same fields as the local header, plus made-by version, zero comment
  // length, disk, internal and external attributes, and the local header offset.
  return Le32(0x02014B50) + Le16(45) + Le16(45) + Le16(0) + Le16(0) + Le16(0x5000) + Le16(0x5021) +
         Le32(Crc) + Le32(Size32) + Le32(Size32) + Le16(static_cast<std::uint16_t>(Name.size())) +
         Le16(static_cast<std::uint16_t>(Extra.size())) + Le16(0) + Le16(0) + Le16(0) + Le32(0) +
         Le32(Offset32) + Name + Extra;
}

// This builds the Zip64 extra field with tag 1. It holds, in order, the 64-bit values whose 32-bit
// fields read 0xFFFFFFFF: uncompressed size, compressed size, then offset.
std::string Zip64Field(const std::string& Values) {
  return Le16(1) + Le16(static_cast<std::uint16_t>(Values.size())) + Values;
}

TEST(Zip64Big, EntryLargerThan4GiB) {
  test::TTempDir dir;
  const std::string path = dir / "big.zip";
  const std::uint32_t bigCrc = ZerosCrc(kBig);
  const std::string after = "after the big one\n";
  const auto afterCrc = static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(after.data()), after.size()));

  const std::string bigLocal =
      LocalHeader("big.bin", bigCrc, 0xFFFFFFFF, Zip64Field(Le64(kBig) + Le64(kBig)));
  // The data takes kBig bytes, so this local header starts beyond 4 GiB. Its central record
  // therefore puts the offset in the Zip64 field.
  const std::uint64_t afterOffset = bigLocal.size() + kBig;
  const std::string afterLocal =
      LocalHeader("after.txt", afterCrc, static_cast<std::uint32_t>(after.size()), "") + after;
  const std::uint64_t dirStart = afterOffset + afterLocal.size();
  const std::string central =
      CentralRecord("big.bin", bigCrc, 0xFFFFFFFF, 0, Zip64Field(Le64(kBig) + Le64(kBig))) +
      CentralRecord("after.txt", afterCrc, static_cast<std::uint32_t>(after.size()), 0xFFFFFFFF,
                    Zip64Field(Le64(afterOffset)));
  const std::uint64_t end64 = dirStart + central.size();
  // This is the Zip64 end record (44 bytes after its size field, two entries, directory size and
  // start), then the locator pointing at it, then the classic end record. The classic record's
  // offset of 0xFFFFFFFF sends readers to the Zip64 records.
  const std::string tail =
      Le32(0x06064B50) + Le64(44) + Le16(45) + Le16(45) + Le32(0) + Le32(0) + Le64(2) + Le64(2) +
      Le64(central.size()) + Le64(dirStart) + Le32(0x07064B50) + Le32(0) + Le64(end64) + Le32(1) +
      Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(2) + Le16(2) +
      Le32(static_cast<std::uint32_t>(central.size())) + Le32(0xFFFFFFFF) + Le16(0);
  // The big entry's data is a hole: zeros.
  test::WriteSparseFile(path,
                        {{0, bigLocal}, {afterOffset, afterLocal}, {dirStart, central + tail}});

  TZipArchiver a;
  a.FileName = path;
  a.BaseDir = dir / "out";
  a.OpenArchive(fmOpenReadDenyNone);
  // Both items' 64-bit sizes and the offset must come from the Zip64 fields, not the 32-bit
  // placeholders.
  ASSERT_EQ(a.DirManager()->Items.Count(), 2);
  const TDirItem& big = a.DirManager()->Items.ItemPtr(0);
  EXPECT_EQ(big.UncompressedSize(), static_cast<std::int64_t>(kBig));
  EXPECT_EQ(big.CompressedSize(), static_cast<std::int64_t>(kBig));
  EXPECT_EQ(a.DirManager()->Items.ItemPtr(1).LocalHeaderOffset(),
            static_cast<std::int64_t>(afterOffset));
  TZAArchiveItem found;
  ASSERT_TRUE(a.FindFirst("big.bin", found, faAnyFile, ""));
  EXPECT_EQ(found.UncompressedSize, static_cast<std::int64_t>(kBig));

  std::vector<std::int32_t> failures;
  a.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation,
                               std::int32_t Native, std::int32_t,
                               const std::string&) { failures.push_back(Native); };
  double last = 0;
  a.OnFileProgress = [&](TZABaseArchiver*, const std::string&, double Progress, TZAProcessOperation,
                         TZAProgressPhase Phase, bool&) {
    // Only the process phase counts, and the last report is kept.
    if (Phase == ppProcess) last = Progress;
  };
  // Testing reads all kBig zero bytes from the hole and checks them against bigCrc. A mismatch
  // would be reported as a failure.
  a.TestFiles({"big.bin"}, faAnyFile);
  EXPECT_TRUE(failures.empty());
  // The progress of the last chunk: 4 GiB into the entry, counted in 64 bits.
  EXPECT_GT(last, 99.0);
  // This entry is reached through its 64-bit local header offset.
  a.ExtractFiles("after.txt", faAnyFile, "");
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(test::ReadFile(dir / "out/after.txt"), after);
}

}  // namespace
}  // namespace vl
