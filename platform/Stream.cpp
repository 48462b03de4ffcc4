/*
 * Byte streams that share one interface of Read, Write, Seek and a positioned ReadAt: a file, a
 * growable memory block, a null sink that only counts, a cursor that reads a shared source through
 * ReadAt without moving it, and a view that reads a source through a cache of one piece. The
 * cursor and the view each keep a position of their own, so several of them can read one source in
 * turn. Every seek to a place before the start raises EStreamError, except the null stream's,
 * which stops at zero.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <cstring>

namespace vl {

// Measures by seeking to the end and back, so the stream's position is the same afterwards.
std::int64_t TStream::Size() {
  const std::int64_t pos = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

// Streams without positioned reads cannot serve as a TStreamCursor's source.
std::int64_t TStream::ReadAt(void*, std::int64_t, std::int64_t) {
  throw EStreamError("Stream read error");
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  // A short count raises; a Count of zero or less does nothing.
  if (Count > 0 && Read(Buffer, Count) != Count) throw EReadError();
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) throw EWriteError();
}

// ---------------------------------------------------------------------------
// The file stream's parts that need no system call; the rest is in FileStreamPosix.cpp
// and FileStreamWin32.cpp.

TFileStream::TFileStream(TNativeHandle Fd, std::string Path) : fd_(Fd), path_(std::move(Path)) {}

TFileStream::~TFileStream() {
  Close();
}

namespace {

// One call of the system moves at most this much.
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

}  // namespace

// Positioned reads at pos_ keep the file stream's position its own, whatever else moves the
// descriptor.
std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
  const std::int64_t done = ReadAt(Buffer, Count, pos_);
  pos_ += done;
  return done;
}

std::int64_t TFileStream::ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) {
  auto* p = static_cast<char*>(Buffer);
  std::int64_t done = 0;
  // Splits large requests: 3 GiB becomes three calls of 1 GiB each. The first call that gives zero
  // or less (end of file or failure) ends the loop, and the bytes read so far are returned.
  while (done < Count) {
    const std::int64_t n =
        ReadOnce(p + done, std::min(Count - done, kMaxTransfer), Position + done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
  const auto* p = static_cast<const char*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    int error = 0;
    const std::int64_t n =
        WriteOnce(p + done, std::min(Count - done, kMaxTransfer), pos_ + done, error);
    if (n <= 0) {
      // Only the first failure is kept, so a later one cannot hide its cause.
      if (writeError_ == 0) writeError_ = error;
      break;
    }
    done += n;
  }
  // The position moves past what was written, even when the write stopped short.
  pos_ += done;
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  const std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                            : Origin == TSeekOrigin::soCurrent ? pos_
                                                               : Size();
  // A place beyond the end is allowed; only one before the start raises.
  if (base + Offset < 0) throw EStreamError("Stream seek error");
  pos_ = base + Offset;
  return pos_;
}

// ---------------------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
  const std::int64_t n = ReadAt(Buffer, Count, pos_);
  pos_ += n;
  return n;
}

std::int64_t TMemoryStream::ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) {
  const auto size = static_cast<std::int64_t>(data_.size());
  // At or beyond the end, or with a negative position, nothing is read.
  if (Count <= 0 || Position < 0 || Position >= size) return 0;
  const std::int64_t n = std::min(Count, size - Position);
  std::memcpy(Buffer, data_.data() + Position, static_cast<size_t>(n));
  return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  // Writing past the end grows the block; a position moved beyond the end by Seek leaves a gap
  // that the resize fills with zeros.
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
  // The position is pulled back when the block shrinks below it.
  pos_ = std::min(pos_, NewSize);
}

// ---------------------------------------------------------------------------

std::int64_t TNullStream::Write(const void*, std::int64_t Count) {
  if (Count <= 0) return 0;
  pos_ += Count;
  // size_ is the highest position written, which a seek from the end then uses.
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

// ---------------------------------------------------------------------------

std::int64_t TStreamCursor::Read(void* Buffer, std::int64_t Count) {
  // The source's own position is left alone, so several cursors may read one source.
  const std::int64_t n = Count > 0 ? source_.ReadAt(Buffer, Count, pos_) : 0;
  pos_ += n;
  return n;
}

namespace {

// Where a view at Position of Source lands when it seeks by Offset from Origin; a place
// before the start raises.
std::int64_t ViewSeek(TStream& Source, std::int64_t Position, std::int64_t Offset,
                      TSeekOrigin Origin) {
  const std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                            : Origin == TSeekOrigin::soCurrent ? Position
                                                               : Source.Size();
  if (base + Offset < 0) throw EStreamError("Stream seek error");
  return base + Offset;
}

}  // namespace

std::int64_t TStreamCursor::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  pos_ = ViewSeek(source_, pos_, Offset, Origin);
  return pos_;
}

// ---------------------------------------------------------------------------

TBufferedView::TBufferedView(TStream& Source, std::int64_t Piece)
    : source_(Source),
      piece_(static_cast<std::size_t>(std::max<std::int64_t>(Piece, 1))),
      pos_(Source.Position()) {}

std::int64_t TBufferedView::Read(void* Buffer, std::int64_t Count) {
  auto* out = static_cast<std::uint8_t*>(Buffer);
  std::int64_t done = 0;
  while (done < Count) {
    // The piece caches bytes start_ to start_ + length_ of the source; a miss either bypasses it
    // or refills it from pos_.
    if (pos_ < start_ || pos_ >= start_ + length_) {
      // A read as large as a piece goes straight through.
      if (Count - done >= static_cast<std::int64_t>(piece_.size())) {
        // The source is placed at pos_ each time, as others may have moved it since.
        source_.SetPosition(pos_);
        const std::int64_t n = source_.Read(out + done, Count - done);
        if (n <= 0) break;
        pos_ += n;
        done += n;
        continue;
      }
      source_.SetPosition(pos_);
      start_ = pos_;
      length_ = 0;
      // Fills the piece until it is full or the source gives no more.
      while (length_ < static_cast<std::int64_t>(piece_.size())) {
        const std::int64_t n = source_.Read(piece_.data() + length_,
                                            static_cast<std::int64_t>(piece_.size()) - length_);
        if (n <= 0) break;
        length_ += n;
      }
      // Nothing at pos_: end of the source, and the count so far is returned.
      if (length_ == 0) break;
    }
    // With a piece of 4096 at start_ 8192 and pos_ 10000, a read of 100 copies from offset 1808 of
    // the piece.
    const std::int64_t n = std::min(Count - done, start_ + length_ - pos_);
    std::memcpy(out + done, piece_.data() + (pos_ - start_), static_cast<std::size_t>(n));
    pos_ += n;
    done += n;
  }
  return done;
}

std::int64_t TBufferedView::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  pos_ = ViewSeek(source_, pos_, Offset, Origin);
  return pos_;
}

}  // namespace vl
