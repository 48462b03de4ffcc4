// The ZIP-method path of the entry pipeline: stored and deflate data, with the
// traditional PKWARE encryption.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "codecs/EntryPaths.h"
#include "codecs/ZipFormat.h"
#include "crypto/ZipCrypto.h"

namespace vl {
namespace {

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

}  // namespace

// Stored and deflate entries, read in chunks of 1 MiB. Raw deflate data is inflated
// without a zlib wrapper; its output goes out in pieces of at most one chunk, so an
// entry is never held in memory whole.
void DecodeZipMethod(TStream& In, const TEntryInfo& Item, IDecodeHost& Host, TEntrySink& Sink,
                     bool& Skipped) {
  const bool encrypted = (Item.Flags & kFlagEncrypted) != 0;
  std::int64_t stored = Item.CompressedSize;
  std::unique_ptr<TZipCryptoKeys> keys;
  if (encrypted) {
    stored -= kZipCryptoHeaderSize;
    const std::int64_t p = In.Position();
    // The check byte is the high byte of the CRC. Writers that stream their data (bit 3,
    // sizes and CRC after the data; Info-ZIP always does so for encrypted entries) cannot
    // know the CRC in advance and use the high byte of the time instead.
    const auto crcByte = static_cast<std::uint8_t>(Item.Crc >> 24);
    const bool streamed = (Item.Flags & kFlagDataDescriptor) != 0;
    const auto timeByte = static_cast<std::uint8_t>(Item.Time >> 8);
    const bool passed = Host.VerifyPassword([&](const std::string& Password) {
      In.SetPosition(p);
      std::uint8_t header[kZipCryptoHeaderSize];
      In.ReadBuffer(header, kZipCryptoHeaderSize);
      keys = std::make_unique<TZipCryptoKeys>(Password);
      keys->Decrypt(header, kZipCryptoHeaderSize);
      const std::uint8_t check = header[kZipCryptoHeaderSize - 1];
      return check == crcByte || (streamed && check == timeByte);
    });
    if (!passed) {
      Skipped = true;
      return;
    }
  }

  const bool deflated = Item.Method == kMethodDeflate;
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

}  // namespace vl
