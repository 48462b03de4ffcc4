// Byte streams: the archive is read through them and extracted files are written
// through them. A file stream sits on the platform's file handle (a file descriptor, or a
// Windows HANDLE); a memory stream holds its bytes in a vector. Paths are UTF-8 (see
// platform/FileSystem.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileHandle.h"

namespace vl {

// Errors of the stream layer. They are not archiver errors: they keep their own class
// and text, and the archiver lets them pass.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
};
class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError("Stream write error") {}
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to Count bytes; returns how many arrived (0 at the end).
  virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  // Writes up to Count bytes; returns how many were written.
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
  // Cuts or extends the stream to NewSize bytes.
  virtual void SetSize(std::int64_t NewSize) = 0;

  // Reads up to Count bytes at Position without moving the stream; how many arrived (0 at
  // the end). File and memory streams allow any number of threads to call it at once
  // while nothing writes to them; other streams raise EStreamError.
  virtual std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position);

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
  virtual std::int64_t Size();

  // Read exactly Count bytes or raise EReadError.
  void ReadBuffer(void* Buffer, std::int64_t Count);
  // Write exactly Count bytes or raise EWriteError.
  void WriteBuffer(const void* Buffer, std::int64_t Count);
};

// The three ways the archiver opens its archive file.
enum : std::uint16_t {
  fmCreate = 0xFFFF,                // create or empty; read and write
  fmCreateDenyWrite = 0xFF20,       // the same, and others may read it meanwhile
  fmOpenReadWriteDenyWrite = 0x22,  // existing file, read and write
  fmOpenReadDenyNone = 0x40,        // existing file, read only
};

// Whether Path opens with Mode (one of the two modes of an existing file) at this
// moment; the file is closed again at once.
bool FileOpens(const std::string& Path, std::uint16_t Mode);

class TFileStream final : public TStream {
 public:
  // Opens Path with one of the modes above. Raises EFOpenError or EFCreateError.
  TFileStream(const std::string& Path, std::uint16_t Mode);
  // Takes ownership of an open handle; the stream starts at position 0.
  explicit TFileStream(TNativeHandle Fd, std::string Path = {});
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(std::int64_t NewSize) override;
  std::int64_t Size() override;

  TNativeHandle Handle() const { return fd_; }
  const std::string& Path() const { return path_; }
  // The system's error code (see SystemErrorText) of the first write that failed: EIO,
  // or ERROR_WRITE_FAULT on Windows, for a write that made no progress; 0 while every
  // write went through.
  int WriteError() const { return writeError_; }
  // Forgets the failed write, for a caller that made room and writes the rest again.
  void ForgetWriteError() { writeError_ = 0; }
  // Closes the handle early; later calls fail. Returns the error code of a failing close
  // (on some file systems the last written data meets a full disk only then), else 0.
  int Close();

 private:
  // One call of the system: reads or writes at most Count bytes at Position (which the
  // call does not move) and says how many went; 0 at the end of the file or on a failure,
  // whose system error code a write gives in Error. Calls that a signal interrupts are
  // made again.
  std::int64_t ReadOnce(void* Buffer, std::int64_t Count, std::int64_t Position);
  std::int64_t WriteOnce(const void* Buffer, std::int64_t Count, std::int64_t Position, int& Error);

  TNativeHandle fd_ = NoHandle();
  std::string path_;
  // The stream keeps its own position and reads and writes at it (pread/pwrite, or
  // positioned ReadFile/WriteFile), so that seeking costs no system call.
  std::int64_t pos_ = 0;
  int writeError_ = 0;
};

class TMemoryStream final : public TStream {
 public:
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(std::int64_t NewSize) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

  const std::vector<std::uint8_t>& Data() const { return data_; }
  std::vector<std::uint8_t>& Data() { return data_; }

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t pos_ = 0;
};

// Accepts and counts every byte; used to test entries without writing them anywhere.
class TNullStream final : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(std::int64_t NewSize) override { size_ = NewSize; }
  std::int64_t Size() override { return size_; }

 private:
  std::int64_t size_ = 0;
  std::int64_t pos_ = 0;
};

// A read-only view of another stream with a position of its own: several threads can
// read one archive at once, each through its own cursor, without moving the stream or one
// another (see TStream::ReadAt).
class TStreamCursor final : public TStream {
 public:
  explicit TStreamCursor(TStream& Source) : source_(Source) {}
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) override {
    return source_.ReadAt(Buffer, Count, Position);
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(std::int64_t) override { throw EWriteError(); }
  std::int64_t Size() override { return source_.Size(); }

 private:
  TStream& source_;
  std::int64_t pos_ = 0;
};

// A read-only view of another stream that reads it in pieces: a parser's many small reads
// in a row cost the system one read per piece. It reads the source at its own position
// (Seek, then Read), and leaves the source's position where its last piece ended.
class TBufferedView final : public TStream {
 public:
  explicit TBufferedView(TStream& Source, std::int64_t Piece = std::int64_t{64} << 10);
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(std::int64_t) override { throw EWriteError(); }
  std::int64_t Size() override { return source_.Size(); }

 private:
  TStream& source_;
  std::vector<std::uint8_t> piece_;
  std::int64_t start_ = 0;   // where piece_ begins in the source
  std::int64_t length_ = 0;  // how much of piece_ holds the source's bytes
  std::int64_t pos_ = 0;
};

}  // namespace vl
