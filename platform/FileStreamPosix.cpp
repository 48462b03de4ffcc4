// The file stream on a POSIX file descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Stream.h"

namespace vl {

// Opens with the access the stream would use and closes at once; no mode adds O_CREAT here, so a
// missing file gives false for every mode.
bool FileOpens(const std::string& Path, std::uint16_t Mode) {
  const int fd =
      ::open(Path.c_str(), (Mode == fmOpenReadWriteDenyWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TFileStream::TFileStream(const std::string& Path, std::uint16_t Mode) : path_(Path) {
  int flags = O_CLOEXEC;
  // Both create modes truncate an existing file to zero bytes; the 0666 passed below only matters
  // for a new file and is narrowed by the umask.
  switch (Mode) {
    case fmCreate:
    case fmCreateDenyWrite:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case fmOpenReadWriteDenyWrite:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  fd_ = ::open(Path.c_str(), flags, 0666);
  if (fd_ < 0) {
    // errno is read at once, before building the messages can change it.
    const std::string reason = std::strerror(errno);
    if (Mode == fmCreate || Mode == fmCreateDenyWrite)
      throw EFCreateError("Cannot create file \"" + Path + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + Path + "\". " + reason);
  }
  struct stat st {};
  // open succeeds on a folder when only reading, so a folder is refused here; the descriptor is
  // closed first because a throwing constructor runs no destructor.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + Path + "\". Is a directory");
  }
}

int TFileStream::Close() {
  // A second Close does nothing and reports success.
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  fd_ = -1;
  // EINTR leaves the descriptor closed on Linux; it is no loss of data.
  return result == 0 || errno == EINTR ? 0 : errno;
}

// One attempt that may return fewer than Count bytes, and 0 both at end of file and for any error
// other than EINTR, which is retried.
std::int64_t TFileStream::ReadOnce(void* Buffer, std::int64_t Count, std::int64_t Position) {
  for (;;) {
    ssize_t n = ::pread(fd_, Buffer, static_cast<size_t>(Count), static_cast<off_t>(Position));
    // A pipe has no positions: it is read in the order its bytes come.
    if (n < 0 && errno == ESPIPE) n = ::read(fd_, Buffer, static_cast<size_t>(Count));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

// Returns the bytes written, possibly fewer than Count; Error is touched only when the call fails
// or writes nothing.
std::int64_t TFileStream::WriteOnce(const void* Buffer, std::int64_t Count, std::int64_t Position,
                                    int& Error) {
  for (;;) {
    const ssize_t n =
        ::pwrite(fd_, Buffer, static_cast<size_t>(Count), static_cast<off_t>(Position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Error = n < 0 ? errno : EIO;  // EIO: a write that made no progress
    return n < 0 ? 0 : n;
  }
}

void TFileStream::SetSize(std::int64_t NewSize) {
  if (::ftruncate(fd_, static_cast<off_t>(NewSize)) != 0) throw EWriteError();
  // A position past the new end is pulled back to it.
  if (Position() > NewSize) SetPosition(NewSize);
}

std::int64_t TFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    throw EStreamError(std::string("Stream error. ") + std::strerror(errno));
  return st.st_size;
}

}  // namespace vl
