// ZIP files from libarchive's test suite, written by many programs over the years, read
// side by side with unzip, bsdtar and 7-Zip. Every file is extracted in a child process
// of its own: a crash, a hang or a byte written outside the destination fails the test.
// Where a file uses only what the reader supports, the extracted tree must equal what
// the peers extract.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "archiver/ZipArchiver.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::DescribeTree;
using test::PeerName;
using test::PeerTree;
using test::ReadTree;
using test::TPeer;
using test::TTempDir;
using test::TTree;

std::string PeerZips() {
  return test::VectorsDir() + "/peer-zips";
}

// The files' contents alone, for archives whose names the peers decode otherwise.
std::multiset<std::string> Contents(const TTree& Tree) {
  std::multiset<std::string> contents;
  for (const auto& [path, what] : Tree) {
    if (what != "dir") contents.insert(what);
  }
  return contents;
}

// Extracts Archive into Dest in a child process with every entry's failure reported and
// passed over, as an unzip user would see it. The child's code: 0 every entry came out, 1
// an entry failed, 2 the archive failed.
test::TChildRun ExtractInChild(const std::string& Archive, const std::string& Dest,
                               const std::string& Password, const char* NameEncoding = nullptr,
                               bool Links = false) {
  return test::RunInChild(
      [&] {
        int status = 0;
        try {
          TZipArchiver a;
          a.FileName = Archive;
          a.Password = Password;
          if (NameEncoding != nullptr) {
            a.NameEncoding = TZANameEncoding::Parse(NameEncoding).value();
          }
          a.Options.SymbolicLinks = Links;
          a.OpenArchive(fmOpenReadDenyNone);
          a.BaseDir = Dest;
          a.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation,
                                       std::int32_t, std::int32_t,
                                       const std::string&) { status = 1; };
          a.ExtractFiles("*.*", 63, "");
        } catch (...) {
          status = 2;
        }
        return status;
      },
      60);
}

std::vector<std::string> AllPeerZips() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(PeerZips())) {
    if (e.path().filename() != "README.md") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PeerZips, AllAreThere) {
  EXPECT_GE(AllPeerZips().size(), 80u);
}

class PeerZipTest : public testing::TestWithParam<std::string> {};

TEST_P(PeerZipTest, NoneCrashesHangsOrWritesOutsideTheDestination) {
  TTempDir sandbox;
  const std::string dest = sandbox / "dest";
  fs::create_directory(dest);
  const test::TChildRun o = ExtractInChild(PeerZips() + "/" + GetParam(), dest, "12345678");
  EXPECT_TRUE(o.Exited) << "ended by signal " << o.Signal;
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(sandbox.Path())) {
    top.push_back(e.path().filename().string());
  }
  EXPECT_EQ(top, std::vector<std::string>{"dest"});
}

INSTANTIATE_TEST_SUITE_P(Libarchive, PeerZipTest, testing::ValuesIn(AllPeerZips()),
                         [](const auto& info) { return test::TestName(info.param); });

struct TPeerCase {
  const char* Archive;
  std::vector<TPeer> Peers;   // the peers whose trees ours must equal
  bool ContentsOnly = false;  // names are not UTF-8 and not code page 437: the peers
                              // write their raw bytes, we read them as 437
  const char* Password = "";
  int Status = 0;  // how our extraction ends
  // Names without the UTF-8 flag in this code page, for us (NameEncoding) and bsdtar
  // (Charset); null: code page 437, and the peers' own ways.
  const char* NameEncoding = nullptr;
  const char* Charset = nullptr;
  bool Links = false;  // link entries become links
};

class PeerTreeTest : public testing::TestWithParam<TPeerCase> {};

TEST_P(PeerTreeTest, SameFilesAsThePeers) {
  const TPeerCase& c = GetParam();
  const std::string archive = PeerZips() + "/" + c.Archive;
  TTempDir ours;
  const test::TChildRun o =
      ExtractInChild(archive, ours.Path(), c.Password, c.NameEncoding, c.Links);
  ASSERT_TRUE(o.Exited) << "signal " << o.Signal;
  EXPECT_EQ(o.Code, c.Status);
  const TTree mine = ReadTree(ours.Path());
  for (const TPeer peer : c.Peers) {
    const TTree theirs = PeerTree(peer, archive, c.Password, c.Charset);
    if (c.ContentsOnly) {
      EXPECT_EQ(Contents(mine), Contents(theirs)) << PeerName(peer);
    } else {
      EXPECT_TRUE(mine == theirs) << PeerName(peer) << " wrote\n"
                                  << DescribeTree(theirs) << "we wrote\n"
                                  << DescribeTree(mine);
    }
  }
}

constexpr TPeer U = TPeer::Unzip, B = TPeer::Bsdtar, S = TPeer::SevenZip;

