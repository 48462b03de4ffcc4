// The file-system services on Windows: wide-character calls on UTF-16 paths, the files'
// own MS-DOS attributes, and MS-DOS dates converted by the system's time zone.
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/Win32Support.h"

namespace vl {
namespace win32 {

std::wstring Wide(std::string_view Utf8) {
  const std::u16string text = Utf8ToUtf16(Utf8);
  return std::wstring(text.begin(), text.end());
}

std::string Narrow(std::wstring_view Text) {
  return Utf16ToUtf8(std::u16string(Text.begin(), Text.end()));
}

std::wstring SystemPath(const std::string& Path) {
  std::wstring path = Wide(Path);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return path;
  full.resize(size);
  // Folders may not come within 12 characters of the classic limit, so that an 8.3 name
  // still fits below them; beyond that only the \\?\ form reaches.
  constexpr std::size_t kClassicLimit = MAX_PATH - 12;
  if (full.size() < kClassicLimit || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring Join(const std::wstring& Folder, std::string_view Name) {
  std::wstring path = Folder;
  if (!path.empty() && path.back() != L'\\') path.push_back(L'\\');
  return path + Wide(Name);
}

bool DosToFileTime(std::int32_t DosDateTime, FILETIME& Time) {
  TDosDateTime f{};
  if (!UnpackDosDateTime(DosDateTime, f)) return false;
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(f.Year);
  local.wMonth = static_cast<WORD>(f.Month);
  local.wDay = static_cast<WORD>(f.Day);
  local.wHour = static_cast<WORD>(f.Hour);
  local.wMinute = static_cast<WORD>(f.Minute);
  local.wSecond = static_cast<WORD>(f.Second);
  // The time zone's daylight saving rule decides the offset of that date.
  SYSTEMTIME utc{};
  return ::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) &&
         ::SystemTimeToFileTime(&utc, &Time);
}

std::int32_t FileTimeToDos(const FILETIME& Time) {
  SYSTEMTIME utc{}, local{};
  if (!::FileTimeToSystemTime(&Time, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return -1;
  }
  return PackDosDateTime(
      {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond});
}

bool AttributesOf(HANDLE Handle, DWORD& Attributes, DWORD& ReparseTag) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(Handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    Attributes = tag.FileAttributes;
    ReparseTag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? tag.ReparseTag : 0;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(Handle, &info)) return false;
  Attributes = info.dwFileAttributes;
  ReparseTag = 0;  // unknown: IsLink counts such a reparse point as a link
  return true;
}

bool IsLink(DWORD Attributes, DWORD ReparseTag) {
  if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // Other reparse points (deduplicated or cloud files, say) are the file or folder they
  // stand for; only those that name another place lead elsewhere.
  return ReparseTag == 0 || IsReparseTagNameSurrogate(ReparseTag);
}

bool ListedAsLink(const std::wstring& Path) {
  WIN32_FIND_DATAW entry{};
  const HANDLE find = ::FindFirstFileW(Path.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  const bool reparse = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return IsLink(entry.dwFileAttributes, reparse ? entry.dwReserved0 : 0);
}

HANDLE OpenNoFollow(const std::wstring& Path, DWORD Access, bool ShareDelete, DWORD& Error) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (ShareDelete ? FILE_SHARE_DELETE : 0);
  const HANDLE handle =
      ::CreateFileW(Path.c_str(), Access, share, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  Error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  return handle;
}

bool DeleteOpenFile(HANDLE Handle) {
  // Where the system knows it (Windows 10 1809 and later), one call removes the name at
  // once, even while others hold the file open, and ignores the read-only attribute. The
  // class's number is the documented one; the toolchain's header hides its name behind a
  // version test that no _WIN32_WINNT value passes.
  constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  FILE_DISPOSITION_INFO_EX now{};
  now.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
              FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  if (::SetFileInformationByHandle(Handle, kFileDispositionInfoEx, &now, sizeof now)) {
    return true;
  }
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(Handle, FileBasicInfo, &basic, sizeof basic)) return false;
  const DWORD attributes = basic.FileAttributes;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) {
    FILE_BASIC_INFO writable{};  // zero times: left as they are
    writable.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) != 0
                                  ? attributes & ~FILE_ATTRIBUTE_READONLY
                                  : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(Handle, FileBasicInfo, &writable, sizeof writable)) {
      return false;
    }
  }
  // Its one member is named by the header through the DeleteFile macro; set by position.
  FILE_DISPOSITION_INFO later{TRUE};
  if (::SetFileInformationByHandle(Handle, FileDispositionInfo, &later, sizeof later)) return true;
  const DWORD error = ::GetLastError();
  if (readOnly) {
    FILE_BASIC_INFO back{};
    back.FileAttributes = attributes;
    ::SetFileInformationByHandle(Handle, FileBasicInfo, &back, sizeof back);
  }
  ::SetLastError(error);
  return false;
}

}  // namespace win32

