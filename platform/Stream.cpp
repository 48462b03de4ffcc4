#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vl {

std::int64_t TStream::Size() {
  const std::int64_t pos = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  if (Count > 0 && Read(Buffer, Count) != Count) throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) throw EWriteError();
}

// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& Path, std::uint16_t Mode) : path_(Path) {
  int flags = O_CLOEXEC;
  switch (Mode) {
    case fmCreate:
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
    const std::string reason = std::strerror(errno);
    if (Mode == fmCreate) throw EFCreateError("Cannot create file \"" + Path + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + Path + "\". " + reason);
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + Path + "\". Is a directory");
  }
}

TFileStream::TFileStream(int Fd, std::string Path) : fd_(Fd), path_(std::move(Path)) {}

TFileStream::~TFileStream() {
  Close();
}

int TFileStream::Close() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  fd_ = -1;
  // EINTR leaves the descriptor closed on Linux; it is no loss of data.
  return result == 0 || errno == EINTR ? 0 : errno;
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
  auto* p = static_cast<char*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    const ssize_t n =
        ::pread(fd_, p + done,
                static_cast<size_t>(std::min<std::int64_t>(Count - done, std::int64_t{1} << 30)),
                static_cast<off_t>(pos_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  pos_ += done;
  return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
  const auto* p = static_cast<const char*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    const ssize_t n =
        ::pwrite(fd_, p + done,
                 static_cast<size_t>(std::min<std::int64_t>(Count - done, std::int64_t{1} << 30)),
                 static_cast<off_t>(pos_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (writeError_ == 0) writeError_ = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  pos_ += done;
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  const std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                            : Origin == TSeekOrigin::soCurrent ? pos_
                                                               : Size();
  if (base + Offset < 0) throw EStreamError("Stream seek error");
  pos_ = base + Offset;
  return pos_;
}

void TFileStream::SetSize(std::int64_t NewSize) {
  if (::ftruncate(fd_, static_cast<off_t>(NewSize)) != 0) throw EWriteError();
  if (Position() > NewSize) SetPosition(NewSize);
}

std::int64_t TFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    throw EStreamError(std::string("Stream error. ") + std::strerror(errno));
  return st.st_size;
}

// ---------------------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
  const auto size = static_cast<std::int64_t>(data_.size());
  if (Count <= 0 || pos_ >= size) return 0;
  const std::int64_t n = std::min(Count, size - pos_);
  std::memcpy(Buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  if (pos_ + Count > static_cast<std::int64_t>(data_.size())) {
    data_.resize(static_cast<size_t>(pos_ + Count));
  }
  std::memcpy(data_.data() + pos_, Buffer, static_cast<size_t>(Count));
  pos_ += Count;
  return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  const std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                            : Origin == TSeekOrigin::soCurrent
                                ? pos_
                                : static_cast<std::int64_t>(data_.size());
  const std::int64_t target = base + Offset;
  if (target < 0) throw EStreamError("Stream seek error");
  pos_ = target;
  return pos_;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
  data_.resize(static_cast<size_t>(std::max<std::int64_t>(0, NewSize)));
  pos_ = std::min(pos_, NewSize);
}

// ---------------------------------------------------------------------------

std::int64_t TNullStream::Write(const void*, std::int64_t Count) {
  if (Count <= 0) return 0;
  pos_ += Count;
  size_ = std::max(size_, pos_);
  return Count;
}

std::int64_t TNullStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  const std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                            : Origin == TSeekOrigin::soCurrent ? pos_
                                                               : size_;
  pos_ = std::max<std::int64_t>(0, base + Offset);
  return pos_;
}

}  // namespace vl
