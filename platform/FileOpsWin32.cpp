// Files and folders as an install moves them, on Windows: every name is opened on its own,
// never through a link; renames are written through (MoveFileExW with
// MOVEFILE_WRITE_THROUGH) and replace a read-only target as the overwrite rules say; a
// folder's lock is a file held open for one holder alone; and who holds a file is asked of
// the Restart Manager.
// <windows.h> first, as every Windows file of the platform takes it.
#include "platform/Win32Support.h"

#include <restartmanager.h>

#include <algorithm>
#include <memory>

#include "platform/FileOps.h"
#include "platform/FileSystem.h"

namespace vl {

TErrorKind KindOfError(int Code) {
  switch (static_cast<DWORD>(Code)) {
    case 0:
      return TErrorKind::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return TErrorKind::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return TErrorKind::Exists;
    case ERROR_DIR_NOT_EMPTY:
      return TErrorKind::NotEmpty;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return TErrorKind::Permission;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return TErrorKind::InUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return TErrorKind::NoSpace;
    default:
      return TErrorKind::Other;
  }
}

namespace {

int LastError() {
  return static_cast<int>(::GetLastError());
}

// What stands at Path, opened on its own name with Access; the handle, or none with Error.
struct TStanding {
  TFileHandle Handle;
  DWORD Attributes = 0;
  bool Link = false;
  int Error = 0;

