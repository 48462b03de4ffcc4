// The ZIP formats that peers write besides stored and deflate: bzip2, LZMA, XZ and
// Zstandard data, WinZip AES, ZIP64, and exact times in extra fields. The archives are made
// by 7-Zip, Info-ZIP zip and Python's zipfile at build time (make_fixtures.cpp,
// make_format_zips.py), and a few by hand where a fault must be shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::TTempDir;

struct TMtime {
  long long Seconds = 0;
  long Nanoseconds = 0;
  bool operator==(const TMtime&) const = default;
};

std::ostream& operator<<(std::ostream& Os, const TMtime& T) {
  return Os << T.Seconds << "." << T.Nanoseconds;
}

TMtime MtimeOf(const std::string& Path) {
  const test::TModified m = test::ModifiedTime(Path);
  return {m.Seconds, m.Nanoseconds};
}

// What a tree holds: each path with "dir" or the SHA-256 of a file, and its last-write
// time.
struct TNode {
  std::string What;
  TMtime Time;
  bool operator==(const TNode&) const = default;
};
using TTree = std::map<std::string, TNode>;

TTree ReadTree(const std::string& Root) {
  TTree tree;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    const std::string path = e.path().string();
    tree[fs::relative(e.path(), Root).string()] = {
        e.is_directory() ? "dir" : test::Sha256Hex(test::ReadFile(path)), MtimeOf(path)};
  }
  return tree;
}

std::string Describe(const TTree& Tree) {
  std::string text;
  for (const auto& [path, node] : Tree) {
    text += "  " + path + "  " + node.What.substr(0, 12) + "  " +
            std::to_string(node.Time.Seconds) + "." + std::to_string(node.Time.Nanoseconds) + "\n";
  }
  return text;
}

struct TRun {
  std::vector<std::pair<std::string, int>> Failures;  // entry name, native error
  int PasswordQuestions = 0;
};

// Extracts every entry of Archive into Dest with Passwords given in turn at the password
// question (then skips), every failure recorded.
TRun ExtractAll(const std::string& Archive, const std::string& Dest,
                std::vector<std::string> Passwords = {}, bool Test = false) {
  TRun run;
  TZipArchiver a;
  a.FileName = Archive;
  a.OpenArchive(fmOpenReadDenyNone);
  a.BaseDir = Dest;
  a.OnPassword = [&](TZABaseArchiver*, const std::string&, std::string& Password, bool& Skip) {
    if (static_cast<size_t>(run.PasswordQuestions) < Passwords.size()) {
      Password = Passwords[static_cast<size_t>(run.PasswordQuestions)];
    } else {
      Skip = true;
    }
    ++run.PasswordQuestions;
  };
  a.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& Name, TZAProcessOperation,
                               std::int32_t Native, std::int32_t,
                               const std::string&) { run.Failures.emplace_back(Name, Native); };
  if (Test) {
    a.TestFiles({"*.*"}, faAnyFile);
  } else {
    a.ExtractFiles("*.*", faAnyFile, "");
  }
  return run;
}

// How exactly an archive keeps the tree's times.
enum class TTimes {
  Exact,   // the NTFS field: to the 100 ns
  Second,  // the extended timestamp: to the second
  Dos,     // the MS-DOS field alone: two-second steps
};

// The format tree as an archive that keeps times so exactly should give it back.
TTree ExpectedTree(TTimes Times) {
  TTree tree = ReadTree(test::FormatTree());
  for (auto& [path, node] : tree) {
    EXPECT_EQ(node.Time, (TMtime{test::kFormatTreeSeconds, test::kFormatTreeNanoseconds}));
    if (Times != TTimes::Exact) node.Time.Nanoseconds = 0;
    if (Times == TTimes::Dos) node.Time.Seconds -= node.Time.Seconds % 2;
  }
  return tree;
}

struct TMethodCase {
  const char* Archive;
  TTimes Times;
  const char* Password = "";
};

class FormatMethods : public testing::TestWithParam<TMethodCase> {};

