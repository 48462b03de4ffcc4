/*
 * Implements the file-system services on POSIX systems with stat, mkdir, unlink, chmod and the
 * timestamp calls, reporting failures as errno codes that SystemErrorText turns into text. MS-DOS
 * attributes are mapped onto permission bits. MS-DOS date-times are checked and packed through
 * UnpackDosDateTime and PackDosDateTime, with mktime and localtime_r supplying the local-time
 * step. Last-write times are set from an entry's exact instant or its MS-DOS value through
 * WriteTimes, which both FileSetTimeFd and FileSetTimeAt share.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace vl {

int CloseNativeHandle(TNativeHandle Handle) {
  // Returns 0, or the errno of the failed close, the kind of code SystemErrorText expects.
  return ::close(Handle) == 0 ? 0 : errno;
}

std::string SystemErrorText(int Code) {
  return std::strerror(Code);
}

bool FileExists(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int FileExistsError(const std::string& Path) {
  struct stat st {};
  // errno from stat explains a miss; a folder gets EISDIR, so 0 means FileExists would be true.
  if (::stat(Path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? EISDIR : 0;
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
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(p.substr(0, slash))) {
    return false;
  }
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  // EEXIST with a non-folder of that name still fails.
  return errno == EEXIST && DirectoryExists(p);
}

bool DeleteFile(const std::string& Path) {
  struct stat st {};
  // lstat, so a symbolic link is removed itself, never its target.
  if (::lstat(Path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(Path.c_str()) == 0;
}

std::string GetCurrentDir() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // Doubles the buffer while getcwd reports ERANGE; other errors give ".".
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

std::string ProgramFolder() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return GetCurrentDir() + PathDelim;
  std::string exe(buf.data(), static_cast<size_t>(n));
  // Keeps the trailing delimiter; npos + 1 is 0 when none is found, giving an empty string.
  return exe.substr(0, exe.find_last_of(PathDelim) + 1);
}

std::int32_t FileGetAttr(const std::string& Path) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) return -1;
  std::int32_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= faDirectory;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= faReadOnly;
  // A found file never reports 0: a writable non-folder becomes faArchive.
  if (attr == 0) attr = faArchive;
  return attr;
}

bool FileIsReadOnly(const std::string& Path) {
  const std::int32_t attr = FileGetAttr(Path);
  return attr >= 0 && (attr & faReadOnly) != 0;
}

bool FileClearAttr(const std::string& Path) {
  struct stat st {};
  if (::lstat(Path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  // Refuses links because chmod would change the target; set-id and sticky bits survive and owner
  // write is added.
  return ::chmod(Path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool FileSetAttrFd(int Fd, std::uint32_t ExternalAttributes) {
  // A symbolic link's entry is written as a file holding the link's target; the link's
  // own permissions (always 0777) would make that file writable by everyone.
  const bool link = ((ExternalAttributes >> 16) & S_IFMT) == S_IFLNK;
  const auto unixMode = link ? mode_t{0} : static_cast<mode_t>((ExternalAttributes >> 16) & 0777);
  const bool readOnly = (ExternalAttributes & faReadOnly) != 0;
  mode_t mode = unixMode;
  if (unixMode == 0) {
    // Without a mode only read-only matters, so it strips the write bits from the present
    // permissions.
    if (!readOnly) return true;  // nothing to change
    struct stat st {};
    if (::fstat(Fd, &st) != 0) return false;
    mode = st.st_mode & 0777;
  }
  if (readOnly) mode &= ~static_cast<mode_t>(0222);
  return ::fchmod(Fd, mode) == 0;
}

bool DosDateTimeToUnix(std::int32_t DosDateTime, std::int64_t& UnixTime) {
  TDosDateTime f{};
  // UnpackDosDateTime rejects out-of-range fields and days such as 30 February before mktime could
  // roll them into the next month.
  if (!UnpackDosDateTime(DosDateTime, f)) return false;
  std::tm tm{};
  tm.tm_year = f.Year - 1900;
  tm.tm_mon = f.Month - 1;
  tm.tm_mday = f.Day;
  tm.tm_hour = f.Hour;
  tm.tm_min = f.Minute;
  tm.tm_sec = f.Second;
  // -1 lets mktime pick daylight saving for that local date.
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
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  return PackDosDateTime(
      {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

std::int32_t FileAge(const std::string& Path) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) return -1;
  // Whole seconds only; the nanoseconds of st_mtim are dropped.
  return UnixToDosDateTime(st.st_mtim.tv_sec);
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
  Times[0].tv_sec = 0;
  // UTIME_OMIT keeps the access time; its tv_sec is ignored.
  Times[0].tv_nsec = UTIME_OMIT;
  Times[1].tv_sec = static_cast<time_t>(seconds);
  Times[1].tv_nsec = nanoseconds;
  return true;
}

}  // namespace

bool FileSetTimeFd(TNativeHandle Fd, const TEntryTime& Time) {
  struct timespec times[2];
  return WriteTimes(Time, times) && ::futimens(Fd, times) == 0;
}

bool FileSetTimeAt(int Folder, const std::string& Name, const TEntryTime& Time) {
  struct timespec times[2];
  // AT_SYMLINK_NOFOLLOW stamps the link itself, not what it points to.
  return WriteTimes(Time, times) &&
         ::utimensat(Folder, Name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vl
