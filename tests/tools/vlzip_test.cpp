// The vlzip program itself, run as a user would run it: without a terminal, and on a
// pseudo-terminal for the progress line, the questions and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <utility>

#include "archiver/ZipArchiver.h"
#include "platform/CodePage.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using test::Fixture;
using test::Quote;
using test::ReadFile;
using test::TTempDir;

struct TResult {
  int Status;
  std::string Out;  // stdout and stderr together
};

// Runs vlzip without a controlling terminal, so that no question can reach a person.
TResult Vlzip(const std::string& Args, const std::string& Env = "") {
  int status = -1;
  // stderr joins stdout first, so that Args may send stdout elsewhere on its own.
  std::string out = test::Capture("exec 2>&1 </dev/null; env -u VLZIP_PASSWORD " + Env +
                                      " setsid -w " + Quote(VLZIP_PATH) + " " + Args,
                                  &status);
  return {status, out};
}

bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

std::string PeerZip(const std::string& Name) {
  return test::VectorsDir() + "/peer-zips/" + Name;
}

// Runs a Python script that writes archives with zipfile; ARGV[1] is the folder.
void MakeWithPython(const std::string& Folder, const std::string& Script) {
  ASSERT_EQ(
      test::Run(Quote(test::Python3()) + " - " + Quote(Folder) + " <<'EOF'\n" + Script + "\nEOF\n"),
      0);
}

// ---------------------------------------------------------------------------
// Statuses and messages

struct TStatusCase {
  std::string What;
  std::string Args;
  std::string Env;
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
  test::WriteFile(dir / "a.txt", "hello\n");
  ASSERT_EQ(test::Run("cd " + Quote(dir.Path()) + " && zip -q -fz zip64.zip a.txt"), 0);
  ASSERT_EQ(test::Run("cd " + Quote(dir.Path()) + " && seq 1000 | zip -q pipe.zip -"), 0);
  test::WriteFile(dir / "right", "sesame\n");
  const std::string crypt = Quote(Fixture("izip-crypt.zip"));
  // A WinZip AES entry whose authentication code was changed: the right password opens it,
  // and its data is refused.
  MakeWithPython(dir.Path(),
                 "import struct, sys, zipfile\n"
                 "src = " +
                     Quote(PeerZip("la-zip_winzip_aes128.zip")) +
                     "\n"
                     "i = zipfile.ZipFile(src).infolist()[0]\n"
                     "data = bytearray(open(src, 'rb').read())\n"
                     "n, x = struct.unpack_from('<HH', data, i.header_offset + 26)\n"
                     "data[i.header_offset + 30 + n + x + i.compress_size - 1] ^= 1\n"
                     "open(sys.argv[1] + '/aes-code.zip', 'wb').write(data)");
  const std::string x = "x -d " + Quote(dir / "out") + " ";
  // x into a folder of its own.
  const auto fresh = [&](const std::string& Name) { return "x -d " + Quote(dir / Name) + " "; };
  const std::string wrong = std::string("VLZIP_PASSWORD=") + test::kWrongPassword;

