#include <gtest/gtest.h>

#include <fstream>

#include "app/Minisign.h"
#include "app/UpdateRun.h"
#include "platform/Process.h"
#include "tests/app/UpdateFixtures.h"

namespace {

using namespace vl::test;
using vl::TRunEnd;

constexpr const char* kPath = "/sKorvo/vellora/VL.ZIP";

// A program folder, a served folder and a server; Run() runs the update once.
class UpdateRunTest : public ::testing::Test {
 protected:
  UpdateRunTest() : FDir("run") {
    FProgram = FDir / "program";
    FServed = FDir / "served";
    fs::create_directories(FProgram);
    fs::create_directories(FServed);
    FServer = std::make_unique<TTestServer>(
        std::vector<std::string>{"--root", FServed.string(), "--log", FDir / "requests.log"});
    FSettings.DownloadUrl = FServer->Url(kPath);
    FSettings.ProgramFolder = FProgram.string() + "/";
    FSettings.TimeOut = 5000;
  }

  fs::path Package() const { return FServed / "sKorvo/vellora/VL.ZIP"; }
  fs::path Archive() const { return FProgram / "VL.zip"; }

  TRunEnd Run() {
    vl::TZipArchiver archiver;
    archiver.Name = "ZipArchiver1";
    std::unique_ptr<vl::THttpClient> http;
    vl::TUpdateRun run(FSettings, archiver, http);
    run.ProcessEvents = [this] { ++FPumps; };
    run.StartProgram = [this](const std::string& Path) {
      FStarted.push_back(Path);
      return vl::StartProgram(Path);
    };
    FLog.clear();
    run.Log = [this](const std::string& Line) { FLog += Line + "\n"; };
    const TRunEnd end = run.Run();
    FDownloaded = run.Downloaded;
    FHttpReleased = http == nullptr;
    return end;
  }

  void UseKey() {
    ASSERT_TRUE(FKey.Make(FDir.Path()));
    FSettings.PublicKey = FKey.Line();
  }

  void ExpectUnpacked() {
    EXPECT_FALSE(fs::exists(Archive())) << "VL.zip is deleted";
    ASSERT_EQ(FStarted.size(), 1u);
    EXPECT_EQ(FStarted[0], (FProgram / "VL.exe").string());
    EXPECT_TRUE(WaitForFile(FProgram / "VL.exe.log")) << "VL.exe has run";
    EXPECT_EQ(ReadFile(FProgram / "VL.exe.log"), "VL.exe started\n");
    EXPECT_EQ(MTime(FProgram / "readme.txt"), Utc(2021, 3, 4, 5, 6, 8));
    EXPECT_EQ(MTime(FProgram / "data/values.csv"), Utc(2019, 12, 31, 23, 59, 58));
    EXPECT_EQ(MTime(FProgram / "data/sub/config.ini"), Utc(2022, 6, 7, 8, 9, 10));
    EXPECT_EQ(Mode(FProgram / "data/sub/config.ini") & 0222, 0u) << "read-only";
    EXPECT_EQ(Mode(FProgram / "VL.exe") & 0111, 0111u) << "executable";
    EXPECT_EQ(ReadFile(FProgram / "data/sub/config.ini"), "[vellora]\nchannel=stable\n");
    EXPECT_FALSE(fs::exists(FProgram / vl::TPackageInstall::WorkFolderName));
    // One line per step.
    for (const char* step :
         {"download: ", "signature: ", "unpack: 4 files", "swap: 4 files in place", "start: "})
      EXPECT_NE(FLog.find(step), std::string::npos) << step << " in\n" << FLog;
  }

  void ExpectNothingUnpacked() {
    EXPECT_TRUE(fs::exists(Archive())) << "VL.zip stays for inspection";
    EXPECT_TRUE(FStarted.empty());
    EXPECT_FALSE(fs::exists(FProgram / "readme.txt"));
    EXPECT_FALSE(fs::exists(FProgram / "data"));
    EXPECT_FALSE(fs::exists(FProgram / vl::TPackageInstall::WorkFolderName));
  }

