#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "app/Minisign.h"
#include "app/UpdateRun.h"
#include "platform/Process.h"
#include "tests/app/UpdateFixtures.h"

namespace {

using namespace vl::test;
using vl::TRunEnd;

constexpr const char* kPath = "/sKorvo/vellora/VL.ZIP";
// The system's code for a refused write, as the install reports it.
#ifdef _WIN32
constexpr int kPermissionDenied = ERROR_ACCESS_DENIED;
#else
constexpr int kPermissionDenied = EACCES;
#endif

// A program folder, a served folder and a server; Run() runs the update once.
class UpdateRunTest : public ::testing::Test {
 protected:
  UpdateRunTest() : FDir("run") {
    FProgram = FDir / "program";
    FServed = FDir / "served";
    fs::create_directories(FProgram);
    fs::create_directories(FServed);
    FServer = std::make_unique<TTestServer>(std::vector<std::string>{
        "--root", FServed.string(), "--log", FDir / "requests.log", "--replies", Replies()});
    FSettings.DownloadUrl = FServer->Url(kPath);
    FSettings.ProgramFolder = FProgram.string() + "/";
    FSettings.TimeOut = 5000;
  }

  fs::path Package() const { return FServed / "sKorvo/vellora/VL.ZIP"; }
  fs::path Archive() const { return FProgram / "VL.zip"; }
  fs::path Work() const { return FProgram / vl::TPackageInstall::WorkFolderName; }
  std::string Replies() const { return FDir / "replies.log"; }

  // Sets how the server serves files from now on: "cut=6000&ranges=0" and the like.
  void Serve(const std::string& Options) {
    vl::THttpClient client;
    client.Get(FServer->Url("/control?" + Options));
    ASSERT_EQ(client.ResponseCode, 200);
  }
  // The server's replies for the package, one "STATUS BYTES" each, taken away.
  std::vector<std::string> TakePackageReplies() {
    std::vector<std::string> replies;
    std::istringstream lines(ReadFile(Replies()));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(std::string(kPath) + " ", 0) == 0)
        replies.push_back(line.substr(line.find(' ') + 1));
    fs::remove(Replies());
    return replies;
  }
  // The package changes on the server: another one, with a later date.
  void PublishAnother() {
    ASSERT_TRUE(MakePackage(Package(), "--stored"));
    fs::last_write_time(Package(), fs::file_time_type::clock::now() + std::chrono::hours(1));
    if (!FSettings.PublicKey.empty()) {
      ASSERT_TRUE(FKey.Sign(Package()));
    }
  }

