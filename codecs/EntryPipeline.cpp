#include "codecs/EntryPipeline.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/BlockStream.h"
#include "crypto/BlockCrypt.h"
#include "crypto/Crc32.h"
#include "crypto/ZipCrypto.h"
#include "platform/ByteOrder.h"

namespace vl {
namespace {

constexpr int kLocalHeaderSize = 30;
constexpr int kCryptHeaderSize = 12;

// Running state of one entry: the output stream, the CRC register and the count of
// bytes produced, with the rule that an entry never produces more than its record says.
class TSink {
 public:
  TSink(TStream& Out, std::uint32_t Expected) : out_(Out), expected_(Expected) {}

  // False when the bytes would exceed the recorded size or the write fell short.
  bool Put(const std::uint8_t* Buf, std::int64_t Len) {
    if (Len <= 0) return true;
    if (produced_ + Len > static_cast<std::int64_t>(expected_)) return false;
    crc_ = Crc32Update(crc_, Buf, Len);
    const std::int64_t written = out_.Write(Buf, Len);
    produced_ += std::max<std::int64_t>(written, 0);
    return written == Len;
  }
  std::int64_t Produced() const { return produced_; }
  std::int64_t Remaining() const { return static_cast<std::int64_t>(expected_) - produced_; }
  void ResetCrc() { crc_ = 0xFFFFFFFF; }
  bool Complete(std::uint32_t Crc) const {
    return produced_ == static_cast<std::int64_t>(expected_) && (crc_ ^ 0xFFFFFFFF) == Crc;
  }

 private:
  TStream& out_;
  std::uint32_t expected_;
  std::uint32_t crc_ = 0xFFFFFFFF;
  std::int64_t produced_ = 0;
};

// Raw deflate, without a zlib wrapper, decoded by ISA-L: the same results as zlib's
// inflate at two to three times its speed.
class TRawInflater {
 public:
  TRawInflater() : state_(std::make_unique_for_overwrite<inflate_state>()) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
  }
  inflate_state& State() { return *state_; }

