// End to end: the real program, built for a loopback address, against a served package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>

#include "tests/app/UpdateFixtures.h"

namespace {

using namespace vl::test;

// The program, running while the object lives.
class TProgram {
 public:
  // Stderr, when given, receives the program's standard error.
  explicit TProgram(const fs::path& Path, const fs::path& Stderr = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("ASAN_OPTIONS=", 0) != 0) env.push_back(v);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");  // Qt's and fontconfig's caches
    std::vector<char*> cenv;
    for (std::string& v : env) cenv.push_back(v.data());
    cenv.push_back(nullptr);
    std::string path = Path.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!Stderr.empty())
      posix_spawn_file_actions_addopen(&actions, 2, Stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    if (::posix_spawn(&FPid, path.c_str(), &actions, nullptr, argv, cenv.data()) != 0) FPid = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TProgram() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  bool Started() const { return FPid > 0; }
  // Ends the program as a session does when it ends, and gives its exit status.
  int End(int Seconds = 20) {
    if (FPid > 0) ::kill(FPid, SIGTERM);
    return Wait(Seconds);
  }
  // The exit status, or -1 when the program is still running after Seconds.
  int Wait(int Seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t FPid = 0;
};

std::string ProgramText() {
  return "#!/bin/sh\necho \"VL.exe started\" >> \"$(dirname \"$0\")/VL.exe.log\"\n";
}

// Every line the program said on stderr is in update.log beside it too.
void ExpectLogged(const fs::path& Program, const std::string& Said) {
  const std::string log = ReadFile(Program / "update.log");
  std::istringstream lines(Said);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("update: ", 0) == 0) {
      EXPECT_NE(log.find(" " + line + "\n"), std::string::npos) << line << " in\n" << log;
    }
}

// A program folder with the updater and an older version beside it.
fs::path OldVersion(const fs::path& Folder) {
  fs::create_directories(Folder);
  fs::copy_file(VL_E2E_PROGRAM, Folder / "update");
  WriteFile(Folder / "readme.txt", "the old readme\n");
  WriteFile(Folder / "data/keep.txt", "the user's own file\n");
  return Folder;
}

TEST(EndToEnd, UpdateInstallsTheSignedPackageAndReplacesItself) {
  TTempDir dir("e2e");
  const fs::path program = OldVersion(dir / "program");
  const fs::path served = dir / "served";
  const fs::path package = served / "sKorvo/vellora/VL.ZIP";
  ASSERT_TRUE(MakePackage(package, "--updater"));
  TSigningKey key;
  key.Sec = VL_E2E_SECRET_KEY;
  ASSERT_TRUE(key.Sign(package));
  const fs::path log = dir / "requests.log";
  TTestServer server(
      {"--root", served.string(), "--log", log.string(), "--port", std::to_string(VL_E2E_PORT)});

  const fs::path stderrFile = dir / "stderr.txt";
  {
    TProgram update(program / "update", stderrFile);
    ASSERT_TRUE(update.Started());
    EXPECT_EQ(update.Wait(60), 0) << "the program ends after a successful update";
  }
  EXPECT_FALSE(fs::exists(program / "VL.zip"));
  EXPECT_TRUE(WaitForFile(program / "VL.exe.log")) << "VL.exe has run";
  EXPECT_EQ(ReadFile(program / "VL.exe.log"), "VL.exe started\n");
  EXPECT_EQ(MTime(program / "readme.txt"), Utc(2021, 3, 4, 5, 6, 8));
  EXPECT_EQ(MTime(program / "data/sub/config.ini"), Utc(2022, 6, 7, 8, 9, 10));
  EXPECT_EQ(Mode(program / "data/sub/config.ini") & 0222, 0u);
  EXPECT_EQ(Mode(program / "VL.exe") & 0111, 0111u);
  EXPECT_EQ(ReadFile(program / "data/keep.txt"), "the user's own file\n");
  EXPECT_EQ(ReadFile(program / "update"), "#!/bin/sh\necho the new updater\n")
      << "the running updater replaced its own program file";
  EXPECT_FALSE(fs::exists(program / ".vl-update"));
  const std::string requests = ReadFile(log);
  EXPECT_NE(requests.find("GET /sKorvo/vellora/VL.ZIP HTTP/1.0\r\n"), std::string::npos);
  EXPECT_NE(requests.find("GET /sKorvo/vellora/VL.ZIP.minisig HTTP/1.0\r\n"), std::string::npos);
  // One line per step on stderr.
  const std::string said = ReadFile(stderrFile);
  for (const std::string& line :
       {"update: download: http://127.0.0.1:" + std::to_string(VL_E2E_PORT) +
            "/sKorvo/vellora/VL.ZIP: " + std::to_string(fs::file_size(package)) + " bytes in ",
        std::string("update: signature: good\n"), std::string("update: unpack: 5 files, "),
        std::string("update: swap: 5 files in place (2 replaced, 1 folder made)\n"),
        "update: start: " + (program / "VL.exe").string() + "\n"})
    EXPECT_NE(said.find(line), std::string::npos) << line << " in\n" << said;
  EXPECT_EQ(said.find("ZipArchiver1"), std::string::npos);
  ExpectLogged(program, said);
}

// Every failure leaves the window open, says its cause on stderr, and leaves the program
// folder as it was.
TEST(EndToEnd, FailuresAreSaidAndChangeNothing) {
  struct TCase {
    const char* Name;
    const char* Alias;    // how the package's address is answered; empty: the file
    const char* Package;  // make_package.py options; nullptr: the package is altered
    const char* Line;     // what stderr says
    int Status;           // the exit status once the window is closed
  };
  const std::string url =
      "http://127.0.0.1:" + std::to_string(VL_E2E_PORT) + "/sKorvo/vellora/VL.ZIP";
  const TCase cases[] = {
      {"404", "/status/404", "", "download failed: ...: HTTP 404\n", 1},
      {"500", "/status/500", "", "download failed: ...: HTTP 500\n", 1},
      {"cut short", "/cut", "", "download failed: ...: connection closed after 500 of 1000 bytes\n",
       1},
      {"no length", "/nocl", "",
       "download failed: ...: the server announced no length (24 bytes received)\n", 1},
      {"bad signature", "", nullptr,
       "signature failed: the signature does not match the file; nothing was unpacked\n", 2},
      {"no signature", "", "", "signature failed: ....minisig: HTTP 404; nothing was unpacked\n",
       2},
      {"bad last entry", "", "--bad-last",
       "unpack failed: zz/last.bin: Invalid check sum of file - Native error: 00008; "
       "the program folder is unchanged\n",
       3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir("e2e-failure");
    const fs::path program = OldVersion(dir / "program");
    WriteFile(program / "VL.exe", ProgramText());
    fs::permissions(program / "VL.exe", fs::perms::owner_all, fs::perm_options::add);
    const fs::path served = dir / "served";
    const fs::path package = served / "sKorvo/vellora/VL.ZIP";
    ASSERT_TRUE(MakePackage(package, c.Package ? c.Package : ""));
    TSigningKey key;
    key.Sec = VL_E2E_SECRET_KEY;
    ASSERT_TRUE(key.Sign(package));
    if (c.Package == nullptr) {
      std::string bytes = ReadFile(package);
      bytes[200] ^= 1;
      WriteFile(package, bytes);
    }
    if (std::string(c.Name) == "no signature") fs::remove(package.string() + ".minisig");
    std::vector<std::string> args = {"--root", served.string(), "--port",
                                     std::to_string(VL_E2E_PORT)};
    if (*c.Alias) {
      args.push_back("--alias");
      args.push_back(std::string("/sKorvo/vellora/VL.ZIP=") + c.Alias);
    }
    TTestServer server(args);
    std::string expected = std::string("update: ") + c.Line;
    if (const std::size_t dots = expected.find("..."); dots != std::string::npos)
      expected.replace(dots, 3, url);

    const fs::path stderrFile = dir / "stderr.txt";
    TProgram update(program / "update", stderrFile);
    ASSERT_TRUE(update.Started());
    EXPECT_TRUE(WaitFor([&] { return ReadFile(stderrFile).find(expected) != std::string::npos; }))
        << expected << " in\n"
        << ReadFile(stderrFile);
    EXPECT_EQ(update.Wait(1), -1) << "the window stays open";
    EXPECT_EQ(update.End(), c.Status);
    EXPECT_EQ(ReadFile(program / "readme.txt"), "the old readme\n");
    EXPECT_EQ(ReadFile(program / "VL.exe"), ProgramText());
    EXPECT_FALSE(fs::exists(program / "data/values.csv"));
    EXPECT_FALSE(fs::exists(program / "VL.exe.log")) << "nothing is started";
    // Only a verified package stays: the one that could not be put in place.
    EXPECT_EQ(fs::exists(program / "VL.zip"), c.Status == 3);
    EXPECT_FALSE(fs::exists(program / ".vl-update/staging"));
    EXPECT_FALSE(fs::exists(program / ".vl-update/download"));
    if (c.Status != 3) {
      EXPECT_FALSE(fs::exists(program / ".vl-update"));
    }
    ExpectLogged(program, ReadFile(stderrFile));
  }
}

// A signed package and a server for it on the program's port.
struct TServed {
  explicit TServed(const fs::path& Dir, const std::string& Options = {}, const char* Package = "")
      : Root(Dir / "served"), File(Root / "sKorvo/vellora/VL.ZIP"), Replies(Dir / "replies.log") {
    Ok = MakePackage(File, Package);
    TSigningKey key;
    key.Sec = VL_E2E_SECRET_KEY;
    Ok = Ok && key.Sign(File);
    Start(Options);
  }
  void Start(const std::string& Options) {
    Server.reset();
    std::vector<std::string> args = {"--root",         Root.string(), "--replies",
                                     Replies.string(), "--port",      std::to_string(VL_E2E_PORT)};
    if (!Options.empty()) {
      args.push_back("--option");
      args.push_back(Options);
    }
    Server = std::make_unique<TTestServer>(args);
  }
  // The replies for the package since the last look, "STATUS BYTES" each.
  std::vector<std::string> TakeReplies() {
    std::vector<std::string> replies;
    std::istringstream lines(fs::exists(Replies) ? ReadFile(Replies) : "");
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("/sKorvo/vellora/VL.ZIP ", 0) == 0) replies.push_back(line.substr(23));
    fs::remove(Replies);
    return replies;
  }
  fs::path Root, File, Replies;
  bool Ok = false;
  std::unique_ptr<TTestServer> Server;
};

// The new version is in place and started, and nothing of the update is left.
void ExpectInstalled(const fs::path& Program) {
  EXPECT_TRUE(WaitForFile(Program / "VL.exe.log"));
  EXPECT_EQ(ReadFile(Program / "data/sub/config.ini"), "[vellora]\nchannel=stable\n");
  EXPECT_FALSE(fs::exists(Program / "VL.zip"));
  EXPECT_FALSE(fs::exists(Program / ".vl-update"));
}

// Runs the program in Program until it ends by itself, or, once stderr says Line, until a
// session's end closes it. Gives its exit status.
int RunProgram(const fs::path& Program, const fs::path& Stderr, const std::string& Line = {}) {
  TProgram update(Program / "update", Stderr);
  if (!update.Started()) return -2;
  if (Line.empty()) return update.Wait(60);
  if (!WaitFor([&] { return ReadFile(Stderr).find(Line) != std::string::npos; })) return -3;
  return update.End();
}

// A download cut short is continued by the next start: the server sends only the
// missing bytes.
TEST(EndToEnd, ADownloadCutShortIsContinuedByTheNextStart) {
  TTempDir dir("e2e-resume");
  const fs::path program = OldVersion(dir / "program");
  TServed served(dir.Path(), "cut=6000", "--big 1");
  ASSERT_TRUE(served.Ok);
  const fs::path said = dir / "stderr.txt";
  EXPECT_EQ(RunProgram(program, said, "6000 bytes are kept to be continued"), 1);
  EXPECT_FALSE(fs::exists(program / "VL.zip"));
  EXPECT_EQ(fs::file_size(program / ".vl-update/download"), 6000u);
  EXPECT_EQ(served.TakeReplies(), std::vector<std::string>{"200 6000"});
  served.Start("");
  EXPECT_EQ(RunProgram(program, said), 0) << ReadFile(said);
  EXPECT_EQ(served.TakeReplies(),
            std::vector<std::string>{"206 " + std::to_string(fs::file_size(served.File) - 6000)});
  EXPECT_NE(ReadFile(said).find("(continued from byte 6000)"), std::string::npos);
  ExpectInstalled(program);
}

// A whole package that a start could not put in place is not fetched again by the next
// one: the server is asked whether it is still the current one.
TEST(EndToEnd, AKeptPackageIsAskedAboutNotFetchedAgain) {
  TTempDir dir("e2e-kept");
  const fs::path program = OldVersion(dir / "program");
  fs::remove(program / "readme.txt");
  fs::create_directories(program / "readme.txt/in-the-way");
  TServed served(dir.Path());
  ASSERT_TRUE(served.Ok);
  const fs::path said = dir / "stderr.txt";
  EXPECT_EQ(RunProgram(program, said, "readme.txt: a folder stands where the package has a file"),
            3);
  EXPECT_TRUE(fs::exists(program / "VL.zip"));
  served.TakeReplies();
  fs::remove_all(program / "readme.txt");
  EXPECT_EQ(RunProgram(program, said), 0) << ReadFile(said);
  EXPECT_EQ(served.TakeReplies(), std::vector<std::string>{"304 0"});
  EXPECT_NE(ReadFile(said).find("is current (HTTP 304); not fetched again"), std::string::npos);
  ExpectInstalled(program);
}

// The session ends the program while it downloads: it stops at once and leaves the
// program folder as it was.
TEST(EndToEnd, EndingTheProgramWhileItDownloadsChangesNothing) {
  TTempDir dir("e2e-cancel");
  const fs::path program = OldVersion(dir / "program");
  TServed served(dir.Path(), "rate=100000", "--big 1");
  ASSERT_TRUE(served.Ok);
  const fs::path said = dir / "stderr.txt";
  TProgram update(program / "update", said);
  ASSERT_TRUE(update.Started());
  ASSERT_TRUE(WaitForFile(program / ".vl-update/download"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(update.End(), 8);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "at once";
  EXPECT_NE(ReadFile(said).find("cancelled while downloading; the program folder is unchanged"),
            std::string::npos);
  EXPECT_EQ(ReadFile(program / "readme.txt"), "the old readme\n");
  EXPECT_FALSE(fs::exists(program / ".vl-update"));
  EXPECT_FALSE(fs::exists(program / "VL.zip"));
}

// A start that finds the work folder of an update killed after its swap had finished
// says that the new version is in place, and clears up what is left.
TEST(EndToEnd, RecoverySaysWhichVersionIsInPlace) {
  TTempDir dir("e2e-recovery");
  const fs::path program = OldVersion(dir / "program");
  WriteFile(program / ".vl-update/journal", "vl-update-journal 1\nphase finished\nend\n");
  WriteFile(program / ".vl-update/backup/readme.txt", "an older readme\n");
  WriteFile(program / ".vl-update/staging/data/left.txt", "left over\n");
  WriteFile(program / "VL.zip", "the package of the update that finished\n");
  TServed served(dir.Path());
  ASSERT_TRUE(served.Ok);
  fs::remove(served.File);  // nothing new to fetch
  const fs::path said = dir / "stderr.txt";
  EXPECT_EQ(RunProgram(program, said, "download failed: "), 1);
  EXPECT_NE(ReadFile(said).find("update: recovery: an update cut short after its swap was "
                                "completed; the new version is in place\n"),
            std::string::npos)
      << ReadFile(said);
  EXPECT_FALSE(fs::exists(program / ".vl-update"));
  EXPECT_FALSE(fs::exists(program / "VL.zip")) << "the package of the finished update went too";
  EXPECT_EQ(ReadFile(program / "readme.txt"), "the old readme\n");
}

}  // namespace