  TRunEnd Run() {
    vl::TZipArchiver archiver;
    archiver.Name = "ZipArchiver1";
    std::unique_ptr<vl::THttpClient> http;
    vl::TUpdateRun run(FSettings, archiver, http);
    run.ProcessEvents = [this] {
      ++FPumps;
      if (FPump) FPump();
    };
    run.StartProgram = [this](const std::string& Path) {
      FStarted.push_back(Path);
      return FStart ? FStart(Path) : vl::StartProgram(Path);
    };
    FLog.clear();
    FProgress.clear();
    FStarted.clear();
    run.Log = [this](const std::string& Line) { FLog += Line + "\n"; };
    run.OnProgress = [this](vl::TRunPhase Phase, int Permille) {
      FProgress.emplace_back(Phase, Permille);
    };
    run.BeforeInstallStep = FStep;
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
    EXPECT_EQ(FStarted[0], FSettings.ProgramFolder + "VL.exe");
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

  // Nothing but a verified package ever stays in the program folder: not the package
  // that was refused, nor its download.
  void ExpectNothingUnpacked() {
    EXPECT_FALSE(fs::exists(Archive()));
    EXPECT_TRUE(FStarted.empty());
    EXPECT_FALSE(fs::exists(FProgram / "readme.txt"));
    EXPECT_FALSE(fs::exists(FProgram / "data"));
    EXPECT_FALSE(fs::exists(Work()));
  }

  TTempDir FDir;
  fs::path FProgram, FServed;
  std::unique_ptr<TTestServer> FServer;
  vl::TUpdateSettings FSettings;
  TSigningKey FKey;
  std::vector<std::string> FStarted;
  std::string FLog;
  std::vector<std::pair<vl::TRunPhase, int>> FProgress;
  std::function<void()> FPump;  // runs inside the run's event pump
  std::function<bool(const std::string&)> FStart;
  std::function<void(vl::TInstallStep, const std::string&)> FStep;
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

TEST_F(UpdateRunTest, MissingSignatureIsNotGenuine) {
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  EXPECT_EQ(Run(), TRunEnd::NotGenuine);
  EXPECT_TRUE(FHttpReleased);
  ExpectNothingUnpacked();
}

TEST_F(UpdateRunTest, SignatureOfAnotherFileIsNotGenuine) {
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  const fs::path other = FDir / "other.zip";
  ASSERT_TRUE(MakePackage(other, "--stored"));
  ASSERT_TRUE(FKey.Sign(other, false, Package().string() + ".minisig"));
  EXPECT_EQ(Run(), TRunEnd::NotGenuine);
  ExpectNothingUnpacked();
}

TEST_F(UpdateRunTest, SignatureByAnotherKeyIsNotGenuine) {
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  TSigningKey other;
  const fs::path otherDir = FDir / "otherkey";
  fs::create_directories(otherDir);
  ASSERT_TRUE(other.Make(otherDir, "other"));
  ASSERT_TRUE(other.Sign(Package()));
  EXPECT_EQ(Run(), TRunEnd::NotGenuine);
  ExpectNothingUnpacked();
}

TEST_F(UpdateRunTest, AlteredPackageIsNotGenuine) {
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  ASSERT_TRUE(FKey.Sign(Package()));
  std::string bytes = ReadFile(Package());
  bytes[100] ^= 1;
  WriteFile(Package(), bytes);
  EXPECT_EQ(Run(), TRunEnd::NotGenuine);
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
      EXPECT_FALSE(fs::exists(Archive())) << "no error page or part is left as VL.zip";
      EXPECT_FALSE(fs::exists(Work())) << "nor anything a later start could continue";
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
    RemoveTree(FProgram);
    fs::create_directories(FProgram);
    WriteFile(FProgram / "VL.exe", "the old program\n");
    if (std::string(c.Package).empty())
      fs::create_directories(FProgram / "readme.txt" / "in-the-way");
    ASSERT_TRUE(MakePackage(Package(), c.Package));
    EXPECT_EQ(Run(), TRunEnd::UnpackFailed);
    EXPECT_TRUE(fs::exists(Archive())) << "the verified package stays for the next start";
    EXPECT_TRUE(FStarted.empty());
    EXPECT_TRUE(FHttpReleased);
    EXPECT_EQ(ReadFile(FProgram / "VL.exe"), "the old program\n");
    EXPECT_FALSE(fs::exists(FProgram / "data"));
    EXPECT_FALSE(fs::exists(Work() / "staging"));
    EXPECT_FALSE(fs::exists(Work() / "journal"));
    EXPECT_NE(FLog.find("unpack failed: "), std::string::npos) << FLog;
    EXPECT_NE(FLog.find(c.Cause), std::string::npos) << FLog;
    EXPECT_NE(FLog.find("; the program folder is unchanged"), std::string::npos) << FLog;
    EXPECT_EQ(FLog.find("ZipArchiver1"), std::string::npos) << "no component name:\n" << FLog;
  }
}

// A run that an earlier start left half done is rolled back before the download.
TEST_F(UpdateRunTest, InterruptedInstallIsRolledBackFirst) {
  WriteFile(FProgram / "readme.txt", "the old readme\n");
  const fs::path work = Work();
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

// Every cause of a failure, as the run meets it: the end it gives, the text the window
// shows for it in both languages, the exit status, and the line that says the cause.
TEST_F(UpdateRunTest, EveryCauseEndsAsAUserMeetsIt) {
  const std::string download = "Det gick inte att ladda ner uppdateringsfilen";
  const std::string unpack = "Det går inte att extrahera uppdateringsfilen";
  const std::string downloadNo = "Klarte ikke å laste ned oppdateringsfil";
  const std::string unpackNo = "Klarte ikke å pakke ut oppdateringsfil";
  struct TCase {
    const char* Name;
    std::function<void()> Arrange;  // after a signed package is published
    TRunEnd End;
    int Status;
    const char* Text;  // "download", "unpack" or "" (the window closes)
    const char* Line;
  };
  const fs::path work = FProgram / vl::TPackageInstall::WorkFolderName;
  std::unique_ptr<vl::TPackageInstall> holder;
  const TCase cases[] = {
      {"installed", [] {}, TRunEnd::Done, 0, "", "start: "},
      {"not found", [&] { fs::remove(Package()); }, TRunEnd::DownloadFailed, 1, "download",
       "download failed: "},
      {"refused",
       [&] { FSettings.DownloadUrl = "http://127.0.0.1:" + std::to_string(RefusedPort()) + kPath; },
       TRunEnd::DownloadFailed, 1, "download", "Cannot connect"},
      {"cut short", [&] { Serve("cut=6000"); }, TRunEnd::DownloadFailed, 1, "download",
       "connection closed after 6000 of "},
      {"no signature", [&] { fs::remove(Package().string() + ".minisig"); }, TRunEnd::NotGenuine, 2,
       "download", ".minisig: HTTP 404; nothing was unpacked"},
      {"altered",
       [&] {
         std::string bytes = ReadFile(Package());
         bytes[100] ^= 1;
         WriteFile(Package(), bytes);
       },
       TRunEnd::NotGenuine, 2, "download", "signature failed: the signature does not match"},
      {"damaged though genuine",
       [&] {
         ASSERT_TRUE(MakePackage(Package(), "--bad-last"));
         ASSERT_TRUE(FKey.Sign(Package()));
       },
       TRunEnd::UnpackFailed, 3, "unpack", "unpack failed: zz/last.bin: Invalid check sum"},
      {"a folder in the way", [&] { fs::create_directories(FProgram / "readme.txt/x"); },
       TRunEnd::UnpackFailed, 3, "unpack", "readme.txt: a folder stands where"},
      {"another update running",
       [&] {
         holder = std::make_unique<vl::TPackageInstall>(FSettings.ProgramFolder);
         ASSERT_TRUE(holder->Lock());
       },
       TRunEnd::Busy, 4, "unpack", "another update is running in "},
      {"folder not writable",
       [&] {
         FStep = [](vl::TInstallStep Step, const std::string&) {
           if (Step == vl::TInstallStep::Rename)
             throw vl::EInstallError("readme.txt: Permission denied", false, kPermissionDenied);
         };
       },
       TRunEnd::FolderNotWritable, 5, "unpack", "readme.txt: Permission denied"},
      {"a swap that cannot be put back",
       [&] {
         int renames = 0;
         FStep = [renames](vl::TInstallStep Step, const std::string& Path) mutable {
           if (Step != vl::TInstallStep::Rename || Path.find("journal") != std::string::npos)
             return;
           if (++renames >= 4) throw vl::EInstallError("injected");
         };
       },
       TRunEnd::FolderNotWhole, 6, "unpack", "the next start puts the old version back"},
      {"a journal that cannot be read",
       [&] { WriteFile(work / "journal", "vl-update-journal 1\nphase swap"); },
       TRunEnd::FolderNotWhole, 6, "unpack", "recovery failed: journal: not readable"},
      {"VL.exe cannot be started", [&] { FStart = [](const std::string&) { return false; }; },
       TRunEnd::NotStarted, 7, "", "start failed: "},
      {"cancelled", [&] { FPump = [] { throw vl::ERunCancelled(); }; }, TRunEnd::Cancelled, 8, "",
       "cancelled while downloading; the program folder is unchanged"},
  };
  UseKey();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    RemoveTree(FProgram);
    fs::create_directories(FProgram);
    WriteFile(FProgram / "VL.exe", "#!/bin/sh\n");
    ASSERT_TRUE(MakePackage(Package()));
    ASSERT_TRUE(FKey.Sign(Package()));
    FSettings.DownloadUrl = FServer->Url(kPath);
    Serve("cut=-1");
    FPump = nullptr;
    FStart = [](const std::string&) { return true; };
    FStep = nullptr;
    holder.reset();
    c.Arrange();
    const TRunEnd end = Run();
    EXPECT_EQ(end, c.End) << FLog;
    EXPECT_EQ(vl::ExitStatusOf(end), c.Status);
    const std::string text = c.Text;
    EXPECT_EQ(vl::WindowTextFor(end, "SE"), text == "download" ? download
                                            : text == "unpack" ? unpack
                                                               : "");
    EXPECT_EQ(vl::WindowTextFor(end, "NO"), text == "download" ? downloadNo
                                            : text == "unpack" ? unpackNo
                                                               : "");
    EXPECT_NE(FLog.find(c.Line), std::string::npos) << FLog;
    // The log beside the program holds the same lines.
    const std::string log = ReadFile(FProgram / vl::TUpdateLog::FileName);
    std::istringstream said(FLog);
    for (std::string line; std::getline(said, line);)
      EXPECT_NE(log.find(" update: " + line + "\n"), std::string::npos) << line << " in\n" << log;
  }
}

// A whole package kept from an earlier start is not fetched again while it is still the
// one the server has: it is asked about with its validator, or, from a server that gives
// none, told by the current signature. A changed package, and only that, comes anew.
TEST_F(UpdateRunTest, AKeptPackageIsNotFetchedTwice) {
  FStart = [](const std::string&) { return true; };
  struct TCase {
    const char* Name;
    const char* Options;
    bool Changed;        // the server has a new package at the second start
    const char* Second;  // the package's replies at the second start
    const char* Line;
  };
  const TCase cases[] = {
      {"validators", "validators=1", false, "304 0", "is current (HTTP 304); not fetched again"},
      {"no validators", "validators=0", false, "",
       "matches the current signature; not fetched again"},
      {"validators, changed", "validators=1", true, "200 *", "download: "},
      {"no validators, changed", "validators=0", true, "200 *", "is not the current one"},
  };
  UseKey();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    RemoveTree(FProgram);
    fs::create_directories(FProgram);
    ASSERT_TRUE(MakePackage(Package()));
    ASSERT_TRUE(FKey.Sign(Package()));
    Serve(c.Options);
    // The first start is cut short once the package is in place as VL.zip.
    FStep = [](vl::TInstallStep Step, const std::string&) {
      if (Step == vl::TInstallStep::Unpack) throw vl::EInstallError("cut short");
    };
    ASSERT_EQ(Run(), TRunEnd::UnpackFailed) << FLog;
    ASSERT_TRUE(fs::exists(Archive()));
    const std::string first = ReadFile(Archive());
    EXPECT_EQ(TakePackageReplies(),
              std::vector<std::string>{"200 " + std::to_string(first.size())});
    FStep = nullptr;
    if (c.Changed) PublishAnother();
    EXPECT_EQ(Run(), TRunEnd::Done) << FLog;
    EXPECT_NE(FLog.find(c.Line), std::string::npos) << FLog;
    const std::vector<std::string> second = TakePackageReplies();
    if (*c.Second == '\0') {
      EXPECT_TRUE(second.empty());
    } else {
      ASSERT_EQ(second.size(), 1u);
      if (std::string(c.Second) == "200 *")
        EXPECT_EQ(second[0], "200 " + std::to_string(fs::file_size(Package())));
      else
        EXPECT_EQ(second[0], c.Second);
    }
    EXPECT_EQ(FStarted.size(), 1u);
    EXPECT_FALSE(fs::exists(Archive()));
    EXPECT_FALSE(fs::exists(Work()));
    RemoveTree(FServed);
  }
}