 private:
  std::unique_ptr<inflate_state> state_;  // some 85 KiB of tables and window
};

// Stored and deflate entries, read in chunks of 1 MiB. Raw deflate data is inflated
// without a zlib wrapper; its output goes out in pieces of at most one chunk, so an
// entry is never held in memory whole.
void DecodeZipMethod(TStream& In, const TEntryInfo& Item, IDecodeHost& Host, TSink& Sink,
                     bool& Skipped) {
  const bool encrypted = (Item.Flags & 1) != 0;
  std::int64_t stored = Item.CompressedSize;
  std::unique_ptr<TZipCryptoKeys> keys;
  if (encrypted) {
    stored -= kCryptHeaderSize;
    const std::int64_t p = In.Position();
    // The check byte is the high byte of the CRC. Writers that stream their data (bit 3,
    // sizes and CRC after the data; Info-ZIP always does so for encrypted entries) cannot
    // know the CRC in advance and use the high byte of the time instead.
    const auto crcByte = static_cast<std::uint8_t>(Item.Crc >> 24);
    const bool streamed = (Item.Flags & 8) != 0;
    const auto timeByte = static_cast<std::uint8_t>(Item.Time >> 8);
    const bool passed = Host.VerifyPassword([&](const std::string& Password) {
      In.SetPosition(p);
      std::uint8_t header[kCryptHeaderSize];
      In.ReadBuffer(header, kCryptHeaderSize);
      keys = std::make_unique<TZipCryptoKeys>(Password);
      keys->Decrypt(header, kCryptHeaderSize);
      const std::uint8_t check = header[kCryptHeaderSize - 1];
      return check == crcByte || (streamed && check == timeByte);
    });
    if (!passed) {
      Skipped = true;
      return;
    }
  }

  const bool deflated = Item.Method == 8;
  std::optional<TRawInflater> inflater;
  if (deflated) inflater.emplace();
  // Buffers are sized to the entry: small entries, the common case, stay cheap. The
  // output never needs more than the recorded size plus one byte to notice an excess.
  const auto inSize = static_cast<size_t>(std::clamp<std::int64_t>(stored, 0, kChunkSize));
  const auto outSize = deflated ? static_cast<size_t>(std::min<std::int64_t>(
                                      kChunkSize, std::int64_t{Item.UncompressedSize} + 1))
                                : 0;
  const auto in = std::make_unique_for_overwrite<std::uint8_t[]>(inSize);
  const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(outSize);
  std::int64_t consumed = 0;
  while (consumed < stored) {
    if (!Host.Progress(consumed)) return;
    const std::int64_t n = std::min(kChunkSize, stored - consumed);
    if (In.Read(in.get(), n) != n) return;
    if (keys) keys->Decrypt(in.get(), static_cast<size_t>(n));
    if (!deflated) {
      if (!Sink.Put(in.get(), n)) return;
    } else {
      inflate_state& zs = inflater->State();
      zs.next_in = in.get();
      zs.avail_in = static_cast<std::uint32_t>(n);
      // Output is taken until the input is used up and the output area is no longer
      // filled. A call that makes nothing is the end of this piece when the input is used
      // up (a full output area and the end of the piece can come at the same moment; the
      // stream goes on in the next piece), and damaged data when input is left.
      for (;;) {
        const std::uint32_t before = zs.avail_in;
        zs.next_out = out.get();
        zs.avail_out = static_cast<std::uint32_t>(outSize);
        if (isal_inflate(&zs) != ISAL_DECOMP_OK) return;
        const auto produced = static_cast<std::int64_t>(outSize - zs.avail_out);
        if (!Sink.Put(out.get(), produced)) return;
        // The deflate stream has ended: whatever stored bytes follow carry no data.
        if (zs.block_state == ISAL_BLOCK_FINISH) return;
        if (produced == 0) {
          if (zs.avail_in == 0) break;        // needs the next piece
          if (zs.avail_in == before) return;  // stuck: never spin
        }
        if (zs.avail_in == 0 && zs.avail_out > 0) break;
      }
    }
    consumed += n;
  }
}

// The stored bytes of one block, read from the archive a piece at a time and decrypted as
// they arrive.
class TStreamBlockInput final : public IBlockInput {
 public:
  TStreamBlockInput(TStream& In, std::int64_t Length, TBlockDecryptor* Decryptor)
      : in_(In), left_(Length), decryptor_(Decryptor) {}

  bool Next(const std::uint8_t*& Data, std::size_t& Size) override {
    Data = nullptr;
    Size = 0;
    if (failed_) return false;
    if (left_ == 0) return true;
    const auto n = static_cast<std::int64_t>(std::min<std::int64_t>(left_, kDecryptPiece));
    // The first piece is the largest: small blocks, the common case, stay cheap.
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<size_t>(n));
    if (in_.Read(buffer_.get(), n) != n) {
      failed_ = true;
      return false;
    }
    left_ -= n;
    if (decryptor_ != nullptr) decryptor_->Decrypt(buffer_.get(), static_cast<std::size_t>(n));
    Data = buffer_.get();
    Size = static_cast<std::size_t>(n);
    return true;
  }
  bool Failed() const { return failed_; }

 private:
  TStream& in_;
  std::int64_t left_;
  TBlockDecryptor* decryptor_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  bool failed_ = false;
};

