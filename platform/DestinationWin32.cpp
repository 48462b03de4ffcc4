// Where extracted bytes land, on Windows. Windows has no openat: each folder below the
// root is opened by its full path, one component at a time, on its own name and never
// through a reparse point (FILE_FLAG_OPEN_REPARSE_POINT), and the folder's attributes say
// whether it is a link. Every folder of the chain stays open, without FILE_SHARE_DELETE,
// for as long as something below it is in use: Windows then refuses to rename or remove
// it or any folder above it, so the path that was checked is the path that is used.
#include <cstring>
#include <optional>
#include <vector>

#include "platform/Destination.h"
#include "platform/DestinationParts.h"
#include "platform/FileSystem.h"
#include "platform/Win32Support.h"

namespace vl {

// A folder of the destination: its handle, its path in the system's form, and the
// folder above it, held as long as this one.
struct TOpenFolder {
  TOpenFolder(HANDLE Folder, std::wstring FolderPath, TSharedFolder Above)
      : Handle(Folder), Path(std::move(FolderPath)), Parent(std::move(Above)) {}
  TFileHandle Handle;
  std::wstring Path;
  TSharedFolder Parent;
};

using destination::Opened;
using destination::Result;

namespace {

// The cause given for a file that cannot go where a folder stands:
// ERROR_DIRECTORY_NOT_SUPPORTED ("An operation is not supported on a directory"), which
// the toolchain's headers lack.
constexpr DWORD kIsFolder = 336;

// A new file: exclusive, so that nothing that stands at the name is ever opened, and
// never through a link. Others may read it while it is written.
HANDLE CreateNew(const std::wstring& Path, DWORD& Error) {
  const HANDLE file =
      ::CreateFileW(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  Error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  return file;
}

// True for the failures of CreateNew that mean the name is taken: by a file or a folder,
// or by a file that is being deleted.
bool Taken(DWORD Error) {
  return Error == ERROR_FILE_EXISTS || Error == ERROR_ALREADY_EXISTS ||
         Error == ERROR_ACCESS_DENIED;
}

// What stands at a name that is taken, looked at on its own name, never through a link.
struct TStanding {
  DWORD Attributes = 0, Tag = 0;
  bool Listed = false;  // the folder's listing shows a link
  FILETIME LastWrite{};

  // 0, or the error.
  DWORD Look(const std::wstring& Path) {
    DWORD error = 0;
    const TFileHandle handle(win32::OpenNoFollow(Path, FILE_READ_ATTRIBUTES, true, error));
    if (!handle.Valid()) return error;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!win32::AttributesOf(handle.Get(), Attributes, Tag) ||
        !::GetFileInformationByHandle(handle.Get(), &info)) {
      return ::GetLastError();
    }
    LastWrite = info.ftLastWriteTime;
    Listed = win32::ListedAsLink(Path);
    return 0;
  }
  bool Link() const { return Listed || win32::IsLink(Attributes, Tag); }
  bool Folder() const { return (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !Link(); }
  bool ReadOnly() const { return !Link() && (Attributes & FILE_ATTRIBUTE_READONLY) != 0; }
};

// Renames the open File (opened with DELETE access) to Target, in place of what stands
// there: a file or a link goes in one step, and nothing a link points to is touched.
// 0, or the error.
DWORD RenameOver(HANDLE File, const std::wstring& Target) {
  // A full path in the system's own form; a bare name would be taken relative to the
  // folder by Windows, but not by every system that runs Windows programs.
  std::wstring name = Target.rfind(L"\\\\?\\", 0) == 0 ? L"\\??\\" + Target.substr(4)
                      : Target.rfind(L"\\\\", 0) == 0  ? L"\\??\\UNC\\" + Target.substr(2)
                                                       : L"\\??\\" + Target;
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, name.data(), name.size() * sizeof(wchar_t));
  return ::SetFileInformationByHandle(File, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size()))
             ? 0
             : ::GetLastError();
}

// Clears the read-only attribute of what stands at Path, unless it is a link.
void MakeWritable(const std::wstring& Path) {
  DWORD error = 0, attributes = 0, tag = 0;
  const TFileHandle file(
      win32::OpenNoFollow(Path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, true, error));
  if (!file.Valid() || !win32::AttributesOf(file.Get(), attributes, tag) ||
      win32::IsLink(attributes, tag) || win32::ListedAsLink(Path)) {
    return;
  }
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) != 0
                             ? attributes & ~FILE_ATTRIBUTE_READONLY
                             : FILE_ATTRIBUTE_NORMAL;
  ::SetFileInformationByHandle(file.Get(), FileBasicInfo, &basic, sizeof basic);
}