  const std::vector<TStatusCase> cases = {
      // Files that are no ZIP archive, for each command.
      {"text l", "l " + Quote(dir / "text.txt"), "", 2, {"text.txt: not a ZIP archive"}, {}},
      {"text t", "t " + Quote(dir / "text.txt"), "", 2, {"text.txt: not a ZIP archive"}, {}},
      {"empty x", x + Quote(dir / "empty"), "", 2, {"empty: not a ZIP archive"}, {}},
      {"cut in half", "t " + Quote(dir / "half.zip"), "", 2, {"half.zip: not a ZIP archive"}, {}},
      {"end record alone l", "l " + Quote(dir / "end-only.zip"), "", 0, {"0 entries"}, {}},
      {"end record alone t",
       "t " + Quote(dir / "end-only.zip"),
       "",
       0,
       {"0 entries tested, 0 failed"},
       {}},
      // ZIP64: Info-ZIP's forced ZIP64 and its records for data from a pipe are read; a
      // stored entry whose ZIP64 size is not its stored size fails its check.
      {"zip -fz l", "l " + Quote(dir / "zip64.zip"), "", 0, {"a.txt", "1 entry"}, {"ZIP64"}},
      {"zip -fz t",
       "t " + Quote(dir / "zip64.zip"),
       "",
       0,
       {"1 entry tested, 0 failed"},
       {"ZIP64"}},
      {"zip from a pipe",
       "t " + Quote(dir / "pipe.zip"),
       "",
       0,
       {"1 entry tested, 0 failed"},
       {"ZIP64"}},
      {"ZIP64 size off by 4 GiB",
       "t " + Quote(PeerZip("la-zip_uncompressed_size_off_by_4gib.zip")),
       "",
       1,
       {"hello.txt", "1 entry tested, 1 failed"},
       {"ZIP64"}},
      // The methods that peers write are decoded.
      {"bzip2",
       "t " + Quote(PeerZip("la-zip_bzip2.zipx")),
       "",
       0,
       {"1 entry tested, 0 failed"},
       {}},
      {"LZMA",
       x + Quote(PeerZip("la-zip_lzma.zipx")),
       "",
       0,
       {"1 entry extracted, 0 skipped, 0 failed"},
       {}},
      {"Zstandard",
       "t " + Quote(PeerZip("la-zip_zstd.zipx")),
       "",
       0,
       {"1 entry tested, 0 failed"},
       {}},
      {"XZ",
       "t " + Quote(PeerZip("la-zip_xz_multi.zipx")),
       "",
       0,
       {"3 entries tested, 0 failed"},
       {}},
      {"AES",
       "t " + Quote(PeerZip("la-zip_winzip_aes128.zip")),
       "VLZIP_PASSWORD=password",
       0,
       {"1 entry tested, 0 failed"},
       {}},
      {"AES, authentication code",
       "t " + Quote(dir / "aes-code.zip"),
       "VLZIP_PASSWORD=password",
       1,
       {"README: deflate data: the authentication code does not match (a wrong password, or "
        "damaged data)",
        "1 entry tested, 1 failed"},
       {}},
      {"AES, no password",
       "t " + Quote(PeerZip("la-zip_winzip_aes128.zip")),
       "",
       1,
       {"README: encrypted, and no password was given"},
       {}},
      {"AES, wrong password",
       "t " + Quote(PeerZip("la-zip_winzip_aes256.zip")),
       wrong,
       1,
       {"wrong password, and no terminal to ask for another"},
       {}},
      // Methods and encryption without a decoder fail with their number and name.
      {"PPMd",
       "t " + Quote(PeerZip("la-zip_ppmd8.zipx")),
       "",
       1,
       {"method 98 (PPMd) is not supported"},
       {}},
      {"Deflate64",
       "t " + Quote(Fixture("7z-deflate64.zip")),
       "",
       1,
       {"notes.txt: method 9 (Deflate64) is not supported"},
       {"password"}},
      {"PPMd inside AES",
       "t " + Quote(PeerZip("la-zip_winzip_aes256_large_ppmd.zip")),
       "VLZIP_PASSWORD=password",
       1,
       {"README: method 98 (PPMd) inside WinZip AES is not supported"},
       {}},
      {"strong encryption",
       "t " + Quote(PeerZip("la-zip_encryption_data.zip")),
       "VLZIP_PASSWORD=12345678",
       1,
       {"bar.txt: strong encryption is not supported"},
       {"wrong password"}},
      {"unknown method",
       "t " + Quote(PeerZip("la-zip_symlink_unsupported_compression.zip")),
       "",
       1,
       {"method 200 is not supported"},
       {}},
      // Passwords: none, wrong, and the file before the environment.
      // An entry skipped for want of a password counts as skipped, and the run fails.
      {"no password",
       "t " + crypt,
       "",
       1,
       {"readme.txt: encrypted, and no password was given",
        "3 entries tested, 3 skipped, 0 failed"},
       {}},
      {"wrong password",
       x + crypt,
       wrong,
       1,
       {"readme.txt: wrong password, and no terminal to ask for another"},
       {}},
      {"file wins",
       "t -q " + crypt + " --password-file " + Quote(dir / "right"),
       wrong,
       0,
       {},
       {"wrong password"}},
      {"unreadable password file",
       "t " + crypt + " --password-file " + Quote(dir / "nope"),
       "",
       2,
       {"cannot read the password file"},
       {}},
      // t goes through every entry and reports each failure.
      {"t reports all",
       "t " + Quote(Fixture("corrupt.zip")),
       "",
       1,
       {"broken.txt: deflate data: bad CRC ", "stored.txt: stored data: bad CRC ",
        "  OK       after.txt", "entries tested, 2 failed"},
       {}},
      // x carries on past a failed entry, and every selected entry is counted once:
      // extracted, skipped or failed; --stop-on-error counts those it did not try.
      {"x carries on",
       fresh("corrupt") + Quote(Fixture("corrupt.zip")),
       "",
       1,
       {"broken.txt: deflate data: bad CRC ", "stored.txt: stored data: bad CRC ",
        "  done     after.txt", "2 entries extracted, 0 skipped, 2 failed"},
       {}},
      {"x stops on error",
       fresh("corrupt-stop") + "--stop-on-error " + Quote(Fixture("corrupt.zip")),
       "",
       1,
       {"broken.txt: deflate data: bad CRC ",
        "1 entry extracted, 0 skipped, 1 failed, 2 not tried"},
       {"stored.txt", "after.txt"}},
      {"x stops at a method it cannot decode",
       fresh("method-stop") + "--stop-on-error " +
           Quote(PeerZip("la-zip_symlink_unsupported_compression.zip")),
       "",
       1,
       {"bad_symlink: method 200 is not supported",
        "0 entries extracted, 0 skipped, 1 failed, 1 not tried"},
       {"second"}},
      {"names that leave the destination",
       fresh("traversal") + Quote(Fixture("traversal.zip")),
       "",
       1,
       {"../evil.txt: not extracted: it would land outside the destination folder",
        "  done     ok/..x/fine.txt", "2 entries extracted, 0 skipped, 5 failed"},
       {}},
      {"an entry past the end x",
       fresh("past-end") + Quote(Fixture("past-end.zip")),
       "",
       1,
       {"b.txt: cannot be read: the archive ends before this entry's data", "  done     c.txt",
        "2 entries extracted, 0 skipped, 1 failed"},
       {}},
      {"an entry past the end t",
       "t " + Quote(Fixture("past-end.zip")),
       "",
       1,
       {"b.txt: cannot be read", "  OK       c.txt", "3 entries tested, 1 failed"},
       {}},
      // Without a password only the encrypted entries are skipped; x and t agree.
      {"mixed x without a password",
       fresh("mixed") + Quote(Fixture("izip-mixed-crypt.zip")),
       "",
       1,
       {"readme.txt: encrypted, and no password was given", "  done     empty/",
        "  done     zero.txt", "data/random.bin: encrypted, and no password was given",
        "3 entries extracted, 2 skipped, 0 failed"},
       {}},
      {"mixed t without a password",
       "t " + Quote(Fixture("izip-mixed-crypt.zip")),
       "",
       1,
       {"  OK       data/big.txt", "5 entries tested, 2 skipped, 0 failed"},
       {}},
      {"mixed x with the password",
       fresh("mixed-pw") + Quote(Fixture("izip-mixed-crypt.zip")),
       "VLZIP_PASSWORD=sesame",
       0,
       {"5 entries extracted, 0 skipped, 0 failed"},
       {"password"}},
      // Names: read automatically, or as -O says.
      {"UTF-8 names without the flag",
       "l " + Quote(Fixture("izip-utf8-names.zip")),
       "",
       0,
       {"tree/ünïcödé дир/файл.txt", "tree/日本.txt"},
       {}},
      {"-O 437",
       "l -O 437 " + Quote(Fixture("izip-utf8-names.zip")),
       "",
       0,
       {OemToUtf8("tree/ünïcödé дир/файл.txt")},
       {"файл"}},
      {"-O KOI8-R",
       "l --name-encoding KOI8-R " + Quote(PeerZip("la-zip_filename_koi8r.zip")),
       "",
       0,
       {"ПРИВЕТ", "привет"},
       {}},
      {"-O unknown",
       "l -O no-such-code-page " + Quote(Fixture("izip-utf8-names.zip")),
       "",
       2,
       {"unknown character set \"no-such-code-page\" for -O"},
       {}},
      // The archive itself: the system's reason.
      {"a folder as the archive",
       "t " + Quote(dir.Path()),
       "",
       2,
       {dir.Path() + ": Is a directory"},
       {}},
      // Masks, commands and the version.
      {"mask matches nothing",
       "t " + Quote(Fixture("izip-deflate.zip")) + " nothing.txt",
       "",
       1,
       {"no entry matches \"nothing.txt\""},
       {}},
      {"unknown command", "q a.zip", "", 2, {"unknown command \"q\""}, {}},
      {"version", "--version", "", 0, {"vlzip " VL_PROJECT_VERSION}, {}},
      {"help", "--help", "", 0, {"--version", "VLZIP_PASSWORD"}, {}},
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
  const TResult mixed = Vlzip("t " + Quote(Fixture("izip-mixed-crypt.zip")));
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
  const TResult r = Vlzip("l " + Quote(Fixture("izip-deflate.zip")));
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(Contains(r.Out, "data/big.txt")) << r.Out;
  EXPECT_TRUE(Contains(r.Out, "deflate"));
  EXPECT_TRUE(Contains(r.Out, "stored"));
  EXPECT_TRUE(Contains(r.Out, "2020-03-04 05:06"));
  EXPECT_TRUE(Contains(r.Out, "6 entries"));
  const TResult crypt = Vlzip("l " + Quote(Fixture("izip-crypt.zip")));
  EXPECT_TRUE(Contains(crypt.Out, "  * ")) << crypt.Out;
  const TResult bzip2 = Vlzip("l " + Quote(PeerZip("la-zip_bzip2.zipx")));
  EXPECT_TRUE(Contains(bzip2.Out, " bzip2 ")) << bzip2.Out;
  EXPECT_FALSE(Contains(bzip2.Out, "  * ")) << bzip2.Out;
}

// The JSON listing against Python's zipfile, an independent reader.
TEST(Vlzip, JsonListingAgreesWithZipfile) {
  for (const std::string& archive :
       {Fixture("izip-deflate.zip"), Fixture("izip-crypt.zip"), Fixture("select.zip")}) {
    SCOPED_TRACE(archive);
    const TResult r = Vlzip("l --json " + Quote(archive) + " 2>/dev/null");
    ASSERT_EQ(r.Status, 0);
    const auto listing = nlohmann::json::parse(r.Out);
    const auto peer = nlohmann::json::parse(test::Capture(
        Quote(test::Python3()) +
        " -c 'import json, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(json.dumps([dict(name=i.filename, size=i.file_size, packed=i.compress_size,\n"
        "  method=i.compress_type, crc=\"%08x\" % i.CRC, enc=bool(i.flag_bits & 1),\n"
        "  attr=i.external_attr, when=\"%04d-%02d-%02dT%02d:%02d:%02d\" % i.date_time,\n"
        "  dir=i.is_dir()) for i in z.infolist()]))' " +
        Quote(archive)));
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
      nlohmann::json::parse(Vlzip("l --json " + Quote(PeerZip("la-zip_bzip2.zipx"))).Out);
  EXPECT_EQ(bzip2[0]["kind"], "bzip2");
  EXPECT_EQ(bzip2[0]["method_name"], "bzip2");
  // WinZip AES files (7-Zip leaves folders and empty files plain): the kind of the data
  // inside; for every entry the exact time of the NTFS field, in UTC.
  const auto aes =
      nlohmann::json::parse(Vlzip("l --json " + Quote(Fixture("7z-aes256-lzma.zip"))).Out);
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
  const auto many = nlohmann::json::parse(Vlzip("l --json " + Quote(Fixture("many.zip"))).Out);
  ASSERT_EQ(many.size(), 70000u);
  EXPECT_EQ(many[69999]["name"], "d99/f69999.txt");
  EXPECT_EQ(many[69999]["modified_exact"], nullptr);
}

// Control characters in names reach neither the terminal nor the line structure raw.
TEST(Vlzip, ControlCharactersAreEscaped) {
  TTempDir dir;
  MakeWithPython(dir.Path(), R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + "/ctl.zip", "w") as z:
    z.writestr("red\x1b[31mname.txt", b"esc\n")
    z.writestr("two\nlines.txt", b"newline\n")
    z.writestr("c1\u009bname.txt", b"c1\n")
    z.writestr("del\x7f.txt", b"del\n"))");
  const std::string zip = Quote(dir / "ctl.zip");
  for (const std::string& args : {"l " + zip, "t " + zip, "x -p " + zip + " nothing",
                                  "x " + zip + " -d " + Quote(dir / "out")}) {
    SCOPED_TRACE(args);
    const TResult r = Vlzip(args);
    EXPECT_FALSE(Contains(r.Out, "\x1b")) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "\xC2\x9B")) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "\x7F")) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "two\n")) << r.Out;
  }
  const TResult l = Vlzip("l " + zip);
  EXPECT_TRUE(Contains(l.Out, "red\\x1B[31mname.txt")) << l.Out;
  EXPECT_TRUE(Contains(l.Out, "two\\x0Alines.txt")) << l.Out;
  EXPECT_TRUE(Contains(l.Out, "c1\\u009Bname.txt")) << l.Out;
  EXPECT_TRUE(Contains(l.Out, "del\\x7F.txt")) << l.Out;
  // JSON keeps the true names, escaped as JSON escapes them.
  const TResult json = Vlzip("l --json " + zip);
  EXPECT_FALSE(Contains(json.Out, "\x1b")) << json.Out;
  EXPECT_FALSE(Contains(json.Out, "\xC2\x9B")) << json.Out;
  const auto parsed = nlohmann::json::parse(json.Out);
  EXPECT_EQ(parsed[0]["name"], "red\x1b[31mname.txt");
  EXPECT_EQ(parsed[1]["name"], "two\nlines.txt");
  EXPECT_EQ(parsed[2]["name"], "c1\xC2\x9Bname.txt");
}

