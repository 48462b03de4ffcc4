// Turns the stored bytes of one archive entry back into the file's bytes: the ZIP-method
// path (stored and deflate, with the traditional ZIP cipher; EntryZipMethod.cpp) and the
// block-stream path (EntryBlockStream.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Stream.h"

namespace vl {

// WinZip AES (method 99), as its extra field (0x9901) describes the entry.
struct TWinZipAesInfo {
  std::uint16_t Version = 0;  // 1: AE-1; 2: AE-2, whose CRC-32 field is not used
  std::uint8_t Strength = 0;  // 1, 2, 3: AES-128, AES-192, AES-256; 0: no such field
  std::uint16_t Method = 0;   // the compression method of the decrypted data
};

// What the pipeline needs to know of a directory item.
struct TEntryInfo {
  std::uint16_t Flags = 0;   // general purpose flags; bit 0: encrypted (ZIP methods)
  std::uint16_t Method = 0;  // a ZIP method (IsDecodedZipMethod), WinZip AES, other: block stream
  std::uint16_t Time = 0;    // MS-DOS modification time
  std::uint32_t Crc = 0;
  std::int64_t CompressedSize = 0;
  std::int64_t UncompressedSize = 0;
  TWinZipAesInfo Aes;  // for method 99
};

// The archiver's side of decoding: progress events, the password and its loop.
class IDecodeHost {
 public:
  virtual ~IDecodeHost() = default;
  // The denominator of file progress: the entry's compressed size, or the archive's size
  // on the block-stream path.
  virtual void SetProgressTotal(long double Total) = 0;
  // Reports Done bytes of the current entry; false when the user cancelled.
  virtual bool Progress(std::int64_t Done) = 0;
  // The password loop: tests Check with the current password and asks for another until
  // it passes (true) or the user skips the entry (false). Prompt errors pass through.
  virtual bool VerifyPassword(const std::function<bool(const std::string&)>& Check) = 0;
  virtual const std::string& Password() const = 0;
};

enum class TDecodeResult { Ok, Failed, Skipped };

// What came out of an entry's data: the bytes and their CRC-32 (final value), and whether
// the data was refused whatever came out (an authentication code that does not match).
struct TDecodeTally {
  std::int64_t Size = 0;
  std::uint32_t Crc = 0;
  bool Refused = false;
};

// Decodes the entry whose stored data starts at In's position into Out; the archiver has
// read the local header and moved In past it. Failed when the data does not come out at
// exactly the central record's size and CRC-32 (AE-2 entries carry no CRC-32), including
// every early stop (short reads, decoder errors, cancel, output beyond the recorded size),
// and when a WinZip AES entry's authentication code does not match. A short encryption
// header raises EReadError. Tally, when given, receives what came out.
//
// Stored and deflate entries take the ZIP-method path, and so do bzip2, LZMA, Zstandard
// and XZ entries unless their data starts with a block-stream header that agrees with the
// record; every other method takes the block-stream path.
TDecodeResult DecodeItemData(TStream& In, TStream& Out, const TEntryInfo& Item, IDecodeHost& Host,
                             TDecodeTally* Tally = nullptr);

inline constexpr std::int64_t kChunkSize = 1 << 20;

}  // namespace vl
