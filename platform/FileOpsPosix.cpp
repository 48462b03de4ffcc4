// Files and folders as an install moves them, on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/FileOps.h"
#include "platform/FileSystem.h"

namespace vl {

TErrorKind KindOfError(int Code) {
  switch (Code) {
    case 0:
      return TErrorKind::None;
    case ENOENT:
    case ENOTDIR:
      return TErrorKind::NotFound;
    case EEXIST:
      return TErrorKind::Exists;
    case ENOTEMPTY:
      return TErrorKind::NotEmpty;
    case EACCES:
    case EPERM:
    case EROFS:
      return TErrorKind::Permission;
    case EBUSY:
    case ETXTBSY:
      return TErrorKind::InUse;
    case ENOSPC:
    case EDQUOT:
      return TErrorKind::NoSpace;
    default:
      return TErrorKind::Other;
  }
}

int QueryPath(const std::string& Path, TPathInfo& Info) {
  Info = {};
  struct stat st {};
  // lstat reports a link itself. ENOENT, or ENOTDIR when a component of the path is no folder,
  // means nothing stands there: Kind stays None and the result is 0.
  if (::lstat(Path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (S_ISLNK(st.st_mode)) {
    Info.Kind = TPathKind::Link;
  } else if (S_ISDIR(st.st_mode)) {
    Info.Kind = TPathKind::Folder;
  } else if (S_ISREG(st.st_mode)) {
    Info.Kind = TPathKind::File;
    Info.Size = static_cast<std::uint64_t>(st.st_size);
  } else {
    Info.Kind = TPathKind::Other;
  }
  return 0;
}

int ListFolder(const std::string& Path, std::vector<std::string>& Names) {
  Names.clear();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(Path.c_str()), ::closedir);
  if (!dir) return errno;
  // readdir gives null both at the end and on failure, so errno is cleared first and only a value
  // set afterwards marks a failure.
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") Names.push_back(name);
  }
  if (errno != 0) return errno;
  // std::string compares by char_traits, so the names come out in byte order.
  std::sort(Names.begin(), Names.end());
  return 0;
}

int MakeFolder(const std::string& Path, bool Private) {
  // Either mode is further narrowed by the process umask; 0700 leaves group and others no access.
  return ::mkdir(Path.c_str(), Private ? 0700 : 0755) == 0 ? 0 : errno;
}

int RemoveFolder(const std::string& Path) {
  if (::rmdir(Path.c_str()) == 0) return 0;
  // A link to a folder is removed itself.
  if (errno == ENOTDIR) return ::unlink(Path.c_str()) == 0 ? 0 : errno;
  // Some systems say EEXIST for a folder that is not empty.
  return errno == EEXIST ? ENOTEMPTY : errno;
}

int RemoveFile(const std::string& Path) {
  return ::unlink(Path.c_str()) == 0 ? 0 : errno;
}

namespace {

// A folder whose owner may not list it or remove its names (an entry's mode can make
// one) is opened up for its owner, so that it can be emptied.
void OpenUpFolder(const std::string& Path, const struct stat& St) {
  // Adds the owner's read, write and search bits to the rest of the mode, so 0500 becomes 0700. A
  // failed chmod is not reported here; the ListFolder or removal that follows fails instead.
  if ((St.st_mode & S_IRWXU) != S_IRWXU) ::chmod(Path.c_str(), St.st_mode | S_IRWXU);
}

}  // namespace

int RemoveTree(const std::string& Path) {
  struct stat st {};
  // lstat keeps a link to a folder from being entered: it is unlinked as a file below.
  if (::lstat(Path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) {
    const int error = RemoveFile(Path);
    // ENOENT counts as success, since another remover getting there first leaves the wanted
    // result.
    return error == ENOENT ? 0 : error;
  }
  OpenUpFolder(Path, st);
  std::vector<std::string> names;
  if (const int error = ListFolder(Path, names); error != 0) return error;
  for (const std::string& name : names)
    if (const int error = RemoveTree(Path + "/" + name); error != 0) return error;
  const int error = RemoveFolder(Path);
  return error == ENOENT ? 0 : error;
}

int MoveReplacing(const std::string& From, const std::string& To) {
  // rename replaces an existing To in one step, but the new name reaches the disk only once the
  // caller flushes the folder.
  return ::rename(From.c_str(), To.c_str()) == 0 ? 0 : errno;
}

namespace {

int SyncOpened(const std::string& Path, int Flags) {
  // O_NOFOLLOW makes the open fail on a link at Path. A read-only descriptor is enough for fsync.
  const TFileHandle fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | Flags));
  if (!fd.Valid()) return errno;
  return SyncHandle(fd.Get());
}

}  // namespace

