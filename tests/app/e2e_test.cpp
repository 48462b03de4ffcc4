// End to end: the real program, built for a loopback address, against a served package.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/app/UpdateFixtures.h"

namespace {

using namespace vl::test;

// The program, running while the object lives.
class TProgram {
 public:
  explicit TProgram(const fs::path& Path) {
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
    if (::posix_spawn(&FPid, path.c_str(), nullptr, nullptr, argv, cenv.data()) != 0) FPid = 0;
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

TEST(EndToEnd, UpdateInstallsTheSignedPackageAndRefusesABadOne) {
  TTempDir dir("e2e");
  const fs::path program = dir / "program";
  const fs::path served = dir / "served";
  const fs::path package = served / "sKorvo/vellora/VL.ZIP";
  fs::create_directories(program);
  fs::copy_file(VL_E2E_PROGRAM, program / "update");
  ASSERT_TRUE(MakePackage(package));
  // The test program is built with the public half of this key.
  TSigningKey key;
  key.Sec = VL_E2E_SECRET_KEY;
  ASSERT_TRUE(key.Sign(package));
  const fs::path log = dir / "requests.log";
  TTestServer server(
      {"--root", served.string(), "--log", log.string(), "--port", std::to_string(VL_E2E_PORT)});

  {
    TProgram update(program / "update");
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
  const std::string requests = ReadFile(log);
  EXPECT_NE(requests.find("GET /sKorvo/vellora/VL.ZIP HTTP/1.0\r\n"), std::string::npos);
  EXPECT_NE(requests.find("GET /sKorvo/vellora/VL.ZIP.minisig HTTP/1.0\r\n"), std::string::npos);

  // A package whose signature does not hold: nothing is unpacked or started, the archive
  // stays, and the window stays open with its failure text.
  const fs::path second = dir / "second";
  fs::create_directories(second);
  fs::copy_file(VL_E2E_PROGRAM, second / "update");
  std::string bytes = ReadFile(package);
  bytes[200] ^= 1;
  WriteFile(package, bytes);
  fs::remove(log);
  TProgram update(second / "update");
  ASSERT_TRUE(update.Started());
  ASSERT_TRUE(
      WaitFor([&] { return Exists(log) && ReadFile(log).find(".minisig") != std::string::npos; }));
  EXPECT_EQ(update.Wait(2), -1) << "the program stays open";
  EXPECT_TRUE(fs::exists(second / "VL.zip"));
  EXPECT_FALSE(fs::exists(second / "readme.txt"));
  EXPECT_FALSE(fs::exists(second / "VL.exe.log"));
}

}  // namespace