// Every method's archive gives back the tree: names, bytes, and the files' and folders'
// times as exactly as its writer kept them.
TEST_P(FormatMethods, ExtractTheTree) {
  const TMethodCase& c = GetParam();
  TTempDir dest;
  const TRun run = ExtractAll(Fixture(c.Archive), dest.Path(), {c.Password});
  EXPECT_TRUE(run.Failures.empty())
      << run.Failures.front().first << " " << run.Failures.front().second;
  const TTree mine = ReadTree(dest.Path());
  const TTree expected = ExpectedTree(c.Times);
  EXPECT_TRUE(mine == expected) << "expected\n"
                                << Describe(expected) << "we wrote\n"
                                << Describe(mine);
  // The password is asked for once, when the first encrypted entry needs it.
  EXPECT_EQ(run.PasswordQuestions, *c.Password != '\0' ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, FormatMethods,
    testing::Values(
        TMethodCase{"7z-copy.zip", TTimes::Exact}, TMethodCase{"7z-deflate.zip", TTimes::Exact},
        TMethodCase{"7z-bzip2.zip", TTimes::Exact}, TMethodCase{"7z-lzma.zip", TTimes::Exact},
        TMethodCase{"7z-lzma-eos.zip", TTimes::Exact}, TMethodCase{"7z-xz.zip", TTimes::Exact},
        TMethodCase{"7z-aes128.zip", TTimes::Exact, "sesame"},
        TMethodCase{"7z-aes192-bzip2.zip", TTimes::Exact, "sesame"},
        TMethodCase{"7z-aes256-lzma.zip", TTimes::Exact, "sesame"},
        TMethodCase{"7z-aes256-xz.zip", TTimes::Exact, "sesame"},
        TMethodCase{"7z-aes256-copy.zip", TTimes::Exact, "sesame"},
        TMethodCase{"py-bzip2.zip", TTimes::Dos}, TMethodCase{"py-lzma.zip", TTimes::Dos},
        TMethodCase{"izip-times.zip", TTimes::Second},
        TMethodCase{"izip-zip64.zip", TTimes::Second}),
    [](const auto& info) { return test::TestName(info.param.Archive); });

// Zstandard entries (no peer here writes them into ZIP archives; zstd packs the data): one
// frame, two frames one after the other, and an empty entry.
TEST(Formats, Zstandard) {
  TTempDir dest;
  const TRun run = ExtractAll(Fixture("zstd.zip"), dest.Path());
  EXPECT_TRUE(run.Failures.empty());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "zstandard line " + std::to_string(i) + "\n";
  EXPECT_EQ(test::ReadFile(dest / "one-frame.txt"), text);
  EXPECT_EQ(test::ReadFile(dest / "two-frames.txt"), text);
  EXPECT_EQ(test::ReadFile(dest / "empty.txt"), "");
}

// A fixture, or a peer ZIP (la-...) from the shared vectors.
std::string Resolve(const std::string& Name) {
  return Name.rfind("la-", 0) == 0 ? test::VectorsDir() + "/peer-zips/" + Name : Fixture(Name);
}

struct TFailureCase {
  const char* Archive;
  const char* Password;
  int Native;     // the native error of every entry that fails
  int Failed;     // how many fail
  int Questions;  // password questions: only where an entry can be decoded
};

class FormatFailures : public testing::TestWithParam<TFailureCase> {};

// Methods and encryption without a decoder here fail their entries with their own error,
// and ask for no password that could not help.
TEST_P(FormatFailures, EntriesFailClearly) {
  const TFailureCase& c = GetParam();
  TTempDir dest;
  const TRun run = ExtractAll(Resolve(c.Archive), dest.Path(), {c.Password});
  EXPECT_EQ(run.Failures.size(), static_cast<size_t>(c.Failed));
  for (const auto& [name, native] : run.Failures) EXPECT_EQ(native, c.Native) << name;
  EXPECT_EQ(run.PasswordQuestions, c.Questions);
}

INSTANTIATE_TEST_SUITE_P(
    Unsupported, FormatFailures,
    testing::Values(
        // ZIP methods without a decoder here whose data is no block stream either; an empty
        // file is stored. Inside WinZip AES the empty file asks for the password.
        TFailureCase{"7z-ppmd.zip", "", 36, 2, 0}, TFailureCase{"7z-deflate64.zip", "", 36, 2, 0},
        TFailureCase{"7z-aes256-ppmd.zip", "sesame", 36, 2, 1},
        // PKWARE's strong encryption: the traditional check would fail the right password.
        TFailureCase{"la-zip_encryption_data.zip", "12345678", 36, 2, 0}),
    [](const auto& info) { return test::TestName(info.param.Archive); });

// WinZip AES passwords go through the archiver's password question: a wrong one is asked
// again, the right one opens every entry, and skipping leaves each entry skipped.
TEST(Formats, AesPasswords) {
  struct TCase {
    std::vector<std::string> Answers;
    int Questions;  // -1: one per encrypted entry, each skipped
  };
  for (const TCase& c : {TCase{{"wrong", "sesame"}, 2}, TCase{{"sesame"}, 1}, TCase{{}, -1}}) {
    SCOPED_TRACE(c.Answers.size());
    TTempDir dest;
    const TRun run = ExtractAll(Fixture("7z-aes128.zip"), dest.Path(), c.Answers);
    EXPECT_TRUE(run.Failures.empty());
    EXPECT_EQ(test::Exists(dest / "notes.txt"), c.Questions > 0);
    EXPECT_EQ(test::Exists(dest / "data/noise.hex"), c.Questions > 0);
    if (c.Questions > 0) {
      EXPECT_EQ(run.PasswordQuestions, c.Questions);
    } else {
      EXPECT_GE(run.PasswordQuestions, 2);
    }
  }
}

// The authentication code guards every stored byte: a changed byte of the encrypted data
// fails the entry even where the decoder would not notice (stored data, CRC-32 left out).
TEST(Formats, AesAuthenticationCode) {
  TTempDir dir;
  std::string zip = test::ReadFile(Fixture("7z-aes256-copy.zip"));
  // notes.txt's encrypted bytes start after its local header, name and extra field, and
  // the 16-byte salt and 2-byte verifier.
  TZipArchiver a;
  a.FileName = Fixture("7z-aes256-copy.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  std::int64_t at = -1;
  for (std::int32_t i = 0; i < a.DirManager()->Items.Count(); ++i) {
    const TDirItem& item = a.DirManager()->Items.ItemPtr(i);
    if (item.Name != "notes.txt") continue;
    const std::int64_t h = item.LocalHeaderOffset();
    const auto u16 = [&](std::int64_t p) {
      return static_cast<unsigned char>(zip[static_cast<size_t>(p)]) |
             static_cast<unsigned char>(zip[static_cast<size_t>(p + 1)]) << 8;
    };
    at = h + 30 + u16(h + 26) + u16(h + 28) + 16 + 2 + 100;
  }
  a.CloseArchive();
  ASSERT_GT(at, 0);
  zip[static_cast<size_t>(at)] ^= 0x20;
  test::WriteFile(dir / "changed.zip", zip);
  TTempDir dest;
  const TRun run = ExtractAll(dir / "changed.zip", dest.Path(), {"sesame"});
  ASSERT_EQ(run.Failures.size(), 1u);
  EXPECT_EQ(run.Failures[0].first, "notes.txt");
  EXPECT_EQ(run.Failures[0].second, 8);
}

struct TZip64Case {
  const char* Archive;
  std::int32_t Entries;
  std::vector<std::pair<std::string, int>> Failures;
};

class Zip64 : public testing::TestWithParam<TZip64Case> {};

// ZIP64 as writers make it (streamed by Info-ZIP, forced, zipfile's local-only fields,
// 70,000 entries, every field deferred, a stub in front) and as damage leaves it: a ZIP64
// field that contradicts the archive fails its entry with its own error.
TEST_P(Zip64, ReadsOrFailsClearly) {
  const TZip64Case& c = GetParam();
  TZipArchiver a;
  a.FileName = Fixture(c.Archive);
  a.OpenArchive(fmOpenReadDenyNone);
  EXPECT_EQ(a.DirManager()->Items.Count(), c.Entries);
  a.CloseArchive();
  TTempDir dest;
  const TRun run = ExtractAll(Fixture(c.Archive), dest.Path(), {}, /*Test=*/true);
  EXPECT_EQ(run.Failures, c.Failures);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, Zip64,
    testing::Values(TZip64Case{"izip-pipe.zip", 1, {}}, TZip64Case{"izip-zip64.zip", 5, {}},
                    TZip64Case{"py-zip64.zip", 2, {}}, TZip64Case{"py-zip64-stub.zip", 2, {}},
                    TZip64Case{"many.zip", 70000, {}}, TZip64Case{"zip64-full.zip", 3, {}},
                    TZip64Case{"zip64-full-stub.zip", 3, {}},
                    TZip64Case{"zip64-entry-field-missing.zip",
                               3,
                               {{"a.txt", 37}, {"b\\stored.txt", 37}, {"empty.txt", 37}}},
                    TZip64Case{"zip64-entry-field-short.zip",
                               3,
                               {{"a.txt", 37}, {"b\\stored.txt", 37}, {"empty.txt", 37}}},
                    TZip64Case{"zip64-entry-offset-beyond.zip",
                               3,
                               {{"a.txt", 37}, {"b\\stored.txt", 37}, {"empty.txt", 37}}}),
    [](const auto& info) { return test::TestName(info.param.Archive); });

// An end record that defers to a ZIP64 end record which is not there, or which counts
// more records than its directory can hold, is no archive to open.
TEST(Zip64, DamagedEndRecordIsAClearError) {
  for (const char* name : {"zip64-locator-nowhere.zip", "zip64-count-too-large.zip"}) {
    SCOPED_TRACE(name);
    TZipArchiver a;
    a.FileName = Fixture(name);
    try {
      a.OpenArchive(fmOpenReadDenyNone);
      FAIL() << "opened";
    } catch (const EZAException& e) {
      EXPECT_EQ(e.NativeError, 38);
      EXPECT_NE(std::string(e.what()).find("ZIP64"), std::string::npos);
    }
    EXPECT_FALSE(a.Active());
  }
}

TEST(Zip64, ManyEntriesKeepTheirNamesAndData) {
  TZipArchiver a;
  a.FileName = Fixture("many.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  const TDirItem& last = a.DirManager()->Items.ItemPtr(69999);
  EXPECT_EQ(last.Name, "d99/f69999.txt");
  TMemoryStream out;
  a.ExtractItemData(69999, out);
  EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), "69999\n");
}

// Exact modification times: the NTFS field to the 100 ns (it wins over the extended
// timestamp), the extended timestamp to the second (it wins over the older Unix fields of
// Info-ZIP and PKWARE), the MS-DOS field where none gives a modification time; folders get
// theirs after their contents are written.
TEST(Formats, ExactTimes) {
  TTempDir dest;
  const TRun run = ExtractAll(Fixture("times.zip"), dest.Path());
  EXPECT_TRUE(run.Failures.empty());
  constexpr long long t = 1583298367;  // 2020-03-04 05:06:07 UTC
  std::int64_t dos = 0;
  ASSERT_TRUE(
      DosDateTimeToUnix(static_cast<std::int32_t>((((2021 - 1980) << 9 | 6 << 5 | 15) << 16) |
                                                  (10 << 11 | 30 << 5 | 10)),
                        dos));
  const std::vector<std::pair<std::string, TMtime>> expected = {
      {"timestamp.txt", {t, 0}},
      {"timestamp-3.txt", {t, 0}},
      {"ntfs.txt", {t, 123456700}},
      {"both.txt", {t, 123456700}},
      {"no-mtime.txt", {dos, 0}},
      {"infozip-unix.txt", {t, 0}},
      {"pkware-unix.txt", {t, 0}},
      {"timestamp-and-unix.txt", {t, 0}},
      {"dos.txt", {dos, 0}},
      {"folder", {t + 3600, 0}},
      {"folder/inner", {t + 7200, 123456700}},
      {"folder/inner/file.txt", {dos, 0}},
  };
  for (const auto& [name, time] : expected) EXPECT_EQ(MtimeOf(dest / name), time) << name;
}

}  // namespace
}  // namespace vl
