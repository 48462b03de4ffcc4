// The vlzip program itself, run as a user would run it: without a terminal, and (on POSIX
// systems) on a pseudo-terminal for the progress line, the questions and Ctrl-C.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <utility>

#include "archiver/ZipArchiver.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using test::Fixture;
using test::ReadFile;
using test::TTempDir;

using TArgs = std::vector<std::string>;

TArgs Join(TArgs A, const TArgs& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

struct TResult {
  int Status;
  std::string Out;  // stdout and stderr together
};

// Runs vlzip with Args, without a terminal (so that no question can reach a person) and
// without the caller's VLZIP_PASSWORD; Env is "NAME=value" or empty. Options may send
// standard output elsewhere; standard error then stays apart.
test::TProgramRun VlzipApart(const TArgs& Args, const std::string& Env = "",
                             test::TProgramOptions Options = {}) {
  Options.Unset.push_back("VLZIP_PASSWORD");
  if (const size_t equals = Env.find('='); equals != std::string::npos) {
    Options.Set.emplace_back(Env.substr(0, equals), Env.substr(equals + 1));
  }
  return test::RunProgram(Join({VLZIP_PATH}, Args), Options);
}

TResult Vlzip(const TArgs& Args, const std::string& Env = "") {
  test::TProgramOptions options;
  options.ErrorToOutput = true;
  const test::TProgramRun run = VlzipApart(Args, Env, options);
  return {run.Status, run.Out};
}

// The cause that vlzip gives for a failure of the system: PosixText, the C library's words,
// on POSIX systems; on Windows the system's message for WindowsCode (whose words differ
// between Windows and wine, and between languages).
#ifdef _WIN32
std::string SystemText(const char*, int WindowsCode) {
  return SystemErrorText(WindowsCode);
}
#else
std::string SystemText(const char* PosixText, int) {
  return PosixText;
}
#endif

bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

std::string PeerZip(const std::string& Name) {
  return test::VectorsDir() + "/peer-zips/" + Name;
}

// ---------------------------------------------------------------------------
// Statuses and messages

struct TStatusCase {
  std::string What;
  TArgs Args;
  std::string Env;  // "NAME=value", or empty
  int Status;
  std::vector<std::string> Present;  // in the output
  std::vector<std::string> Absent;
};

TEST(Vlzip, StatusesAndMessages) {
  TTempDir dir;
  test::WriteFile(dir / "text.txt", "This is a text file, not an archive.\n");
  test::WriteFile(dir / "empty", "");
  const std::string whole = ReadFile(Fixture("izip-deflate.zip"));
  test::WriteFile(dir / "half.zip", whole.substr(0, whole.size() / 2));
  test::WriteFile(dir / "end-only.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  test::WriteFile(dir / "right", "sesame\n");
  const std::string crypt = Fixture("izip-crypt.zip");
  const TArgs x = {"x", "-d", dir / "out"};
  // x into a folder of its own.
  const auto fresh = [&](const std::string& Name) { return TArgs{"x", "-d", dir / Name}; };
  const std::string wrong = std::string("VLZIP_PASSWORD=") + test::kWrongPassword;

  const std::vector<TStatusCase> cases = {
      // Files that are no ZIP archive, for each command.
      {"text l", {"l", dir / "text.txt"}, "", 2, {"text.txt: not a ZIP archive"}, {}},
      {"text t", {"t", dir / "text.txt"}, "", 2, {"text.txt: not a ZIP archive"}, {}},
      {"empty x", Join(x, {dir / "empty"}), "", 2, {"empty: not a ZIP archive"}, {}},
      {"cut in half", {"t", dir / "half.zip"}, "", 2, {"half.zip: not a ZIP archive"}, {}},
      {"end record alone l", {"l", dir / "end-only.zip"}, "", 0, {"0 entries"}, {}},
      {"end record alone t",
       {"t", dir / "end-only.zip"},
       "",
       0,
       {"0 entries tested, 0 failed"},
       {}},
      // ZIP64: Info-ZIP's forced ZIP64 and its records for data from a pipe are read; a
      // stored entry whose ZIP64 size is not its stored size fails its check.
      {"zip -fz l",
       {"l", Fixture("izip-zip64.zip")},
       "",
       0,
       {"data/noise.hex", "5 entries"},
       {"ZIP64"}},
      {"zip -fz t",
       {"t", Fixture("izip-zip64.zip")},
       "",
       0,
       {"5 entries tested, 0 failed"},
       {"ZIP64"}},
      {"zip from a pipe",
       {"t", Fixture("izip-pipe.zip")},
       "",
       0,
       {"1 entry tested, 0 failed"},
       {"ZIP64"}},
      {"ZIP64 size off by 4 GiB",
       {"t", PeerZip("la-zip_uncompressed_size_off_by_4gib.zip")},
       "",
       1,
       {"hello.txt", "1 entry tested, 1 failed"},
       {"ZIP64"}},
      // The methods that peers write are decoded.
      {"bzip2", {"t", PeerZip("la-zip_bzip2.zipx")}, "", 0, {"1 entry tested, 0 failed"}, {}},
      {"LZMA",
       Join(x, {PeerZip("la-zip_lzma.zipx")}),
       "",
       0,
       {"1 entry extracted, 0 skipped, 0 failed"},
       {}},
      {"Zstandard", {"t", PeerZip("la-zip_zstd.zipx")}, "", 0, {"1 entry tested, 0 failed"}, {}},
      {"XZ", {"t", PeerZip("la-zip_xz_multi.zipx")}, "", 0, {"3 entries tested, 0 failed"}, {}},
      {"AES",
       {"t", PeerZip("la-zip_winzip_aes128.zip")},
       "VLZIP_PASSWORD=password",
       0,
       {"1 entry tested, 0 failed"},
       {}},
      // A WinZip AES entry whose authentication code was changed: the right password opens
      // it, and its data is refused.
      {"AES, authentication code",
       {"t", Fixture("aes-code.zip")},
       "VLZIP_PASSWORD=password",
       1,
       {"README: deflate data: the authentication code does not match (a wrong password, or "
        "damaged data)",
        "1 entry tested, 1 failed"},
       {}},
      {"AES, no password",
       {"t", PeerZip("la-zip_winzip_aes128.zip")},
       "",
       1,
       {"README: encrypted, and no password was given"},
       {}},
      {"AES, wrong password",
       {"t", PeerZip("la-zip_winzip_aes256.zip")},
       wrong,
       1,
       {"wrong password, and no terminal to ask for another"},
       {}},
      // Methods and encryption without a decoder fail with their number and name.
      {"PPMd",
       {"t", PeerZip("la-zip_ppmd8.zipx")},
       "",
       1,
       {"method 98 (PPMd) is not supported"},
       {}},
      {"Deflate64",
       {"t", Fixture("7z-deflate64.zip")},
       "",
       1,
       {"notes.txt: method 9 (Deflate64) is not supported"},
       {"password"}},
      {"PPMd inside AES",
       {"t", PeerZip("la-zip_winzip_aes256_large_ppmd.zip")},
       "VLZIP_PASSWORD=password",
       1,
       {"README: method 98 (PPMd) inside WinZip AES is not supported"},
       {}},
      {"strong encryption",
       {"t", PeerZip("la-zip_encryption_data.zip")},
       "VLZIP_PASSWORD=12345678",
       1,
       {"bar.txt: strong encryption is not supported"},
       {"wrong password"}},
      {"unknown method",
       {"t", PeerZip("la-zip_symlink_unsupported_compression.zip")},
       "",
       1,
       {"method 200 is not supported"},
       {}},
      // Passwords: none, wrong, and the file before the environment.
      // An entry skipped for want of a password counts as skipped, and the run fails.
      {"no password",
       {"t", crypt},
       "",
       1,
       {"readme.txt: encrypted, and no password was given",
        "3 entries tested, 3 skipped, 0 failed"},
       {}},
      {"wrong password",
       Join(x, {crypt}),
       wrong,
       1,
       {"readme.txt: wrong password, and no terminal to ask for another"},
       {}},
      {"file wins",
       {"t", "-q", crypt, "--password-file", dir / "right"},
       wrong,
       0,
       {},
       {"wrong password"}},
      {"unreadable password file",
       {"t", crypt, "--password-file", dir / "nope"},
       "",
       2,
       {"cannot read the password file"},
       {}},
      // t goes through every entry and reports each failure.
      {"t reports all",
       {"t", Fixture("corrupt.zip")},
       "",
       1,
       {"broken.txt: deflate data: bad CRC ", "stored.txt: stored data: bad CRC ",
        "  OK       after.txt", "entries tested, 2 failed"},
       {}},
      // x carries on past a failed entry, and every selected entry is counted once:
      // extracted, skipped or failed; --stop-on-error counts those it did not try.
      {"x carries on",
       Join(fresh("corrupt"), {Fixture("corrupt.zip")}),
       "",
       1,
       {"broken.txt: deflate data: bad CRC ", "stored.txt: stored data: bad CRC ",
        "  done     after.txt", "2 entries extracted, 0 skipped, 2 failed"},
       {}},
      {"x stops on error",
       Join(fresh("corrupt-stop"), {"--stop-on-error", Fixture("corrupt.zip")}),
       "",
       1,
       {"broken.txt: deflate data: bad CRC ",
        "1 entry extracted, 0 skipped, 1 failed, 2 not tried"},
       {"stored.txt", "after.txt"}},
      {"x stops at a method it cannot decode",
       Join(fresh("method-stop"),
            {"--stop-on-error", PeerZip("la-zip_symlink_unsupported_compression.zip")}),
       "",
       1,
       {"bad_symlink: method 200 is not supported",
        "0 entries extracted, 0 skipped, 1 failed, 1 not tried"},
       {"second"}},
      {"names that leave the destination",
       Join(fresh("traversal"), {Fixture("traversal.zip")}),
       "",
       1,
       {"../evil.txt: not extracted: it would land outside the destination folder",
        "  done     ok/..x/fine.txt", "2 entries extracted, 0 skipped, 5 failed"},
       {}},
      {"an entry past the end x",
       Join(fresh("past-end"), {Fixture("past-end.zip")}),
       "",
       1,
       {"b.txt: cannot be read: the archive ends before this entry's data", "  done     c.txt",
        "2 entries extracted, 0 skipped, 1 failed"},
       {}},
      {"an entry past the end t",
       {"t", Fixture("past-end.zip")},
       "",
       1,
       {"b.txt: cannot be read", "  OK       c.txt", "3 entries tested, 1 failed"},
       {}},
      // Without a password only the encrypted entries are skipped; x and t agree.
      {"mixed x without a password",
       Join(fresh("mixed"), {Fixture("izip-mixed-crypt.zip")}),
       "",
       1,
       {"readme.txt: encrypted, and no password was given", "  done     empty/",
        "  done     zero.txt", "data/random.bin: encrypted, and no password was given",
        "3 entries extracted, 2 skipped, 0 failed"},
       {}},
      {"mixed t without a password",
       {"t", Fixture("izip-mixed-crypt.zip")},
       "",
       1,
       {"  OK       data/big.txt", "5 entries tested, 2 skipped, 0 failed"},
       {}},
      {"mixed x with the password",
       Join(fresh("mixed-pw"), {Fixture("izip-mixed-crypt.zip")}),
       "VLZIP_PASSWORD=sesame",
       0,
       {"5 entries extracted, 0 skipped, 0 failed"},
       {"password"}},
      // Names: read automatically, or as -O says.
      {"UTF-8 names without the flag",
       {"l", Fixture("izip-utf8-names.zip")},
       "",
       0,
       {"tree/ünïcödé дир/файл.txt", "tree/日本.txt"},
       {}},
      {"-O 437",
       {"l", "-O", "437", Fixture("izip-utf8-names.zip")},
       "",
       0,
       {OemToUtf8("tree/ünïcödé дир/файл.txt")},
       {"файл"}},
      {"-O KOI8-R",
       {"l", "--name-encoding", "KOI8-R", PeerZip("la-zip_filename_koi8r.zip")},
       "",
       0,
       {"ПРИВЕТ", "привет"},
       {}},
      {"-O unknown",
       {"l", "-O", "no-such-code-page", Fixture("izip-utf8-names.zip")},
       "",
       2,
       {"unknown character set \"no-such-code-page\" for -O"},
       {}},
      // The archive itself: the system's reason.
      {"a folder as the archive",
       {"t", dir.Path()},
       "",
       2,
       {dir.Path() + ": " + SystemText("Is a directory", test::kErrorOpenedAFolder)},
       {}},
      // Masks, commands and the version.
      {"mask matches nothing",
       {"t", Fixture("izip-deflate.zip"), "nothing.txt"},
       "",
       1,
       {"no entry matches \"nothing.txt\""},
       {}},
      {"unknown command", {"q", "a.zip"}, "", 2, {"unknown command \"q\""}, {}},
      {"version", {"--version"}, "", 0, {"vlzip " VL_PROJECT_VERSION}, {}},
      {"help", {"--help"}, "", 0, {"--version", "VLZIP_PASSWORD"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TResult r = Vlzip(c.Args, c.Env);
    EXPECT_EQ(r.Status, c.Status) << r.Out;
    for (const auto& p : c.Present) EXPECT_TRUE(Contains(r.Out, p)) << p << "\n" << r.Out;
    for (const auto& a : c.Absent) EXPECT_FALSE(Contains(r.Out, a)) << a << "\n" << r.Out;
    // The causes are worded for the user: no number meant for programs, and no
    // component's name.
    EXPECT_FALSE(Contains(r.Out, "Native error")) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "ZipArchiver")) << r.Out;
  }
  // One line for each entry skipped for want of a password.
  const TResult mixed = Vlzip({"t", Fixture("izip-mixed-crypt.zip")});
  size_t lines = 0;
  for (size_t at = mixed.Out.find("no password was given"); at != std::string::npos;
       at = mixed.Out.find("no password was given", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << mixed.Out;
  // Nothing was ever written into an archive that was only read.
  EXPECT_EQ(ReadFile(dir / "empty"), "");
}

TEST(Vlzip, ListsEntriesAndTotals) {
  const TResult r = Vlzip({"l", Fixture("izip-deflate.zip")});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(Contains(r.Out, "data/big.txt")) << r.Out;
  EXPECT_TRUE(Contains(r.Out, "deflate"));
  EXPECT_TRUE(Contains(r.Out, "stored"));
  EXPECT_TRUE(Contains(r.Out, "2020-03-04 05:06"));
  EXPECT_TRUE(Contains(r.Out, "6 entries"));
  const TResult crypt = Vlzip({"l", Fixture("izip-crypt.zip")});
  EXPECT_TRUE(Contains(crypt.Out, "  * ")) << crypt.Out;
  const TResult bzip2 = Vlzip({"l", PeerZip("la-zip_bzip2.zipx")});
  EXPECT_TRUE(Contains(bzip2.Out, " bzip2 ")) << bzip2.Out;
  EXPECT_FALSE(Contains(bzip2.Out, "  * ")) << bzip2.Out;
}

// What Python's zipfile, an independent reader, reads of the entries of Name (one of the
// fixtures that peer_answers.py describes).
const nlohmann::json& ZipfileEntries(const std::string& Name) {
  return test::PeerAnswers().at("zipfile entries").at(Name);
}

// The JSON listing against Python's zipfile.
TEST(Vlzip, JsonListingAgreesWithZipfile) {
  for (const std::string name : {"izip-deflate.zip", "izip-crypt.zip", "select.zip"}) {
    SCOPED_TRACE(name);
    const test::TProgramRun r = VlzipApart({"l", "--json", Fixture(name)});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto listing = nlohmann::json::parse(r.Out);
    const auto& peer = ZipfileEntries(name);
    ASSERT_EQ(listing.size(), peer.size());
    for (size_t i = 0; i < peer.size(); ++i) {
      const auto& e = listing[i];
      const auto& p = peer[i];
      EXPECT_EQ(e["name"], p["name"]);
      EXPECT_EQ(e["size"], p["size"]);
      EXPECT_EQ(e["packed_size"], p["packed"]);
      EXPECT_EQ(e["method"], p["method"]);
      EXPECT_EQ(e["kind"], p["method"] == 0 ? "stored" : "deflate");
      EXPECT_EQ(e["crc32"], p["crc"]);
      EXPECT_EQ(e["encrypted"], p["enc"]);
      EXPECT_EQ(e["attributes"], p["attr"]);
      EXPECT_EQ(e["modified"], p["when"]);
      EXPECT_EQ(e["directory"], p["dir"]);
    }
  }
  const auto bzip2 =
      nlohmann::json::parse(Vlzip({"l", "--json", PeerZip("la-zip_bzip2.zipx")}).Out);
  EXPECT_EQ(bzip2[0]["kind"], "bzip2");
  EXPECT_EQ(bzip2[0]["method_name"], "bzip2");
  // WinZip AES files (7-Zip leaves folders and empty files plain): the kind of the data
  // inside; for every entry the exact time of the NTFS field, in UTC.
  const auto aes = nlohmann::json::parse(Vlzip({"l", "--json", Fixture("7z-aes256-lzma.zip")}).Out);
  for (const auto& e : aes) {
    SCOPED_TRACE(e.dump());
    if (e["size"] != 0) {
      EXPECT_EQ(e["method"], 99);
      EXPECT_EQ(e["encrypted"], true);
      EXPECT_EQ(e["kind"], "lzma");
    }
    EXPECT_EQ(e["modified_exact"], "2020-03-04T05:06:07.1234567Z");
  }
  // 70,000 entries behind ZIP64 end records; the MS-DOS time alone gives no exact time.
  const auto many = nlohmann::json::parse(Vlzip({"l", "--json", Fixture("many.zip")}).Out);
  ASSERT_EQ(many.size(), 70000u);
  EXPECT_EQ(many[69999]["name"], "d99/f69999.txt");
  EXPECT_EQ(many[69999]["modified_exact"], nullptr);
}

// Control characters in names reach neither the terminal nor the line structure raw.
TEST(Vlzip, ControlCharactersAreEscaped) {
  TTempDir dir;
  const std::string zip = Fixture("ctl.zip");
  for (const TArgs& args : {TArgs{"l", zip}, TArgs{"t", zip}, TArgs{"x", "-p", zip, "nothing"},
                            TArgs{"x", zip, "-d", dir / "out"}}) {
    SCOPED_TRACE(args[0]);
    const TResult r = Vlzip(args);
    EXPECT_FALSE(Contains(r.Out, "\x1b")) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "\xC2\x9B")) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "\x7F")) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "two\n")) << r.Out;
  }
  const TResult l = Vlzip({"l", zip});
  EXPECT_TRUE(Contains(l.Out, "red\\x1B[31mname.txt")) << l.Out;
  EXPECT_TRUE(Contains(l.Out, "two\\x0Alines.txt")) << l.Out;
  EXPECT_TRUE(Contains(l.Out, "c1\\u009Bname.txt")) << l.Out;
  EXPECT_TRUE(Contains(l.Out, "del\\x7F.txt")) << l.Out;
  // JSON keeps the true names, escaped as JSON escapes them.
  const TResult json = Vlzip({"l", "--json", zip});
  EXPECT_FALSE(Contains(json.Out, "\x1b")) << json.Out;
  EXPECT_FALSE(Contains(json.Out, "\xC2\x9B")) << json.Out;
  const auto parsed = nlohmann::json::parse(json.Out);
  EXPECT_EQ(parsed[0]["name"], "red\x1b[31mname.txt");
  EXPECT_EQ(parsed[1]["name"], "two\nlines.txt");
  EXPECT_EQ(parsed[2]["name"], "c1\xC2\x9Bname.txt");
}