// A failed start never spoils what an earlier one kept: an error page leaves the kept
// package alone, and the start after it still takes it.
TEST_F(UpdateRunTest, AFailedStartKeepsTheKeptPackage) {
  FStart = [](const std::string&) { return true; };
  UseKey();
  ASSERT_TRUE(MakePackage(Package()));
  ASSERT_TRUE(FKey.Sign(Package()));
  FStep = [](vl::TInstallStep Step, const std::string&) {
    if (Step == vl::TInstallStep::Unpack) throw vl::EInstallError("cut short");
  };
  ASSERT_EQ(Run(), TRunEnd::UnpackFailed);
  FStep = nullptr;
  const std::string kept = ReadFile(Archive());
  const fs::path away = FDir / "away.zip";
  fs::rename(Package(), away);
  EXPECT_EQ(Run(), TRunEnd::DownloadFailed);
  EXPECT_NE(FLog.find("HTTP 404"), std::string::npos) << FLog;
  EXPECT_EQ(ReadFile(Archive()), kept);
  fs::rename(away, Package());
  TakePackageReplies();
  EXPECT_EQ(Run(), TRunEnd::Done) << FLog;
  EXPECT_EQ(TakePackageReplies(), std::vector<std::string>{"304 0"});
}

// A download cut short goes on at the next start from where it ended, when the server
// takes ranges and still has the same file; otherwise it starts over. Without a validator
// nothing is kept, since nothing could tell a later start that the file is the same.
TEST_F(UpdateRunTest, ADownloadCutShortIsContinued) {
  FStart = [](const std::string&) { return true; };
  struct TCase {
    const char* Name;
    const char* Options;
    bool Changed;
    bool Kept;           // the cut download stays in the work folder after the first start
    const char* Status;  // of the second start's reply
    bool Rest;           // the second reply brings only the missing bytes
  };
  const TCase cases[] = {
      {"ranges", "ranges=1&validators=1", false, true, "206", true},
      {"no ranges", "ranges=0&validators=1", false, true, "200", false},
      {"file changed", "ranges=1&validators=1", true, true, "200", false},
      {"no validators", "ranges=1&validators=0", false, false, "200", false},
  };
  for (const bool signedBuild : {false, true}) {
    if (signedBuild) UseKey();
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (signedBuild ? " signed" : " unsigned"));
      RemoveTree(FProgram);
      fs::create_directories(FProgram);
      ASSERT_TRUE(MakePackage(Package(), "--big 1"));
      if (signedBuild) {
        ASSERT_TRUE(FKey.Sign(Package()));
      }
      Serve(std::string("cut=6000&") + c.Options);
      EXPECT_EQ(Run(), TRunEnd::DownloadFailed);
      EXPECT_FALSE(fs::exists(Archive()));
      EXPECT_EQ(fs::exists(Work() / "download"), c.Kept) << FLog;
      if (c.Kept) {
        EXPECT_EQ(fs::file_size(Work() / "download"), 6000u);
        EXPECT_NE(FLog.find("6000 bytes are kept to be continued"), std::string::npos) << FLog;
      } else {
        EXPECT_FALSE(fs::exists(Work()));
      }
      TakePackageReplies();
      Serve("cut=-1");
      if (c.Changed) PublishAnother();
      EXPECT_EQ(Run(), TRunEnd::Done) << FLog;
      const std::uint64_t size = fs::file_size(Package());
      EXPECT_EQ(TakePackageReplies(),
                std::vector<std::string>{std::string(c.Status) + " " +
                                         std::to_string(c.Rest ? size - 6000 : size)});
      EXPECT_EQ(FLog.find("continued from byte 6000") != std::string::npos, c.Rest) << FLog;
      EXPECT_FALSE(fs::exists(Work()));
      EXPECT_FALSE(fs::exists(Archive()));
      EXPECT_EQ(MTime(FProgram / "data/values.csv"), Utc(2019, 12, 31, 23, 59, 58));
    }
  }
}