int SyncHandle(TNativeHandle Handle) {
  return ::fsync(Handle) == 0 ? 0 : errno;
}

int SyncFile(const std::string& Path) {
  return SyncOpened(Path, 0);
}

int SyncFolder(const std::string& Path) {
  return SyncOpened(Path, O_DIRECTORY);
}

void StartWriteBack(const std::string& Path) {
  const TFileHandle fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // Offset 0 with length 0 covers the whole file; SYNC_FILE_RANGE_WRITE starts the writing without
  // waiting for it.
  if (fd.Valid()) ::sync_file_range(fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

int CopyFolderLook(const std::string& From, const std::string& To) {
  struct stat st {};
  if (::lstat(From.c_str(), &st) != 0) return errno;
  // utimensat takes the access time first and the modification time second.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, To.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  return ::chmod(To.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
}

bool SameFile(const std::string& A, const std::string& B) {
  struct stat a {
  }, b{};
  // stat follows links, and a device and inode pair names one file.
  return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::string ProgramFile() {
  std::vector<char> buffer(4096);
  // readlink adds no terminating null; its count of bytes builds the string, and a failure gives
  // an empty one.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

int ReadWholeFile(const std::string& Path, std::string& Text, std::size_t MaxBytes) {
  Text.clear();
  const TFileHandle fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // Checked before appending: with MaxBytes 100, 80 bytes held and 30 just read, the result is
    // EFBIG even though the file may hold only 110.
    if (Text.size() + static_cast<std::size_t>(n) > MaxBytes) return EFBIG;
    Text.append(buffer, static_cast<std::size_t>(n));
  }
}

int WriteWholeFile(const std::string& Path, const std::string& Text, bool Sync) {
  const std::string temporary = Path + ".new";
  {
    TFileHandle fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.Valid()) return errno;
    for (std::size_t done = 0; done < Text.size();) {
      const ssize_t n = ::write(fd.Get(), Text.data() + done, Text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes cannot progress and is reported as ENOSPC; the partial temporary is
      // removed either way.
      if (n <= 0) {
        const int error = n < 0 ? errno : ENOSPC;
        ::unlink(temporary.c_str());
        return error;
      }
      done += static_cast<std::size_t>(n);
    }
    int error = Sync ? SyncHandle(fd.Get()) : 0;
    // The handle is always closed; a close error is reported only when the flush had none.
    if (const int closed = fd.Close(); error == 0) error = closed;
    if (error != 0) {
      ::unlink(temporary.c_str());
      return error;
    }
  }
  // Renamed only after the close, so the new name never stands for a file still being written.
  const int error = MoveReplacing(temporary, Path);
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

int TAppendFile::Open(const std::string& Path) {
  FHandle.Reset(::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  return FHandle.Valid() ? 0 : errno;
}

int TAppendFile::Write(const std::string& Text) {
  if (!FHandle.Valid()) return EBADF;
  // One write: with O_APPEND it lands whole at the end.
  const ssize_t n = ::write(FHandle.Get(), Text.data(), Text.size());
  if (n < 0) return errno;
  // A short write is reported as ENOSPC.
  return static_cast<std::size_t>(n) == Text.size() ? 0 : ENOSPC;
}

bool TFolderLock::TryLock(const std::string& Folder, const std::string& /*LockFileName*/) {
  // A lock already held by this object is reported as held again.
  if (FHandle.Valid()) return true;
  TFileHandle folder(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return true;
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which means another holder. Any other
  // failure gives true without a lock. The lock lasts until FHandle is closed.
  if (::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  FHandle = std::move(folder);
  return true;
}

bool FileInUse(const std::string& /*Path*/) {
  return false;
}

std::vector<std::string> ProgramsUsing(const std::vector<std::string>& /*Paths*/) {
  return {};
}

}  // namespace vl