namespace {

// What a path names, links followed as the classic calls follow them.
bool InfoOf(const std::string& Path, BY_HANDLE_FILE_INFORMATION& Info) {
  const HANDLE handle = ::CreateFileW(win32::SystemPath(Path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const TFileHandle owner(handle);
  return ::GetFileInformationByHandle(handle, &Info) != 0;
}

// The MS-DOS attributes that a file can hold.
constexpr DWORD kDosAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

}  // namespace

int CloseNativeHandle(TNativeHandle Handle) {
  return ::CloseHandle(Handle) ? 0 : static_cast<int>(::GetLastError());
}

std::string SystemErrorText(int Code) {
  wchar_t text[512];
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(Code), 0, text, sizeof text / sizeof text[0], nullptr);
  std::wstring message(text, length);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "system error " + std::to_string(static_cast<unsigned>(Code));
  return win32::Narrow(message);
}

bool FileExists(const std::string& Path) {
  BY_HANDLE_FILE_INFORMATION info{};
  return InfoOf(Path, info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int FileExistsError(const std::string& Path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!InfoOf(Path, info)) return static_cast<int>(::GetLastError());
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_DIRECTORY : 0;
}

bool DirectoryExists(const std::string& Path) {
  BY_HANDLE_FILE_INFORMATION info{};
  return InfoOf(Path, info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  std::string p = Path;
  while (p.size() > 1 && IsPathDelimiter(p.back())) p.pop_back();
  if (DirectoryExists(p)) return true;
  const auto slash = p.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(p.substr(0, slash))) {
    return false;
  }
  if (::CreateDirectoryW(win32::SystemPath(p).c_str(), nullptr)) return true;
  return ::GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(p);
}

bool DeleteFile(const std::string& Path) {
  const std::wstring path = win32::SystemPath(Path);
  DWORD error = 0;
  TFileHandle file(win32::OpenNoFollow(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                       true, error));
  if (!file.Valid()) return false;
  DWORD attributes = 0, tag = 0;
  if (!win32::AttributesOf(file.Get(), attributes, tag)) return false;
  // A folder is no file; a link or junction that stands for one is removed itself.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !win32::IsLink(attributes, tag) &&
      !win32::ListedAsLink(path)) {
    return false;
  }
  return win32::DeleteOpenFile(file.Get()) && file.Close() == 0;
}

std::string GetCurrentDir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return ".";
    if (length < buffer.size()) {
      buffer.resize(length);
      return win32::Narrow(buffer);
    }
    buffer.resize(length);
  }
}

std::string ProgramFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return GetCurrentDir() + PathDelim;
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::string exe = win32::Narrow(buffer);
  return exe.substr(0, exe.find_last_of("/\\") + 1);
}

std::int32_t FileGetAttr(const std::string& Path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!InfoOf(Path, info)) return -1;
  return static_cast<std::int32_t>(info.dwFileAttributes &
                                   (kDosAttributes | FILE_ATTRIBUTE_DIRECTORY));
}

bool FileIsReadOnly(const std::string& Path) {
  const std::int32_t attr = FileGetAttr(Path);
  return attr >= 0 && (attr & faReadOnly) != 0;
}

bool FileClearAttr(const std::string& Path) {
  const std::wstring path = win32::SystemPath(Path);
  DWORD error = 0;
  const TFileHandle file(
      win32::OpenNoFollow(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, true, error));
  DWORD attributes = 0, tag = 0;
  if (!file.Valid() || !win32::AttributesOf(file.Get(), attributes, tag) ||
      win32::IsLink(attributes, tag) || win32::ListedAsLink(path)) {
    return false;
  }
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(file.Get(), FileBasicInfo, &basic, sizeof basic) != 0;
}

bool FileSetAttrFd(TNativeHandle Fd, std::uint32_t ExternalAttributes) {
  // The folder and volume bits describe the entry, not something a file can take on, and
  // the high bits are a Unix mode that Windows has no place for.
  const DWORD attributes = ExternalAttributes & kDosAttributes;
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(Fd, FileBasicInfo, &basic, sizeof basic) != 0;
}

std::int32_t FileAge(const std::string& Path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!InfoOf(Path, info)) return -1;
  return win32::FileTimeToDos(info.ftLastWriteTime);
}

namespace {

constexpr std::int64_t kLastUnixTime = std::int64_t{1} << 33;  // in 2242

FILETIME ToFileTime(TFileTime Ticks) {
  const auto ticks = static_cast<std::uint64_t>(Ticks);
  FILETIME time{};
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

TFileTime FromFileTime(const FILETIME& Time) {
  return static_cast<TFileTime>((std::uint64_t{Time.dwHighDateTime} << 32) | Time.dwLowDateTime);
}

}  // namespace

bool FileSetTimeFd(TNativeHandle Fd, const TEntryTime& Time) {
  const std::optional<TFileTime> when = EntryFileTime(Time);
  if (!when || *when < 0) return false;
  const FILETIME time = ToFileTime(*when);
  return ::SetFileTime(Fd, nullptr, nullptr, &time) != 0;
}

bool DosDateTimeToUnix(std::int32_t DosDateTime, std::int64_t& UnixTime) {
  FILETIME time{};
  if (!win32::DosToFileTime(DosDateTime, time)) return false;
  std::int32_t nanoseconds = 0;
  FileTimeToUnix(FromFileTime(time), UnixTime, nanoseconds);
  return true;
}

std::int32_t UnixToDosDateTime(std::int64_t UnixTime) {
  // Before 1980 or after 2107 in every time zone.
  if (UnixTime < 0 || UnixTime > kLastUnixTime) return -1;
  return win32::FileTimeToDos(ToFileTime(UnixToFileTime(UnixTime)));
}

}  // namespace vl