// Replaces what stands at Leaf in Folder (not a folder: the caller has looked) with a
// new, empty file. The file is made under a passing name beside it and renamed over the
// old name, which takes the old file or link away in the same step; Windows refuses that
// for a read-only file, which then loses the attribute first. Where the rename is
// refused all the same, a regular file that still stands there is emptied instead.
TDestinationResult Replace(const TSharedFolder& Folder, const std::string& Leaf,
                           const std::string& Path, const TStanding& Standing) {
  const std::wstring target = win32::Join(Folder->Path, Leaf);
  TFileHandle file;
  DWORD error = 0;
  for (unsigned i = 0; !file.Valid() && i < 100; ++i) {
    const std::wstring passing = win32::Join(
        Folder->Path, ".vl-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(i));
    file.Reset(::CreateFileW(passing.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr));
    error = file.Valid() ? 0 : ::GetLastError();
    if (error != 0 && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (!file.Valid()) return Result(TDestinationStatus::FileFailed, Path, error);
  DWORD refused = RenameOver(file.Get(), target);
  if (refused != 0 && Standing.ReadOnly()) {
    MakeWritable(target);
    refused = RenameOver(file.Get(), target);
  }
  if (refused == 0) return Opened(Folder, Leaf, Path, file.Release());
  win32::DeleteOpenFile(file.Get());
  file.Reset();
  if (Standing.Link()) return Result(TDestinationStatus::FileFailed, Path, refused);
  MakeWritable(target);
  file.Reset(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           TRUNCATE_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return Result(TDestinationStatus::FileFailed, Path, ::GetLastError());
  // Something other than a file may have taken the name meanwhile.
  DWORD attributes = 0, tag = 0;
  if (!win32::AttributesOf(file.Get(), attributes, tag) || win32::IsLink(attributes, tag) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Result(TDestinationStatus::FileFailed, Path, refused);
  }
  return Opened(Folder, Leaf, Path, file.Release());
}

// Creates the file Leaf in Folder; most destinations are new, and an exclusive create
// settles that in one call. A name that is taken by a file or a link is not settled here:
// the result is empty and Standing tells what stands there, looked at without following
// it. A folder there, and every other failure, fails the file.
std::optional<TDestinationResult> CreateOrLook(const TSharedFolder& Folder, const std::string& Leaf,
                                               const std::string& Path, TStanding& Standing) {
  const std::wstring target = win32::Join(Folder->Path, Leaf);
  DWORD error = 0;
  const HANDLE file = CreateNew(target, error);
  if (file != INVALID_HANDLE_VALUE) return Opened(Folder, Leaf, Path, file);
  if (!Taken(error)) return Result(TDestinationStatus::FileFailed, Path, error);
  if (const DWORD looked = Standing.Look(target); looked != 0) {
    // Gone meanwhile: the create's own cause is the one to tell.
    return Result(TDestinationStatus::FileFailed, Path,
                  looked == ERROR_FILE_NOT_FOUND ? error : looked);
  }
  if (Standing.Folder()) return Result(TDestinationStatus::FileFailed, Path, kIsFolder);
  return std::nullopt;
}

// Opens a folder by its path, links followed (the root, or the folder of a path the
// application chose). With Final, the folder's path is its own name as the system
// resolves it, links gone; else the path as given. 0, or the error.
DWORD OpenGivenFolder(const std::string& FolderPath, bool Final, TSharedFolder& Folder) {
  std::wstring path = win32::SystemPath(FolderPath);
  TFileHandle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid()) return ::GetLastError();
  DWORD attributes = 0, tag = 0;
  if (!win32::AttributesOf(handle.Get(), attributes, tag)) return ::GetLastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
  std::wstring final(MAX_PATH, L'\0');
  while (Final) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle.Get(), final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (length == 0) break;  // the path as given serves
    if (length < final.size()) {
      final.resize(length);
      path = std::move(final);
      break;
    }
    final.resize(length);
  }
  Folder = std::make_shared<const TOpenFolder>(handle.Release(), std::move(path), nullptr);
  return 0;
}

// Creates the file at Path, a path that the application chose. It is taken as given:
// its folder is reached as the path says, and only its last component is never followed.
TDestinationResult CreateAt(const std::string& Path) {
  const size_t cut = Path.find_last_of("/\\");
  const std::string folderPath = cut == std::string::npos ? std::string(".")
                                 : cut == 0               ? Path.substr(0, 1)
                                                          : Path.substr(0, cut);
  const std::string leaf = cut == std::string::npos ? Path : Path.substr(cut + 1);
  if (leaf.empty()) return Result(TDestinationStatus::FileFailed, Path, kIsFolder);
  TSharedFolder folder;
  if (const DWORD error = OpenGivenFolder(folderPath, false, folder); error != 0) {
    return Result(TDestinationStatus::FileFailed, Path, error);
  }
  TStanding standing;
  if (std::optional<TDestinationResult> made = CreateOrLook(folder, leaf, Path, standing)) {
    return std::move(*made);
  }
  return Replace(folder, leaf, Path, standing);
}

}  // namespace

// ---------------------------------------------------------------------------

// A Windows file has its name from its creation on: entries decoded ahead are held in
// memory there.
TUnnamedFiles::TUnnamedFiles(std::string Root, std::size_t) : root_(std::move(Root)) {}

TUnnamedFiles::~TUnnamedFiles() = default;

std::unique_ptr<TUnnamedFile> TUnnamedFiles::Make() const {
  return nullptr;
}

bool TDestinationFile::Remove() {
  stream_.Close();
  const std::wstring path = win32::Join(folder_->Path, leaf_);
  DWORD error = 0, attributes = 0, tag = 0;
  TFileHandle file(win32::OpenNoFollow(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                       true, error));
  if (!file.Valid() || !win32::AttributesOf(file.Get(), attributes, tag) ||
      ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !win32::IsLink(attributes, tag))) {
    return false;
  }
  return win32::DeleteOpenFile(file.Get()) && file.Close() == 0;
}

