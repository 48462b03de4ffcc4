// The install's faults as both systems meet them, run on Linux and under wine: a package
// whose last entry is damaged, a process killed before each step and the next start's
// recovery, a file that another program holds during the swap, and a package that
// replaces the running updater. Each ends with one whole version in the program folder.
#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/Install.h"
#include "tests/support/TestSupport.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using namespace vl::test;
using vl::TInstallStep;
using vl::TPackageInstall;

const fs::path kPackages = VL_FAULT_PACKAGES;

// A process started by the test; Wait gives its exit status (128 + the signal on POSIX
// systems for a killed one).
class TChild {
 public:
  explicit TChild(const std::vector<std::string>& Args) {
#ifdef _WIN32
    std::wstring line;
    for (const std::string& arg : Args) {
      // Our arguments hold no quotes; a blank is kept within its argument by quotes.
      line += (line.empty() ? L"\"" : L" \"") + fs::path(arg).wstring() + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info))
      throw std::runtime_error("cannot start " + Args[0]);
    ::CloseHandle(info.hThread);
    FProcess = info.hProcess;
#else
    std::vector<char*> argv;
    std::vector<std::string> args = Args;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + Args[0]);
#endif
  }
  ~TChild() {
    Wait();
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  int Wait() {
#ifdef _WIN32
    if (FProcess != nullptr) {
      ::WaitForSingleObject(FProcess, INFINITE);
      DWORD code = 0;
      ::GetExitCodeProcess(FProcess, &code);
      ::CloseHandle(FProcess);
      FProcess = nullptr;
      FStatus = static_cast<int>(code);
    }
#else
    if (FPid > 0) {
      int status = 0;
      ::waitpid(FPid, &status, 0);
      FPid = 0;
      FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
#endif
    return FStatus;
  }

 private:
#ifdef _WIN32
  HANDLE FProcess = nullptr;
#else
  pid_t FPid = 0;
#endif
  int FStatus = -1;
};

// The exit status of a child killed by the helper: TerminateProcess's code, or SIGKILL.
#ifdef _WIN32
constexpr int kKilled = 9;
#else
constexpr int kKilled = 128 + 9;
#endif

// Everything in a folder, as text per path: kind, read-only or not, and for a file its
// date and content. Folder dates are left out: adding and removing names changes them.
using TSnapshot = std::map<std::string, std::string>;

TSnapshot Snapshot(const fs::path& Root) {
  TSnapshot snapshot;
  for (auto it = fs::recursive_directory_iterator(Root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::file_status status = it->symlink_status();
    std::string value = fs::is_directory(status) ? "folder" : "file";
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) value += " read-only";
    if (fs::is_regular_file(status))
      value += " " + std::to_string(it->last_write_time().time_since_epoch().count()) + " " +
               Sha256Hex(ReadFile(it->path().string()));
    snapshot[fs::relative(it->path(), Root).generic_string()] = value;
  }
  return snapshot;
}

std::string Slash(const fs::path& Folder) {
  return Folder.string() + "/";
}

// The old version: a program, a text, and data the package replaces and data it does not
// hold, which must never be touched.
void MakeOldVersion(const fs::path& Folder) {
  fs::create_directories(Folder / "data");
  WriteFile((Folder / "VL.exe").string(), "the old program\n");
  WriteFile((Folder / "readme.txt").string(), "the old readme\n");
  WriteFile((Folder / "data/values.csv").string(), "1;1;1\n");
  WriteFile((Folder / "data/keep.txt").string(), "the user's own file\n");
  // One date for every copy, within what every file system can hold.
  static const fs::file_time_type date =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
      std::chrono::hours(24 * 365 * 3);
  for (const char* name : {"VL.exe", "readme.txt", "data/values.csv", "data/keep.txt"})
    fs::last_write_time(Folder / name, date);
}

void Install(const fs::path& Folder, const fs::path& Package,
             std::function<void(TInstallStep, const std::string&)> Hook = {},
             std::chrono::milliseconds InUseWait = std::chrono::seconds(5)) {
  vl::TZipArchiver archiver;
  TPackageInstall install(Slash(Folder));
  install.BeforeStep = std::move(Hook);
  install.InUseWait = InUseWait;
  install.Stage(archiver, Package.string());
  install.Commit();
}

class InstallFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = std::make_unique<TTempDir>("install-faults");
    const fs::path reference = fs::path(Dir->Path()) / "reference";
    MakeOldVersion(reference);
    Old = std::make_unique<TSnapshot>(Snapshot(reference));
    Steps = 0;
    Install(reference, kPackages / "VL.zip", [](TInstallStep, const std::string&) { ++Steps; });
    New = std::make_unique<TSnapshot>(Snapshot(reference));
  }
  static void TearDownTestSuite() { Dir.reset(); }

  static fs::path FreshFolder() {
    const fs::path folder = fs::path(Dir->Path()) / ("p" + std::to_string(Next++));
    MakeOldVersion(folder);
    return folder;
  }

  static inline std::unique_ptr<TTempDir> Dir;
  static inline std::unique_ptr<TSnapshot> Old, New;
  static inline std::size_t Steps = 0;
  static inline int Next = 0;
};

