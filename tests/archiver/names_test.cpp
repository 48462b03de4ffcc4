// Entry names as real writers store them: UTF-8 by flag or by Info-ZIP's Unicode path
// field, and otherwise code page 437 or what the name encoding setting says; masks over
// such names; link entries; and archives written as a stream behind a stub.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>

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

std::vector<std::string> NativeNames(const std::string& Archive, const TZANameEncoding& Encoding) {
  TZipArchiver a;
  a.FileName = Archive;
  a.NameEncoding = Encoding;
  a.OpenArchive(fmOpenReadDenyNone);
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < a.DirManager()->Items.Count(); ++i) {
    names.push_back(a.DirManager()->Items.ItemPtr(i).NativeName);
  }
  return names;
}

// The names that Python's zipfile reads, with unflagged names in Encoding (written at build
// time, see peer_answers.py).
std::vector<std::string> ZipfileNames(const std::string& Archive, const std::string& Encoding) {
  const std::string key = std::filesystem::path(Archive).filename().string() + "|" + Encoding;
  return test::PeerAnswers().at("zipfile names").at(key).get<std::vector<std::string>>();
}

// Names without the UTF-8 flag, read as the setting says, against Python's zipfile told
// the same code page.
TEST(NameEncoding, UnflaggedNamesAsTheSettingSays) {
  struct TCase {
    std::string Archive;
    const char* Setting;  // ours
    const char* Python;   // zipfile's name of the same code page
  };
  const TCase cases[] = {
      {Fixture("izip-utf8-names.zip"), "utf-8", "utf-8"},
      {Fixture("izip-utf8-names.zip"), "auto", "utf-8"},
      {Fixture("izip-utf8-names.zip"), "437", "cp437"},
      {PeerZip("la-zip_filename_cp866.zip"), "866", "cp866"},
      {PeerZip("la-zip_filename_cp866.zip"), "auto", "cp437"},  // not UTF-8: 437
      {PeerZip("la-zip_filename_cp866.zip"), "utf-8", "cp437"},
      {PeerZip("la-zip_filename_cp932.zip"), "932", "cp932"},
      {PeerZip("la-zip_filename_koi8r.zip"), "KOI8-R", "koi8_r"},
      {PeerZip("la-zip_filename_koi8r.zip"), "1251", "cp1251"},
      // One name in KOI8-R without the flag, one flagged UTF-8, which stays UTF-8.
      {PeerZip("la-zip_filename_utf8_ru2.zip"), "KOI8-R", "koi8_r"},
      {PeerZip("la-zip_filename_utf8_ru2.zip"), "auto", "cp437"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Archive + " " + c.Setting);
    const std::optional<TZANameEncoding> e = TZANameEncoding::Parse(c.Setting);
    ASSERT_TRUE(e);
    EXPECT_EQ(NativeNames(c.Archive, *e), ZipfileNames(c.Archive, c.Python));
  }
  // The default stays code page 437: what unzip's names on a DOS system would be.
  EXPECT_EQ(NativeNames(Fixture("izip-utf8-names.zip"), {}),
            ZipfileNames(Fixture("izip-utf8-names.zip"), "cp437"));
}

TEST(NameEncoding, SettingsByName) {
  struct TCase {
    const char* Text;
    std::optional<TZANameCharset> Charset;
  };
  for (const TCase& c :
       {TCase{"437", ncOem}, TCase{"CP437", ncOem}, TCase{"ibm437", ncOem}, TCase{"utf-8", ncUtf8},
        TCase{"UTF8", ncUtf8}, TCase{"utf_8", ncUtf8}, TCase{"AUTO", ncAuto},
        TCase{"866", ncCodePage}, TCase{"cp866", ncCodePage}, TCase{"KOI8-R", ncCodePage},
        TCase{"windows-1251", ncCodePage}, TCase{"Shift_JIS", ncCodePage}, TCase{"", std::nullopt},
        TCase{"no-such-code-page", std::nullopt}}) {
    SCOPED_TRACE(c.Text);
    const std::optional<TZANameEncoding> e = TZANameEncoding::Parse(c.Text);
    ASSERT_EQ(e.has_value(), c.Charset.has_value());
    if (e) {
      EXPECT_EQ(e->Charset, *c.Charset);
    }
  }
}