// ---------------------------------------------------------------------------

TDestination::TFolder TDestination::Walk(const std::string& Relative, bool Create) {
  TFolder result;
  auto failed = [&](TDestinationStatus Status, DWORD Error) {
    result.Status = Status;
    result.Errno = static_cast<int>(Error);
    return result;
  };
  if (!rootFolder_) {
    // The root is the user's choice: it is reached as its path says, links included.
    // Below it, paths start from the folder's own name, which the open handle keeps from
    // changing: a link on the way to it is followed once, here.
    DWORD error = OpenGivenFolder(root_, true, rootFolder_);
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && Create) {
      if (!ForceDirectories(root_)) {
        return failed(TDestinationStatus::FolderFailed, ::GetLastError());
      }
      error = OpenGivenFolder(root_, true, rootFolder_);
    }
    if (error != 0) return failed(TDestinationStatus::FolderFailed, error);
  }
  // One component at a time from the root, or from the cached folder when the new one
  // lies below it. A component is opened on its own name, so a link or junction that
  // stands where a folder goes is met here and refused, and no later component can lead
  // anywhere but below the root.
  std::size_t start = 0;
  TSharedFolder current = WalkStart(Relative, start);
  std::string part;
  while (NextPart(Relative, start, part)) {
    const std::wstring path = win32::Join(current->Path, part);
    DWORD error = 0;
    TFileHandle folder(win32::OpenNoFollow(path, FILE_READ_ATTRIBUTES, false, error));
    if (!folder.Valid() && error == ERROR_FILE_NOT_FOUND && Create) {
      if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return failed(TDestinationStatus::FolderFailed, ::GetLastError());
      }
      folder.Reset(win32::OpenNoFollow(path, FILE_READ_ATTRIBUTES, false, error));
    }
    if (!folder.Valid()) return failed(TDestinationStatus::FolderFailed, error);
    DWORD attributes = 0, tag = 0;
    if (!win32::AttributesOf(folder.Get(), attributes, tag)) {
      return failed(TDestinationStatus::FolderFailed, ::GetLastError());
    }
    if (win32::IsLink(attributes, tag) || win32::ListedAsLink(path)) {
      return failed(TDestinationStatus::Outside, 0);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return failed(TDestinationStatus::FolderFailed, ERROR_DIRECTORY);
    }
    current = std::make_shared<const TOpenFolder>(folder.Release(), path, current);
  }
  Remember(Relative, current);
  result.Handle = std::move(current);
  return result;
}

