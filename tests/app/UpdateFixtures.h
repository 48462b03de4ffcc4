// Test helpers for the update run: demo packages, minisign keys and signatures, and checks
// of what the run left in the program folder.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "tests/net/TestServer.h"

namespace vl::test {

inline std::string PackageScript() {
  return Quote(Python3()) + " " + Quote(std::string(VL_SOURCE_DIR) + "/tests/app/make_package.py");
}

// Writes the demo package to Path.
inline bool MakePackage(const fs::path& Path, const std::string& Extra = {}) {
  fs::create_directories(Path.parent_path());
  return Run(PackageScript() + " '" + Path.string() + "' " + Extra) == 0;
}

// A minisign key pair in Folder: key.pub and key.sec, without a password.
struct TSigningKey {
  fs::path Pub, Sec;
  bool Make(const fs::path& Folder) {
    Pub = Folder / "key.pub";
    Sec = Folder / "key.sec";
    return Run("minisign -G -W -f -p '" + Pub.string() + "' -s '" + Sec.string() +
               "' >/dev/null 2>&1") == 0;
  }
  // The base64 line of the public key.
  std::string Line() const {
    const std::string text = ReadFile(Pub);
    const std::size_t start = text.find("RW");
    return text.substr(start, text.find('\n', start) - start);
  }
  // Signs File into File.minisig (or Out); Legacy signs the file itself, not its hash.
  bool Sign(const fs::path& File, bool Legacy = false, const fs::path& Out = {}) const {
    const fs::path out = Out.empty() ? fs::path(File.string() + ".minisig") : Out;
    return Run("minisign -S " + std::string(Legacy ? "-l " : "") + "-s '" + Sec.string() +
               "' -m '" + File.string() + "' -x '" + out.string() +
               "' -t 'vellora test package' >/dev/null 2>&1") == 0;
  }
};

// The MS-DOS date-time of an entry as a time stamp, taking it as UTC (the tests run with
// TZ=UTC).
inline std::time_t Utc(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  std::tm tm{};
  tm.tm_year = Year - 1900;
  tm.tm_mon = Month - 1;
  tm.tm_mday = Day;
  tm.tm_hour = Hour;
  tm.tm_min = Minute;
  tm.tm_sec = Second;
  return ::timegm(&tm);
}

inline std::time_t MTime(const fs::path& Path) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

inline unsigned Mode(const fs::path& Path) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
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
