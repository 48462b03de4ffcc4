/*
 * Checks how entries of the fixture select.zip are picked out once the archive is open. MarkFiles
 * sets each item's Selected flag in the directory manager from a mask, an attribute filter and the
 * Recurse option, and the test collects the flagged names in directory order. FindFirst and
 * FindNext fill a TZAArchiveItem for each hit. AttributesMatch is the attribute rule on its own.
 */
#include <gtest/gtest.h>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/Fixtures.h"

namespace vl {
namespace {

// One row: the mask and attribute filter passed to MarkFiles, the Recurse option, and the names
// expected to be selected, in directory order.
struct TSelectCase {
  const char* Mask;
  std::uint16_t Attr;
  bool Recurse;
  std::vector<std::string> Selected;
};

// Every entry of select.zip in the order the directory manager lists it, so "*.*" and "*" with all
// attributes and recursion must select exactly this. "dir/" is a folder entry and "/lead.txt"
// keeps its leading slash.
const std::vector<std::string> kAll = {"file.txt",     "FILE2.TXT",    "noext",       "dir/",
                                       "dir/file.txt", "a/b/c.txt",    "/lead.txt",   "hidden.txt",
                                       "system.txt",   "readonly.txt", "archive.txt", "empty.txt",
                                       "grown.bin"};

class SelectTest : public testing::TestWithParam<TSelectCase> {};

TEST_P(SelectTest, MarksTheMatchingEntries) {
  TZipArchiver a;
  a.FileName = test::Fixture("select.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  // Set after opening and before MarkFiles. When it is false, only entries without a folder part
  // are selected, and the leading-slash name is among them.
  a.Options.Recurse = GetParam().Recurse;
  a.MarkFiles(GetParam().Mask, GetParam().Attr, "file.txt");  // the exclusion mask is inert
  std::vector<std::string> selected;
  const TZADirArray& items = a.DirManager()->Items;
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    if (items.ItemPtr(i).Selected) selected.push_back(items.ItemPtr(i).Name);
  }
  EXPECT_EQ(selected, GetParam().Selected) << GetParam().Mask;
}

// Masks match without regard to case and with either separator. "C:*.txt" selects what "*.txt"
// does, while "C:\dir\*.txt" selects nothing and a UNC share prefix selects only "/lead.txt".
// Attribute 0 leaves out the hidden, system and folder entries, and 0x02 lets the hidden one back
// in.
INSTANTIATE_TEST_SUITE_P(
    Masks, SelectTest,
    testing::Values(
        TSelectCase{"*.*", 63, true, kAll}, TSelectCase{"*", 63, true, kAll},
        TSelectCase{"*.txt",
                    63,
                    true,
                    {"file.txt", "FILE2.TXT", "dir/file.txt", "a/b/c.txt", "/lead.txt",
                     "hidden.txt", "system.txt", "readonly.txt", "archive.txt", "empty.txt"}},
        TSelectCase{"file.txt", 63, true, {"file.txt"}},
        TSelectCase{"FILE.TXT", 63, true, {"file.txt"}},
        TSelectCase{"dir\\*.txt", 63, true, {"dir/file.txt"}},
        TSelectCase{"dir/*.txt", 63, true, {"dir/file.txt"}},
        TSelectCase{"dir/", 63, true, {"dir/"}},
        TSelectCase{"C:*.txt",
                    63,
                    true,
                    {"file.txt", "FILE2.TXT", "dir/file.txt", "a/b/c.txt", "/lead.txt",
                     "hidden.txt", "system.txt", "readonly.txt", "archive.txt", "empty.txt"}},
        TSelectCase{"C:\\dir\\*.txt", 63, true, {}},
        TSelectCase{"\\\\server\\share\\*.txt", 63, true, {"/lead.txt"}},
        TSelectCase{"", 63, true, {}},
        TSelectCase{"*.*",
                    0,
                    true,
                    {"file.txt", "FILE2.TXT", "noext", "dir/file.txt", "a/b/c.txt", "/lead.txt",
                     "readonly.txt", "archive.txt", "empty.txt", "grown.bin"}},
        TSelectCase{"*.*",
                    0x02,
                    true,
                    {"file.txt", "FILE2.TXT", "noext", "dir/file.txt", "a/b/c.txt", "/lead.txt",
                     "hidden.txt", "readonly.txt", "archive.txt", "empty.txt", "grown.bin"}},
        TSelectCase{"*.*",
                    63,
                    false,
                    {"file.txt", "FILE2.TXT", "noext", "/lead.txt", "hidden.txt", "system.txt",
                     "readonly.txt", "archive.txt", "empty.txt", "grown.bin"}}));

TEST(Search, DescribesEachHit) {
  TZipArchiver a;
  a.FileName = test::Fixture("select.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  TZAArchiveItem f;
  ASSERT_TRUE(a.FindFirst("a/b/*", f, 63, ""));
  EXPECT_EQ(f.ItemName, "c.txt");
  // The folder part comes back with backslashes and a trailing one. Index 5 is the entry's place
  // in kAll.
  EXPECT_EQ(f.ItemPath, "a\\b\\");
  EXPECT_EQ(f.Search.Index, 5);
  // MS-DOS packing: year 2021, month 6 and day 15 give 41 << 9 | 6 << 5 | 15 = 21199. The time is
  // hour << 11 | minute << 5 | seconds / 2, so the 10 in the low bits stands for 20 seconds.
  EXPECT_EQ(f.FileDate, ((2021 - 1980) << 9) | (6 << 5) | 15);
  EXPECT_EQ(f.FileTime, (10 << 11) | (30 << 5) | 10);
  EXPECT_FALSE(f.Encrypted);
  EXPECT_FALSE(a.FindNext(f));
  EXPECT_EQ(f.ItemName, "c.txt");  // a miss leaves the record as it was

  ASSERT_TRUE(a.FindFirst("empty.txt", f, 63, ""));
  // An empty entry reports a rate of 100 and grown.bin a rate of 0. An entry at the root has an
  // empty path.
  EXPECT_EQ(f.CompressionRate, 100.0);
  EXPECT_EQ(f.ItemPath, "");
  ASSERT_TRUE(a.FindFirst("grown.bin", f, 63, ""));
  EXPECT_EQ(f.CompressionRate, 0.0);
  ASSERT_TRUE(a.FindFirst("hidden.txt", f, 63, ""));
  // The hidden bit 0x02 sits in the low byte of Attributes.
  EXPECT_EQ(f.Attributes & 0xFF, 0x02u);
}

// An in-memory archive opened with no entries gives FindFirst nothing to return.
TEST(Search, EmptyDirectoryFindsNothing) {
  TZipArchiver a;
  a.SetInMemory(true);
  a.OpenArchive();
  TZAArchiveItem f;
  EXPECT_FALSE(a.FindFirst("*.*", f, 63, ""));
}

// The filter admits folder (0x10) and hidden (0x02) entries only when it holds their bits.
// Read-only 0x01 and archive 0x20 need no bit, and the upper 16 bits are ignored.
TEST(Search, AttributeTest) {
  EXPECT_TRUE(TZABaseArchiver::AttributesMatch(0x01 | 0x20, 0));
  EXPECT_FALSE(TZABaseArchiver::AttributesMatch(0x10, 0));
  EXPECT_TRUE(TZABaseArchiver::AttributesMatch(0x10, 0x10));
  EXPECT_FALSE(TZABaseArchiver::AttributesMatch(0x12, 0x10));
  EXPECT_TRUE(TZABaseArchiver::AttributesMatch(0xFFFF0000u | 0x01, 0));
}

}  // namespace
}  // namespace vl