// One bar over the whole run, only ever forward: the download's share, then the unpack's,
// then the flush and swap, which is reported before anything of the old version moves.
TEST_F(UpdateRunTest, ProgressMovesForwardOverTheWholeRun) {
  FStart = [](const std::string&) { return true; };
  ASSERT_TRUE(MakePackage(Package(), "--big 2"));
  std::optional<vl::TRunPhase> atFirstMove;
  FStep = [&](vl::TInstallStep Step, const std::string& Path) {
    if (Step == vl::TInstallStep::Rename && !atFirstMove &&
        Path.find("journal") == std::string::npos)
      atFirstMove = FProgress.back().first;
  };
  ASSERT_EQ(Run(), TRunEnd::Done) << FLog;
  ASSERT_FALSE(FProgress.empty());
  EXPECT_EQ(FProgress.back(), std::make_pair(vl::TRunPhase::Swap, 1000));
  EXPECT_EQ(atFirstMove, vl::TRunPhase::Swap);
  int downloadMoves = 0, unpackMoves = 0;
  for (std::size_t i = 1; i < FProgress.size(); ++i) {
    // A phase begins where the one before it ended; within one, the bar moves.
    EXPECT_GE(FProgress[i].first, FProgress[i - 1].first) << "at " << i;
    if (FProgress[i].first == FProgress[i - 1].first)
      EXPECT_GT(FProgress[i].second, FProgress[i - 1].second) << "at " << i;
    else
      EXPECT_GE(FProgress[i].second, FProgress[i - 1].second) << "at " << i;
    if (FProgress[i].first == vl::TRunPhase::Download) ++downloadMoves;
    if (FProgress[i].first == vl::TRunPhase::Unpack) ++unpackMoves;
  }
  for (const auto& [phase, permille] : FProgress) {
    const int start = phase == vl::TRunPhase::Download ? 0
                      : phase == vl::TRunPhase::Unpack
                          ? vl::TUpdateRun::kDownloadShare
                          : vl::TUpdateRun::kDownloadShare + vl::TUpdateRun::kUnpackShare;
    EXPECT_GE(permille, start);
  }
  EXPECT_GT(downloadMoves, 2);
  EXPECT_GT(unpackMoves, 2) << "the unpack moves the bar by bytes, not only per entry";
}