TEST(Vlzip, ExtractsAndTests) {
  TTempDir out;
  const TResult x = Vlzip({"x", "-q", Fixture("izip-deflate.zip"), "-d", out.Path()});
  EXPECT_EQ(x.Status, 0) << x.Out;
  EXPECT_EQ(x.Out, "");
  EXPECT_EQ(ReadFile(out / "data/big.txt"), ReadFile(test::SourceTree() + "/data/big.txt"));
  const TResult t = Vlzip({"t", Fixture("izip-stored.zip")});
  EXPECT_EQ(t.Status, 0);
  EXPECT_TRUE(Contains(t.Out, "6 entries tested, 0 failed")) << t.Out;
}

// Files kept at the overwrite question or by the overwrite mode are skipped, not extracted.
TEST(Vlzip, KeptFilesAreReportedAsSkipped) {
  const std::string zip = Fixture("izip-deflate.zip");
  struct TCase {
    TArgs Mode;
    bool Kept;
  };
  for (const TCase& c :
       {TCase{{}, true}, TCase{{"-o", "never"}, true}, TCase{{"-o", "always"}, false}}) {
    SCOPED_TRACE(c.Mode.empty() ? "" : c.Mode[1]);
    TTempDir out;
    test::WriteFile(out / "readme.txt", "mine");
    const TResult r =
        Vlzip(Join({"x", zip, "readme.txt", "zero.txt", "--flat", "-d", out.Path()}, c.Mode));
    EXPECT_EQ(r.Status, 0) << r.Out;
    if (c.Kept) {
      EXPECT_EQ(ReadFile(out / "readme.txt"), "mine");
      EXPECT_TRUE(Contains(r.Out, "  skipped  readme.txt")) << r.Out;
      EXPECT_TRUE(Contains(r.Out, "1 entry extracted, 1 skipped, 0 failed")) << r.Out;
    } else {
      EXPECT_EQ(ReadFile(out / "readme.txt"), ReadFile(test::SourceTree() + "/readme.txt"));
      EXPECT_TRUE(Contains(r.Out, "2 entries extracted, 0 skipped, 0 failed")) << r.Out;
    }
  }
}