  TTempDir FDir;
  fs::path FProgram, FServed;
  std::unique_ptr<TTestServer> FServer;
  vl::TUpdateSettings FSettings;
  TSigningKey FKey;
  std::vector<std::string> FStarted;
  std::string FLog;
  int FPumps = 0;
  bool FDownloaded = true;
  bool FHttpReleased = false;
};

TEST_F(UpdateRunTest, UnsignedPackageIsUnpackedDeletedAndStarted) {
  ASSERT_TRUE(MakePackage(Package()));
  EXPECT_EQ(Run(), TRunEnd::Done);
  EXPECT_TRUE(FHttpReleased);
  EXPECT_FALSE(FDownloaded);
  ExpectUnpacked();
}

TEST_F(UpdateRunTest, SignedPackageIsUnpacked) {
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  ASSERT_TRUE(FKey.Sign(Package()));
  EXPECT_EQ(Run(), TRunEnd::Done);
  ExpectUnpacked();
}

TEST_F(UpdateRunTest, SignedPackageBehindARedirectIsUnpacked) {
  UseKey();
  ASSERT_TRUE(MakePackage(FServed / "real/VL.ZIP"));
  ASSERT_TRUE(FKey.Sign(FServed / "real/VL.ZIP"));
  FSettings.DownloadUrl = FServer->Url("/redirect/302?to=%2Freal%2FVL.ZIP");
  EXPECT_EQ(Run(), TRunEnd::Done);
  ExpectUnpacked();
}

TEST_F(UpdateRunTest, LegacySignatureIsAccepted) {
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  ASSERT_TRUE(FKey.Sign(Package(), /*Legacy=*/true));
  ASSERT_NE(ReadFile(Package().string() + ".minisig").find("RW"), std::string::npos);
  EXPECT_EQ(Run(), TRunEnd::Done);
  ExpectUnpacked();
}

TEST_F(UpdateRunTest, MissingSignatureIsAnUnpackFailure) {
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  EXPECT_EQ(Run(), TRunEnd::UnpackFailed);
  EXPECT_TRUE(FHttpReleased);
  ExpectNothingUnpacked();
}

TEST_F(UpdateRunTest, SignatureOfAnotherFileIsAnUnpackFailure) {
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  const fs::path other = FDir / "other.zip";
  ASSERT_TRUE(MakePackage(other, "--stored"));
  ASSERT_TRUE(FKey.Sign(other, false, Package().string() + ".minisig"));
  EXPECT_EQ(Run(), TRunEnd::UnpackFailed);
  ExpectNothingUnpacked();
}

TEST_F(UpdateRunTest, SignatureByAnotherKeyIsAnUnpackFailure) {
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  TSigningKey other;
  const fs::path otherDir = FDir / "otherkey";
  fs::create_directories(otherDir);
  ASSERT_TRUE(other.Make(otherDir));
  ASSERT_TRUE(other.Sign(Package()));
  EXPECT_EQ(Run(), TRunEnd::UnpackFailed);
  ExpectNothingUnpacked();
}

TEST_F(UpdateRunTest, AlteredPackageIsAnUnpackFailure) {
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  ASSERT_TRUE(FKey.Sign(Package()));
  std::string bytes = ReadFile(Package());
  bytes[100] ^= 1;
  WriteFile(Package(), bytes);
  EXPECT_EQ(Run(), TRunEnd::UnpackFailed);
  ExpectNothingUnpacked();
}

// A reply that is not a whole package under status 200 is a download failure: nothing
// is unpacked or started, and the log says why.
TEST_F(UpdateRunTest, RepliesThatAreNoWholePackageAreDownloadFailures) {
  WriteFile(FProgram / "VL.exe",
            "#!/bin/sh\necho \"VL.exe started\" >> \"$(dirname \"$0\")/VL.exe.log\"\n");
  struct TCase {
    const char* Path;
    const char* Cause;
  };
  const TCase cases[] = {
      {kPath, "HTTP 404"},  // nothing served
      {"/status/500", "HTTP 500"},
      {"/status/203", "HTTP 203"},
      {"/nocl", "the server announced no length (24 bytes received)"},
      {"/cut", "connection closed after 500 of 1000 bytes"},
  };
  for (bool signedBuild : {false, true}) {
    if (signedBuild) UseKey();
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Path) + (signedBuild ? " signed" : " unsigned"));
      FSettings.DownloadUrl = FServer->Url(c.Path);
      EXPECT_EQ(Run(), TRunEnd::DownloadFailed);
      EXPECT_TRUE(FHttpReleased);
      EXPECT_TRUE(FStarted.empty());
      EXPECT_FALSE(fs::exists(FProgram / "readme.txt"));
      EXPECT_NE(
          FLog.find(std::string("download failed: ") + FSettings.DownloadUrl + ": " + c.Cause),
          std::string::npos)
          << FLog;
    }
  }
}

