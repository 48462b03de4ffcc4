// The ZIP-method path of the entry pipeline: stored, deflate, bzip2, LZMA, Zstandard and
// XZ data, with the traditional PKWARE encryption or WinZip AES.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "codecs/EntryPaths.h"
#include "codecs/ZABZip2.h"
#include "codecs/ZALzma.h"
#include "codecs/ZAZstd.h"
#include "codecs/ZipFormat.h"
#include "crypto/WinZipAes.h"
#include "crypto/ZipCrypto.h"
#include "platform/CodePage.h"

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

// The stored bytes of an entry, read in chunks of at most 1 MiB and decrypted as they
// arrive. Progress is reported before each chunk; a cancel or a short read ends the input
// with a failure.
class TEntryInput final : public IBlockInput {
 public:
  TEntryInput(TStream& In, std::int64_t Stored, IDecodeHost& Host, TZipCryptoKeys* Keys,
              TWinZipAesDecryptor* Aes)
      : in_(In),
        left_(std::max<std::int64_t>(Stored, 0)),
        host_(Host),
        keys_(Keys),
        aes_(Aes),
        // Sized to the entry: small entries, the common case, stay cheap.
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(
            static_cast<std::size_t>(std::min(left_, kChunkSize)))) {}

  bool Next(const std::uint8_t*& Data, std::size_t& Size) override {
    Data = nullptr;
    Size = 0;
    if (failed_) return false;
    if (left_ == 0) return true;
    if (!host_.Progress(consumed_)) return Failed();
    const std::int64_t n = std::min(kChunkSize, left_);
    if (in_.Read(buffer_.get(), n) != n) return Failed();
    if (keys_ != nullptr) keys_->Decrypt(buffer_.get(), static_cast<std::size_t>(n));
    if (aes_ != nullptr) aes_->Decrypt(buffer_.get(), static_cast<std::size_t>(n));
    left_ -= n;
    consumed_ += n;
    Data = buffer_.get();
    Size = static_cast<std::size_t>(n);
    return true;
  }

  // Reads what the decoder left of the stored bytes without decoding it, so that all of
  // them reach the authentication code. False when they cannot be read.
  bool Drain() {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    do {
      if (!Next(data, size)) return false;
    } while (size > 0);
    return true;
  }

 private:
  bool Failed() {
    failed_ = true;
    return false;
  }

  TStream& in_;
  std::int64_t left_;
  IDecodeHost& host_;
  TZipCryptoKeys* keys_;
  TWinZipAesDecryptor* aes_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t consumed_ = 0;
  bool failed_ = false;
};

// Raw deflate data through ISA-L, its output in pieces of at most one chunk. True when
// the deflate stream or the input ended; false on damaged data, a refused piece, or input
// that could not be read.
bool Inflate(TEntryInput& Input, TEntrySink& Sink, std::int64_t Expected) {
  TRawInflater inflater;
  inflate_state& zs = inflater.State();
  // The output never needs more than the recorded size plus one byte to notice an excess.
  const auto outSize = static_cast<std::size_t>(std::min<std::int64_t>(kChunkSize, Expected + 1));
  const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(outSize);
  for (;;) {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!Input.Next(data, size)) return false;
    if (size == 0) return true;  // the input ended; the final check judges what came out
    zs.next_in = const_cast<std::uint8_t*>(data);
    zs.avail_in = static_cast<std::uint32_t>(size);
    // Output is taken until the input is used up and the output area is no longer
    // filled. A call that makes nothing is the end of this piece when the input is used
    // up (a full output area and the end of the piece can come at the same moment; the
    // stream goes on in the next piece), and damaged data when input is left.
    for (;;) {
      const std::uint32_t before = zs.avail_in;
      zs.next_out = out.get();
      zs.avail_out = static_cast<std::uint32_t>(outSize);
      if (isal_inflate(&zs) != ISAL_DECOMP_OK) return false;
      const auto produced = static_cast<std::int64_t>(outSize - zs.avail_out);
      if (!Sink.Put(out.get(), produced)) return false;
      // The deflate stream has ended: whatever stored bytes follow carry no data.
      if (zs.block_state == ISAL_BLOCK_FINISH) return true;
      if (produced == 0) {
        if (zs.avail_in == 0) break;              // needs the next piece
        if (zs.avail_in == before) return false;  // stuck: never spin
      }
      if (zs.avail_in == 0 && zs.avail_out > 0) break;
    }
  }
}