TEST(Vlzip, FailuresAndExitStatus) {
  TTempDir out;
  const TResult stop =
      Vlzip({"x", "-q", "--stop-on-error", Fixture("corrupt.zip"), "-d", out.Path()});
  EXPECT_EQ(stop.Status, 1);
  EXPECT_TRUE(Contains(stop.Out, "vlzip: broken.txt: deflate data: bad CRC ")) << stop.Out;
  EXPECT_FALSE(Contains(stop.Out, "stored.txt")) << stop.Out;
  EXPECT_FALSE(test::Exists(out / "after.txt"));
  // The default, and --keep-going as older scripts give it: every entry is tried.
  for (const TArgs& flags : {TArgs{"-q"}, TArgs{"-q", "--keep-going"}}) {
    SCOPED_TRACE(flags.size());
    TTempDir out2;
    const TResult going =
        Vlzip(Join(Join({"x"}, flags), {Fixture("corrupt.zip"), "-d", out2.Path()}));
    EXPECT_EQ(going.Status, 1);
    EXPECT_TRUE(Contains(going.Out, "broken.txt: ")) << going.Out;
    EXPECT_TRUE(Contains(going.Out, "stored.txt: ")) << going.Out;
    EXPECT_TRUE(test::Exists(out2 / "after.txt"));
  }

  const TResult missing = Vlzip({"t", out / "missing.zip"});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_TRUE(Contains(
      missing.Out, "missing.zip: " + SystemText("No such file or directory", test::kErrorNoFile)))
      << missing.Out;
  EXPECT_FALSE(test::Exists(out / "missing.zip"));  // never created
  EXPECT_EQ(Vlzip({}).Status, 2);
  EXPECT_EQ(Vlzip({"x", "a.zip", "-o", "sometimes"}).Status, 2);
  // No password on the command line.
  EXPECT_EQ(Vlzip({"x", "a.zip", "--password", "secret"}).Status, 2);
  // Names in messages use "/", also where the archiver's own message has "\".
  const TResult traversal = Vlzip({"x", "--keep-going", Fixture("traversal.zip"), "-d", out / "t"});
  EXPECT_EQ(traversal.Status, 1);
  EXPECT_TRUE(Contains(traversal.Out, "../")) << traversal.Out;
  EXPECT_FALSE(Contains(traversal.Out, "..\\")) << traversal.Out;
}