TEST_F(InstallFaults, APackageComesInWholeWithItsAttributes) {
  ASSERT_GT(Steps, 20u);
  EXPECT_EQ(New->at("data/keep.txt"), Old->at("data/keep.txt"));
  EXPECT_NE(New->at("readme.txt"), Old->at("readme.txt"));
  // The read-only entry is read-only in place; installed again over itself, the read-only
  // file it finds is replaced.
  EXPECT_NE(New->at("data/sub/config.ini").find("read-only"), std::string::npos);
  const fs::path folder = FreshFolder();
  Install(folder, kPackages / "VL.zip");
  Install(folder, kPackages / "VL.zip");
  EXPECT_EQ(Snapshot(folder), *New);
}

TEST_F(InstallFaults, ADamagedLastEntryLeavesTheOldVersion) {
  const fs::path folder = FreshFolder();
  try {
    Install(folder, kPackages / "bad-last.zip");
    ADD_FAILURE() << "the install succeeded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("check sum"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Snapshot(folder), *Old);
}

// The install runs in a process of its own that is killed before each step; the next
// start recovers and finds the old version or the new one, whole.
TEST_F(InstallFaults, AKillAtAnyStepIsPutRightAtTheNextStart) {
  std::size_t olds = 0, news = 0;
  for (std::size_t at = 0; at < Steps; ++at) {
    SCOPED_TRACE("killed before step " + std::to_string(at));
    const fs::path folder = FreshFolder();
    TChild child({VL_FAULT_CHILD, "install", Slash(folder), (kPackages / "VL.zip").string(),
                  std::to_string(at)});
    ASSERT_EQ(child.Wait(), kKilled);
    {
      TPackageInstall next(Slash(folder));
      ASSERT_TRUE(next.Lock()) << "the killed install's lock went with it";
      next.Recover();
    }
    EXPECT_FALSE(fs::exists(folder / TPackageInstall::WorkFolderName));
    const TSnapshot after = Snapshot(folder);
    if (after == *Old)
      ++olds;
    else if (after == *New)
      ++news;
    else
      ADD_FAILURE() << "neither the old version nor the new one";
  }
  EXPECT_GT(olds, 0u);
  EXPECT_GT(news, 0u);
}

// Another program holds a file that the package replaces (Vellora has not quite ended).
// Windows refuses to replace it: the install waits, gives up, names the file, and leaves
// the old version. Let go in time, the file is replaced. A POSIX system replaces a file in
// use: the install goes through at once.
TEST_F(InstallFaults, AFileHeldByAnotherProgram) {
  const fs::path folder = FreshFolder();
  // A helper holds readme.txt for Seconds; the wait returns once it holds it.
  auto hold = [&](const char* Seconds) {
    const fs::path ready = folder.string() + ".ready";
    fs::remove(ready);
    auto holder = std::make_unique<TChild>(std::vector<std::string>{
        VL_FAULT_CHILD, "hold", (folder / "readme.txt").string(), ready.string(), Seconds});
    for (int i = 0; i < 500 && !fs::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(ready));
    return holder;
  };
#ifdef _WIN32
  {
    const std::unique_ptr<TChild> holder = hold("4");
    const auto started = std::chrono::steady_clock::now();
    try {
      Install(folder, kPackages / "VL.zip", {}, std::chrono::milliseconds(1500));
      ADD_FAILURE() << "the install replaced a file in use";
    } catch (const vl::EInstallError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("readme.txt: in use by "), std::string::npos) << what;
      EXPECT_FALSE(e.ProgramFolderChanged);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(folder / TPackageInstall::WorkFolderName));
    EXPECT_EQ(holder->Wait(), 0);
  }
  EXPECT_EQ(Snapshot(folder), *Old);
  // Let go while the install waits: the file is replaced.
  {
    const std::unique_ptr<TChild> holder = hold("2");
    Install(folder, kPackages / "VL.zip", {}, std::chrono::seconds(30));
  }
#else
  {
    const std::unique_ptr<TChild> holder = hold("2");
    const auto started = std::chrono::steady_clock::now();
    Install(folder, kPackages / "VL.zip", {}, std::chrono::milliseconds(1500));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  }
#endif
  EXPECT_EQ(Snapshot(folder), *New);
}

// A package that holds the updater's own program file replaces it while it runs: Windows
// lets a running program be renamed, not removed, so the old one waits in the work folder
// until the next start removes it.
TEST_F(InstallFaults, APackageReplacesTheRunningUpdater) {
  const fs::path folder = FreshFolder();
  const fs::path updater = folder / VL_UPDATER_NAME;
  fs::copy_file(VL_FAULT_CHILD, updater);
  TChild child({updater.string(), "self", (kPackages / "updater.zip").string()});
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_NE(ReadFile(updater.string()).find("the new updater"), std::string::npos);
  const fs::path old = folder / TPackageInstall::WorkFolderName / "old" / VL_UPDATER_NAME;
#ifdef _WIN32
  EXPECT_TRUE(fs::exists(old)) << "the running image is set aside";
#else
  EXPECT_FALSE(fs::exists(folder / TPackageInstall::WorkFolderName));
#endif
  {
    TPackageInstall next(Slash(folder));
    ASSERT_TRUE(next.Lock());
    EXPECT_EQ(next.Recover(), "");
  }
  EXPECT_FALSE(fs::exists(folder / TPackageInstall::WorkFolderName));
  TSnapshot after = Snapshot(folder);
  EXPECT_EQ(after.erase(VL_UPDATER_NAME), 1u);
  EXPECT_EQ(after, *New);
}

}  // namespace