// The decoded bytes of Method's data in Input go to Sink. True when the data ended as
// its method says; false on every failure, a method without a decoder included.
bool DecodeData(std::uint16_t Method, TEntryInput& Input, TEntrySink& Sink, std::int64_t Expected) {
  const TPieceSink put = [&Sink](const std::uint8_t* Data, std::size_t Size) {
    return Sink.Put(Data, static_cast<std::int64_t>(Size));
  };
  // More than the recorded size is refused by the sink; one byte more shows the excess.
  const std::int64_t limit = Sink.Remaining() + 1;
  std::int64_t produced = 0;
  try {
    switch (Method) {
      case kMethodStored:
        for (;;) {
          const std::uint8_t* data = nullptr;
          std::size_t size = 0;
          if (!Input.Next(data, size)) return false;
          if (size == 0) return true;
          if (!Sink.Put(data, static_cast<std::int64_t>(size))) return false;
        }
      case kMethodDeflate:
        return Inflate(Input, Sink, Expected);
      case kMethodBZip2: {
        TBZip2Decoder decoder;
        return PumpStream(decoder, Input, limit, put, produced);
      }
      case kMethodLzma: {
        TLzmaZipDecoder decoder(static_cast<std::uint64_t>(Expected));
        return PumpStream(decoder, Input, limit, put, produced);
      }
      case kMethodXz: {
        TXzDecoder decoder;
        return PumpStream(decoder, Input, limit, put, produced);
      }
      case kMethodZstandard: {
        TZstdDecoder decoder;
        return PumpStream(decoder, Input, limit, put, produced);
      }
      default:
        return false;
    }
  } catch (const std::exception&) {
    // A decoder's error (or its lack of memory) is damaged data to this entry.
    return false;
  }
}

// The password candidates of a WinZip AES entry: WinZip keys AES from the UTF-8 form of
// the password, older writers from its bytes as the user's code page has them.
bool AesPasswordFits(const TWinZipAesInfo& Aes, const std::string& Password,
                     const std::uint8_t* Salt, const std::uint8_t* Verifier,
                     std::unique_ptr<TWinZipAesDecryptor>& Decryptor) {
  const std::string utf8 = AnsiToUtf8(Password);
  for (const std::string* candidate : {&utf8, &Password}) {
    if (candidate == &Password && utf8 == Password) break;
    auto d = std::make_unique<TWinZipAesDecryptor>(Aes.Strength, *candidate, Salt);
    if (d->Verifies(Verifier)) {
      Decryptor = std::move(d);
      return true;
    }
  }
  return false;
}

}  // namespace

// Entries are read in chunks of 1 MiB and decoded as they arrive, never held in memory
// whole. An encrypted entry passes the password loop first: the traditional cipher checks
// one byte of its 12-byte header, WinZip AES its 2-byte verifier.
void DecodeZipMethod(TStream& In, const TEntryInfo& Item, IDecodeHost& Host, TEntrySink& Sink,
                     bool& Skipped) {
  const bool aes = Item.Method == kMethodAes;
  const bool encrypted = (Item.Flags & kFlagEncrypted) != 0 || aes;
  std::int64_t stored = Item.CompressedSize;
  std::uint16_t method = Item.Method;
  std::unique_ptr<TZipCryptoKeys> keys;
  std::unique_ptr<TWinZipAesDecryptor> decryptor;
  if (aes) {
    method = Item.Aes.Method;
    const int saltSize = WinZipAesSaltSize(Item.Aes.Strength);
    stored -= saltSize + kWinZipAesVerifierSize + kWinZipAesMacSize;
    // An unknown strength, or stored data too short for what AES puts around it.
    if (saltSize == 0 || stored < 0) {
      Sink.Fail();
      return;
    }
    std::uint8_t head[16 + kWinZipAesVerifierSize];
    In.ReadBuffer(head, saltSize + kWinZipAesVerifierSize);
    const std::uint8_t* verifier = head + saltSize;
    if (!Host.VerifyPassword([&](const std::string& Password) {
          return AesPasswordFits(Item.Aes, Password, head, verifier, decryptor);
        })) {
      Skipped = true;
      return;
    }
  } else if (encrypted) {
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

  TEntryInput input(In, stored, Host, keys.get(), decryptor.get());
  const bool decoded = DecodeData(method, input, Sink, Item.UncompressedSize);
  if (!decoded && !IsDecodedZipMethod(method)) Sink.Fail();
  if (!decryptor) return;
  // The entry counts as good only when the code after its data authenticates every
  // stored byte, whatever the decoder made of them.
  std::uint8_t mac[kWinZipAesMacSize];
  if (!decoded || !input.Drain() || In.Read(mac, sizeof mac) != kWinZipAesMacSize ||
      !decryptor->Authentic(mac)) {
    Sink.Fail();
  }
}

}  // namespace vl