TEST_F(UpdateRunTest, RedirectToThePackageIsFollowed) {
  ASSERT_TRUE(MakePackage(Package()));
  FSettings.DownloadUrl = FServer->Url("/redirect/301?to=%2FsKorvo%2Fvellora%2FVL.ZIP");
  EXPECT_EQ(Run(), TRunEnd::Done);
  ExpectUnpacked();
}

struct TFailCase {
  const char* Name;
  std::string Url;  // "@" stands for the server
};

TEST_F(UpdateRunTest, TransportProblemsAreDownloadFailures) {
  FSettings.TimeOut = 300;
  const TFailCase cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(RefusedPort()) + kPath},
      {"unresolvable", std::string("http://update.vellora.invalid") + kPath},
      {"silent", "@/silent"},
      {"empty reply", "@/empty"},
      {"redirect loop", "@/loop"},
  };
  for (const TFailCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FSettings.DownloadUrl = c.Url[0] == '@' ? FServer->Url(c.Url.substr(1)) : c.Url;
    EXPECT_EQ(Run(), TRunEnd::DownloadFailed);
    EXPECT_FALSE(FDownloaded);
    EXPECT_TRUE(FHttpReleased);
    EXPECT_TRUE(FStarted.empty());
  }
}

TEST_F(UpdateRunTest, AbandonedWaitIsADownloadFailure) {
  struct TStop {};
  vl::TZipArchiver archiver;
  std::unique_ptr<vl::THttpClient> http;
  FSettings.DownloadUrl = FServer->Url("/silent");
  vl::TUpdateRun run(FSettings, archiver, http);
  run.ProcessEvents = [] { throw TStop{}; };
  EXPECT_EQ(run.Run(), TRunEnd::DownloadFailed);
}

