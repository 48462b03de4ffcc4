// The install transaction: with a failure injected at every step, or the process killed at
// every step and the next start's recovery run, the program folder ends as the old
// version or the new one, whole, with nothing of the install left over.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <system_error>

#include "app/Install.h"
#include "tests/app/UpdateFixtures.h"

namespace {

using namespace vl::test;
using vl::TInstallStep;
using vl::TPackageInstall;

// Everything in a folder, as text per path: kind, permissions, and for a file its date
// and content. Folder dates are left out: adding and removing names changes them.
using TSnapshot = std::map<std::string, std::string>;

TSnapshot Snapshot(const fs::path& Root) {
  TSnapshot snapshot;
  if (!fs::exists(Root)) return snapshot;
  for (auto it = fs::recursive_directory_iterator(Root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    struct stat st {};
    ::lstat(path.c_str(), &st);
    std::string value = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode))
      value += " " + std::to_string(st.st_mtime) + " " + ReadFile(path);
    else if (S_ISLNK(st.st_mode))
      value += " -> " + fs::read_symlink(path).string();
    snapshot[fs::relative(path, Root).string()] = value;
  }
  return snapshot;
}

// The old version: a program, a text, data the package replaces and data it does not
// hold, which must never be touched.
void MakeOldVersion(const fs::path& Folder) {
  fs::create_directories(Folder);
  WriteFile(Folder / "VL.exe", "#!/bin/sh\necho old\n");
  fs::permissions(Folder / "VL.exe", fs::perms::owner_all, fs::perm_options::add);
  WriteFile(Folder / "readme.txt", "the old readme\n");
  WriteFile(Folder / "data/values.csv", "1;1;1\n");
  WriteFile(Folder / "data/keep.txt", "the user's own file\n");
  WriteFile(Folder / "update", "the updater\n");
  // Fixed dates, so that every copy of the old version looks alike.
  for (const char* name : {"VL.exe", "readme.txt", "data/values.csv", "data/keep.txt", "update"})
    fs::last_write_time(Folder / name, fs::file_time_type(std::chrono::hours(24 * 365 * 50)));
}

std::string Slash(const fs::path& Folder) {
  return Folder.string() + "/";
}

// Stage and commit, as the update run does.
void Install(const fs::path& Folder, const fs::path& Package,
             std::function<void(TInstallStep, const std::string&)> Hook = {}) {
  vl::TZipArchiver archiver;
  TPackageInstall install(Slash(Folder));
  install.BeforeStep = std::move(Hook);
  install.Stage(archiver, Package.string());
  install.Commit();
}

// Recovers Folder; true when no work folder is left. Said receives what recovery says.
bool Recover(const fs::path& Folder, std::string* Said = nullptr) {
  TPackageInstall install(Slash(Folder));
  const std::string said = install.Recover();
  if (Said != nullptr) *Said = said;
  return !fs::exists(Folder / TPackageInstall::WorkFolderName);
}

// What recovery said names the version that is in place, when it names one.
void ExpectSaysTheVersion(const std::string& Said, bool New) {
  if (Said.empty()) return;
  EXPECT_NE(Said.find(New ? "; the new version is in place" : "; the old version is in place"),
            std::string::npos)
      << Said;
}

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = std::make_unique<TTempDir>("install");
    ASSERT_TRUE(MakePackage(*Dir / "VL.zip"));
    const fs::path folder = *Dir / "reference";
    MakeOldVersion(folder);
    Old = new TSnapshot(Snapshot(folder));
    // The steps of one clean install, in order.
    Steps = new std::vector<TInstallStep>;
    Install(folder, *Dir / "VL.zip",
            [](TInstallStep Step, const std::string&) { Steps->push_back(Step); });
    New = new TSnapshot(Snapshot(folder));
  }
  static void TearDownTestSuite() {
    delete Old;
    delete New;
    delete Steps;
    Dir.reset();
  }

  fs::path FreshFolder() {
    const fs::path folder = *Dir / ("p" + std::to_string(Next++));
    MakeOldVersion(folder);
    return folder;
  }

  static inline std::unique_ptr<TTempDir> Dir;
  static inline TSnapshot* Old = nullptr;
  static inline TSnapshot* New = nullptr;
  static inline std::vector<TInstallStep>* Steps = nullptr;
  static inline int Next = 0;
};