TEST(Vlzip, ExtractsAndTests) {
  TTempDir out;
  const TResult x =
      Vlzip("x -q " + Quote(Fixture("izip-deflate.zip")) + " -d " + Quote(out.Path()));
  EXPECT_EQ(x.Status, 0) << x.Out;
  EXPECT_EQ(x.Out, "");
  EXPECT_EQ(ReadFile(out / "data/big.txt"), ReadFile(test::SourceTree() + "/data/big.txt"));
  const TResult t = Vlzip("t " + Quote(Fixture("izip-stored.zip")));
  EXPECT_EQ(t.Status, 0);
  EXPECT_TRUE(Contains(t.Out, "6 entries tested, 0 failed")) << t.Out;
}

// Files kept at the overwrite question or by the overwrite mode are skipped, not extracted.
TEST(Vlzip, KeptFilesAreReportedAsSkipped) {
  const std::string zip = Quote(Fixture("izip-deflate.zip"));
  struct TCase {
    const char* Mode;
    bool Kept;
  };
  for (const TCase c : {TCase{"", true}, TCase{"-o never", true}, TCase{"-o always", false}}) {
    SCOPED_TRACE(c.Mode);
    TTempDir out;
    test::WriteFile(out / "readme.txt", "mine");
    const TResult r =
        Vlzip("x " + zip + " readme.txt zero.txt --flat -d " + Quote(out.Path()) + " " + c.Mode);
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
      Vlzip("x -q --stop-on-error " + Quote(Fixture("corrupt.zip")) + " -d " + Quote(out.Path()));
  EXPECT_EQ(stop.Status, 1);
  EXPECT_TRUE(Contains(stop.Out, "vlzip: broken.txt: deflate data: bad CRC ")) << stop.Out;
  EXPECT_FALSE(Contains(stop.Out, "stored.txt")) << stop.Out;
  EXPECT_FALSE(test::Exists(out / "after.txt"));
  // The default, and --keep-going as older scripts give it: every entry is tried.
  for (const char* flags : {"-q", "-q --keep-going"}) {
    SCOPED_TRACE(flags);
    TTempDir out2;
    const TResult going = Vlzip("x " + std::string(flags) + " " + Quote(Fixture("corrupt.zip")) +
                                " -d " + Quote(out2.Path()));
    EXPECT_EQ(going.Status, 1);
    EXPECT_TRUE(Contains(going.Out, "broken.txt: ")) << going.Out;
    EXPECT_TRUE(Contains(going.Out, "stored.txt: ")) << going.Out;
    EXPECT_TRUE(test::Exists(out2 / "after.txt"));
  }

  const TResult missing = Vlzip("t " + Quote(out / "missing.zip"));
  EXPECT_EQ(missing.Status, 2);
  EXPECT_TRUE(Contains(missing.Out, "missing.zip: No such file or directory")) << missing.Out;
  EXPECT_FALSE(test::Exists(out / "missing.zip"));  // never created
  EXPECT_EQ(Vlzip("").Status, 2);
  EXPECT_EQ(Vlzip("x a.zip -o sometimes").Status, 2);
  EXPECT_EQ(Vlzip("x a.zip --password secret").Status, 2);  // no password on the command line
  // Names in messages use "/", also where the archiver's own message has "\".
  const TResult traversal =
      Vlzip("x --keep-going " + Quote(Fixture("traversal.zip")) + " -d " + Quote(out / "t"));
  EXPECT_EQ(traversal.Status, 1);
  EXPECT_TRUE(Contains(traversal.Out, "../")) << traversal.Out;
  EXPECT_FALSE(Contains(traversal.Out, "..\\")) << traversal.Out;
}

// x -x leaves entries out; x -p writes the data to stdout, checked, and nothing to disk.
TEST(Vlzip, ExclusionsAndStdout) {
  const std::string zip = Quote(Fixture("izip-deflate.zip"));
  TTempDir out;
  const TResult x =
      Vlzip("x -q " + zip + " -d " + Quote(out.Path()) + " -x '*.txt' -x readme.txt --flat");
  EXPECT_EQ(x.Status, 0) << x.Out;
  EXPECT_EQ(test::Capture("cd " + Quote(out.Path()) + " && ls -A"),
            test::Capture("unzip -Z1 " + zip +
                          " | grep -v '\\.txt$' | grep -v '/$' | "
                          "sed 's,.*/,,' | sort"));

  TTempDir cwd;
  int status = -1;
  const std::string data = test::Capture(
      "cd " + Quote(cwd.Path()) + " && " + Quote(VLZIP_PATH) + " x -p " + zip + " readme.txt",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(data, ReadFile(test::SourceTree() + "/readme.txt"));
  EXPECT_EQ(test::Capture("ls -A " + Quote(cwd.Path())), "");
  const std::string all = test::Capture(Quote(VLZIP_PATH) + " x -p " + zip + " 2>/dev/null");
  EXPECT_EQ(all, test::Capture("unzip -p " + zip));

  const TResult corrupt = Vlzip("x -p " + Quote(Fixture("corrupt.zip")) + " >/dev/null");
  EXPECT_EQ(corrupt.Status, 1);
  EXPECT_TRUE(Contains(corrupt.Out, "broken.txt: deflate data: bad CRC ")) << corrupt.Out;
  EXPECT_TRUE(Contains(corrupt.Out, "stored.txt: stored data: bad CRC ")) << corrupt.Out;
  const TResult full = Vlzip("x -p " + zip + " data/big.txt >/dev/full");
  EXPECT_EQ(full.Status, 1);
  EXPECT_TRUE(Contains(full.Out, "cannot write to standard output: No space left on device"))
      << full.Out;
}

TEST(Vlzip, PasswordsFromEnvironmentFileOrNowhere) {
  TTempDir dir;
  const std::string zip = Quote(Fixture("izip-crypt.zip"));
  EXPECT_EQ(Vlzip("t -q " + zip, "VLZIP_PASSWORD=sesame").Status, 0);
  test::WriteFile(dir / "pw", "sesame\n");
  EXPECT_EQ(Vlzip("t -q " + zip + " --password-file " + Quote(dir / "pw")).Status, 0);
  // A password file that is a pipe (a FIFO, a process substitution) is read in order. The
  // writer waits for a reader; the last open lets it go should vlzip not have read.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(test::Run("printf 'sesame\\n' >" + Quote(fifo) + " &"), 0);
  EXPECT_EQ(Vlzip("t -q " + zip + " --password-file " + Quote(fifo)).Status, 0);
  ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  // A wrong password and no terminal: every encrypted entry fails and none is written.
  const TResult wrong = Vlzip("x " + zip + " -d " + Quote(dir / "out"),
                              std::string("VLZIP_PASSWORD=") + test::kWrongPassword);
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_TRUE(Contains(wrong.Out, "readme.txt: wrong password")) << wrong.Out;
  EXPECT_FALSE(test::Exists(dir / "out/readme.txt"));
}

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
  const std::string archive = Quote(GetParam().Archive());
  const std::string env =
      c.contains("password") ? "VLZIP_PASSWORD=" + Quote(c["password"].get<std::string>()) : "";
  // The second password of this archive cannot be asked for without a terminal.
  const bool twoPasswords = c.contains("passwords");
  const bool ok = c["expect"] == "ok" && !twoPasswords;
  const TResult t = Vlzip("t -q " + archive, env);
  EXPECT_EQ(t.Status, ok ? 0 : 1) << t.Out;
  TTempDir out;
  const TResult x = Vlzip("x -q " + archive + " -d " + Quote(out.Path()), env);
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
    std::string Args;          // of ours
    const char* Charset;       // of bsdtar's
    std::string Password;
  };
  const TCase cases[] = {
      // UTF-8 names without the flag, as Info-ZIP's zip writes them on Linux.
      {Fixture("izip-utf8-names.zip"), {U, B, S}, "", nullptr, ""},
      // Flagged UTF-8 names; Debian's unzip writes some of them otherwise.
      {Fixture("unicode-masks.zip"), {B, S}, "", nullptr, ""},
      {PeerZip("la-zip_filename_cp932.zip"), {B}, "-O 932", "CP932", ""},
      {PeerZip("la-zip_filename_utf8_ru2.zip"), {B}, "-O koi8-r", "KOI8-R", ""},
      // Links inside the destination, one made before its target.
      {PeerZip("la-zip_symlink.zip"), {U, B, S}, "", nullptr, ""},
      {PeerZip("la-zip_7z_deflate.zip"), {U, B, S}, "", nullptr, ""},
      // Two entries with bad data, written as decoded (bsdtar stops short of the end).
      {Fixture("corrupt.zip"), {U, S}, "", nullptr, ""},
      // An entry whose header lies past the end (7-Zip writes an empty file for it).
      {Fixture("past-end.zip"), {U, B}, "", nullptr, ""},
      {Fixture("izip-mixed-crypt.zip"), {U, B, S}, "", nullptr, "sesame"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Archive + " " + c.Args);
    TTempDir out;
    const TResult r = Vlzip("x -q " + c.Args + " " + Quote(c.Archive) + " -d " + Quote(out.Path()),
                            c.Password.empty() ? "" : "VLZIP_PASSWORD=" + Quote(c.Password));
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
  const std::string zip = Quote(Fixture("corrupt.zip"));
  const std::string peer = test::Capture("unzip -t " + zip);
  const TResult r = Vlzip("t " + zip);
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
  const std::string zip = Quote(Fixture("unicode-masks.zip"));
  const std::pair<std::string, std::string> cases[] = {
      {"'кот.txt'", "cat\n"},
      {"'КОТ.TXT'", "cat\n"},
      {"'__.txt'", "underscores\n"},
      {"'日本.txt'", "japan\n"},
      {"'*' -x 'кот.txt' -x '*/*'", "house\njapan\nunderscores\nomega\nsandwich\n"},
      {"'*кот*'", "cat\nbig cat\n"},
  };
  for (const auto& [masks, data] : cases) {
    SCOPED_TRACE(masks);
    int status = -1;
    EXPECT_EQ(test::Capture(Quote(VLZIP_PATH) + " x -p " + zip + " " + masks, &status), data);
    EXPECT_EQ(status, 0);
  }
  TTempDir out;
  EXPECT_EQ(Vlzip("x -q " + zip + " -x 'дом.txt' -d " + Quote(out.Path())).Status, 0);
  EXPECT_FALSE(test::Exists(out / "дом.txt"));
  EXPECT_EQ(ReadFile(out / "кот.txt"), "cat\n");
}

// Link entries become links where they and their targets stay inside the destination;
// elsewhere they are files holding the target, with a warning. Listings show them.
TEST(VlzipLinks, MadeInsideWrittenAsFilesElsewhere) {
  TTempDir out;
  const std::string zip = Quote(Fixture("links.zip"));
  const TResult x = Vlzip("x " + zip + " -d " + Quote(out.Path()));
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

  const TResult l = Vlzip("l " + zip);
  EXPECT_TRUE(Contains(l.Out, " to-file -> sub/file.txt\n")) << l.Out;
  EXPECT_TRUE(Contains(l.Out, " absolute -> /etc/passwd\n")) << l.Out;
  EXPECT_TRUE(Contains(l.Out, " sub/file.txt\n")) << l.Out;
  const auto json = nlohmann::json::parse(Vlzip("l --json " + zip).Out);
  EXPECT_EQ(json[2]["name"], "to-file");
  EXPECT_EQ(json[2]["symlink"], true);
  EXPECT_EQ(json[2]["link_target"], "sub/file.txt");
  EXPECT_EQ(json[1]["symlink"], false);
  EXPECT_TRUE(json[1]["link_target"].is_null());
}

// ---------------------------------------------------------------------------
// Failures of the file layer name their cause

// Runs vlzip x ARGS with a small tmpfs mounted at Mount, in a mount namespace of its
// own (and a user namespace, so that no root is needed): the file system goes away with
// the run, and nothing is mounted for anyone else.
TResult VlzipOnTmpfs(const std::string& Mount, const std::string& Options,
                     const std::string& Args) {
  const std::string inner = "mount -t tmpfs -o " + Options + " tmpfs " + Quote(Mount) +
                            " && exec " + Quote(VLZIP_PATH) + " x " + Args + " -d " + Quote(Mount);
  int status = -1;
  std::string out = test::Capture("exec 2>&1 </dev/null; env -u VLZIP_PASSWORD setsid -w " +
                                      std::string(VL_UNSHARE) +
                                      " --user --map-root-user --mount sh -c " + Quote(inner),
                                  &status);
  return {status, out};
}

TEST(VlzipFileLayer, FullDiskAndReadOnlyFileSystem) {
  TTempDir dir;
  MakeWithPython(dir.Path(), R"(import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1] + "/big.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("small.txt", b"fits\n")
    z.writestr("sub/random.bin", os.urandom(2 << 20)))");
  const std::string mnt = dir / "mnt";
  ASSERT_EQ(test::Run("mkdir -p " + Quote(mnt)), 0);
  struct TCase {
    const char* What;
    const char* MountOptions;
    const char* Flags;
    const char* Cause;
    const char* Entry;
  };
  for (const TCase c :
       {TCase{"full", "size=1m", "", ": No space left on device", "sub/random.bin"},
        TCase{"full, stop on error", "size=1m", "--stop-on-error", ": No space left on device",
              "sub/random.bin"},
        TCase{"read-only", "ro,size=1m", "", ": Read-only file system", "small.txt"}}) {
    SCOPED_TRACE(c.What);
    const TResult r = VlzipOnTmpfs(mnt, c.MountOptions,
                                   "-q " + std::string(c.Flags) + " " + Quote(dir / "big.zip"));
    EXPECT_EQ(r.Status, 1) << r.Out;
    EXPECT_TRUE(Contains(r.Out, std::string("vlzip: ") + c.Entry + ": ")) << r.Out;
    EXPECT_TRUE(Contains(r.Out, c.Cause)) << r.Out;
  }
}

TEST(VlzipFileLayer, PermissionDenied) {
  TTempDir dir;
  ASSERT_EQ(
      test::Run("chmod 755 " + Quote(dir.Path()) + " && cp " + Quote(Fixture("izip-deflate.zip")) +
                " " + Quote(dir / "a.zip") + " && mkdir -m 555 " + Quote(dir / "locked")),
      0);
  // Root passes every permission check: the run drops to the nobody user for this.
  const std::string as =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  int status = -1;
  const std::string out =
      test::Capture("exec 2>&1 </dev/null; " + as + Quote(VLZIP_PATH) + " x -q " +
                        Quote(dir / "a.zip") + " readme.txt -d " + Quote(dir / "locked"),
                    &status);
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
  ASSERT_EQ(test::Run("mkdir " + Quote(out / "data")), 0);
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
  const std::string script = "trap true INT; " + Quote(VLZIP_PATH) + " x " +
                             Quote(Fixture("izip-crypt.zip")) + " readme.txt -d " +
                             Quote(out.Path()) + "; echo status=$?; stty -a";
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

}  // namespace
}  // namespace vl
