#include "platform/Destination.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/DestinationParts.h"
#include "platform/FileSystem.h"

namespace vl {

// A folder of the destination: a descriptor opened with O_PATH.
struct TOpenFolder {
  explicit TOpenFolder(int Fd) : Handle(Fd) {}
  int Get() const { return Handle.Get(); }
  TFileHandle Handle;
  // The group that a file created here gets, looked up when an unnamed file is first to
  // be named here; -1 where the folder gives its new files more than that (a default
  // ACL) or cannot be looked at.
  mutable bool Looked = false;
  mutable long long NewFileGroup = -1;
};

using destination::Opened;
using destination::Result;

namespace {

// A folder below the root, opened as a place to work in: never through a symbolic link.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A new file: exclusive, so that nothing that stands at the name is ever opened.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// True when the folder Fd (open for reading) gives the files made in it a default ACL, or
// its ACL cannot be read.
bool HasDefaultAcl(int Fd) {
  if (::fgetxattr(Fd, "system.posix_acl_default", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

// What a file created in Folder would get that a file made elsewhere may not have: its
// group (the folder's, where the folder has the set-group-ID bit) and a default ACL (then
// -1).
long long NewFileGroup(const TOpenFolder& Folder) {
  if (!Folder.Looked) {
    Folder.Looked = true;
    const TFileHandle dir(::openat(Folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (dir.Valid() && ::fstat(dir.Get(), &st) == 0 && !HasDefaultAcl(dir.Get())) {
      Folder.NewFileGroup = (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
    }
  }
  return Folder.NewFileGroup;
}

// Gives the unnamed file Fd the name Leaf in Folder. A process may name its own unnamed
// file directly on newer kernels (and with CAP_DAC_READ_SEARCH); elsewhere through its
// entry in /proc.
bool LinkUnnamed(int Fd, int Folder, const char* Leaf) {
  if (::linkat(Fd, "", Folder, Leaf, AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", Fd);
  return ::linkat(AT_FDCWD, path, Folder, Leaf, AT_SYMLINK_FOLLOW) == 0;
}

// Creates the file Leaf in Folder, exclusively: the request's unnamed file takes the name
// where it is what a file created there would be (the same group, no default ACL to
// inherit) and the system allows it (the same file system); else a new empty file is
// made, which also gives the cause of a failure. A creation that finds no room is tried
// once more when the request's MakeRoom made some. Returns the open file or -1 with errno
// set.
int CreateFile(const TOpenFolder& Folder, const std::string& Leaf,
               const TDestinationRequest& Request, bool& Named) {
  Named = false;
  for (int attempt = 0;; ++attempt) {
    if (Request.Content != nullptr) {
      const int content = Request.Content->Stream().Handle();
      struct stat st {};
      if (::fstat(content, &st) == 0 && static_cast<long long>(st.st_gid) == NewFileGroup(Folder)) {
        TFileHandle own(::fcntl(content, F_DUPFD_CLOEXEC, 0));
        if (own.Valid() && LinkUnnamed(own.Get(), Folder.Get(), Leaf.c_str())) {
          Named = true;
          return own.Release();
        }
      }
    }
    const int fd = ::openat(Folder.Get(), Leaf.c_str(), kCreateFlags, 0666);
    if (fd >= 0 || (errno != ENOSPC && errno != EDQUOT) || attempt > 0 || !Request.MakeRoom) {
      return fd;
    }
    const int full = errno;
    if (!Request.MakeRoom()) {
      errno = full;
      return -1;
    }
  }
}

TDestinationResult Created(const TSharedFolder& Dir, const std::string& Leaf,
                           const std::string& Path, int Fd, bool Named) {
  TDestinationResult r = Opened(Dir, Leaf, Path, Fd);
  r.Named = Named;
  return r;
}

// Replaces whatever stands at Leaf in Folder (not a folder: the caller has looked) with a
// new, empty file. The old file is deleted first; where the folder refuses that, a
// regular file that still stands there is emptied instead.
TDestinationResult Replace(const TSharedFolder& Dir, const std::string& Leaf,
                           const std::string& Path, const TDestinationRequest& Request) {
  const int Folder = Dir->Get();
  if (::unlinkat(Folder, Leaf.c_str(), 0) != 0 && errno != ENOENT) {
    const int refused = errno;
    struct stat st {};
    if (::fstatat(Folder, Leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      return Result(TDestinationStatus::FileFailed, Path, refused);
    }
    // Clear the read-only attribute, so that the owner may write.
    ::fchmodat(Folder, Leaf.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
    // O_NONBLOCK: should something other than a file take the name meanwhile, opening it
    // must not wait for a reader.
    const int fd =
        ::openat(Folder, Leaf.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Result(TDestinationStatus::FileFailed, Path, errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Result(TDestinationStatus::FileFailed, Path, refused);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Opened(Dir, Leaf, Path, fd);
  }
  bool named = false;
  const int fd = CreateFile(*Dir, Leaf, Request, named);
  if (fd < 0) return Result(TDestinationStatus::FileFailed, Path, errno);
  return Created(Dir, Leaf, Path, fd, named);
}

// Makes the link Leaf in Folder, replacing what stands there (not a folder: the caller
// has looked).
TDestinationResult ReplaceWithLink(int Folder, const std::string& Leaf, const std::string& Path,
                                   const TDestinationRequest& Request) {
  if (::unlinkat(Folder, Leaf.c_str(), 0) != 0 && errno != ENOENT) {
    return Result(TDestinationStatus::FileFailed, Path, errno);
  }
  if (::symlinkat(Request.LinkTarget->c_str(), Folder, Leaf.c_str()) != 0) {
    return Result(TDestinationStatus::FileFailed, Path, errno);
  }
  FileSetTimeAt(Folder, Leaf, {Request.DateTime, Request.ExactTime});
  return Result(TDestinationStatus::Linked, Path, 0);
}

// Creates the file (or the link) at Path, a path that the application chose. It is taken
// as given: its folder is reached as the path says, and only its last component is never
// followed.
TDestinationResult CreateAt(const std::string& Path, const TDestinationRequest& Request) {
  const size_t cut = Path.rfind(PathDelim);
  const std::string folderPath = cut == std::string::npos ? std::string(".")
                                 : cut == 0               ? std::string(1, PathDelim)
                                                          : Path.substr(0, cut);
  const std::string leaf = cut == std::string::npos ? Path : Path.substr(cut + 1);
  if (leaf.empty()) return Result(TDestinationStatus::FileFailed, Path, EISDIR);
  const int dirFd = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Result(TDestinationStatus::FileFailed, Path, errno);
  const auto folder = std::make_shared<const TOpenFolder>(dirFd);
  if (Request.LinkTarget) {
    struct stat st {};
    if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      return Result(TDestinationStatus::FileFailed, Path, EISDIR);
    }
    return ReplaceWithLink(dirFd, leaf, Path, Request);
  }
  bool named = false;
  const int fd = CreateFile(*folder, leaf, Request, named);
  if (fd >= 0) return Created(folder, leaf, Path, fd, named);
  if (errno != EEXIST) return Result(TDestinationStatus::FileFailed, Path, errno);
  struct stat st {};
  if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return Result(TDestinationStatus::FileFailed, Path, EISDIR);
  }
  return Replace(folder, leaf, Path, Request);
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// How many descriptors the process may hold.
rlim_t DescriptorLimit() {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// Makes room for Count more descriptors, below Limit, in the process's table. The table
// grows as descriptors are opened, and once threads share it, every growth waits until
// each processor has passed a quiet point, and every thread that opens a file meanwhile
// waits too: milliseconds each time, in a run that opens a thousand files on several
// threads. The table never shrinks, so growing it once now spares all that.
void ReserveDescriptors(std::size_t Count, rlim_t Limit) {
  const TFileHandle any(::open("/", O_PATH | O_CLOEXEC));
  if (!any.Valid()) return;
  const rlim_t highest =
      std::min<rlim_t>(static_cast<rlim_t>(any.Get()) + Count, Limit > 0 ? Limit - 1 : 0);
  if (highest <= static_cast<rlim_t>(any.Get())) return;
  // The lowest free descriptor from highest on: the table grows to hold it.
  const TFileHandle high(::fcntl(any.Get(), F_DUPFD_CLOEXEC, static_cast<int>(highest)));
}

}  // namespace

TUnnamedFiles::TUnnamedFiles(std::string Root, std::size_t Held)
    : root_(std::move(Root)), descriptors_(DescriptorLimit()) {
  // Make never hands out a descriptor from half the limit on.
  ReserveDescriptors(Held, static_cast<rlim_t>(std::min<std::uint64_t>(descriptors_ / 2, 1 << 20)));
}

TUnnamedFiles::~TUnnamedFiles() = default;

std::unique_ptr<TUnnamedFile> TUnnamedFiles::Make() const {
  int folder = -1;
  {
    // The root is reached as its path says, links included, as the destination reaches
    // it; once open, it stays.
    const std::lock_guard lock(mutex_);
    if (!folder_.Valid() && !refused_) {
      // A root that gives its new files a default ACL would give it to every unnamed
      // file, which no folder without one would: then none is made.
      TFileHandle root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      refused_ = root.Valid() && HasDefaultAcl(root.Get());
      if (!refused_) folder_ = std::move(root);
    }
    folder = folder_.Get();
  }
  if (folder < 0) return nullptr;
  // Readable too: where it cannot be named, its data is copied out of it.
  TFileHandle file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (!file.Valid()) return nullptr;
  // The system hands out the lowest free descriptor: one in the upper half of what the
  // process may hold means that many are open, and the rest stay for the files and
  // folders that the extraction itself opens.
  if (static_cast<rlim_t>(file.Get()) >= descriptors_ / 2) return nullptr;
  return std::make_unique<TUnnamedFile>(file.Release());
}

// ---------------------------------------------------------------------------

bool TDestinationFile::Remove() {
  stream_.Close();
  return ::unlinkat(folder_->Get(), leaf_.c_str(), 0) == 0;
}

// ---------------------------------------------------------------------------

TDestination::TFolder TDestination::Walk(const std::string& Relative, bool Create) {
  TFolder result;
  if (!rootFolder_) {
    // The root is the user's choice: it is reached as its path says, links included.
    int fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && Create) {
      if (!ForceDirectories(root_)) {
        result.Status = TDestinationStatus::FolderFailed;
        result.Errno = errno;
        return result;
      }
      fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
      result.Status = TDestinationStatus::FolderFailed;
      result.Errno = errno;
      return result;
    }
    rootFolder_ = std::make_shared<const TOpenFolder>(fd);
  }
  // One component at a time from the root, or from the cached folder when the new one
  // lies below it. A component is opened without following a link, so a link that
  // stands where a folder goes is met here and refused, and no later component can lead
  // anywhere but below the root.
  std::size_t start = 0;
  TSharedFolder current = WalkStart(Relative, start);
  std::string part;
  while (NextPart(Relative, start, part)) {
    const int at = current->Get();
    int fd = ::openat(at, part.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) {
        result.Status = TDestinationStatus::FolderFailed;
        result.Errno = errno;
        return result;
      }
      fd = ::openat(at, part.c_str(), kFolderFlags);
    }
    if (fd < 0) {
      const int err = errno;
      struct stat st {};
      const bool link =
          ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      result.Status = link ? TDestinationStatus::Outside : TDestinationStatus::FolderFailed;
      result.Errno = err;
      return result;
    }
    current = std::make_shared<const TOpenFolder>(fd);
  }
  Remember(Relative, current);
  result.Handle = std::move(current);
  return result;
}

TDestination::TFolder TDestination::OpenFolder(const std::string& Relative, bool Create,
                                               bool Verify) {
  if (!Relative.empty() && Relative == lastFolder_ && lastFolderHandle_) {
    // A folder removed since it was opened has no links left; it is made again. A file
    // entry finds that out from its own creation, a folder entry asks.
    struct stat st {};
    if (!Verify || (::fstat(lastFolderHandle_->Get(), &st) == 0 && st.st_nlink > 0)) {
      TFolder cached;
      cached.Handle = lastFolderHandle_;
      return cached;
    }
    Forget();
  }
  return Walk(Relative, Create);
}

TDestinationResult TDestination::Open(const TDestinationRequest& Request) {
  TPlace where;
  if (!Place(Request, where)) return Result(TDestinationStatus::Outside, where.Name, 0);
  const std::string& folder = where.Folder;
  const std::string& leaf = where.Leaf;
  const std::string& path = where.Path;
  // Without CreateDirs a folder entry has nothing to make.
  if (Request.IsDirectory && !Request.CreateDirs) {
    return Result(TDestinationStatus::Folder, where.FolderPath, 0);
  }

  // A second attempt follows when a folder of the cache went away meanwhile, and when a
  // folder found no room and MakeRoom made some.
  for (int attempt = 0;; ++attempt) {
    const TFolder dir = OpenFolder(folder, Request.CreateDirs, Request.IsDirectory);
    if (dir.Status == TDestinationStatus::Outside) {
      return Result(TDestinationStatus::Outside, where.Name, dir.Errno);
    }
    if (dir.Status == TDestinationStatus::FolderFailed) {
      if (dir.Errno == ENOENT && attempt == 0) {
        Forget();
        continue;
      }
      if ((dir.Errno == ENOSPC || dir.Errno == EDQUOT) && attempt == 0 && Request.MakeRoom &&
          Request.MakeRoom()) {
        continue;
      }
      // Without CreateDirs no folder is made, and a missing root fails the file.
      if (!Request.CreateDirs) return Result(TDestinationStatus::FileFailed, path, dir.Errno);
      return Result(TDestinationStatus::FolderFailed, where.FolderPath, dir.Errno);
    }
    if (Request.IsDirectory) return Result(TDestinationStatus::Folder, where.FolderPath, 0);
    if (leaf.empty()) return Result(TDestinationStatus::FileFailed, path, EISDIR);

    // Most destinations are new: an exclusive create settles that in one call, and only
    // a name that is taken goes through the overwrite rules.
    const int at = dir.Handle->Get();
    int err = 0;
    if (Request.LinkTarget) {
      if (!LinkStaysInside(folder, *Request.LinkTarget)) {
        return Result(TDestinationStatus::TargetOutside, where.Name, 0);
      }
      if (::symlinkat(Request.LinkTarget->c_str(), at, leaf.c_str()) == 0) {
        FileSetTimeAt(at, leaf, {Request.DateTime, Request.ExactTime});
        return Result(TDestinationStatus::Linked, path, 0);
      }
      err = errno;
    } else {
      bool named = false;
      const int fd = CreateFile(*dir.Handle, leaf, Request, named);
      if (fd >= 0) return Created(dir.Handle, leaf, path, fd, named);
      err = errno;
    }
    if (err == ENOENT && attempt == 0) {
      Forget();
      continue;
    }
    if (err != EEXIST) return Result(TDestinationStatus::FileFailed, path, err);

    // The name is taken. What stands there is looked at, never through a link.
    struct stat st {};
    if (::fstatat(at, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && attempt == 0) continue;  // gone meanwhile: create again
      return Result(TDestinationStatus::FileFailed, path, errno);
    }
    if (S_ISDIR(st.st_mode)) return Result(TDestinationStatus::FileFailed, path, EISDIR);
    const bool readOnly = !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    std::string dest;
    switch (Settle(Request, where, readOnly, UnixToDosDateTime(st.st_mtim.tv_sec), dest)) {
      case TVerdict::LeftOut:
        return Result(TDestinationStatus::LeftOut, path, 0);
      case TVerdict::Moved:
        return CreateAt(dest, Request);
      case TVerdict::Replace:
        break;
    }
    if (Request.LinkTarget) return ReplaceWithLink(at, leaf, path, Request);
    return Replace(dir.Handle, leaf, path, Request);
  }
}

bool TDestination::LinkStaysInside(const std::string& Relative, const std::string& Target) {
  if (Target.empty() || Target.front() == '/' || Target.find('\0') != std::string::npos) {
    return false;
  }
  // Where the link stands, as folders below the root.
  std::vector<std::string> at;
  std::size_t start = 0;
  std::string part;
  while (NextPart(Relative, start, part)) at.push_back(part);
  std::vector<std::string> parts;
  for (start = 0; start <= Target.size();) {
    std::size_t end = Target.find('/', start);
    if (end == std::string::npos) end = Target.size();
    parts.push_back(Target.substr(start, end - start));
    start = end + 1;
  }
  // Up to the last "..", every step is taken on the disk as it stands; after it the target
  // only goes down, through names that need not exist yet.
  std::size_t lastUp = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") lastUp = i + 1;
  }
  for (std::size_t i = 0; i < lastUp; ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    if (parts[i] == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(parts[i]);
    // The folder that a later ".." climbs out of must be a real folder, not a link. The
    // folders before it in the path are real: the link's own, or ones found so here.
    std::string path;
    for (const std::string& p : at) path += (path.empty() ? "" : std::string(1, PathDelim)) + p;
    TFileHandle folder(::openat(rootFolder_->Get(), path.c_str(), kFolderFlags));
    if (!folder.Valid()) return false;
  }
  return true;
}

bool TDestination::SetFolderTime(const std::string& Name, const TEntryTime& Time) {
  std::vector<std::string> parts;
  if (!FolderParts(Name, parts)) return false;
  TFileHandle folder(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return false;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    TFileHandle next(::openat(folder.Get(), parts[i].c_str(), kFolderFlags));
    if (next.Get() < 0) return false;
    folder = std::move(next);
  }
  struct stat st {};
  if (::fstatat(folder.Get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return false;
  }
  return FileSetTimeAt(folder.Get(), parts.back(), Time);
}

}  // namespace vl