TEST_F(InstallTest, CleanInstallReplacesWhatThePackageHoldsAndNothingElse) {
  ASSERT_GT(Steps->size(), 20u);
  EXPECT_EQ(New->at("data/keep.txt"), Old->at("data/keep.txt"));
  EXPECT_EQ(New->at("update"), Old->at("update"));
  EXPECT_NE(New->at("readme.txt"), Old->at("readme.txt"));
  EXPECT_TRUE(New->count("data/sub/config.ini"));
  EXPECT_FALSE(New->count(TPackageInstall::WorkFolderName));
  // Dates and attributes of the entries, as a direct unpack gives them.
  const fs::path folder = FreshFolder();
  Install(folder, *Dir / "VL.zip");
  EXPECT_EQ(MTime(folder / "data/sub/config.ini"), Utc(2022, 6, 7, 8, 9, 10));
  EXPECT_EQ(Mode(folder / "data/sub/config.ini") & 0222, 0u);
  EXPECT_EQ(Mode(folder / "VL.exe") & 0111, 0111u);
}

// Every step of the install fails once, in its own run: before the journal says the
// swap is over the run fails and the folder is the old version; after it, the run
// succeeds and the next start removes what is left.
TEST_F(InstallTest, AFailureAtAnyStepLeavesOneWholeVersion) {
  for (std::size_t at = 0; at < Steps->size(); ++at) {
    SCOPED_TRACE("failing step " + std::to_string(at));
    const fs::path folder = FreshFolder();
    std::size_t step = 0;
    bool failed = false;
    try {
      Install(folder, *Dir / "VL.zip", [&](TInstallStep, const std::string&) {
        if (step++ == at) throw std::system_error(EIO, std::generic_category(), "injected");
      });
    } catch (const std::exception&) {
      failed = true;
    }
    if (failed) {
      EXPECT_EQ(Snapshot(folder), *Old);
    } else {
      std::string said;
      EXPECT_TRUE(Recover(folder, &said));
      EXPECT_EQ(Snapshot(folder), *New);
      ExpectSaysTheVersion(said, true);
    }
  }
}

