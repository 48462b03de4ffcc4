// An owned file descriptor, closed with its owner.
#pragma once

#include <unistd.h>

namespace vl {

// An owned file descriptor; -1 when empty.
class TFileHandle {
 public:
  TFileHandle() = default;
  explicit TFileHandle(int Fd) : fd_(Fd) {}
  ~TFileHandle() { Reset(); }
  TFileHandle(TFileHandle&& Other) noexcept : fd_(Other.Release()) {}
  TFileHandle& operator=(TFileHandle&& Other) noexcept {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int Fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = Fd;
  }
  // Closes now and says how the close went: a write the disk refused can show only here.
  int Close() { return fd_ >= 0 ? ::close(Release()) : 0; }

 private:
  int fd_ = -1;
};

}  // namespace vl