// Masks select by the text that the user and the archive mean. Names and masks that
// Windows-1252 holds keep the ANSI rules; where either holds a character it lacks, code
// points are compared by their case folds, and a '_' is an underscore.
TEST(Names, MasksSelectWhatTheySay) {
  struct TCase {
    std::string Mask;
    bool Ansi;  // given through the ANSI interface (Windows-1252 bytes)
    std::vector<std::string> Selected;
  };
  const std::vector<std::string> all = {"кот.txt",   "дом.txt",     "日本.txt",     "__.txt",
                                        "Ωmega.TXT", "smörgås.txt", "папка/Кот.txt"};
  const std::vector<TCase> cases = {
      {"кот.txt", false, {"кот.txt"}},
      {"КОТ.TXT", false, {"кот.txt"}},
      {"*кот*", false, {"кот.txt", "папка/Кот.txt"}},
      {"__.txt", false, {"__.txt"}},
      {"__.txt", true, {"__.txt"}},
      {"___.txt", true, {}},  // what ANSI made of "кот.txt" selects nothing now
      {"??.txt", false, {"日本.txt", "__.txt"}},
      {"???.txt", false, {"кот.txt", "дом.txt"}},
      {"ωMEGA.txt", false, {"Ωmega.TXT"}},
      {"папка/*", false, {"папка/Кот.txt"}},
      {"\xD6*", true, {}},
      {"SMÖRGÅS.TXT", false, {"smörgås.txt"}},
      {"SM\xD6RG\xC5S.TXT", true, {"smörgås.txt"}},
      {"*.txt", false, all},
      {"*.TXT", true, all},
      {"*.*", true, all},
      {"日本.txt", false, {"日本.txt"}},
  };
  TZipArchiver a;
  a.FileName = Fixture("unicode-masks.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mask);
    if (c.Ansi) {
      a.MarkFiles(std::vector<std::string>{c.Mask}, 63);
    } else {
      a.MarkFiles(std::vector<TZAUtf8Mask>{{c.Mask}}, 63);
    }
    std::vector<std::string> selected;
    const TZADirArray& items = a.DirManager()->Items;
    for (std::int32_t i = 0; i < items.Count(); ++i) {
      if (items.ItemPtr(i).Selected) selected.push_back(items.ItemPtr(i).NativeName);
    }
    EXPECT_EQ(selected, c.Selected);
  }
}

// Unix link entries become links where the link and its target stay inside the
// destination, files holding the target elsewhere, and files everywhere by default.
TEST(Names, SymbolicLinkEntries) {
  for (const bool links : {false, true}) {
    SCOPED_TRACE(links ? "links" : "default");
    TTempDir out;
    TZipArchiver a;
    a.FileName = Fixture("links.zip");
    a.OpenArchive(fmOpenReadDenyNone);
    a.BaseDir = out.Path();
    a.Options.SymbolicLinks = links;
    std::vector<std::string> asFiles;
    a.OnFileProgress = [&](TZABaseArchiver* Sender, const std::string& Name, double,
                           TZAProcessOperation, TZAProgressPhase Phase, bool& Cancel) {
      Cancel = false;
      if (Phase == ppEnd && Sender->LinkWrittenAsFile()) asFiles.push_back(Name);
    };
    a.ExtractFiles("*.*", 63, "");
    const std::vector<std::pair<std::string, std::string>> inside = {
        {"to-file", "sub/file.txt"},
        {"sub/up", "../sub/file.txt"},
        {"through-sub", "sub/../sub/file.txt"},
        {"later", "sub/made-later.txt"},
        {"here", "."}};
    for (const auto& [name, target] : inside) {
      std::error_code ec;
      EXPECT_EQ(std::filesystem::is_symlink(out / name, ec), links) << name;
      if (links) {
        EXPECT_EQ(std::filesystem::read_symlink(out / name, ec).string(), target);
      } else {
        EXPECT_EQ(ReadFile(out / name), target);
      }
    }
    // Outside: written as files holding the target, and said so when links were asked for.
    EXPECT_EQ(ReadFile(out / "absolute"), "/etc/passwd");
    EXPECT_EQ(ReadFile(out / "sub/out"), "../../outside");
    EXPECT_EQ(ReadFile(out / "via-link"), "here/../outside");
    EXPECT_EQ(asFiles, links ? (std::vector<std::string>{"absolute", "sub/out", "via-link"})
                             : std::vector<std::string>{});
    if (links) {
      EXPECT_EQ(ReadFile(out / "to-file"), "file\n");  // through the link
    }
  }
}

// The password prompt's answer for one entry is that entry's alone: folders and plain
// files after a skipped entry are not skipped.
TEST(Names, ASkippedEntrySkipsOnlyItself) {
  TTempDir out;
  TZipArchiver a;
  a.FileName = Fixture("izip-mixed-crypt.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  a.BaseDir = out.Path();
  a.OnPassword = [](TZABaseArchiver*, const std::string&, std::string&, bool& Skip) {
    Skip = true;
  };
  std::vector<std::pair<std::string, bool>> ends;
  a.OnFileProgress = [&](TZABaseArchiver* Sender, const std::string& Name, double,
                         TZAProcessOperation, TZAProgressPhase Phase, bool& Cancel) {
    Cancel = false;
    if (Phase == ppEnd) ends.emplace_back(Name, Sender->SkipFile());
  };
  a.ExtractFiles("*.*", 63, "");
  EXPECT_EQ(ends, (std::vector<std::pair<std::string, bool>>{{"readme.txt", true},
                                                             {"empty/", false},
                                                             {"data/big.txt", false},
                                                             {"zero.txt", false},
                                                             {"data/random.bin", true}}));
  EXPECT_FALSE(test::Exists(out / "readme.txt"));
  EXPECT_EQ(ReadFile(out / "data/big.txt"), ReadFile(test::SourceTree() + "/data/big.txt"));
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
