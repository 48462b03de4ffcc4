// The block-stream path of the entry pipeline: the archiver's own container of
// length-prefixed blocks, each encrypted and compressed on its own.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "codecs/BlockStream.h"
#include "codecs/EntryPaths.h"
#include "platform/ByteOrder.h"

namespace vl {
namespace {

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

}  // namespace

// Blocks are decoded one at a time and in pieces: a piece of stored bytes (under 1 MiB) and
// a piece of output (256 KiB) at a time, whatever sizes the header, the block lengths or
// the central record name. What bounds memory is the decoders' own state: zlib's window,
// libbzip2's block tables (some 3.5 MiB), and the PPMd heap that the block asks for (at
// most 256 MiB, touched only as the model grows).
void DecodeBlockStream(TStream& In, IDecodeHost& Host, TEntrySink& Sink, bool& Skipped) {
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

}  // namespace vl
