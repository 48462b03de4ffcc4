/*
 * Checks how the archiver reads a ZIP central directory: entry names and counts, the Shift that
 * corrects offsets for bytes in front of the archive, which end record is chosen, local headers,
 * name conversion and index errors. It also checks the open and close lifecycle, including
 * creating a missing file, read-only opening and in-memory archives. Some archives come from
 * fixtures. Others are built byte by byte in the standard ZIP layout of local header, central
 * record and end record, then written to a temporary folder. Each test opens its archive through
 * Open and compares Names or DirManager fields with what the bytes should yield.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using test::Fixture;
using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

// The 22-byte ZIP end record with every count, size and offset zero and no comment, which is how
// an empty archive is written and read.
const std::string kEmptyEnd = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// Opens Path read-only and returns the archiver.
std::unique_ptr<TZipArchiver> Open(const std::string& Path) {
  // Exceptions from OpenArchive reach the calling test.
  auto a = std::make_unique<TZipArchiver>();
  a->FileName = Path;
  a->OpenArchive(fmOpenReadDenyNone);
  return a;
}

// Entry names in directory order, as Count() and ItemPtr expose them.
std::vector<std::string> Names(const TZipArchiver& A) {
  std::vector<std::string> names;
  const TZADirArray& items = A.DirManager()->Items;
  for (std::int32_t i = 0; i < items.Count(); ++i) names.push_back(items.ItemPtr(i).Name);
  return names;
}

TEST(Directory, LoadsInfoZipArchive) {
  auto a = Open(Fixture("izip-deflate.zip"));
  const auto names = Names(*a);
  EXPECT_EQ(names.size(), 6u);
  EXPECT_NE(std::find(names.begin(), names.end(), "data/big.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "empty/"), names.end());
  // The archive has nothing in front of it, so no correction is needed.
  EXPECT_EQ(a->DirManager()->Shift, 0);
}

struct TStubCase {
  const char* Archive;
  std::int32_t Shift;
};

class StubTest : public testing::TestWithParam<TStubCase> {};

// A stub in front: offsets counted from the archive's start are corrected by the stub's
// length; offsets already counted from the file's start stay as they are.
TEST_P(StubTest, ShiftCorrectsOffsets) {
  // Both archives hold the same entries in the same order, so index i pairs them.
  auto plain = Open(Fixture("izip-deflate.zip"));
  auto stubbed = Open(Fixture(GetParam().Archive));
  EXPECT_EQ(stubbed->DirManager()->Shift, GetParam().Shift);
  const TZADirArray& a = plain->DirManager()->Items;
  const TZADirArray& b = stubbed->DirManager()->Items;
  ASSERT_EQ(a.Count(), b.Count());
  for (std::int32_t i = 0; i < a.Count(); ++i) {
    // A file expects the plain archive's offset plus the 3000-byte stub; a folder expects its
    // plain offset unchanged.
    const std::int32_t expected =
        a.ItemPtr(i).LocalHeaderOffset() + (a.ItemPtr(i).IsDirectory() ? 0 : 3000);
    if (GetParam().Shift == 0 && a.ItemPtr(i).IsDirectory()) continue;  // zip -A moved them too
    EXPECT_EQ(b.ItemPtr(i).LocalHeaderOffset(), expected) << b.ItemPtr(i).Name;
  }
  // Extracting shows that the corrected offsets lead to the right data.
  TTempDir out;
  stubbed->BaseDir = out.Path();
  stubbed->ExtractFiles("*.*", 63, "");
  EXPECT_EQ(ReadFile(out / "data/big.txt"), ReadFile(test::SourceTree() + "/data/big.txt"));
}

INSTANTIATE_TEST_SUITE_P(Stubs, StubTest,
                         testing::Values(TStubCase{"izip-stub.zip", 3000},
                                         TStubCase{"izip-stub-A.zip", 0}));

// A one-entry stored archive, by hand: "a.txt" holding "hi".
std::string TinyArchive() {
  // le writes the low n bytes of v, least significant first, as ZIP stores numbers; for example,
  // le(2, 4) gives the bytes 02 00 00 00.
  auto le = [](std::uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  const std::string name = "a.txt", data = "hi";
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), 2));
  // Fields shared by the local header and the central record: version needed, flags, method 0
  // (stored), time, date, CRC-32, compressed and uncompressed size 2, name length 5 and extra
  // length 0, 26 bytes in all.
  const std::string fields = le(10, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0x21, 2) + le(crc, 4) +
                             le(2, 4) + le(2, 4) + le(5, 2) + le(0, 2);
  // local is 4 + 26 + 5 + 2 = 37 bytes, so the central directory starts at offset 37.
  const std::string local = std::string("PK\x03\x04", 4) + fields + name + data;
  // The version made by goes before the shared fields; comment length, disk, internal and external
  // attributes, and local header offset 0 go after them. That makes 4 + 2 + 26 + 14 + 5 = 51
  // bytes.
  const std::string central = std::string("PK\x01\x02", 4) + le(10, 2) + fields + le(0, 2) +
                              le(0, 2) + le(0, 2) + le(0x20, 4) + le(0, 4) + name;
  // The end record: two zero disk numbers, one entry on this disk and in all, the central size 51
  // and offset 37, and no comment.
  return local + central + std::string("PK\x05\x06", 4) + le(0, 4) + le(1, 2) + le(1, 2) +
         le(static_cast<std::uint32_t>(central.size()), 4) +
         le(static_cast<std::uint32_t>(local.size()), 4) + le(0, 2);
}

// Stub bytes that look like a local header whose name runs past the end of the file are
// passed over, not read: the archive behind them opens.
TEST(Directory, StubWithAHeaderLikeTailStillOpens) {
  // The signature, 22 zero bytes, then 0xFFFF in the name-length field and a zero extra length: 30
  // bytes, announcing a 65535-byte name that runs past the end.
  const std::string fake =
      std::string("PK\x03\x04", 4) + std::string(22, '\0') + "\xFF\xFF" + std::string(2, '\0');
  // The stub is 17 + 30 = 47 bytes, which is the Shift the test expects.
  const std::string stub = "#!/bin/sh\nexit 0\n" + fake;
  TTempDir dir;
  WriteFile(dir / "a.zip", stub + TinyArchive());
  auto a = Open(dir / "a.zip");
  ASSERT_EQ(a->DirManager()->Items.Count(), 1);
  EXPECT_EQ(a->DirManager()->Shift, static_cast<std::int32_t>(stub.size()));
  TTempDir out;
  a->BaseDir = out.Path();
  a->ExtractFiles("*.*", faAnyFile, "");
  EXPECT_EQ(ReadFile(out / "a.txt"), "hi");
}

struct TBytesCase {
  const char* What;
  std::string Bytes;
  std::int32_t Count;
  std::int32_t Shift;
};

class HandMadeTest : public testing::TestWithParam<TBytesCase> {};

// Opening must not throw; the count and Shift show what was found.
TEST_P(HandMadeTest, LoadsAsExpected) {
  TTempDir dir;
  WriteFile(dir / "a.zip", GetParam().Bytes);
  auto a = Open(dir / "a.zip");
  EXPECT_EQ(a->DirManager()->Items.Count(), GetParam().Count);
  EXPECT_EQ(a->DirManager()->Shift, GetParam().Shift);
}

// Inputs too short for an end record, or without one, open as empty archives with Shift 0. 777
// bytes in front of an empty end record give Shift 777.
INSTANTIATE_TEST_SUITE_P(Bytes, HandMadeTest,
                         testing::Values(TBytesCase{"empty file", "", 0, 0},
                                         TBytesCase{"text page", "<html>Not Found</html>", 0, 0},
                                         TBytesCase{"signature only, too short",
                                                    std::string("PK\x05\x06", 4), 0, 0},
                                         TBytesCase{"21 bytes", kEmptyEnd.substr(0, 21), 0, 0},
                                         TBytesCase{"empty archive", kEmptyEnd, 0, 0},
                                         TBytesCase{"empty archive behind a stub",
                                                    std::string(777, 'x') + kEmptyEnd, 0, 777}),
                         [](const auto& info) {
                           // Every character of What other than a letter or digit becomes '_', so
                           // the label is a valid test name.
                           std::string n = info.param.What;
                           for (auto& c : n)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// Raw deflate data inflated by zlib, up to the stream's end.
std::string RawInflate(const std::string& Stored) {
  z_stream zs{};
  // A negative window-bits value makes zlib read raw deflate with no header or checksum, as ZIP
  // stores it.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return {};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Stored.data()));
  zs.avail_in = static_cast<uInt>(Stored.size());
  std::string out;
  char buf[1 << 16];
  int r = Z_OK;
  // Each pass fills up to 64 KiB of output. The loop stops at Z_STREAM_END or at any other result,
  // such as Z_BUF_ERROR when the input ends before the stream does.
  while (r == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  // Anything short of a complete stream returns an empty string.
  return r == Z_STREAM_END ? out : std::string();
}

// The local header of every file entry that Info-ZIP wrote, behind a stub or not: it
// agrees with the central record, and its data offset is where zlib (or, for stored
// entries, a plain copy) finds the file's bytes.
TEST(Directory, LocalHeaderLeadsToTheEntryData) {
  // Deflated, stored and stubbed archives, so the stub case shows that SeekItemData applies the
  // Shift.
  for (const char* archive : {"izip-deflate.zip", "izip-stored.zip", "izip-stub.zip"}) {
    SCOPED_TRACE(archive);
    auto a = Open(Fixture(archive));
    // A separate stream on the same file reads the local headers apart from the archiver's own
    // reads.
    TFileStream in(Fixture(archive), fmOpenReadDenyNone);
    const TZADirArray& items = a->DirManager()->Items;
    for (std::int32_t i = 0; i < items.Count(); ++i) {
      const TDirItem& item = items.ItemPtr(i);
      // Folder entries have no data to compare.
      if (item.IsDirectory()) continue;
      SCOPED_TRACE(item.Name);
      const TLocalHeader local = SeekItemData(in, item);
      EXPECT_EQ(local.Signature, kLocalHeaderSignature);
      EXPECT_EQ(local.Method, item.Method());
      EXPECT_EQ(local.Flags, item.Flags());
      EXPECT_EQ(local.Crc, item.Crc());
      EXPECT_EQ(local.CompressedSize, item.U32(cdr::CompressedSize));
      EXPECT_EQ(local.UncompressedSize, item.UncompressedSize());
      EXPECT_EQ(local.NameLength, item.RawName.size());
      // SeekItemData leaves the stream at DataOffset, where the entry's stored bytes begin.
      EXPECT_EQ(in.Position(), local.DataOffset);
      std::string stored(static_cast<std::size_t>(item.CompressedSize()), '\0');
      in.ReadBuffer(stored.data(), item.CompressedSize());
      const std::string plain = item.Method() == kMethodDeflate ? RawInflate(stored) : stored;
      EXPECT_EQ(plain, ReadFile(test::SourceTree() + "/" + item.Name));
    }
  }
}

TEST(Directory, EndRecordIsTheOneThatDescribesTheDirectory) {
  // The comment holds the signature: the real record before it is found.
  auto a = Open(Fixture("comment-signature.zip"));
  EXPECT_EQ(Names(*a), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(a->DirManager()->Comment.substr(0, 9), "before PK");
  // Stored data holds the signature before the real record: the real one still counts.
  auto b = Open(Fixture("data-signature.zip"));
  EXPECT_EQ(b->DirManager()->Items.Count(), 1);
  // A stored archive inside an archive: its own end record lies earlier in the file.
  auto c = Open(std::string(VL_VECTORS_DIR) + "/peer-zips/la-zip_nested.zip");
  EXPECT_EQ(Names(*c), (std::vector<std::string>{"small.zip", "file.txt"}));
}

// Backslashes become forward slashes, a name stops at its first NUL, and an over-long name is cut
// to kMaxNameLength with NameTooLong set.
TEST(Directory, NamesAreConvertedAndCut) {
  EXPECT_EQ(Names(*Open(Fixture("backslash.zip"))), std::vector<std::string>{"dir/sub/file.txt"});
  EXPECT_EQ(Names(*Open(Fixture("nul-name.zip"))), std::vector<std::string>{"cut"});
  auto a = Open(Fixture("longname.zip"));
  const TDirItem& item = a->DirManager()->Items.ItemPtr(1);
  EXPECT_TRUE(item.NameTooLong);
  EXPECT_EQ(item.Name.size(), kMaxNameLength);
  EXPECT_FALSE(a->DirManager()->Items.ItemPtr(0).NameTooLong);
  EXPECT_EQ(a->DirManager()->Comment.size(), 400u);  // the archive comment has no limit
}

TEST(Directory, OemNamesBecomeAnsi) {
  // Code page 437 0x84 is a-diaeresis, which is 0xE4 in Windows-1252.
  TTempDir dir;
  const std::string name = "b\x84r.txt";
  std::string zip;
  auto le16 = [](int v) {
    return std::string{static_cast<char>(v & 255), static_cast<char>(v >> 8)};
  };
  auto le32 = [&](std::uint32_t v) {
    return le16(static_cast<int>(v & 0xFFFF)) + le16(static_cast<int>(v >> 16));
  };
  // Local header with method 0, zero CRC and sizes, and the 7-byte name: 4 + 26 + 7 = 37 bytes, so
  // dirStart is 37.
  zip += std::string("PK\x03\x04", 4) + le16(10) + le16(0) + le16(0) + le16(0) + le16(0x21) +
         le32(0) + le32(0) + le32(0) + le16(static_cast<int>(name.size())) + le16(0) + name;
  const auto dirStart = static_cast<std::uint32_t>(zip.size());
  // Central record with flags 0, so the name is not marked as UTF-8; with the 7-byte name it is 46
  // + 7 = 53 bytes.
  zip += std::string("PK\x01\x02", 4) + le16(20) + le16(10) + le16(0) + le16(0) + le16(0) +
         le16(0x21) + le32(0) + le32(0) + le32(0) + le16(static_cast<int>(name.size())) + le16(0) +
         le16(0) + le16(0) + le16(0) + le32(0) + le32(0) + name;
  const auto dirSize = static_cast<std::uint32_t>(zip.size()) - dirStart;
  // The end record holds offsets counted from the archive's own start (size 53, offset 37). The
  // 100 bytes written in front are what Shift must report.
  zip += std::string("PK\x05\x06", 4) + le16(0) + le16(0) + le16(1) + le16(1) + le32(dirSize) +
         le32(dirStart) + le16(0);
  WriteFile(dir / "oem.zip", std::string(100, 'S') + zip);
  auto a = Open(dir / "oem.zip");
  EXPECT_EQ(Names(*a), std::vector<std::string>{"b\xE4r.txt"});
  EXPECT_EQ(a->DirManager()->Items.ItemPtr(0).NativeName, "bär.txt");
  // The stub is found although the name has a character outside ASCII: stored bytes are
  // compared with stored bytes.
  EXPECT_EQ(a->DirManager()->Shift, 100);
}

TEST(Directory, IndexErrors) {
  auto a = Open(Fixture("backslash.zip"));
  TDirItem item;
  // Index 5 is past the entries of this archive and -1 is below them; each raises EZAException
  // with its own native code.
  try {
    a->DirManager()->Items.GetItem(5, item);
    FAIL();
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError, 2);
  }
  try {
    a->DirManager()->Items.ItemPtr(-1);
    FAIL();
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError, 3);
  }
}

TEST(Directory, TruncatedDirectoryRaisesReadError) {
  TTempDir dir;
  std::string zip = ReadFile(Fixture("select.zip"));
  // rfind finds the last end-record signature in the file.
  const auto end = zip.rfind(std::string("PK\x05\x06", 4));
  // Cut bytes out of the central directory: its records no longer fit before the end.
  zip.erase(end - 60, 40);
  // Only the last 300 bytes are written. Opening must raise EStreamError and leave the archiver
  // inactive.
  WriteFile(dir / "t.zip", zip.substr(zip.size() - 300));
  TZipArchiver a;
  a.FileName = dir / "t.zip";
  EXPECT_THROW(a.OpenArchive(fmOpenReadDenyNone), EStreamError);
  EXPECT_FALSE(a.Active());
}

// ---------------------------------------------------------------------------
// Lifecycle

TEST(Lifecycle, MissingFileBecomesAnEmptyArchive) {
  // With no mode, opening a missing file creates it: the mode becomes fmCreate, and closing writes
  // the empty end record.
  TTempDir dir;
  TZipArchiver a;
  a.FileName = dir / "new.zip";
  a.OpenArchive();
  EXPECT_TRUE(a.Active());
  EXPECT_EQ(a.OpenMode(), fmCreate);
  EXPECT_EQ(a.DirManager()->Items.Count(), 0);
  a.CloseArchive();
  a.CloseArchive();  // harmless
  EXPECT_EQ(ReadFile(dir / "new.zip"), kEmptyEnd);
}

// A file that is not an archive and a real archive, both opened for read-write, must keep every
// byte when closed with no change.
TEST(Lifecycle, ReadArchivesAreNeverWritten) {
  TTempDir dir;
  WriteFile(dir / "page.zip", "<html>404</html>");
  const std::string before = ReadFile(Fixture("select.zip"));
  WriteFile(dir / "select.zip", before);
  // With no mode, an existing writable file is opened with fmOpenReadWriteDenyWrite.
  for (const char* name : {"page.zip", "select.zip"}) {
    TZipArchiver a;
    a.FileName = dir / name;
    a.OpenArchive();
    EXPECT_EQ(a.OpenMode(), fmOpenReadWriteDenyWrite);
    a.CloseArchive();
  }
  EXPECT_EQ(ReadFile(dir / "page.zip"), "<html>404</html>");
  EXPECT_EQ(ReadFile(dir / "select.zip"), before);
}

// Without write permission, the default open uses fmOpenReadDenyNone and still reads the
// directory.
TEST(Lifecycle, ReadOnlyFileOpensReadOnly) {
  TTempDir dir;
  WriteFile(dir / "ro.zip", ReadFile(Fixture("select.zip")));
  std::filesystem::permissions(dir / "ro.zip", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
  TZipArchiver a;
  a.FileName = dir / "ro.zip";
  a.OpenArchive();
  EXPECT_EQ(a.OpenMode(), fmOpenReadDenyNone);
  EXPECT_GT(a.DirManager()->Items.Count(), 0);
}

TEST(Lifecycle, OpenChecksAndAfterOpen) {
  TTempDir dir;
  TZipArchiver a;
  a.Name = "ZipArchiver1";
  // Returns the NativeError of the EZAException a call raises, or 0 when it raises none; other
  // exceptions reach the test.
  auto native = [&](auto&& call) {
    try {
      call();
    } catch (const EZAException& e) {
      return e.NativeError;
    }
    return 0;
  };
  // With FileName empty, both calls raise.
  EXPECT_EQ(native([&] { a.OpenArchive(); }), 9);
  EXPECT_EQ(native([&] { a.OpenArchive(fmOpenReadWriteDenyWrite); }), 10);
  a.FileName = dir / "missing.zip";
  // A missing file opened for read-write is refused and not created.
  EXPECT_EQ(native([&] { a.OpenArchive(fmOpenReadWriteDenyWrite); }), 12);
  EXPECT_FALSE(test::Exists(a.FileName));
  // Extracting while no archive is open raises too.
  EXPECT_EQ(native([&] { a.ExtractFiles("*.*", 63, ""); }), 13);
  int opened = 0;
  // AfterOpen runs once for the successful open below.
  a.AfterOpen = [&](TZABaseArchiver*) { ++opened; };
  a.OpenArchive(fmCreate);
  EXPECT_EQ(opened, 1);
  a.CloseArchive();
  EXPECT_EQ(ReadFile(a.FileName), kEmptyEnd);
}

TEST(Lifecycle, InMemoryArchives) {
  TTempDir dir;
  TZipArchiver a;
  // In memory, OpenArchive needs no file name.
  a.SetInMemory(true);
  a.OpenArchive();  // an empty FileName is fine in memory
  EXPECT_TRUE(a.Active());
  // Leaving memory mode while FileName is empty raises and changes nothing: the archive stays in
  // memory and open.
  try {
    a.SetInMemory(false);
    FAIL();
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError, 29);
  }
  EXPECT_TRUE(a.InMemory());
  EXPECT_TRUE(a.Active());

  // Opening a file while in memory mode raises as well.
  a.FileName = Fixture("select.zip");
  try {
    a.OpenArchive(fmOpenReadDenyNone);
    FAIL();
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError, 28);
  }

  a.FileName = dir / "saved.zip";
  a.SetInMemory(false);  // writes the memory stream to the file and opens that
  EXPECT_FALSE(a.InMemory());
  EXPECT_TRUE(a.Active());
  a.CloseArchive();
  // The saved file holds only the empty archive's end record.
  EXPECT_EQ(ReadFile(dir / "saved.zip"), kEmptyEnd);
}

}  // namespace
}  // namespace vl