// A package that cannot be installed whole changes nothing: the old files stay, the new
// ones never appear, and "VL.zip" stays for another try.
TEST_F(UpdateRunTest, PackageThatCannotBeInstalledWholeChangesNothing) {
  struct TCase {
    const char* Name;
    const char* Package;  // make_package.py options
    const char* Cause;
  };
  const TCase cases[] = {
      {"a folder where a file goes", "",
       "readme.txt: a folder stands where the package has a file"},
      {"a bad last entry", "--bad-last", "check sum"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(FProgram);
    fs::create_directories(FProgram);
    WriteFile(FProgram / "VL.exe", "the old program\n");
    if (std::string(c.Package).empty())
      fs::create_directories(FProgram / "readme.txt" / "in-the-way");
    ASSERT_TRUE(MakePackage(Package(), c.Package));
    EXPECT_EQ(Run(), TRunEnd::UnpackFailed);
    EXPECT_TRUE(fs::exists(Archive()));
    EXPECT_TRUE(FStarted.empty());
    EXPECT_TRUE(FHttpReleased);
    EXPECT_EQ(ReadFile(FProgram / "VL.exe"), "the old program\n");
    EXPECT_FALSE(fs::exists(FProgram / "data"));
    EXPECT_FALSE(fs::exists(FProgram / vl::TPackageInstall::WorkFolderName));
    EXPECT_NE(FLog.find("unpack failed: "), std::string::npos) << FLog;
    EXPECT_NE(FLog.find(c.Cause), std::string::npos) << FLog;
    EXPECT_NE(FLog.find("; the program folder is unchanged"), std::string::npos) << FLog;
  }
}

// A run that an earlier start left half done is rolled back before the download.
TEST_F(UpdateRunTest, InterruptedInstallIsRolledBackFirst) {
  WriteFile(FProgram / "readme.txt", "the old readme\n");
  const fs::path work = FProgram / vl::TPackageInstall::WorkFolderName;
  WriteFile(work / "backup/readme.txt", "the old readme\n");
  fs::remove(FProgram / "readme.txt");
  WriteFile(work / "journal", "vl-update-journal 1\nphase swapping\nR readme.txt\nend\n");
  FSettings.DownloadUrl = FServer->Url("/status/404");
  EXPECT_EQ(Run(), TRunEnd::DownloadFailed);
  EXPECT_EQ(ReadFile(FProgram / "readme.txt"), "the old readme\n");
  EXPECT_FALSE(fs::exists(work));
  EXPECT_NE(FLog.find("recovery: an update cut short during its swap was rolled back"),
            std::string::npos)
      << FLog;
}

TEST(UpdateTexts, ByLanguage) {
  EXPECT_EQ(vl::TextsFor("NO").Caption, "Oppdaterer");
  EXPECT_EQ(vl::TextsFor("NO").Label, "Oppdaterer til ny versjon av Vellora");
  EXPECT_EQ(vl::TextsFor("NO").Button, "Lukk");
  EXPECT_EQ(vl::TextsFor("NO").DownloadFailure, "Klarte ikke å laste ned oppdateringsfil");
  EXPECT_EQ(vl::TextsFor("NO").UnpackFailure, "Klarte ikke å pakke ut oppdateringsfil");
  for (const char* code : {"SE", "DK", "no", "", "NO "}) {
    SCOPED_TRACE(code);
    const vl::TUpdateTexts& t = vl::TextsFor(code);
    EXPECT_EQ(t.Caption, "Uppdaterar");
    EXPECT_EQ(t.Label, "Uppdaterar till ny version av Vellora");
    EXPECT_EQ(t.Button, "Stäng");
    EXPECT_EQ(t.DownloadFailure, "Det gick inte att ladda ner uppdateringsfilen");
    EXPECT_EQ(t.UnpackFailure, "Det går inte att extrahera uppdateringsfilen");
    EXPECT_NE(vl::LanguageDownloadUrl(code).find("/sKorvo/vellora/VL.ZIP"), std::string::npos);
  }
  EXPECT_NE(vl::LanguageDownloadUrl("NO").find("/banevarp/vellora/VL.ZIP"), std::string::npos);
  EXPECT_EQ(vl::LanguageDownloadUrl("NO").rfind("http://", 0), 0u);
  EXPECT_EQ(vl::LanguageDownloadUrl("SE").rfind("http://", 0), 0u);
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FKey.Make(FDir.Path()));
    FFile = FDir / "file.bin";
    WriteFile(FFile, "signed content\n");
  }
  std::string Sig() const { return ReadFile(FFile.string() + ".minisig"); }

  TTempDir FDir{"minisign"};
  TSigningKey FKey;
  fs::path FFile;
};

