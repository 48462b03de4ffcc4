// File-system services on native paths: existence, folders, deletion, MS-DOS attributes
// and MS-DOS date-times. Paths are UTF-8 on every platform; on Linux they go to the
// system as they are, on Windows they are converted to UTF-16 and given the \\?\ form
// when they are too long for the classic limit. On Linux the MS-DOS attributes are mapped
// onto POSIX permissions; on Windows they are the file's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileHandle.h"

// <windows.h> makes DeleteFile a macro for its own DeleteFileW; here the name is this
// module's.
#ifdef DeleteFile
#undef DeleteFile
#endif

namespace vl {

#if defined(_WIN32)
constexpr char PathDelim = '\\';
#else
constexpr char PathDelim = '/';
#endif

// True for a character that separates folders in a native path: "/" everywhere, and
// "\" on Windows too.
constexpr bool IsPathDelimiter(char C) {
  return C == '/' || C == PathDelim;
}

// MS-DOS attribute bits as stored in the low byte of a ZIP entry's external attributes.
enum : std::uint32_t {
  faReadOnly = 0x01,
  faHidden = 0x02,
  faSysFile = 0x04,
  faVolumeID = 0x08,
  faDirectory = 0x10,
  faArchive = 0x20,
  faAnyFile = 0x3F,  // every bit above: a search with it admits every entry
};

bool FileExists(const std::string& Path);       // a file that is not a folder
bool DirectoryExists(const std::string& Path);  // a folder
// Creates Path and every missing parent. True when Path is a folder afterwards.
bool ForceDirectories(const std::string& Path);
// Deletes a file (not a folder), read-only or not; a symbolic link (on Windows any link
// or junction) is removed itself, never its target.
bool DeleteFile(const std::string& Path);
std::string GetCurrentDir();
// Folder of the running executable, with a trailing delimiter.
std::string ProgramFolder();

// The system's text for an error code of these services and of the streams: errno on
// POSIX systems, GetLastError() on Windows. UTF-8, without a final full stop.
std::string SystemErrorText(int Code);

// MS-DOS view of a file's attributes. On Linux: the folder bit, and read-only when the
// owner may not write. On Windows: the file's read-only, hidden, system, folder and
// archive attributes. Returns -1 when the file does not exist.
std::int32_t FileGetAttr(const std::string& Path);
// True when the file has the read-only attribute (on Linux: none of its write bits is set).
bool FileIsReadOnly(const std::string& Path);
// Why FileExists(Path) is false, as the system's error code (see SystemErrorText): on
// Linux ENOENT, EACCES, ... and EISDIR for a folder; on Windows GetLastError()'s code, and
// ERROR_DIRECTORY for a folder. 0 when it is true.
int FileExistsError(const std::string& Path);
// Clears every attribute: the file becomes writable by its owner.
bool FileClearAttr(const std::string& Path);

// Applies a ZIP entry's external attributes to an open file. On Linux, when the high 16
// bits hold a Unix mode, its permission bits (execute included) are used; otherwise the
// file keeps the default permissions. The read-only bit clears every write bit. Type bits,
// set-id and sticky bits are never applied, nor the permissions of a symbolic link's mode
// (its entry is written as a file holding the target). On Windows the read-only, hidden,
// system and archive bits become the file's attributes, and the rest is not applied.
// Returns false when the change failed.
bool FileSetAttrFd(TNativeHandle Fd, std::uint32_t ExternalAttributes);

// MS-DOS date-time: date in the high 16 bits, time in the low 16 bits, local time.
// Last-write time of a file in that form, or -1 when it cannot be had or lies outside
// the MS-DOS range (1980 to 2107).
std::int32_t FileAge(const std::string& Path);
// Sets the last-write time of an open file from an MS-DOS date-time taken as local
// time. False for an invalid date-time (a field out of range, a day that its month does
// not have) or a failing call; the file's time is then left alone.
bool FileSetDateFd(TNativeHandle Fd, std::int32_t DosDateTime);

// Conversions used by the two functions above; exposed for tests and listings.
bool DosDateTimeToUnix(std::int32_t DosDateTime, std::int64_t& UnixTime);
std::int32_t UnixToDosDateTime(std::int64_t UnixTime);

// An instant in 100-nanosecond ticks since 1601-01-01 UTC: the unit of Windows' FILETIME
// and of the NTFS times in ZIP archives. Unix times convert to it without loss.
using TFileTime = std::int64_t;
inline constexpr TFileTime kFileTimeUnixEpoch = 116444736000000000;
inline constexpr TFileTime kFileTimeTicksPerSecond = 10000000;
constexpr TFileTime UnixToFileTime(std::int64_t Seconds, std::int32_t Nanoseconds = 0) {
  return kFileTimeUnixEpoch + Seconds * kFileTimeTicksPerSecond + Nanoseconds / 100;
}
// Whole seconds since 1970 (rounded down) and the nanoseconds past them.
void FileTimeToUnix(TFileTime Time, std::int64_t& Seconds, std::int32_t& Nanoseconds);

// When an archive entry was last written: the MS-DOS date-time (local time, two-second
// steps) that every entry carries, and the exact instant when the archive holds one.
struct TEntryTime {
  std::int32_t DosDateTime = 0;
  std::optional<TFileTime> Exact;
};
// The exact instant, or the MS-DOS date-time taken as local time; nothing for an
// MS-DOS date-time that names no instant.
std::optional<TFileTime> EntryFileTime(const TEntryTime& Time);
// Sets the last-write time of an open file (or folder) from Time. False when Time names no
// instant or the call fails; the file's time is then left alone.
bool FileSetTimeFd(TNativeHandle Fd, const TEntryTime& Time);
#if !defined(_WIN32)
// The same for Name in the open folder Folder, never through a symbolic link (POSIX
// systems: Windows has no calls relative to a folder).
bool FileSetTimeAt(int Folder, const std::string& Name, const TEntryTime& Time);
#endif

// The fields of an MS-DOS date-time, and their checks, shared by both platforms.
struct TDosDateTime {
  int Year, Month, Day;      // Month 1 to 12
  int Hour, Minute, Second;  // Second is even
};
// False when a field lies out of range or the day is one that its month does not have.
bool UnpackDosDateTime(std::int32_t DosDateTime, TDosDateTime& Fields);
// -1 when the year lies outside 1980 to 2107.
std::int32_t PackDosDateTime(const TDosDateTime& Fields);

}  // namespace vl