TDestination::TFolder TDestination::OpenFolder(const std::string& Relative, bool Create, bool) {
  // A cached folder cannot have gone: its open handle keeps it.
  if (!Relative.empty() && Relative == lastFolder_ && lastFolderHandle_) {
    TFolder cached;
    cached.Handle = lastFolderHandle_;
    return cached;
  }
  return Walk(Relative, Create);
}

TDestinationResult TDestination::Open(const TDestinationRequest& Request) {
  TPlace where;
  if (!Place(Request, where)) return Result(TDestinationStatus::Outside, where.Name, 0);
  if (std::string problem = WindowsNameProblem(where.Name); !problem.empty()) {
    TDestinationResult refused = Result(TDestinationStatus::Refused, where.Name, 0);
    refused.Reason = std::move(problem);
    return refused;
  }
  const std::string& path = where.Path;
  // Without CreateDirs a folder entry has nothing to make.
  if (Request.IsDirectory && !Request.CreateDirs) {
    return Result(TDestinationStatus::Folder, where.FolderPath, 0);
  }
  const TFolder dir = OpenFolder(where.Folder, Request.CreateDirs, Request.IsDirectory);
  if (dir.Status == TDestinationStatus::Outside) {
    return Result(TDestinationStatus::Outside, where.Name, 0);
  }
  if (dir.Status == TDestinationStatus::FolderFailed) {
    const auto error = static_cast<DWORD>(dir.Errno);
    // Without CreateDirs no folder is made, and a missing root fails the file.
    if (!Request.CreateDirs) return Result(TDestinationStatus::FileFailed, path, error);
    return Result(TDestinationStatus::FolderFailed, where.FolderPath, error);
  }
  if (Request.IsDirectory) return Result(TDestinationStatus::Folder, where.FolderPath, 0);
  if (where.Leaf.empty()) return Result(TDestinationStatus::FileFailed, path, kIsFolder);

  // Only a name that is taken goes through the overwrite rules. Names that differ only in
  // case are one name here: the second meets the first as taken.
  TStanding standing;
  if (std::optional<TDestinationResult> made =
          CreateOrLook(dir.Handle, where.Leaf, path, standing)) {
    return std::move(*made);
  }
  std::string dest;
  switch (
      Settle(Request, where, standing.ReadOnly(), win32::FileTimeToDos(standing.LastWrite), dest)) {
    case TVerdict::LeftOut:
      return Result(TDestinationStatus::LeftOut, path, 0);
    case TVerdict::Moved:
      return CreateAt(dest);
    case TVerdict::Replace:
      break;
  }
  return Replace(dir.Handle, where.Leaf, path, standing);
}

bool TDestination::SetFolderTime(const std::string& Name, const TEntryTime& Time) {
  std::vector<std::string> parts;
  if (!FolderParts(Name, parts) || !WindowsNameProblem(Name).empty()) return false;
  TSharedFolder root;
  if (OpenGivenFolder(root_, true, root) != 0) return false;
  // Each folder on the way is opened on its own name, never through a link, and held until
  // the time is set.
  std::wstring path = root->Path;
  std::vector<TFileHandle> held;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    path = win32::Join(path, parts[i]);
    const bool last = i + 1 == parts.size();
    DWORD error = 0, attributes = 0, tag = 0;
    TFileHandle folder(win32::OpenNoFollow(
        path, FILE_READ_ATTRIBUTES | (last ? FILE_WRITE_ATTRIBUTES : 0), false, error));
    if (!folder.Valid() || !win32::AttributesOf(folder.Get(), attributes, tag) ||
        win32::IsLink(attributes, tag) || win32::ListedAsLink(path) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return false;
    }
    if (last) return FileSetTimeFd(folder.Get(), Time);
    held.push_back(std::move(folder));
  }
  return false;
}

}  // namespace vl
