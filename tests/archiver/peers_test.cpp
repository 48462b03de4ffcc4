// ZIP files from libarchive's test suite, written by many programs over the years, read
// side by side with unzip, bsdtar and 7-Zip. Every file is extracted in a child process
// of its own: a crash, a hang or a byte written outside the destination fails the test.
// Where a file uses only what the reader supports, the extracted tree must equal what
// the peers extract.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "archiver/ZipArchiver.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::TTempDir;

std::string PeerZips() {
  return test::VectorsDir() + "/peer-zips";
}

// What a tree holds: each path with "dir", the SHA-256 of a file, or a link's target.
using TTree = std::map<std::string, std::string>;

TTree ReadTree(const std::string& Root) {
  TTree tree;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    const std::string rel = fs::relative(e.path(), Root).string();
    if (e.is_symlink()) {
      tree[rel] = "link " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      tree[rel] = "dir";
    } else {
      tree[rel] = test::Sha256Hex(test::ReadFile(e.path().string()));
    }
  }
  return tree;
}

// The files' contents alone, for archives whose names the peers decode otherwise.
std::multiset<std::string> Contents(const TTree& Tree) {
  std::multiset<std::string> contents;
  for (const auto& [path, what] : Tree) {
    if (what != "dir") contents.insert(what);
  }
  return contents;
}

std::string Describe(const TTree& Tree) {
  std::string text;
  for (const auto& [path, what] : Tree) text += "  " + path + "  " + what.substr(0, 12) + "\n";
  return text;
}

// How the child that extracted an archive ended.
struct TOutcome {
  bool Exited = false;  // false: killed by a signal (a crash, or the alarm of a hang)
  int Status = 0;       // 0 every entry came out, 1 an entry failed, 2 the archive failed
  int Signal = 0;
};

// Extracts Archive into Dest in a child process with every entry's failure reported and
// passed over, as an unzip user would see it.
TOutcome ExtractInChild(const std::string& Archive, const std::string& Dest,
                        const std::string& Password) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    int status = 0;
    try {
      TZipArchiver a;
      a.FileName = Archive;
      a.Password = Password;
      a.OpenArchive(fmOpenReadDenyNone);
      a.BaseDir = Dest;
      a.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation,
                                   std::int32_t, std::int32_t, const std::string&) { status = 1; };
      a.ExtractFiles("*.*", 63, "");
    } catch (...) {
      status = 2;
    }
    ::_exit(status);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  TOutcome o;
  o.Exited = WIFEXITED(raw);
  o.Status = o.Exited ? WEXITSTATUS(raw) : -1;
  o.Signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return o;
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
  const TOutcome o = ExtractInChild(PeerZips() + "/" + GetParam(), dest, "12345678");
  EXPECT_TRUE(o.Exited) << "ended by signal " << o.Signal;
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(sandbox.Path())) {
    top.push_back(e.path().filename().string());
  }
  EXPECT_EQ(top, std::vector<std::string>{"dest"});
}

INSTANTIATE_TEST_SUITE_P(Libarchive, PeerZipTest, testing::ValuesIn(AllPeerZips()),
                         [](const auto& info) { return test::TestName(info.param); });

enum class TPeer { Unzip, Bsdtar, SevenZip };

// Extracts with a peer; the peers' own statuses do not matter here, only what they wrote.
TTree PeerTree(TPeer Peer, const std::string& Archive, const std::string& Password) {
  TTempDir dir;
  std::string cmd;
  switch (Peer) {
    case TPeer::Unzip:
      cmd = std::string(VL_UNZIP) + " -qq -o" + (Password.empty() ? "" : " -P " + Password) + " " +
            Quote(Archive) + " -d " + Quote(dir.Path());
      break;
    case TPeer::Bsdtar:
      cmd = std::string(VL_BSDTAR) + " -xf " + Quote(Archive) + " -C " + Quote(dir.Path()) +
            (Password.empty() ? "" : " --passphrase " + Password);
      break;
    case TPeer::SevenZip:
      cmd = std::string(VL_7ZZ) + " x -y -bd -bso0 -bse0 -p" + Quote(Password) + " -o" +
            Quote(dir.Path()) + " " + Quote(Archive);
      break;
  }
  test::Run("timeout 60 " + cmd + " </dev/null >/dev/null 2>&1");
  return ReadTree(dir.Path());
}

const char* PeerName(TPeer Peer) {
  return Peer == TPeer::Unzip ? "unzip" : Peer == TPeer::Bsdtar ? "bsdtar" : "7zz";
}

struct TPeerCase {
  const char* Archive;
  std::vector<TPeer> Peers;   // the peers whose trees ours must equal
  bool ContentsOnly = false;  // names are not UTF-8 and not code page 437: the peers
                              // write their raw bytes, we read them as 437
  const char* Password = "";
  int Status = 0;  // how our extraction ends
};

class PeerTreeTest : public testing::TestWithParam<TPeerCase> {};

TEST_P(PeerTreeTest, SameFilesAsThePeers) {
  const TPeerCase& c = GetParam();
  const std::string archive = PeerZips() + "/" + c.Archive;
  TTempDir ours;
  const TOutcome o = ExtractInChild(archive, ours.Path(), c.Password);
  ASSERT_TRUE(o.Exited) << "signal " << o.Signal;
  EXPECT_EQ(o.Status, c.Status);
  const TTree mine = ReadTree(ours.Path());
  for (const TPeer peer : c.Peers) {
    const TTree theirs = PeerTree(peer, archive, c.Password);
    if (c.ContentsOnly) {
      EXPECT_EQ(Contents(mine), Contents(theirs)) << PeerName(peer);
    } else {
      EXPECT_TRUE(mine == theirs) << PeerName(peer) << " wrote\n"
                                  << Describe(theirs) << "we wrote\n"
                                  << Describe(mine);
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
    const std::string password = c.Password;
    switch (peer) {
      case TPeer::Unzip:
        test::Run(std::string(VL_UNZIP) + " -qq -o" + (password.empty() ? "" : " -P " + password) +
                  " " + Quote(archive) + " -d " + Quote(theirs.Path()) +
                  " </dev/null >/dev/null 2>&1");
        break;
      case TPeer::Bsdtar:
        test::Run(std::string(VL_BSDTAR) + " -xf " + Quote(archive) + " -C " +
                  Quote(theirs.Path()) + (password.empty() ? "" : " --passphrase " + password) +
                  " </dev/null >/dev/null 2>&1");
        break;
      case TPeer::SevenZip:
        test::Run(std::string(VL_7ZZ) + " x -y -bd -bso0 -bse0 -p" + Quote(password) + " -o" +
                  Quote(theirs.Path()) + " " + Quote(archive) + " </dev/null >/dev/null 2>&1");
        break;
    }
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