// Blocks are decoded one at a time and in pieces: a piece of stored bytes (under 1 MiB) and
// a piece of output (256 KiB) at a time, whatever sizes the header, the block lengths or
// the central record name. What bounds memory is the decoders' own state: zlib's window,
// libbzip2's block tables (some 3.5 MiB), and the PPMd heap that the block asks for (at
// most 256 MiB, touched only as the model grows).
void DecodeBlockStream(TStream& In, const TEntryInfo& /*Item*/, IDecodeHost& Host, TSink& Sink,
                       bool& Skipped) {
  std::uint8_t raw[TZABlockStreamHeader::kSize];
  if (In.Read(raw, sizeof raw) != static_cast<std::int64_t>(sizeof raw)) return;
  std::int64_t consumed = TZABlockStreamHeader::kSize;
  const TZABlockStreamHeader header = TZABlockStreamHeader::Parse(raw);
  const bool encrypted = header.Encrypted();
  const auto pair = static_cast<std::uint8_t>(header.EncryptionType & 0xFF);
  if (encrypted) {
    try {
      PasswordDelay(header, Host.Password());
      if (!Host.VerifyPassword(
              [&](const std::string& Password) { return TestCheckBlock(header, Password); })) {
        Skipped = true;
        return;
      }
    } catch (...) {
      // Whatever the password check or its prompt throws (a handler may throw anything)
      // ends decoding here; the entry then fails its final check.
      return;
    }
    Sink.ResetCrc();
  }

  const std::int64_t archiveSize = In.Size();
  Host.SetProgressTotal(static_cast<long double>(archiveSize));
  const TPieceSink put = [&Sink](const std::uint8_t* Data, std::size_t Size) {
    return Sink.Put(Data, static_cast<std::int64_t>(Size));
  };
  for (std::int32_t i = 0; i < header.BlockCount; ++i) {
    if (!Host.Progress(consumed)) return;
    std::uint8_t lenBytes[4];
    if (In.Read(lenBytes, 4) != 4) return;
    consumed += 4;
    const std::int32_t len = static_cast<std::int32_t>(Load32LE(lenBytes));
    const std::int64_t start = In.Position();
    if (len < 0 || len > archiveSize - start) return;
    const std::int32_t expected =
        i == header.BlockCount - 1
            ? static_cast<std::int32_t>(static_cast<std::uint32_t>(header.TotalSize) -
                                        static_cast<std::uint32_t>(Sink.Produced()))
            : header.BlockSize;
    std::optional<TBlockDecryptor> decryptor;
    if (encrypted) decryptor.emplace(pair, Host.Password());
    TStreamBlockInput input(In, len, decryptor ? &*decryptor : nullptr);
    if (header.Compressed != 0) {
      if (!DecompressBlock(header.Compressor, input, len, expected, Sink.Remaining(), put)) {
        return;
      }
    } else {
      // An uncompressed block gives its expected length, but never more bytes than the
      // block holds: a short block leaves the entry short, and the final check fails.
      std::int64_t left = std::clamp<std::int64_t>(expected, 0, len);
      while (left > 0) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (!input.Next(data, size) || size == 0) return;
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(size));
        if (!Sink.Put(data, n)) return;
        left -= n;
      }
    }
    if (input.Failed()) return;
    // Bytes of the block after its stream's end are not looked at.
    In.SetPosition(start + len);
    consumed += len;
  }
}

}  // namespace

TDecodeResult DecodeItemData(TStream& In, TStream& Out, const TEntryInfo& Item, IDecodeHost& Host) {
  std::uint8_t local[kLocalHeaderSize];
  In.ReadBuffer(local, kLocalHeaderSize);
  In.Seek(static_cast<std::int64_t>(Load16LE(local + 26)) + Load16LE(local + 28),
          TSeekOrigin::soCurrent);

  TSink sink(Out, Item.UncompressedSize);
  bool skipped = false;
  Host.SetProgressTotal(static_cast<long double>(Item.CompressedSize));
  if (Item.Method == 0 || Item.Method == 8) {
    DecodeZipMethod(In, Item, Host, sink, skipped);
  } else {
    DecodeBlockStream(In, Item, Host, sink, skipped);
  }
  if (skipped) return TDecodeResult::Skipped;
  return sink.Complete(Item.Crc) ? TDecodeResult::Ok : TDecodeResult::Failed;
}

}  // namespace vl
