// Entry names as real writers store them: UTF-8 by flag or by Info-ZIP's Unicode path
// field, code page 437 otherwise; and archives written as a stream behind a stub.
#include <gtest/gtest.h>

#include "archiver/ZipArchiver.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using test::Fixture;
using test::ReadFile;
using test::TTempDir;

std::string PeerZip(const std::string& Name) {
  return test::VectorsDir() + "/peer-zips/" + Name;
}

struct TNamesCase {
  const char* What;
  std::string Archive;
  std::vector<std::string> NativeNames;  // UTF-8
  std::vector<std::string> Names;        // the Windows-1252 fold that masks match
};

class NamesTest : public testing::TestWithParam<TNamesCase> {};

TEST_P(NamesTest, TrueNameAndFold) {
  TZipArchiver a;
  a.FileName = GetParam().Archive;
  a.OpenArchive(fmOpenReadDenyNone);
  std::vector<std::string> native, names;
  const TZADirArray& items = a.DirManager()->Items;
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    native.push_back(items.ItemPtr(i).NativeName);
    names.push_back(items.ItemPtr(i).Name);
  }
  EXPECT_EQ(native, GetParam().NativeNames);
  if (!GetParam().Names.empty()) {
    EXPECT_EQ(names, GetParam().Names);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, NamesTest,
    testing::Values(TNamesCase{"zipfile_flag_bit_11",
                               Fixture("utf8-names.zip"),
                               {"smörgås.txt", "日本.txt", "中国.txt", "mapp/ärlig.txt"},
                               {"sm\xF6rg\xE5s.txt", "__.txt", "__.txt", "mapp/\xE4rlig.txt"}},
                    TNamesCase{"unicode_path_field_used_only_when_its_crc_matches",
                               Fixture("unicode-path.zip"),
                               {"först.txt", "andra.txt"},
                               {"f\xF6rst.txt", "andra.txt"}},
                    TNamesCase{"flag_bit_11_on_bytes_that_are_not_utf8",
                               Fixture("bad-utf8.zip"),
                               // 0x81 is u-diaeresis in code page 437
                               {"bad-ü.txt"},
                               {"bad-\xFC.txt"}},
                    TNamesCase{"libarchive_unicode_path_field",
                               PeerZip("la-zip_7075_utf8_paths.zip"),
                               {"File 1.txt", "File 2 - ö.txt", "File 3 - ä.txt", "File 4 - å.txt"},
                               {}},
                    TNamesCase{"libarchive_japanese",
                               PeerZip("la-zip_filename_utf8_jp.zip"),
                               {"表だよ/", "表だよ/一覧表.txt", "表だよ/漢字.txt"},
                               {}},
                    TNamesCase{"libarchive_russian_upper_and_lower_case",
                               PeerZip("la-zip_filename_utf8_ru.zip"),
                               {"ПРИВЕТ", "привет"},
                               {}}),
    [](const auto& info) { return std::string(info.param.What); });

TEST(Names, TrueNamesReachTheDiskAndTheEvents) {
  TTempDir out;
  TZipArchiver a;
  a.FileName = Fixture("utf8-names.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  a.BaseDir = out.Path();
  std::vector<std::string> started;
  a.OnFileProgress = [&](TZABaseArchiver*, const std::string& Name, double, TZAProcessOperation,
                         TZAProgressPhase Phase, bool& Cancel) {
    Cancel = false;
    if (Phase == ppStart) started.push_back(Name);
  };
  a.ExtractFiles("*.*", 63, "");
  EXPECT_EQ(started,
            (std::vector<std::string>{"smörgås.txt", "日本.txt", "中国.txt", "mapp/ärlig.txt"}));
  // Two names that fold to the same Windows-1252 text stay two files.
  EXPECT_EQ(ReadFile(out / "日本.txt"), "japan\n");
  EXPECT_EQ(ReadFile(out / "中国.txt"), "china\n");
  EXPECT_EQ(ReadFile(out / "smörgås.txt"), "sandwich\n");
  EXPECT_EQ(ReadFile(out / "mapp/ärlig.txt"), "honest\n");
}

TEST(Names, MasksMatchTheFold) {
  TZipArchiver a;
  a.FileName = Fixture("utf8-names.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  auto selected = [&](const std::string& Utf8Mask) {
    a.MarkFiles(Utf8ToAnsi(Utf8Mask), 63, "");
    std::vector<std::string> names;
    const TZADirArray& items = a.DirManager()->Items;
    for (std::int32_t i = 0; i < items.Count(); ++i) {
      if (items.ItemPtr(i).Selected) names.push_back(items.ItemPtr(i).NativeName);
    }
    return names;
  };
  EXPECT_EQ(selected("SMÖRGÅS.TXT"), std::vector<std::string>{"smörgås.txt"});
  EXPECT_EQ(selected("??.txt"), (std::vector<std::string>{"日本.txt", "中国.txt"}));
}

TEST(Names, StreamedArchiveBehindAStub) {
  // Local headers of a streamed archive carry zeros for the CRC-32 and the sizes; the
  // stub is found by the signature and the name.
  TTempDir out;
  TZipArchiver a;
  a.FileName = Fixture("streamed-stub.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  ASSERT_NE(a.DirManager()->Items.ItemPtr(0).Flags() & kFlagDataDescriptor, 0);
  EXPECT_EQ(a.DirManager()->Shift, 1500);
  a.BaseDir = out.Path();
  a.ExtractFiles("*.*", 63, "");
  std::string first, second;
  for (int i = 0; i < 100; ++i) {
    first += "first entry\n";
    second += "second entry\n";
  }
  EXPECT_EQ(ReadFile(out / "first.txt"), first);
  EXPECT_EQ(ReadFile(out / "second.txt"), second);
}

}  // namespace
}  // namespace vl