TEST_F(MinisignTest, PrehashedAndLegacySignaturesHold) {
  for (bool legacy : {false, true}) {
    ASSERT_TRUE(FKey.Sign(FFile, legacy));
    std::string why;
    EXPECT_TRUE(vl::VerifyMinisign(FKey.Line(), Sig(), FFile.string(), &why)) << why;
    // The whole .pub file serves as well as its key line.
    EXPECT_TRUE(vl::VerifyMinisign(ReadFile(FKey.Pub), Sig(), FFile.string()));
  }
}

TEST_F(MinisignTest, HashTakenOnTheWayServesForPrehashedSignatures) {
  ASSERT_TRUE(FKey.Sign(FFile));
  vl::TBlake2b512Hasher hasher;
  hasher.Update("signed ", 7);
  hasher.Update("content\n", 8);
  const vl::TBlake2b512 hash = hasher.Final();
  EXPECT_TRUE(vl::VerifyMinisign(FKey.Line(), Sig(), FFile.string(), nullptr, &hash));
  vl::TBlake2b512Hasher other;
  other.Update("other content\n", 14);
  const vl::TBlake2b512 wrong = other.Final();
  EXPECT_FALSE(vl::VerifyMinisign(FKey.Line(), Sig(), FFile.string(), nullptr, &wrong));
}

TEST(FileHasher, FollowsTheFileAsItIsWritten) {
  std::string data;
  for (int i = 0; i < 3000000; ++i) data += static_cast<char>(i * 7 + i / 251);
  vl::TBlake2b512Hasher direct;
  direct.Update(data.data(), data.size());
  const vl::TBlake2b512 expected = direct.Final();

  TTempDir dir("hasher");
  const std::string path = dir / "VL.zip";
  vl::TFileHasher hasher;
  WriteFile(path, "a body that is dropped");
  hasher.Start(path);
  hasher.Written(22);
  // A new body begins in the same file, and arrives in pieces.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  hasher.Start(path);
  for (std::size_t at = 0; at < data.size(); at += 40930) {
    const std::size_t n = std::min<std::size_t>(40930, data.size() - at);
    out.write(data.data() + at, static_cast<std::streamsize>(n));
    out.flush();
    hasher.Written(n);
  }
  EXPECT_EQ(hasher.Final(), expected);

  // A file that holds less than was reported cannot give a hash.
  hasher.Start(path);
  hasher.Written(data.size() + 1);
  EXPECT_THROW(hasher.Final(), std::runtime_error);

  vl::TBlake2b512Hasher empty;
  vl::TFileHasher none;
  EXPECT_EQ(none.Final(), empty.Final());
}

TEST_F(MinisignTest, AlteredTrustedCommentFails) {
  ASSERT_TRUE(FKey.Sign(FFile));
  std::string sig = Sig();
  const std::size_t at = sig.find("vellora test package");
  ASSERT_NE(at, std::string::npos);
  sig[at] = 'V';
  std::string why;
  EXPECT_FALSE(vl::VerifyMinisign(FKey.Line(), sig, FFile.string(), &why));
  EXPECT_NE(why.find("trusted comment"), std::string::npos);
}

TEST_F(MinisignTest, MalformedInputsFail) {
  ASSERT_TRUE(FKey.Sign(FFile));
  EXPECT_FALSE(vl::VerifyMinisign("RWnotakey", Sig(), FFile.string()));
  EXPECT_FALSE(vl::VerifyMinisign(FKey.Line(), "", FFile.string()));
  EXPECT_FALSE(vl::VerifyMinisign(FKey.Line(), "<html>404</html>\n", FFile.string()));
  EXPECT_FALSE(vl::VerifyMinisign(FKey.Line(), Sig(), FDir / "missing"));
  std::string sig = Sig();
  sig.erase(sig.rfind('\n', sig.size() - 2) + 1);  // no global signature
  EXPECT_FALSE(vl::VerifyMinisign(FKey.Line(), sig, FFile.string()));
}

}  // namespace