// The user ends the run during the download or the unpack: it stops at once, and the
// program folder is as it was, without a work folder. During the swap it goes on to its
// end.
TEST_F(UpdateRunTest, CancelStopsBeforeTheSwapAndNeverDuringIt) {
  FStart = [](const std::string&) { return true; };
  struct TCase {
    const char* Name;
    vl::TRunPhase At;
    TRunEnd End;
  };
  const TCase cases[] = {
      {"downloading", vl::TRunPhase::Download, TRunEnd::Cancelled},
      {"unpacking", vl::TRunPhase::Unpack, TRunEnd::Cancelled},
      {"swapping", vl::TRunPhase::Swap, TRunEnd::Done},
  };
  ASSERT_TRUE(MakePackage(Package(), "--big 2"));
  Serve("rate=2000000");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    RemoveTree(FProgram);
    fs::create_directories(FProgram);
    WriteFile(FProgram / "readme.txt", "the old readme\n");
    bool asked = false;
    FPump = [&] {
      // Well inside the phase: for the unpack, while an entry is being decoded.
      const int inside = c.At == vl::TRunPhase::Download ? 100
                         : c.At == vl::TRunPhase::Unpack ? vl::TUpdateRun::kDownloadShare + 50
                                                         : 0;
      if (FProgress.empty() || FProgress.back().first != c.At || FProgress.back().second < inside)
        return;
      asked = true;
      throw vl::ERunCancelled();
    };
    EXPECT_EQ(Run(), c.End) << FLog;
    EXPECT_TRUE(asked);
    if (c.End == TRunEnd::Cancelled) {
      EXPECT_EQ(ReadFile(FProgram / "readme.txt"), "the old readme\n");
      EXPECT_FALSE(fs::exists(FProgram / "data"));
      EXPECT_FALSE(fs::exists(Work()));
      EXPECT_TRUE(FStarted.empty());
    } else {
      EXPECT_NE(ReadFile(FProgram / "readme.txt"), "the old readme\n");
    }
  }
}

