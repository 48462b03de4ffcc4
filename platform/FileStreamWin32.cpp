// The file stream on a Windows file HANDLE. Files are opened in binary through the
// wide-character calls, never through the C runtime, whose text mode would change bytes.
#include <algorithm>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/Win32Support.h"

namespace vl {
namespace {

// Access, sharing and disposition of the three open modes: create shares nothing while
// it is open; read-write lets others read; read-only lets others read and write.
struct TOpenMode {
  DWORD Access, Share, Disposition;
};

TOpenMode OpenModeOf(std::uint16_t Mode) {
  switch (Mode) {
    case fmCreate:
      return {GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS};
    case fmOpenReadWriteDenyWrite:
      return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING};
    default:
      return {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING};
  }
}

HANDLE OpenWithMode(const std::string& Path, std::uint16_t Mode) {
  const TOpenMode mode = OpenModeOf(Mode);
  return ::CreateFileW(win32::SystemPath(Path).c_str(), mode.Access, mode.Share, nullptr,
                       mode.Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One call moves at most this much.
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

OVERLAPPED At(std::int64_t Position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(Position);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(Position) >> 32);
  return at;
}

}  // namespace

bool FileOpens(const std::string& Path, std::uint16_t Mode) {
  const TFileHandle file(OpenWithMode(Path, Mode));
  return file.Valid();
}

TFileStream::TFileStream(const std::string& Path, std::uint16_t Mode) : path_(Path) {
  fd_ = OpenWithMode(Path, Mode);
  if (!IsHandle(fd_)) {
    const std::string reason = SystemErrorText(static_cast<int>(::GetLastError()));
    if (Mode == fmCreate) throw EFCreateError("Cannot create file \"" + Path + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + Path + "\". " + reason);
  }
}

int TFileStream::Close() {
  if (!IsHandle(fd_)) return 0;
  return CloseNativeHandle(std::exchange(fd_, NoHandle()));
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
  auto* p = static_cast<char*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    OVERLAPPED at = At(pos_ + done);
    DWORD n = 0;
    // The end of the file fails the call with ERROR_HANDLE_EOF: nothing more to read.
    if (!::ReadFile(fd_, p + done, static_cast<DWORD>(std::min(Count - done, kMaxTransfer)), &n,
                    &at) ||
        n == 0) {
      break;
    }
    done += n;
  }
  pos_ += done;
  return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
  const auto* p = static_cast<const char*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    OVERLAPPED at = At(pos_ + done);
    DWORD n = 0;
    const BOOL ok = ::WriteFile(fd_, p + done,
                                static_cast<DWORD>(std::min(Count - done, kMaxTransfer)), &n, &at);
    if (!ok || n == 0) {
      if (writeError_ == 0)
        writeError_ = !ok ? static_cast<int>(::GetLastError()) : ERROR_WRITE_FAULT;
      break;
    }
    done += n;
  }
  pos_ += done;
  return done;
}

void TFileStream::SetSize(std::int64_t NewSize) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = NewSize;
  if (!::SetFileInformationByHandle(fd_, FileEndOfFileInfo, &end, sizeof end)) {
    throw EWriteError();
  }
  if (Position() > NewSize) SetPosition(NewSize);
}

std::int64_t TFileStream::Size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(fd_, &size)) {
    throw EStreamError("Stream error. " + SystemErrorText(static_cast<int>(::GetLastError())));
  }
  return size.QuadPart;
}

}  // namespace vl