  TStanding(const std::wstring& Path, DWORD Access) {
    DWORD error = 0;
    Handle.Reset(win32::OpenNoFollow(Path, Access | FILE_READ_ATTRIBUTES, true, error));
    if (!Handle.Valid()) {
      Error = static_cast<int>(error);
      return;
    }
    DWORD tag = 0;
    if (!win32::AttributesOf(Handle.Get(), Attributes, tag)) {
      Error = LastError();
      Handle.Reset();
      return;
    }
    Link = win32::IsLink(Attributes, tag) || win32::ListedAsLink(Path);
  }
  bool Folder() const { return !Link && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

bool Missing(int Error) {
  return Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND;
}

// Sets the attributes of an open file, its times left as they are.
bool SetAttributes(HANDLE Handle, DWORD Attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(Handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

}  // namespace

int QueryPath(const std::string& Path, TPathInfo& Info) {
  Info = {};
  const TStanding standing(win32::SystemPath(Path), 0);
  if (!standing.Handle.Valid()) return Missing(standing.Error) ? 0 : standing.Error;
  if (standing.Link) {
    Info.Kind = TPathKind::Link;
  } else if (standing.Folder()) {
    Info.Kind = TPathKind::Folder;
  } else if ((standing.Attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    Info.Kind = TPathKind::Other;
  } else {
    Info.Kind = TPathKind::File;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(standing.Handle.Get(), &size)) return LastError();
    Info.Size = static_cast<std::uint64_t>(size.QuadPart);
  }
  return 0;
}

int ListFolder(const std::string& Path, std::vector<std::string>& Names) {
  Names.clear();
  const std::wstring pattern = win32::Join(win32::SystemPath(Path), "*");
  WIN32_FIND_DATAW entry{};
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return LastError();
  const std::unique_ptr<void, BOOL (*)(HANDLE)> owner(find, ::FindClose);
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") Names.push_back(win32::Narrow(name));
  } while (::FindNextFileW(find, &entry));
  if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES)
    return static_cast<int>(error);
  std::sort(Names.begin(), Names.end());
  return 0;
}

int MakeFolder(const std::string& Path, bool /*Private*/) {
  return ::CreateDirectoryW(win32::SystemPath(Path).c_str(), nullptr) ? 0 : LastError();
}

namespace {

// Removes what stands at Path when it is of the kind asked for: a folder (or a link,
// which goes itself) or a file (or a link).
int RemoveStanding(const std::string& Path, bool Folder) {
  const TStanding standing(win32::SystemPath(Path), DELETE | FILE_WRITE_ATTRIBUTES);
  if (!standing.Handle.Valid()) return standing.Error;
  if (!standing.Link && standing.Folder() != Folder)
    return Folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED;
  return win32::DeleteOpenFile(standing.Handle.Get()) ? 0 : LastError();
}

}  // namespace

int RemoveFolder(const std::string& Path) {
  return RemoveStanding(Path, true);
}

int RemoveFile(const std::string& Path) {
  return RemoveStanding(Path, false);
}

int RemoveTree(const std::string& Path) {
  TPathInfo info;
  if (const int error = QueryPath(Path, info); error != 0) return error;
  if (info.Kind == TPathKind::None) return 0;
  // A read-only folder keeps none of its names from being removed on Windows.
  if (info.Kind == TPathKind::Folder) {
    std::vector<std::string> names;
    if (const int error = ListFolder(Path, names); error != 0) return error;
    for (const std::string& name : names)
      if (const int error = RemoveTree(Path + "\\" + name); error != 0) return error;
  }
  const int error = RemoveStanding(Path, info.Kind == TPathKind::Folder);
  return Missing(error) ? 0 : error;
}

int MoveReplacing(const std::string& From, const std::string& To) {
  const std::wstring from = win32::SystemPath(From), to = win32::SystemPath(To);
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (::MoveFileExW(from.c_str(), to.c_str(), kFlags)) return 0;
  const int error = LastError();
  if (error != ERROR_ACCESS_DENIED) return error;
  // Windows replaces no read-only file: the target loses the attribute first, and gets it
  // back when the rename fails all the same.
  TStanding target(to, FILE_WRITE_ATTRIBUTES);
  if (!target.Handle.Valid() || target.Link || target.Folder() ||
      (target.Attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return error;
  const DWORD attributes = target.Attributes & ~FILE_ATTRIBUTE_READONLY;
  if (!SetAttributes(target.Handle.Get(), attributes)) return error;
  target.Handle.Reset();
  if (::MoveFileExW(from.c_str(), to.c_str(), kFlags)) return 0;
  const int again = LastError();
  const TStanding back(to, FILE_WRITE_ATTRIBUTES);
  if (back.Handle.Valid()) SetAttributes(back.Handle.Get(), target.Attributes);
  return again;
}

int SyncHandle(TNativeHandle Handle) {
  return ::FlushFileBuffers(Handle) ? 0 : LastError();
}

int SyncFile(const std::string& Path) {
  const std::wstring path = win32::SystemPath(Path);
  // A flush needs a handle that may write, which Windows gives for no read-only file: the
  // file loses the attribute while it is flushed.
  TStanding standing(path, FILE_WRITE_ATTRIBUTES);
  if (!standing.Handle.Valid()) return standing.Error;
  if (standing.Link || standing.Folder()) return ERROR_ACCESS_DENIED;
  const bool readOnly = (standing.Attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly &&
      !SetAttributes(standing.Handle.Get(), standing.Attributes & ~FILE_ATTRIBUTE_READONLY))
    return LastError();
  DWORD error = 0;
  TFileHandle file(win32::OpenNoFollow(path, GENERIC_WRITE, true, error));
  int result = file.Valid() ? SyncHandle(file.Get()) : static_cast<int>(error);
  file.Reset();
  if (readOnly && !SetAttributes(standing.Handle.Get(), standing.Attributes) && result == 0)
    result = LastError();
  return result;
}

int SyncFolder(const std::string& Path) {
  TPathInfo info;
  if (const int error = QueryPath(Path, info); error != 0) return error;
  return info.Kind == TPathKind::Folder ? 0 : ERROR_PATH_NOT_FOUND;
}

void StartWriteBack(const std::string& /*Path*/) {
  // Windows' lazy writer starts on its own; there is no call to hurry it for one file.
}

int CopyFolderLook(const std::string& From, const std::string& To) {
  const TStanding from(win32::SystemPath(From), 0);
  if (!from.Handle.Valid()) return from.Error;
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(from.Handle.Get(), FileBasicInfo, &basic, sizeof basic))
    return LastError();
  const TStanding to(win32::SystemPath(To), FILE_WRITE_ATTRIBUTES);
  if (!to.Handle.Valid()) return to.Error;
  if (to.Link || !to.Folder()) return ERROR_DIRECTORY;
  basic.ChangeTime.QuadPart = 0;  // the system's own
  return ::SetFileInformationByHandle(to.Handle.Get(), FileBasicInfo, &basic, sizeof basic)
             ? 0
             : LastError();
}

namespace {

bool IdentityOf(const std::string& Path, BY_HANDLE_FILE_INFORMATION& Info) {
  const TFileHandle file(::CreateFileW(win32::SystemPath(Path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
  return file.Valid() && ::GetFileInformationByHandle(file.Get(), &Info);
}

}  // namespace

bool SameFile(const std::string& A, const std::string& B) {
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  return IdentityOf(A, a) && IdentityOf(B, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

std::string ProgramFile() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return win32::Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

int ReadWholeFile(const std::string& Path, std::string& Text, std::size_t MaxBytes) {
  Text.clear();
  const TFileHandle file(::CreateFileW(win32::SystemPath(Path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return LastError();
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr)) return LastError();
    if (n == 0) return 0;
    if (Text.size() + n > MaxBytes) return ERROR_FILE_TOO_LARGE;
    Text.append(buffer, n);
  }
}

int WriteWholeFile(const std::string& Path, const std::string& Text, bool Sync) {
  const std::string temporary = Path + ".new";
  {
    TFileHandle file(::CreateFileW(win32::SystemPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) return LastError();
    int error = 0;
    for (std::size_t done = 0; done < Text.size() && error == 0;) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(Text.size() - done, 1 << 20));
      DWORD n = 0;
      if (!::WriteFile(file.Get(), Text.data() + done, want, &n, nullptr))
        error = LastError();
      else if (n == 0)
        error = ERROR_WRITE_FAULT;
      done += n;
    }
    if (error == 0 && Sync) error = SyncHandle(file.Get());
    if (const int closed = file.Close(); error == 0) error = closed;
    if (error != 0) {
      RemoveFile(temporary);
      return error;
    }
  }
  const int error = MoveReplacing(temporary, Path);
  if (error != 0) RemoveFile(temporary);
  return error;
}

int TAppendFile::Open(const std::string& Path) {
  // Appending access alone: each write goes to the end as one piece, whoever else adds.
  FHandle.Reset(::CreateFileW(win32::SystemPath(Path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return FHandle.Valid() ? 0 : LastError();
}

int TAppendFile::Write(const std::string& Text) {
  if (!FHandle.Valid()) return ERROR_INVALID_HANDLE;
  DWORD n = 0;
  if (!::WriteFile(FHandle.Get(), Text.data(), static_cast<DWORD>(Text.size()), &n, nullptr))
    return LastError();
  return n == Text.size() ? 0 : ERROR_WRITE_FAULT;
}

bool TFolderLock::TryLock(const std::string& Folder, const std::string& LockFileName) {
  if (FHandle.Valid()) return true;
  // Shared with nobody while it is held; the system removes it when the handle goes,
  // however the process ends. One that a power cut left behind is only opened again.
  const std::wstring path = win32::Join(win32::SystemPath(Folder), LockFileName);
  TFileHandle lock(::CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!lock.Valid()) {
    // A name being removed by the holder that has just let go is no holder.
    const DWORD error = ::GetLastError();
    return error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION;
  }
  FHandle = std::move(lock);
  return true;
}

bool FileInUse(const std::string& Path) {
  const std::wstring path = win32::SystemPath(Path);
  auto refused = [&path](DWORD Access, DWORD Share) {
    const TFileHandle file(::CreateFileW(path.c_str(), Access, Share, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.Valid()) return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
  };
  // Open elsewhere: an open that shares nothing is refused. Running as a program (an
  // image section of the file): an open for writing is refused, though the file may be
  // renamed.
  return refused(FILE_READ_DATA, 0) ||
         refused(FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

std::vector<std::string> ProgramsUsing(const std::vector<std::string>& Paths) {
  std::vector<std::string> programs;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) return programs;
  struct TEnd {
    DWORD Session;
    ~TEnd() { ::RmEndSession(Session); }
  } end{session};
  std::vector<std::wstring> paths;
  for (const std::string& path : Paths) paths.push_back(win32::SystemPath(path));
  std::vector<LPCWSTR> names;
  for (const std::wstring& path : paths) names.push_back(path.c_str());
  if (::RmRegisterResources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0,
                            nullptr) != ERROR_SUCCESS)
    return programs;
  std::vector<RM_PROCESS_INFO> found(4);
  for (int attempt = 0; attempt < 4; ++attempt) {
    UINT needed = 0, count = static_cast<UINT>(found.size());
    DWORD reasons = 0;
    const DWORD result = ::RmGetList(session, &needed, &count, found.data(), &reasons);
    if (result == ERROR_MORE_DATA) {
      found.resize(needed + 4);
      continue;
    }
    if (result != ERROR_SUCCESS) return programs;
    for (UINT i = 0; i < count; ++i)
      programs.push_back(win32::Narrow(found[i].strAppName) + " (process " +
                         std::to_string(found[i].Process.dwProcessId) + ")");
    break;
  }
  return programs;
}

}  // namespace vl