// The swap fails, and so does putting back: the journal stays, and the next start
// finishes putting back.
TEST_F(InstallTest, APutBackThatFailsIsFinishedByTheNextStart) {
  const fs::path folder = FreshFolder();
  int renames = 0;
  try {
    Install(folder, *Dir / "VL.zip", [&](TInstallStep Step, const std::string& Path) {
      if (Step != TInstallStep::Rename || Path.find("journal") != std::string::npos) return;
      // The fourth move fails, and the first move back.
      if (++renames == 4 || renames == 5) throw std::system_error(EIO, std::generic_category());
    });
    ADD_FAILURE() << "the install succeeded";
  } catch (const vl::EInstallError& e) {
    EXPECT_NE(std::string(e.what()).find("could not be put back"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::exists(folder / TPackageInstall::WorkFolderName / "journal"));
  EXPECT_NE(Snapshot(folder), *Old);
  EXPECT_TRUE(Recover(folder));
  EXPECT_EQ(Snapshot(folder), *Old);
}

// The process is killed before every step; the next start's recovery leaves the old
// version or the new one.
TEST_F(InstallTest, AKillAtAnyStepIsPutRightAtTheNextStart) {
  std::size_t olds = 0, news = 0, newsSaid = 0;
  for (std::size_t at = 0; at < Steps->size(); ++at) {
    SCOPED_TRACE("killed before step " + std::to_string(at));
    const fs::path folder = FreshFolder();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::size_t step = 0;
      try {
        Install(folder, *Dir / "VL.zip", [&](TInstallStep, const std::string&) {
          if (step++ == at) ::raise(SIGKILL);
        });
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::string said;
    EXPECT_TRUE(Recover(folder, &said));
    const TSnapshot after = Snapshot(folder);
    if (after == *Old)
      ++olds;
    else if (after == *New)
      ++news;
    else
      ADD_FAILURE() << "neither the old version nor the new one";
    ExpectSaysTheVersion(said, after == *New);
    if (after == *New && !said.empty()) ++newsSaid;
  }
  EXPECT_GT(olds, 0u);
  EXPECT_GT(news, 0u);
  EXPECT_GT(newsSaid, 0u) << "a kill after the swap, before its work folder was removed";
}

// Runs Body in a child process and gives its exit status; the child reports its findings
// on stderr.
template <typename TBody>
int InChild(TBody&& Body) {
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 3;
    try {
      code = Body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Installs a package that cannot come out whole into Folder; 0 when the install failed
// with Cause in its message and left the old version, nothing else.
int FailingInstall(const fs::path& Folder, const fs::path& Package, const std::string& Cause) {
  const TSnapshot before = Snapshot(Folder);
  vl::TZipArchiver archiver;
  TPackageInstall install(Slash(Folder));
  try {
    install.Stage(archiver, Package.string());
    install.Commit();
  } catch (const std::exception& e) {
    const int error = archiver.LastSystemError();
    const std::string message =
        std::string(e.what()) + (error != 0 ? std::string(" / ") + std::strerror(error) : "");
    if (message.find(Cause) == std::string::npos) {
      std::fprintf(stderr, "child: failed with \"%s\", not \"%s\"\n", message.c_str(),
                   Cause.c_str());
      return 1;
    }
    if (Snapshot(Folder) != before) {
      std::fprintf(stderr, "child: the folder changed\n");
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "child: the install succeeded\n");
  return 2;
}

TEST_F(InstallTest, PackagesThatCannotComeOutWholeLeaveTheOldVersion) {
  ASSERT_TRUE(MakePackage(*Dir / "big.zip", "--big 2"));
  ASSERT_TRUE(MakePackage(*Dir / "bad-last.zip", "--bad-last"));

  // The last entry's data does not match its CRC-32.
  EXPECT_EQ(
      InChild([&] { return FailingInstall(FreshFolder(), *Dir / "bad-last.zip", "check sum"); }),
      0);

  // A write that the system refuses: a file size limit.
  EXPECT_EQ(InChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{512 * 1024, 512 * 1024};
              ::setrlimit(RLIMIT_FSIZE, &limit);
              return FailingInstall(FreshFolder(), *Dir / "big.zip", "File too large");
            }),
            0);

  // A full disk: the program folder on a 1 MiB tmpfs, mounted in a user and mount
  // namespace of the child's own, so that no root is needed and no mount outlives it.
  const fs::path mounted = *Dir / "tmpfs";
  fs::create_directories(mounted);
  EXPECT_EQ(InChild([&] {
              const uid_t uid = ::getuid();
              const gid_t gid = ::getgid();
              if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 10;
              WriteFile("/proc/self/setgroups", "deny");
              WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
              WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
              if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
              if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m") != 0) return 12;
              MakeOldVersion(mounted / "program");
              return FailingInstall(mounted / "program", *Dir / "big.zip",
                                    "No space left on device");
            }),
            0);

  // A folder stands where the package has a file: found before anything moves.
  const fs::path folder = FreshFolder();
  fs::remove(folder / "readme.txt");
  fs::create_directories(folder / "readme.txt/inside");
  EXPECT_EQ(FailingInstall(folder, *Dir / "VL.zip", "readme.txt: a folder stands"), 0);
  // A link where the package has a folder is never followed.
  const fs::path linked = FreshFolder();
  fs::create_directories(*Dir / "elsewhere");
  fs::remove_all(linked / "data");
  fs::create_directory_symlink(*Dir / "elsewhere", linked / "data");
  EXPECT_EQ(FailingInstall(linked, *Dir / "VL.zip", "data: a link stands"), 0);
  EXPECT_TRUE(fs::is_empty(*Dir / "elsewhere"));
}

TEST_F(InstallTest, OneInstallAtATimeInAFolder) {
  const fs::path folder = FreshFolder();
  {
    TPackageInstall first(Slash(folder));
    TPackageInstall second(Slash(folder));
    EXPECT_TRUE(first.Lock());
    EXPECT_FALSE(second.Lock());
  }
  TPackageInstall later(Slash(folder));
  EXPECT_TRUE(later.Lock()) << "the lock goes with its holder";
  EXPECT_EQ(Snapshot(folder), *Old) << "and leaves nothing behind";
}

TEST_F(InstallTest, RecoveryLeavesAFolderWithoutAnInstallAlone) {
  const fs::path folder = FreshFolder();
  TPackageInstall install(Slash(folder));
  EXPECT_EQ(install.Recover(), "");
  EXPECT_EQ(Snapshot(folder), *Old);
  // A journal that cannot be read is never acted on.
  fs::create_directories(folder / TPackageInstall::WorkFolderName);
  WriteFile(folder / TPackageInstall::WorkFolderName / "journal", "phase swap");
  EXPECT_THROW(install.Recover(), vl::EInstallError);
  EXPECT_TRUE(fs::exists(folder / TPackageInstall::WorkFolderName / "journal"));
}

}  // namespace
