// An owned handle of an open file or folder, closed with its owner: a file descriptor on
// POSIX systems, a HANDLE on Windows.
#pragma once

#include <cstdint>

namespace vl {

#if defined(_WIN32)
using TNativeHandle = void*;  // HANDLE
#else
using TNativeHandle = int;  // file descriptor
#endif

// The value that stands for no handle: -1, or INVALID_HANDLE_VALUE on Windows.
inline TNativeHandle NoHandle() {
#if defined(_WIN32)
  return reinterpret_cast<TNativeHandle>(static_cast<std::intptr_t>(-1));
#else
  return -1;
#endif
}

// True for a handle that refers to something. On Windows a null handle counts as none
// too: some calls report failure with it.
inline bool IsHandle(TNativeHandle Handle) {
#if defined(_WIN32)
  return Handle != NoHandle() && Handle != nullptr;
#else
  return Handle >= 0;
#endif
}

// Closes Handle; 0, or the system's error code when the close reported one.
int CloseNativeHandle(TNativeHandle Handle);

// An owned handle; NoHandle() when empty.
class TFileHandle {
 public:
  TFileHandle() = default;
  explicit TFileHandle(TNativeHandle Handle) : handle_(Handle) {}
  ~TFileHandle() { Reset(); }
  TFileHandle(TFileHandle&& Other) noexcept : handle_(Other.Release()) {}
  TFileHandle& operator=(TFileHandle&& Other) noexcept {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  TNativeHandle Get() const { return handle_; }
  bool Valid() const { return IsHandle(handle_); }
  TNativeHandle Release() {
    const TNativeHandle handle = handle_;
    handle_ = NoHandle();
    return handle;
  }
  void Reset(TNativeHandle Handle = NoHandle()) {
    if (IsHandle(handle_)) CloseNativeHandle(handle_);
    handle_ = Handle;
  }
  // Closes now and says how the close went: a write the disk refused can show only here.
  // 0, or the system's error code.
  int Close() { return IsHandle(handle_) ? CloseNativeHandle(Release()) : 0; }

 private:
  TNativeHandle handle_ = NoHandle();
};

}  // namespace vl
