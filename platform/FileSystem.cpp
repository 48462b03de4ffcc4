/*
 * Provides file-system services on POSIX paths: stat and mkdir answer existence and create
 * folders, MS-DOS attributes are mapped onto permission bits, and MS-DOS date-times are converted
 * to and from Unix seconds and 100-nanosecond file times. Setting a time runs one way:
 * EntryFileTime takes the exact instant when there is one, or else reads the MS-DOS value as local
 * time through DosDateTimeToUnix. WriteTimes turns that into the timespec pair that FileSetTimeFd
 * and FileSetTimeAt pass to futimens or utimensat. The local conversions depend on the process's
 * time zone through mktime and localtime_r.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace vl {
namespace {

// Month 0 is January. mktime would roll a day beyond the month's end into the next
// month, so such a date is refused before it gets there.
int DaysInMonth(int Year, int Month) {
  // Indexed by Month 0 to 11 only; the caller checks the month's range before calling.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is leap and 2100 is not, so 29 February 2100 is refused.
  const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  return Month == 1 && leap ? 29 : kDays[Month];
}

}  // namespace

bool FileExists(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  std::string p = Path;
  while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
  if (DirectoryExists(p)) return true;
  const auto slash = p.find_last_of(PathDelim);
  // Parents are made first by recursion; slash > 0 keeps "/a" from recursing into an empty path.
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(p.substr(0, slash))) {
    return false;
  }
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  // EEXIST also comes when something already has the name; DirectoryExists accepts only a folder,
  // so a file of that name still gives false.
  return errno == EEXIST && DirectoryExists(p);
}

bool DeleteFile(const std::string& Path) {
  struct stat st {};
  // lstat, so a symbolic link is judged and unlinked itself; unlink ignores the file's own write
  // bits, so read-only files are deleted too.
  if (::lstat(Path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(Path.c_str()) == 0;
}

std::string GetCurrentDir() {
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE while the buffer is too small; the buffer doubles until the path
  // fits, and any other error gives ".".
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

std::string ProgramFolder() {
  std::vector<char> buf(4096);
  // readlink writes no terminating zero, so n is the path's length.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return GetCurrentDir() + PathDelim;
  std::string exe(buf.data(), static_cast<size_t>(n));
  // Keeps the final delimiter; with none, npos + 1 wraps to 0 and the result is empty.
  return exe.substr(0, exe.find_last_of(PathDelim) + 1);
}

std::int32_t FileGetAttr(const std::string& Path) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) return -1;
  std::int32_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= faDirectory;
  // Read-only when none of the owner, group and other write bits is set.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= faReadOnly;
  // A writable non-folder reports faArchive, so a file that is found never yields 0.
  if (attr == 0) attr = faArchive;
  return attr;
}

bool FileIsReadOnly(const std::string& Path) {
  const std::int32_t attr = FileGetAttr(Path);
  // attr >= 0 keeps the -1 of a missing file, whose bits are all set, from reading as read-only.
  return attr >= 0 && (attr & faReadOnly) != 0;
}

bool FileClearAttr(const std::string& Path) {
  struct stat st {};
  // chmod follows symbolic links, so a link is refused rather than changing its target; set-id and
  // sticky bits are kept and owner write is added.
  if (::lstat(Path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  return ::chmod(Path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool FileSetAttrFd(int Fd, std::uint32_t ExternalAttributes) {
  // A symbolic link's entry is written as a file holding the link's target; the link's
  // own permissions (always 0777) would make that file writable by everyone.
  const bool link = ((ExternalAttributes >> 16) & S_IFMT) == S_IFLNK;
  const auto unixMode = link ? mode_t{0} : static_cast<mode_t>((ExternalAttributes >> 16) & 0777);
  const bool readOnly = (ExternalAttributes & faReadOnly) != 0;
  mode_t mode = unixMode;
  // No mode in the high bits: only the read-only bit can change anything, and it is applied to the
  // file's present permissions.
  if (unixMode == 0) {
    if (!readOnly) return true;  // nothing to change
    struct stat st {};
    if (::fstat(Fd, &st) != 0) return false;
    mode = st.st_mode & 0777;
  }
  // Example: external attributes 0x81A40001 carry mode 0644 and the read-only bit, giving 0444.
  if (readOnly) mode &= ~static_cast<mode_t>(0222);
  return ::fchmod(Fd, mode) == 0;
}

bool DosDateTimeToUnix(std::int32_t DosDateTime, std::int64_t& UnixTime) {
  const auto v = static_cast<std::uint32_t>(DosDateTime);
  const unsigned date = v >> 16, time = v & 0xFFFF;
  std::tm tm{};
  // The year counts from 1980 and tm_year from 1900, hence +80; seconds are stored halved, so
  // field 29 means 58 and field 30 (60) is refused below.
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  // The month is checked before DaysInMonth indexes its table; example: 0x00210000 unpacks to 1
  // January 1980, 00:00:00.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 ||
      tm.tm_mday > DaysInMonth(tm.tm_year + 1900, tm.tm_mon) || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    return false;
  }
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  UnixTime = t;
  return true;
}

std::int32_t UnixToDosDateTime(std::int64_t UnixTime) {
  const auto t = static_cast<std::time_t>(UnixTime);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return -1;
  const int year = tm.tm_year + 1900;
  // Seven year bits reach 1980 + 127 = 2107.
  if (year < 1980 || year > 2107) return -1;
  const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                             (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                             static_cast<std::uint32_t>(tm.tm_mday);
  const std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                             (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                             static_cast<std::uint32_t>(tm.tm_sec / 2);
  // From 2044 on the top bit is set and the result is negative, but never -1, since the month bits
  // are at most 12.
  return static_cast<std::int32_t>((date << 16) | time);
}

std::int32_t FileAge(const std::string& Path) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) return -1;
  return UnixToDosDateTime(st.st_mtim.tv_sec);
}

bool FileSetDateFd(int Fd, std::int32_t DosDateTime) {
  return FileSetTimeFd(Fd, TEntryTime{DosDateTime, std::nullopt});
}

void FileTimeToUnix(TFileTime Time, std::int64_t& Seconds, std::int32_t& Nanoseconds) {
  // since counts ticks from 1970 UTC; division truncates toward zero, so a negative remainder is
  // moved up: one tick before 1970 gives -1 second and 999999900 nanoseconds.
  const TFileTime since = Time - kFileTimeUnixEpoch;
  TFileTime whole = since / kFileTimeTicksPerSecond;
  TFileTime rest = since % kFileTimeTicksPerSecond;
  if (rest < 0) {
    --whole;
    rest += kFileTimeTicksPerSecond;
  }
  Seconds = whole;
  Nanoseconds = static_cast<std::int32_t>(rest * 100);
}

std::optional<TFileTime> EntryFileTime(const TEntryTime& Time) {
  // The exact instant wins; the MS-DOS value is used only without one.
  if (Time.Exact) return Time.Exact;
  std::int64_t t = 0;
  if (!DosDateTimeToUnix(Time.DosDateTime, t)) return std::nullopt;
  return UnixToFileTime(t);
}

namespace {

// The access time left alone and the last-write time from Time, as futimens and
// utimensat take them; false when Time names no instant.
bool WriteTimes(const TEntryTime& Time, struct timespec (&Times)[2]) {
  const std::optional<TFileTime> when = EntryFileTime(Time);
  if (!when) return false;
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  FileTimeToUnix(*when, seconds, nanoseconds);
  // UTIME_OMIT leaves the access time unchanged, and its tv_sec is then ignored.
  Times[0].tv_sec = 0;
  Times[0].tv_nsec = UTIME_OMIT;
  Times[1].tv_sec = static_cast<time_t>(seconds);
  Times[1].tv_nsec = nanoseconds;
  return true;
}

}  // namespace

bool FileSetTimeFd(int Fd, const TEntryTime& Time) {
  struct timespec times[2];
  return WriteTimes(Time, times) && ::futimens(Fd, times) == 0;
}

bool FileSetTimeAt(int Folder, const std::string& Name, const TEntryTime& Time) {
  struct timespec times[2];
  // AT_SYMLINK_NOFOLLOW sets a link's own time, never its target's.
  return WriteTimes(Time, times) &&
         ::utimensat(Folder, Name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vl