// x -x leaves entries out; x -p writes the data to stdout, checked, and nothing to disk.
TEST(Vlzip, ExclusionsAndStdout) {
  const std::string zip = Fixture("izip-deflate.zip");
  // The files of the archive, by zipfile, in its order: their folders and names.
  std::vector<std::string> files;
  for (const auto& e : ZipfileEntries("izip-deflate.zip")) {
    if (!e["dir"].get<bool>()) files.push_back(e["name"].get<std::string>());
  }
  TTempDir out;
  const TResult x =
      Vlzip({"x", "-q", zip, "-d", out.Path(), "-x", "*.txt", "-x", "readme.txt", "--flat"});
  EXPECT_EQ(x.Status, 0) << x.Out;
  std::vector<std::string> written, expected;
  for (const auto& e : std::filesystem::directory_iterator(out.Path())) {
    written.push_back(e.path().filename().string());
  }
  for (const std::string& name : files) {
    if (!name.ends_with(".txt")) expected.push_back(name.substr(name.rfind('/') + 1));
  }
  std::sort(written.begin(), written.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);

  // From a working folder of its own, which stays empty.
  TTempDir cwd;
  test::TProgramOptions inCwd;
  inCwd.Folder = cwd.Path();
  const test::TProgramRun one = VlzipApart({"x", "-p", zip, "readme.txt"}, "", inCwd);
  EXPECT_EQ(one.Status, 0) << one.Err;
  EXPECT_EQ(one.Out, ReadFile(test::SourceTree() + "/readme.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(cwd.Path()));
  // Every file's data, in the archive's order, as unzip -p gives it.
  std::string all;
  for (const std::string& name : files) all += ReadFile(test::SourceTree() + "/" + name);
  EXPECT_EQ(VlzipApart({"x", "-p", zip}).Out, all);

  // Damaged data still reaches stdout; the messages go to stderr.
  const test::TProgramRun corrupt = VlzipApart({"x", "-p", Fixture("corrupt.zip")});
  EXPECT_EQ(corrupt.Status, 1);
  EXPECT_TRUE(Contains(corrupt.Err, "broken.txt: deflate data: bad CRC ")) << corrupt.Err;
  EXPECT_TRUE(Contains(corrupt.Err, "stored.txt: stored data: bad CRC ")) << corrupt.Err;
}

#ifndef _WIN32
TEST(Vlzip, StdoutOnAFullDevice) {
  test::TProgramOptions full;
  full.Output = "/dev/full";
  const test::TProgramRun r =
      VlzipApart({"x", "-p", Fixture("izip-deflate.zip"), "data/big.txt"}, "", full);
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Contains(r.Err, "cannot write to standard output: No space left on device")) << r.Err;
}
#endif

TEST(Vlzip, PasswordsFromEnvironmentFileOrNowhere) {
  TTempDir dir;
  const std::string zip = Fixture("izip-crypt.zip");
  EXPECT_EQ(Vlzip({"t", "-q", zip}, "VLZIP_PASSWORD=sesame").Status, 0);
  test::WriteFile(dir / "pw", "sesame\n");
  EXPECT_EQ(Vlzip({"t", "-q", zip, "--password-file", dir / "pw"}).Status, 0);
  // A wrong password and no terminal: every encrypted entry fails and none is written.
  const TResult wrong =
      Vlzip({"x", zip, "-d", dir / "out"}, std::string("VLZIP_PASSWORD=") + test::kWrongPassword);
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_TRUE(Contains(wrong.Out, "readme.txt: wrong password")) << wrong.Out;
  EXPECT_FALSE(test::Exists(dir / "out/readme.txt"));
}

#ifndef _WIN32
// A password file that is a pipe (a FIFO, a process substitution) is read in order. The
// writer (a shell in the background) waits for a reader; the last open lets it go should
// vlzip not have read.
TEST(Vlzip, PasswordFileThatIsAPipe) {
  TTempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(test::Run("printf 'sesame\\n' >" + test::Quote(fifo) + " &"), 0);
  EXPECT_EQ(Vlzip({"t", "-q", Fixture("izip-crypt.zip"), "--password-file", fifo}).Status, 0);
  ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
}
#endif

// The version that --version shows is the project's, and the library's version text is
// the same number.
TEST(Vlzip, OneVersion) {
  TZipArchiver archiver;
  EXPECT_EQ(archiver.CurrentVersion(), std::string(VL_PROJECT_VERSION) + " ");
}

// The shared reference archives through vlzip t and vlzip x, one case each.
class VlzipVectorTest : public testing::TestWithParam<test::TSharedVector> {};

TEST_P(VlzipVectorTest, TestAndExtractGiveTheStatedOutcome) {
  const nlohmann::json& c = GetParam().Case;
  const std::string archive = GetParam().Archive();
  const std::string env =
      c.contains("password") ? "VLZIP_PASSWORD=" + c["password"].get<std::string>() : "";
  // The second password of this archive cannot be asked for without a terminal.
  const bool twoPasswords = c.contains("passwords");
  const bool ok = c["expect"] == "ok" && !twoPasswords;
  const TResult t = Vlzip({"t", "-q", archive}, env);
  EXPECT_EQ(t.Status, ok ? 0 : 1) << t.Out;
  TTempDir out;
  const TResult x = Vlzip({"x", "-q", archive, "-d", out.Path()}, env);
  EXPECT_EQ(x.Status, ok ? 0 : 1) << x.Out;
  if (c["expect"] != "ok") {
    // Native error 8: the data fails its check, and the message says how.
    ASSERT_EQ(c["expect"], "fail:8");
    EXPECT_TRUE(Contains(x.Out, "bad CRC ") || Contains(x.Out, " bytes came out")) << x.Out;
    return;
  }
  for (const auto& [name, digest] : c["entries"].items()) {
    if (digest.is_null()) continue;
    if (twoPasswords && name != c["entries"].begin().key()) {
      EXPECT_FALSE(test::Exists(out / name));
      EXPECT_TRUE(Contains(x.Out, name + ": wrong password")) << x.Out;
      continue;
    }
    ASSERT_TRUE(test::Exists(out / name)) << name;
    EXPECT_EQ(test::Sha256Hex(ReadFile(out / name)), digest.get<std::string>()) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, VlzipVectorTest, testing::ValuesIn(test::SharedVectors()),
                         [](const auto& info) {
                           return test::TestName(info.param.Case["archive"]);
                         });

// ---------------------------------------------------------------------------
// Beside the peers

// vlzip x writes what unzip, bsdtar and 7zz write, on archives that real writers made:
// names as their writer meant them, links, damaged and encrypted entries.
TEST(VlzipPeers, SameTreeAsThePeers) {
  using test::TPeer;
  constexpr TPeer U = TPeer::Unzip, B = TPeer::Bsdtar, S = TPeer::SevenZip;
  struct TCase {
    std::string Archive;
    std::vector<TPeer> Peers;  // those that agree here; the others differ for reasons
    TArgs Args;                // of ours
    const char* Charset;       // of bsdtar's
    std::string Password;
  };
  const TCase cases[] = {
      // UTF-8 names without the flag, as Info-ZIP's zip writes them on Linux.
      {Fixture("izip-utf8-names.zip"), {U, B, S}, {}, nullptr, ""},
      // Flagged UTF-8 names; Debian's unzip writes some of them otherwise.
      {Fixture("unicode-masks.zip"), {B, S}, {}, nullptr, ""},
      {PeerZip("la-zip_filename_cp932.zip"), {B}, {"-O", "932"}, "CP932", ""},
      {PeerZip("la-zip_filename_utf8_ru2.zip"), {B}, {"-O", "koi8-r"}, "KOI8-R", ""},
      // Links inside the destination, one made before its target.
      {PeerZip("la-zip_symlink.zip"), {U, B, S}, {}, nullptr, ""},
      {PeerZip("la-zip_7z_deflate.zip"), {U, B, S}, {}, nullptr, ""},
      // Two entries with bad data, written as decoded (bsdtar stops short of the end).
      {Fixture("corrupt.zip"), {U, S}, {}, nullptr, ""},
      // An entry whose header lies past the end (7-Zip writes an empty file for it).
      {Fixture("past-end.zip"), {U, B}, {}, nullptr, ""},
      {Fixture("izip-mixed-crypt.zip"), {U, B, S}, {}, nullptr, "sesame"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Archive);
    TTempDir out;
    const TResult r = Vlzip(Join(Join({"x", "-q"}, c.Args), {c.Archive, "-d", out.Path()}),
                            c.Password.empty() ? "" : "VLZIP_PASSWORD=" + c.Password);
    const test::TTree mine = test::ReadTree(out.Path());
    for (const TPeer peer : c.Peers) {
      const test::TTree theirs = test::PeerTree(peer, c.Archive, c.Password, c.Charset);
      EXPECT_TRUE(mine == theirs) << test::PeerName(peer) << " wrote\n"
                                  << test::DescribeTree(theirs) << "vlzip wrote\n"
                                  << test::DescribeTree(mine) << r.Out;
    }
  }
}

// A damaged entry's message gives the CRC-32 figures that unzip gives.
TEST(VlzipPeers, BadCrcAsUnzipReportsIt) {
  const std::string peer = test::PeerAnswers()["unzip -t"]["corrupt.zip"];
  const TResult r = Vlzip({"t", Fixture("corrupt.zip")});
  for (const char* name : {"broken.txt", "stored.txt"}) {
    SCOPED_TRACE(name);
    std::smatch m;
    const std::regex line(std::string("testing: ") + name +
                          R"( +bad CRC ([0-9a-f]{8}) +\(should be ([0-9a-f]{8})\))");
    ASSERT_TRUE(std::regex_search(peer, m, line)) << peer;
    EXPECT_TRUE(Contains(r.Out, std::string(name) + ": " +
                                    (name == std::string("broken.txt") ? "deflate" : "stored") +
                                    " data: bad CRC " + m[1].str() + " (should be " + m[2].str() +
                                    ")"))
        << r.Out;
  }
}

// Masks select by the text the user means, also outside Windows-1252.
TEST(VlzipNames, MasksSelectWhatTheySay) {
  const std::string zip = Fixture("unicode-masks.zip");
  const std::pair<TArgs, std::string> cases[] = {
      {{"кот.txt"}, "cat\n"},
      {{"КОТ.TXT"}, "cat\n"},
      {{"__.txt"}, "underscores\n"},
      {{"日本.txt"}, "japan\n"},
      {{"*", "-x", "кот.txt", "-x", "*/*"}, "house\njapan\nunderscores\nomega\nsandwich\n"},
      {{"*кот*"}, "cat\nbig cat\n"},
  };
  for (const auto& [masks, data] : cases) {
    SCOPED_TRACE(masks[0]);
    const test::TProgramRun r = VlzipApart(Join({"x", "-p", zip}, masks));
    EXPECT_EQ(r.Out, data);
    EXPECT_EQ(r.Status, 0) << r.Err;
  }
  TTempDir out;
  EXPECT_EQ(Vlzip({"x", "-q", zip, "-x", "дом.txt", "-d", out.Path()}).Status, 0);
  EXPECT_FALSE(test::Exists(out / "дом.txt"));
  EXPECT_EQ(ReadFile(out / "кот.txt"), "cat\n");
}

#ifndef _WIN32
// Link entries become links where they and their targets stay inside the destination;
// elsewhere they are files holding the target, with a warning.
TEST(VlzipLinks, MadeInsideWrittenAsFilesElsewhere) {
  TTempDir out;
  const std::string zip = Fixture("links.zip");
  const TResult x = Vlzip({"x", zip, "-d", out.Path()});
  EXPECT_EQ(x.Status, 0) << x.Out;
  EXPECT_TRUE(Contains(x.Out, "11 entries extracted, 0 skipped, 0 failed")) << x.Out;
  for (const char* name : {"absolute", "sub/out", "via-link"}) {
    EXPECT_TRUE(Contains(x.Out, std::string("vlzip: ") + name +
                                    ": warning: a symbolic link leading outside the "
                                    "destination folder; written as a file holding its target"))
        << x.Out;
  }
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_symlink(out / "to-file", ec));
  EXPECT_EQ(ReadFile(out / "to-file"), "file\n");
  EXPECT_FALSE(std::filesystem::is_symlink(out / "absolute", ec));
}
#endif

// Listings show link entries with their targets.
TEST(VlzipLinks, ListedWithTheirTargets) {
  const std::string zip = Fixture("links.zip");
  const TResult l = Vlzip({"l", zip});
  EXPECT_TRUE(Contains(l.Out, " to-file -> sub/file.txt\n")) << l.Out;
  EXPECT_TRUE(Contains(l.Out, " absolute -> /etc/passwd\n")) << l.Out;
  EXPECT_TRUE(Contains(l.Out, " sub/file.txt\n")) << l.Out;
  const auto json = nlohmann::json::parse(Vlzip({"l", "--json", zip}).Out);
  EXPECT_EQ(json[2]["name"], "to-file");
  EXPECT_EQ(json[2]["symlink"], true);
  EXPECT_EQ(json[2]["link_target"], "sub/file.txt");
  EXPECT_EQ(json[1]["symlink"], false);
  EXPECT_TRUE(json[1]["link_target"].is_null());
}

// ---------------------------------------------------------------------------
// Failures of the file layer name their cause

#ifndef _WIN32
// Runs vlzip x ARGS -d MOUNT with a small tmpfs mounted at Mount, in a mount namespace of
// its own (and a user namespace, so that no root is needed): the file system goes away
// with the run, and nothing is mounted for anyone else. Script mounts ("$1" the options,
// "$2" the mount, "$3" a shell command to run there first) and then runs "$@", vlzip.
test::TProgramRun VlzipInNamespace(const char* Script, const std::string& Mount,
                                   const std::string& Options, const std::string& Prepare,
                                   const TArgs& Args) {
  TArgs argv = {VL_UNSHARE, "--user", "--map-root-user", "--mount",  "/bin/sh", "-c", Script, "sh",
                Options,    Mount,    Prepare,           VLZIP_PATH, "x"};
  argv = Join(Join(argv, Args), {"-d", Mount});
  test::TProgramOptions options;
  options.ErrorToOutput = true;
  options.Unset = {"VLZIP_PASSWORD"};
  return test::RunProgram(argv, options);
}

TResult VlzipOnTmpfs(const std::string& Mount, const std::string& Options, const TArgs& Args) {
  // The shell mounts, then becomes vlzip.
  const test::TProgramRun run = VlzipInNamespace(
      "mount -t tmpfs -o \"$1\" tmpfs \"$2\" && shift 3 && exec \"$@\"", Mount, Options, "", Args);
  return {run.Status, run.Out};
}

// The same, with the shell command Prepare run in the new file system first ($m is the
// mount), and the folders and files that vlzip left listed after it (with their sizes):
// vlzip's status, its output and the list, as one text.
std::string ExtractOnTmpfsAndList(const std::string& Mount, const std::string& Options,
                                  const std::string& Prepare, const TArgs& Args) {
  const test::TProgramRun r = VlzipInNamespace(
      "mount -t tmpfs -o \"$1\" tmpfs \"$2\" && m=$2 && eval \"$3\" && shift 3 && "
      "{ \"$@\"; s=$?; cd \"$m\" && find . -type d | sort && "
      "find . -type f -exec wc -c {} + | sort; exit $s; }",
      Mount, Options, Prepare, Args);
  return std::to_string(r.Status) + "\n" + r.Out;
}

TEST(VlzipFileLayer, FullDiskAndReadOnlyFileSystem) {
  TTempDir dir;
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  struct TCase {
    const char* What;
    const char* MountOptions;
    TArgs Flags;
    const char* Cause;
    const char* Entry;
  };
  for (const TCase& c :
       {TCase{"full", "size=1m", {}, ": No space left on device", "sub/random.bin"},
        TCase{"full, stop on error",
              "size=1m",
              {"--stop-on-error"},
              ": No space left on device",
              "sub/random.bin"},
        TCase{"read-only", "ro,size=1m", {}, ": Read-only file system", "small.txt"}}) {
    SCOPED_TRACE(c.What);
    const TResult r =
        VlzipOnTmpfs(mnt, c.MountOptions, Join(Join({"-q"}, c.Flags), {Fixture("two-mib.zip")}));
    EXPECT_EQ(r.Status, 1) << r.Out;
    EXPECT_TRUE(Contains(r.Out, std::string("vlzip: ") + c.Entry + ": ")) << r.Out;
    EXPECT_TRUE(Contains(r.Out, c.Cause)) << r.Out;
  }
}

// Entries decoded ahead on worker threads, in files that have no name yet, take room and
// inodes before their turn; where the disk or its inodes run out, the same entries fail as
// on one thread, with the same messages, and the same files and folders are left, of the
// same sizes.
TEST(VlzipFileLayer, FullDiskFailsTheSameEntriesOnEveryCore) {
  TTempDir dir;
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  auto run = [&](const std::string& Options, const char* Archive, const char* Threads) {
    return ExtractOnTmpfsAndList(mnt, Options, ":", {"-j", Threads, Fixture(Archive)});
  };
  const std::pair<const char*, const char*> cases[] = {
      {"size=1500k", "six-noise.zip"},
      {"size=2m", "six-noise.zip"},
      {"size=2500k", "six-noise.zip"},
      {"size=3m", "six-noise.zip"},
      {"size=3500k", "six-noise.zip"},
      // Folders and files alike find no inode left.
      {"size=4m,nr_inodes=14", "four-folders.zip"},
      {"size=4m,nr_inodes=18", "four-folders.zip"},
      {"size=4m,nr_inodes=22", "four-folders.zip"},
      {"size=4m,nr_inodes=26", "four-folders.zip"},
  };
  for (const auto& [options, archive] : cases) {
    SCOPED_TRACE(options);
    const std::string one = run(options, archive, "1");
    EXPECT_TRUE(Contains(one, ": No space left on device")) << one;
    for (int round = 0; round < 3; ++round) EXPECT_EQ(run(options, archive, "4"), one);
  }
}

// Where an entry's file cannot simply take over the unnamed file that a worker decoded it
// into (here a folder with a default ACL, which a file made elsewhere would not get), its
// bytes are copied out of the unnamed one. On a disk that holds the entry once but not
// twice, the unnamed file goes once the copy finds no room: the entry is extracted, as on
// one thread, and not reported as failed with its file whole.
TEST(VlzipFileLayer, AnEntryCopiedOutOfItsUnnamedFileTakesItsRoomOnce) {
  TTempDir dir;
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  // The folder sub, with an ACL in the kernel's form: the owner rwx, the group and others
  // r-x.
  const std::string makeSub =
      std::string("\"") + VL_PYTHON3 +
      "\" -c \"import os, sys; p = sys.argv[1] + '/sub'; os.mkdir(p); "
      "os.setxattr(p, 'system.posix_acl_default', bytes.fromhex("
      "'02000000' '01000700ffffffff' '04000500ffffffff' '20000500ffffffff'))\" \"$m\"";
  auto run = [&](const char* Threads) {
    return ExtractOnTmpfsAndList(mnt, "size=2m", makeSub,
                                 {"-q", "-j", Threads, Fixture("copied-noise.zip")});
  };
  const std::string one = run("1");
  EXPECT_TRUE(Contains(one, "1500000 ./sub/noise.bin")) << one;
  EXPECT_EQ(one.substr(0, 2), "0\n") << one;
  for (int round = 0; round < 5; ++round) EXPECT_EQ(run("4"), one) << "round " << round;
}

TEST(VlzipFileLayer, PermissionDenied) {
  TTempDir dir;
  namespace fs = std::filesystem;
  fs::permissions(dir.Path(), fs::perms(0755));
  fs::copy_file(Fixture("izip-deflate.zip"), dir / "a.zip");
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms(0555));
  // Root passes every permission check: the run drops to the nobody user for this.
  TArgs argv = {VLZIP_PATH, "x", "-q", dir / "a.zip", "readme.txt", "-d", dir / "locked"};
  if (::geteuid() == 0) {
    argv = Join({VL_SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups"}, argv);
  }
  test::TProgramOptions options;
  options.ErrorToOutput = true;
  const test::TProgramRun run = test::RunProgram(argv, options);
  const int status = run.Status;
  const std::string& out = run.Out;
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(Contains(out, "vlzip: readme.txt: ")) << out;
  EXPECT_TRUE(Contains(out, "/locked/readme.txt\": Permission denied")) << out;
}

// ---------------------------------------------------------------------------
// On a terminal

// vlzip (or a shell) on a pseudo-terminal of 100 columns.
class TPty {
 public:
  // Runs Argv[0] with Argv; Env is added to this process's environment, less
  // VLZIP_PASSWORD.
  TPty(const std::vector<std::string>& Argv, const std::vector<std::string>& Env = {}) {
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::unsetenv("VLZIP_PASSWORD");
      for (const auto& e : Env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (const auto& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~TPty() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return out_; }

  // Reads until Done holds for the output; false at the end of output or after a minute.
  bool ReadUntil(const std::function<bool(const std::string&)>& Done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Done(out_)) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
    }
    return true;
  }
  bool WaitFor(const std::string& Text) {
    return ReadUntil([&](const std::string& Out) { return Contains(Out, Text); });
  }
  void Send(const std::string& Keys) {
    ASSERT_EQ(::write(master_, Keys.data(), Keys.size()), static_cast<ssize_t>(Keys.size()));
  }
  // Reads to the end of output and returns the exit status; -1 for a program that is
  // still running a minute after its output ended (it is killed).
  int Finish() {
    while (ReadSome()) {
    }
    int status = 0;
    for (int i = 0; i < 600 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      if (i == 599) return -1;  // the destructor kills it
      ::usleep(100000);
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  bool ReadSome() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the terminal's last user is gone
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string out_;
};

// An archive whose one entry takes long enough to extract that a run can be watched and
// interrupted in the middle of it: 512 MiB stored, written once per build tree by
// make_big_zip.py.
std::string BigArchive() {
  if (!test::Exists(VL_BIG_ZIP)) {
    throw std::runtime_error(std::string(VL_BIG_ZIP) +
                             " is missing: build the target vlzip_big_zip");
  }
  return VL_BIG_ZIP;
}

// The progress frames in Out: the text between a "\r" and the "\x1b[K" that ends it.
std::vector<std::string> FrameTexts(const std::string& Out) {
  std::vector<std::string> frames;
  for (size_t cr = Out.find('\r'); cr != std::string::npos; cr = Out.find('\r', cr + 1)) {
    const size_t end = Out.find_first_of("\r\n\x1b", cr + 1);
    if (end != std::string::npos && Out.compare(end, 3, "\x1b[K") == 0 && end > cr + 1) {
      frames.push_back(Out.substr(cr + 1, end - cr - 1));
    }
  }
  return frames;
}

// The percentages of the progress frames in Out.
std::vector<int> Frames(const std::string& Out) {
  std::vector<int> shares;
  for (const std::string& f : FrameTexts(Out)) {
    const size_t pct = f.find("% [");
    if (pct != std::string::npos) shares.push_back(std::stoi(f.substr(0, pct)));
  }
  return shares;
}

TEST(VlzipTerminal, ProgressLine) {
  TTempDir out;
  const auto start = std::chrono::steady_clock::now();
  TPty pty({VLZIP_PATH, "x", BigArchive(), "-d", out.Path()});
  EXPECT_EQ(pty.Finish(), 0) << pty.Output();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string& o = pty.Output();
  const std::vector<int> frames = Frames(o);
  ASSERT_GE(frames.size(), 2u) << o;
  // Bytes, not entries: the one entry moves the line through the shares.
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](int s) { return s > 0 && s < 100; }))
      << o;
  EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
  // At most ten frames a second.
  EXPECT_LE(frames.size(),
            1 + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100)
      << o;
  EXPECT_TRUE(Contains(o, "data/big.bin")) << o;
  EXPECT_TRUE(Contains(o, "iB/s")) << o;  // a rate, in whatever unit fits
  EXPECT_TRUE(Contains(o, "of 512.0 MiB")) << o;
  // No frame runs past the terminal's 100 columns, and the line is gone before the summary.
  for (const std::string& f : FrameTexts(o)) EXPECT_LT(f.size(), 100u) << f;
  EXPECT_TRUE(Contains(o, "\r\x1b[K  done     data/big.bin")) << o;
  EXPECT_TRUE(Contains(o, "1 entry extracted, 0 skipped, 0 failed")) << o;
}

TEST(VlzipTerminal, OverwriteQuestion) {
  TTempDir out;
  test::WriteFile(out / "readme.txt", "mine");
  std::filesystem::create_directory(out / "data");
  test::WriteFile(out / "data/big.txt", "mine");
  TPty pty({VLZIP_PATH, "x", Fixture("izip-deflate.zip"), "readme.txt", "data/big.txt", "-d",
            out.Path()});
  ASSERT_TRUE(pty.WaitFor("(yes to all): ")) << pty.Output();
  pty.Send("n\n");
  ASSERT_TRUE(pty.ReadUntil([](const std::string& o) {
    return o.find("(yes to all): ") != o.rfind("(yes to all): ");
  })) << pty.Output();
  // Ctrl-D: the question's line ends, and the file is kept.
  pty.Send("\x04");
  EXPECT_EQ(pty.Finish(), 0) << pty.Output();
  const std::string& o = pty.Output();
  // The entry's name in the question has "/" separators.
  EXPECT_TRUE(
      Contains(o, "Overwrite file \"" + out.Path() + "/data/big.txt\" with \"data/big.txt\"?"))
      << o;
  EXPECT_TRUE(Contains(o, "(yes to all): \r\n  skipped  ")) << o;
  EXPECT_TRUE(Contains(o, "(yes to all): n\r\n")) << o;  // the answer typed, echoed
  EXPECT_TRUE(Contains(o, "0 entries extracted, 2 skipped, 0 failed")) << o;
  EXPECT_EQ(ReadFile(out / "readme.txt"), "mine");
  EXPECT_EQ(ReadFile(out / "data/big.txt"), "mine");
}

TEST(VlzipTerminal, PasswordQuestion) {
  {
    TTempDir out;
    TPty pty({VLZIP_PATH, "x", Fixture("izip-crypt.zip"), "-d", out.Path()});
    ASSERT_TRUE(pty.WaitFor("Enter password: ")) << pty.Output();
    pty.Send("sesame\n");
    EXPECT_EQ(pty.Finish(), 0) << pty.Output();
    EXPECT_FALSE(Contains(pty.Output(), "sesame")) << pty.Output();  // never echoed
    EXPECT_EQ(ReadFile(out / "readme.txt"), ReadFile(test::SourceTree() + "/readme.txt"));
  }
  {
    // Ctrl-D skips the entry: it fails, and the question's line ends.
    TTempDir out;
    TPty pty({VLZIP_PATH, "t", Fixture("izip-crypt.zip"), "readme.txt"});
    ASSERT_TRUE(pty.WaitFor("Enter password: ")) << pty.Output();
    pty.Send("\x04");
    EXPECT_EQ(pty.Finish(), 1) << pty.Output();
    EXPECT_TRUE(
        Contains(pty.Output(), "Enter password: \r\nvlzip: readme.txt: no password was given"))
        << pty.Output();
  }
}

// Ctrl-D skips one entry: one line says so, and the next encrypted entry asks again.
TEST(VlzipTerminal, CtrlDSkipsOneEntry) {
  TTempDir out;
  TPty pty({VLZIP_PATH, "x", Fixture("izip-mixed-crypt.zip"), "-d", out.Path()});
  ASSERT_TRUE(pty.WaitFor("Password for \"readme.txt\"")) << pty.Output();
  ASSERT_TRUE(pty.WaitFor("Enter password: ")) << pty.Output();
  pty.Send("\x04");
  ASSERT_TRUE(pty.WaitFor("Password for \"data/random.bin\"")) << pty.Output();
  pty.Send("sesame\n");
  EXPECT_EQ(pty.Finish(), 1) << pty.Output();
  const std::string& o = pty.Output();
  EXPECT_EQ(o.find("no password was given"), o.rfind("no password was given")) << o;
  EXPECT_TRUE(Contains(o, "vlzip: readme.txt: no password was given at the prompt")) << o;
  EXPECT_TRUE(Contains(o, "4 entries extracted, 1 skipped, 0 failed")) << o;
  EXPECT_FALSE(test::Exists(out / "readme.txt"));
  EXPECT_TRUE(test::Exists(out / "data/random.bin"));
}

// Ctrl-C at the password question: echo comes back, nothing is left of the entry, 130.
TEST(VlzipTerminal, InterruptAtPasswordQuestion) {
  TTempDir out;
  const std::string script = "trap true INT; " + test::Quote(VLZIP_PATH) + " x " +
                             test::Quote(Fixture("izip-crypt.zip")) + " readme.txt -d " +
                             test::Quote(out.Path()) + "; echo status=$?; stty -a";
  TPty pty({"/bin/sh", "-c", script});
  ASSERT_TRUE(pty.WaitFor("Enter password: ")) << pty.Output();
  pty.Send("\x03");
  pty.Finish();
  const std::string& o = pty.Output();
  EXPECT_TRUE(Contains(o, "vlzip: interrupted")) << o;
  EXPECT_TRUE(Contains(o, "status=130")) << o;
  EXPECT_FALSE(Contains(o, "no password was given")) << o;
  EXPECT_TRUE(Contains(o, " echo ")) << o;
  EXPECT_FALSE(Contains(o, " -echo ")) << o;
  EXPECT_FALSE(test::Exists(out / "readme.txt"));
}

// SIGTERM in the middle of an entry: the file being written is removed, 143. The signal
// goes as soon as the line shows the entry's start; the entry's 512 MiB take far longer
// to write than the signal takes to arrive.
TEST(VlzipTerminal, TerminateInTheMiddleOfAnEntry) {
  TTempDir out;
  TPty pty({VLZIP_PATH, "x", BigArchive(), "-d", out.Path()});
  ASSERT_TRUE(pty.WaitFor("data/big.bin\x1b[K")) << pty.Output();
  ::kill(pty.Pid(), SIGTERM);
  EXPECT_EQ(pty.Finish(), 143) << pty.Output();
  EXPECT_TRUE(Contains(pty.Output(), "vlzip: interrupted")) << pty.Output();
  EXPECT_FALSE(Contains(pty.Output(), "done")) << pty.Output();
  EXPECT_TRUE(test::Exists(out / "data"));
  EXPECT_FALSE(test::Exists(out / "data/big.bin"));
}
#endif

}  // namespace
}  // namespace vl