TEST(UpdateLog, KeepsTheLastRunsWithinItsSize) {
  std::string log = "a line of no run\n";
  for (int run = 1; run <= 7; ++run)
    log += "---- update run " + std::to_string(run) + " ----\nline of run " + std::to_string(run) +
           "\n";
  const std::string kept = vl::TUpdateLog::Trimmed(log);
  EXPECT_EQ(kept.rfind("---- update run 4 ----\n", 0), 0u) << kept;
  EXPECT_NE(kept.find("line of run 7\n"), std::string::npos);
  // Runs that are too long go first, the oldest first; one run alone keeps its end.
  std::string big;
  for (int run = 1; run <= 3; ++run) {
    big += "---- update run " + std::to_string(run) + " ----\n";
    for (int i = 0; i < 1000; ++i)
      big += "line " + std::to_string(i) + " of run " + std::to_string(run) + "\n";
  }
  const std::string cut = vl::TUpdateLog::Trimmed(big);
  EXPECT_LE(cut.size(), vl::TUpdateLog::MaxBytes);
  EXPECT_NE(cut.find("line 999 of run 3\n"), std::string::npos);
  EXPECT_EQ(cut.find("of run 1\n"), std::string::npos);
  EXPECT_EQ(vl::TUpdateLog::Trimmed("not a log of ours\n"), "");
}

TEST(UpdateLog, NoPasswordOfAnAddress) {
  const struct {
    const char* Line;
    const char* Said;
  } cases[] = {
      {"download failed: http://user:secret@host/VL.ZIP: HTTP 404",
       "download failed: http://user:***@host/VL.ZIP: HTTP 404"},
      {"Bad port in address: https://a:b@c:d@host:80",
       "Bad port in address: https://a:***@host:80"},
      {"http://host:8080/VL.ZIP and http://u@host/x",
       "http://host:8080/VL.ZIP and http://u@host/x"},
      {"no address at all", "no address at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(vl::WithoutSecrets(c.Line), c.Said);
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

  // An abandoned hash lets the file go (Windows removes no file held open without sharing
  // its deletion) and gives no result.
  hasher.Start(path);
  hasher.Written(data.size());
  hasher.Abandon();
  out.close();
  EXPECT_TRUE(fs::remove(path));
  EXPECT_THROW(hasher.Final(), std::runtime_error);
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
