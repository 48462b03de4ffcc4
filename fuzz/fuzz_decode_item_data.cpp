// Fuzz target for DecodeItemData: an entry's stored data, as the pipeline gets it once the
// archiver has read the local header, comes from the fuzzer, and so does what the central
// record says about it. Every input must end in Ok, Failed or Skipped, or in the read
// error of a short encryption header; never in a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "codecs/EntryPipeline.h"
#include "codecs/ZipFormat.h"
#include "platform/ByteOrder.h"
#include "platform/Stream.h"
#include "tests/codecs/CodecTestSupport.h"

using namespace vl;

// Input: 1 byte method choice (low 3 bits: the method; for WinZip AES the rest picks the
// method inside), 1 byte flags (bits 0 and 3; bit 7: keep a block-stream entry's
// encryption; for WinZip AES bit 1 picks AE-2 and bits 4-5 the strength), 4 bytes CRC-32,
// 4 bytes size, then the entry. WinZip AES entries are tried with the password of
// libarchive's test archives, where their seeds come from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  constexpr std::size_t kRecord = 10;
  if (Size < kRecord) return 0;
  TEntryInfo item;
  constexpr std::uint16_t kMethods[] = {kMethodStored, kMethodDeflate,   0x5A,      kMethodBZip2,
                                        kMethodLzma,   kMethodZstandard, kMethodXz, kMethodAes};
  constexpr std::uint16_t kInside[] = {kMethodStored,    kMethodDeflate, kMethodBZip2, kMethodLzma,
                                       kMethodZstandard, kMethodXz,      kMethodPpmd};
  item.Method = kMethods[Data[0] % 8];
  item.Flags = Data[1] & (kFlagEncrypted | kFlagDataDescriptor);
  if (item.Method == kMethodAes) {
    item.Aes.Method = kInside[(Data[0] / 8) % 7];
    item.Aes.Version = (Data[1] & 2) != 0 ? 2 : 1;
    item.Aes.Strength = static_cast<std::uint8_t>(1 + ((Data[1] >> 4) & 3) % 3);
  }
  item.Time = static_cast<std::uint16_t>(Data[1] << 8);
  item.Crc = Load32LE(Data + 2);
  // The recorded size bounds what an entry may produce; keeping it small keeps each run
  // short without hiding any path.
  item.UncompressedSize = Load32LE(Data + 6) % (std::uint32_t{1} << 18);
  item.CompressedSize = static_cast<std::int32_t>(Size - kRecord);

  TMemoryStream in;
  in.WriteBuffer(Data + kRecord, static_cast<std::int64_t>(Size - kRecord));
  // An encrypted block-stream entry costs a quarter of a second of password delay, which
  // would slow the fuzzer down to a crawl: its EncryptionType is kept only when bit 7 of
  // the flags byte asks for it, and otherwise set to 0xFFFF (not encrypted).
  auto& bytes = in.Data();
  constexpr std::size_t kEncryptionType = 22;
  if (item.Method == 0x5A && (Data[1] & 0x80) == 0 && bytes.size() >= kEncryptionType + 2) {
    bytes[kEncryptionType] = bytes[kEncryptionType + 1] = 0xFF;
  }
  in.SetPosition(0);
  TNullStream out;  // counted, not kept
  test::TPlainHost host("password");
  try {
    DecodeItemData(in, out, item, host);
  } catch (const EReadError&) {
    // an encryption header shorter than its fixed size
  }
  return 0;
}
