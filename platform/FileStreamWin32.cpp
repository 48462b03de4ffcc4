// The file stream on a Windows file HANDLE. Files are opened in binary through the
// wide-character calls, never through the C runtime, whose text mode would change bytes.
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
    case fmCreateDenyWrite:
      return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS};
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
    if (Mode == fmCreate || Mode == fmCreateDenyWrite)
      throw EFCreateError("Cannot create file \"" + Path + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + Path + "\". " + reason);
  }
}

int TFileStream::Close() {
  if (!IsHandle(fd_)) return 0;
  return CloseNativeHandle(std::exchange(fd_, NoHandle()));
}

std::int64_t TFileStream::ReadOnce(void* Buffer, std::int64_t Count, std::int64_t Position) {
  OVERLAPPED at = At(Position);
  DWORD n = 0;
  // The end of the file fails the call with ERROR_HANDLE_EOF: nothing more to read.
  return ::ReadFile(fd_, Buffer, static_cast<DWORD>(Count), &n, &at) ? n : 0;
}

std::int64_t TFileStream::WriteOnce(const void* Buffer, std::int64_t Count, std::int64_t Position,
                                    int& Error) {
  OVERLAPPED at = At(Position);
  DWORD n = 0;
  if (!::WriteFile(fd_, Buffer, static_cast<DWORD>(Count), &n, &at)) {
    Error = static_cast<int>(::GetLastError());
    return 0;
  }
  if (n == 0) Error = ERROR_WRITE_FAULT;  // a write that made no progress
  return n;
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