INSTANTIATE_TEST_SUITE_P(
    Libarchive, PeerTreeTest,
    testing::Values(
        TPeerCase{"la-compat_zip_1.zip", {U, B, S}}, TPeerCase{"la-compat_zip_2.zip", {U, B, S}},
        TPeerCase{"la-compat_zip_3.zip", {U, B, S}}, TPeerCase{"la-compat_zip_4.zip", {U, B, S}},
        TPeerCase{"la-compat_zip_5.zip", {U, B, S}}, TPeerCase{"la-compat_zip_6.zip", {U, B, S}},
        TPeerCase{"la-compat_zip_7.xps", {U, B, S}},
        // Backslashes as separators: 7-Zip on Linux keeps them in the name.
        TPeerCase{"la-compat_zip_8.zip", {U, B}},
        TPeerCase{"la-write_disk_appledouble_zip.zip", {U, B, S}},
        TPeerCase{"la-zip_comment_stored_1.zip", {U, B, S}},
        TPeerCase{"la-zip_comment_stored_2.zip", {U, B, S}},
        TPeerCase{"la-zip_filename_utf8_jp.zip", {U, B, S}},
        TPeerCase{"la-zip_filename_utf8_ru.zip", {U, B, S}},
        TPeerCase{"la-zip_filename_utf8_ru2.zip", {U, B, S}, true},
        TPeerCase{"la-zip_filename_cp866.zip", {U, B, S}, true},
        TPeerCase{"la-zip_filename_cp932.zip", {U, B, S}, true},
        TPeerCase{"la-zip_filename_koi8r.zip", {U, B, S}, true},
        // The same names in the code page they were written in, where the user names it.
        TPeerCase{.Archive = "la-zip_filename_cp866.zip",
                  .Peers = {B},
                  .NameEncoding = "866",
                  .Charset = "CP866"},
        TPeerCase{.Archive = "la-zip_filename_cp932.zip",
                  .Peers = {B},
                  .NameEncoding = "932",
                  .Charset = "CP932"},
        TPeerCase{.Archive = "la-zip_filename_koi8r.zip",
                  .Peers = {B},
                  .NameEncoding = "KOI8-R",
                  .Charset = "KOI8-R"},
        TPeerCase{.Archive = "la-zip_filename_utf8_ru2.zip",
                  .Peers = {B},
                  .NameEncoding = "KOI8-R",
                  .Charset = "KOI8-R"},
        // Symbolic links whose targets stay inside, one of them made before its target.
        TPeerCase{.Archive = "la-zip_symlink.zip", .Peers = {U, B, S}, .Links = true},
        TPeerCase{.Archive = "la-zip_7z_deflate.zip", .Peers = {U, B, S}, .Links = true},
        // Names from the Unicode path field; unzip and 7-Zip leave them in code page 437
        // and bsdtar reads the local headers. The names are checked on their own.
        TPeerCase{"la-zip_7075_utf8_paths.zip", {U, B, S}, true},
        TPeerCase{"la-zip_high_compression.zip", {U, B, S}}, TPeerCase{"la-zip_jar.jar", {U, B, S}},
        TPeerCase{"la-zip_length_at_end.zip", {U, B, S}},
        TPeerCase{"la-zip_mac_metadata.zip", {U, B, S}},
        // A folder marked by its attribute alone: unzip makes it an empty file.
        TPeerCase{"la-zip_msdos.zip", {B, S}}, TPeerCase{"la-zip_nested.zip", {U, B, S}},
        TPeerCase{"la-zip_nofiletype.zip", {U, B, S}},
        // Padding between entries: 7-Zip gives up on these.
        TPeerCase{"la-zip_padded1.zip", {U, B}}, TPeerCase{"la-zip_padded2.zip", {U, B, S}},
        TPeerCase{"la-zip_padded3.zip", {U, B}}, TPeerCase{"la-zip_pkware_unix.zip", {U, B, S}},
        TPeerCase{"la-zip_sfx", {U, B, S}},
        TPeerCase{"la-zip_traditional_encryption_data.zip", {U, B, S}, false, "12345678"},
        TPeerCase{"la-zip_ux.zip", {U, B, S}}, TPeerCase{"la-zip_zip64a.zip", {U, B, S}},
        TPeerCase{"la-zip_zip64b.zip", {U, B, S}}, TPeerCase{"unzip-la-I.zip", {U, B, S}},
        TPeerCase{"unzip-la-basic.zip", {U, B, S}}, TPeerCase{"unzip-la-f_new.zip", {U, B, S}},
        TPeerCase{"unzip-la-f_old.zip", {U, B, S}}, TPeerCase{"unzip-la-singlefile.zip", {U, B, S}},
        // A damaged extra field, which the reader does not need; bsdtar gives up on it.
        TPeerCase{"unzip-la-t_bad.zip", {U, S}},
        // The methods peers write, WinZip AES, and the traditional encryption behind an end
        // record that zipfile refuses. Debian's unzip decodes neither LZMA, XZ, Zstandard
        // nor WinZip AES; bsdtar not the AES entries of these four.
        TPeerCase{"la-zip_bzip2.zipx", {U, B, S}}, TPeerCase{"la-zip_bzip2_multi.zipx", {U, B, S}},
        TPeerCase{"la-zip_lzma.zipx", {B, S}}, TPeerCase{"la-zip_lzma_multi.zipx", {B, S}},
        TPeerCase{"la-zip_lzma_stream_end.zipx", {B, S}}, TPeerCase{"la-zip_xz_multi.zipx", {B, S}},
        TPeerCase{"la-zip_zstd.zipx", {B, S}}, TPeerCase{"la-zip_zstd_multi.zipx", {B, S}},
        TPeerCase{"la-zip_winzip_aes128.zip", {B, S}, false, "password"},
        TPeerCase{"la-zip_winzip_aes256.zip", {B, S}, false, "password"},
        TPeerCase{"la-zip_winzip_aes256_stored.zip", {B, S}, false, "password"},
        TPeerCase{"la-zip_winzip_aes256_large.zip", {B, S}, false, "password"},
        TPeerCase{"la-zip_winzip_aes256_large_bzip2.zip", {S}, false, "password"},
        TPeerCase{"la-zip_winzip_aes256_large_lzma.zip", {S}, false, "password"},
        TPeerCase{"la-zip_winzip_aes256_large_xz.zip", {S}, false, "password"},
        TPeerCase{"la-zip_winzip_aes256_large_zstd.zip", {S}, false, "password"},
        TPeerCase{"unzip-la-encrypted.zip", {B, S}, false, "password"},
        TPeerCase{"tar-la-option_passphrase.zip", {U, B, S}, false, "pass1"},
        TPeerCase{"la-zip_with_invalid_traditional_eocd.zip", {U, B, S}}),
    [](const auto& info) {
      std::string n = info.param.Archive;
      if (info.param.NameEncoding != nullptr) n += std::string("_as_") + info.param.NameEncoding;
      for (auto& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// Each path's last-write time to the second; "now" for one the extraction made up (a
// folder that no entry names), whose time no two extractions share.
std::map<std::string, std::string> ReadTimes(const std::string& Root) {
  const auto start = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::map<std::string, std::string> times;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    if (e.is_symlink()) continue;
    const auto t = e.last_write_time();
    times[fs::relative(e.path(), Root).string()] =
        t > start
            ? "now"
            : std::to_string(
                  std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  }
  return times;
}

struct TTimesCase {
  const char* Archive;
  std::vector<TPeer> Peers;  // the peers whose times ours must equal
  const char* Password = "";
};

class PeerTimesTest : public testing::TestWithParam<TTimesCase> {};

// The files and the folders that entries name get the times the peers give them: from the
// NTFS field (7-Zip alone reads it), the extended timestamp, the older Unix fields, or the
// MS-DOS field.
TEST_P(PeerTimesTest, SameTimesAsThePeers) {
  const TTimesCase& c = GetParam();
  const std::string archive = PeerZips() + "/" + c.Archive;
  TTempDir ours;
  ASSERT_TRUE(ExtractInChild(archive, ours.Path(), c.Password).Exited);
  const auto mine = ReadTimes(ours.Path());
  for (const TPeer peer : c.Peers) {
    TTempDir theirs;
    test::PeerExtract(peer, archive, theirs.Path(), c.Password);
    EXPECT_EQ(mine, ReadTimes(theirs.Path())) << PeerName(peer);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Libarchive, PeerTimesTest,
    testing::Values(
        // The MS-DOS field alone; folders of entries and folders made up.
        TTimesCase{"la-compat_zip_5.zip", {U, B, S}},
        // Extended timestamps.
        TTimesCase{"unzip-la-basic.zip", {U, B, S}},
        TTimesCase{"tar-la-option_passphrase.zip", {U, B, S}, "pass1"},
        // Info-ZIP's first Unix field; PKWARE's Unix field, which bsdtar does not read.
        TTimesCase{"la-write_disk_appledouble_zip.zip", {U, B, S}},
        TTimesCase{"la-zip_pkware_unix.zip", {U, S}},
        // The NTFS field: unzip and bsdtar take the MS-DOS field, local time of the writer.
        TTimesCase{"la-zip_bzip2.zipx", {S}},
        TTimesCase{"la-zip_winzip_aes256_large.zip", {B, S}, "password"}),
    [](const auto& info) { return test::TestName(info.param.Archive); });

}  // namespace
}  // namespace vl
