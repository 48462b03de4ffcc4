// Test helpers for the update run: demo packages, minisign keys and signatures, and checks
// of what the run left in the program folder.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>

#include "tests/net/TestServer.h"

namespace vl::test {

#ifdef _WIN32
// The Windows test programs cannot run make_package.py and minisign under wine: their
// packages, keys and signatures are made at build time (make_run_fixtures.py) and copied.
inline fs::path RunFixture(const std::string& Name) {
  return fs::path(VL_RUN_FIXTURES) / Name;
}

inline bool CopyFixture(const std::string& Name, const fs::path& To) {
  std::error_code error;
  fs::create_directories(To.parent_path(), error);
  // Removed first: the C++ library's copy_file takes any two files for the same one on
  // Windows, where it finds no inode numbers, and then refuses to overwrite.
  fs::remove(To, error);
  fs::copy_file(RunFixture(Name), To, error);
  return !error;
}

// Writes the demo package to Path; Extra are make_package.py's options.
inline bool MakePackage(const fs::path& Path, const std::string& Extra = {}) {
  const struct {
    const char* Options;
    const char* Name;
  } made[] = {{"", "plain.zip"},
              {"--stored", "stored.zip"},
              {"--bad-last", "bad-last.zip"},
              {"--big 1", "big1.zip"},
              {"--big 2", "big2.zip"}};
  for (const auto& m : made)
    if (Extra == m.Options) return CopyFixture(m.Name, Path);
  return false;
}

#else
inline std::string PackageScript() {
  return Quote(Python3()) + " " + Quote(std::string(VL_SOURCE_DIR) + "/tests/app/make_package.py");
}

// Writes the demo package to Path; Extra are make_package.py's options.
inline bool MakePackage(const fs::path& Path, const std::string& Extra = {}) {
  fs::create_directories(Path.parent_path());
  return Run(PackageScript() + " '" + Path.string() + "' " + Extra) == 0;
}

#endif

// A minisign key pair in Folder: key.pub and key.sec, without a password. Which is one of
// two keys ("key" or "other"): on Windows those made at build time, elsewhere a new pair
// each time.
struct TSigningKey {
  fs::path Pub, Sec;
  std::string Name = "key";
  bool Make(const fs::path& Folder, const std::string& Which = "key") {
    Name = Which;
    Pub = Folder / "key.pub";
    Sec = Folder / "key.sec";
#ifdef _WIN32
    return CopyFixture(Name + ".pub", Pub) && CopyFixture(Name + ".sec", Sec);
#else
    return Run("minisign -G -W -f -p '" + Pub.string() + "' -s '" + Sec.string() +
               "' >/dev/null 2>&1") == 0;
#endif
  }
  // The base64 line of the public key.
  std::string Line() const {
    const std::string text = ReadFile(Pub);
    const std::size_t start = text.find("RW");
    return text.substr(start, text.find_first_of("\r\n", start) - start);
  }
  // Signs File into File.minisig (or Out); Legacy signs the file itself, not its hash. On
  // Windows the file must be one of the fixtures, whose signatures were made at build time.
  bool Sign(const fs::path& File, bool Legacy = false, const fs::path& Out = {}) const {
    const fs::path out = Out.empty() ? fs::path(File.string() + ".minisig") : Out;
#ifdef _WIN32
    const std::string content = ReadFile(File);
    for (const char* fixture :
         {"plain.zip", "stored.zip", "bad-last.zip", "big1.zip", "big2.zip", "signed.txt"}) {
      if (fs::file_size(RunFixture(fixture)) == content.size() &&
          ReadFile(RunFixture(fixture)) == content)
        return CopyFixture(
            std::string(fixture) + "." + Name + (Legacy ? ".legacy" : "") + ".minisig", out);
    }
    return false;
#else
    return Run("minisign -S " + std::string(Legacy ? "-l " : "") + "-s '" + Sec.string() +
               "' -m '" + File.string() + "' -x '" + out.string() +
               "' -t 'vellora test package' >/dev/null 2>&1") == 0;
#endif
  }
};

// The MS-DOS date-time of an entry as a time stamp, taking it as UTC (the tests run with
// TZ=UTC).
inline std::time_t Utc(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  using namespace std::chrono;
  const sys_seconds t =
      sys_days{year{Year} / Month / Day} + hours{Hour} + minutes{Minute} + seconds{Second};
  return system_clock::to_time_t(t);
}

inline std::time_t MTime(const fs::path& Path) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(Path, error);
  if (error) return -1;
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(time)));
}

// The file's permission bits; on Windows, write bits that say whether it is read-only.
inline unsigned Mode(const fs::path& Path) {
  std::error_code error;
  const fs::file_status status = fs::status(Path, error);
  if (error) return 0;
  return static_cast<unsigned>(status.permissions() & fs::perms::mask);
}

// Waits up to Seconds for Path to appear.
inline bool WaitForFile(const fs::path& Path, int Seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(Path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fs::exists(Path);
}

// Waits up to Ms for Done to hold.
template <typename TDone>
bool WaitFor(TDone&& Done, int Ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Done();
}

}  // namespace vl::test
