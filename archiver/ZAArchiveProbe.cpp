/*
 * Answers read-only questions about one entry of the open archive: which decoder its data needs,
 * whether it is encrypted, what rules it out, and how its method is named. Each per-index query
 * first fetches the central record through ItemOf, which needs an open archive. The codec and
 * encryption probes may then read the block-stream header at the start of the entry's data. That
 * read goes through SeekItemData, so it moves the open archive's stream position.
 */
#include "archiver/ZAArchiveProbe.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "archiver/ZAConst.h"
#include "archiver/ZipArchiver.h"
#include "codecs/BlockStream.h"
#include "crypto/WinZipAes.h"
#include "platform/ByteOrder.h"

namespace vl {
namespace {

// No directory manager means no open archive; an Index outside the directory raises ItemPtr's
// neItemPtrIndex instead.
const TDirItem& ItemOf(const TZABaseArchiver& Archiver, std::int32_t Index) {
  if (Archiver.DirManager() == nullptr) throw EZAException(neNotActive, &Archiver);
  return Archiver.DirManager()->Items.ItemPtr(Index);
}

// The block-stream header of item Index when its data area can hold one and the header
// agrees with the central record; nothing otherwise.
std::optional<TZABlockStreamHeader> PlausibleHeader(const TZABaseArchiver& Archiver,
                                                    std::int32_t Index) {
  const TDirItem& item = ItemOf(Archiver, Index);
  const std::optional<TZABlockStreamHeader> read =
      ReadBlockStreamHeader(Archiver.DirManager()->Stream, item);
  // A header that parses but disagrees with the central sizes is treated as ordinary ZIP data.
  if (!read || !read->Plausible(item.CompressedSize(), item.UncompressedSize())) {
    return std::nullopt;
  }
  return read;
}

}  // namespace

std::optional<TZABlockStreamHeader> ReadBlockStreamHeader(TStream& Stream, const TDirItem& Item) {
  std::uint8_t raw[TZABlockStreamHeader::kSize];
  // Seeking past a local header or a data area cut short by the end of the archive raises
  // EStreamError, which becomes "no header"; other exceptions pass through.
  try {
    SeekItemData(Stream, Item);
    Stream.ReadBuffer(raw, sizeof raw);
  } catch (const EStreamError&) {
    return std::nullopt;
  }
  return TZABlockStreamHeader::Parse(raw);
}

TItemCodec ProbeItemCodec(const TZABaseArchiver& Archiver, std::int32_t Index) {
  const TDirItem& item = ItemOf(Archiver, Index);
  const bool aes = item.Method() == kMethodAes;
  // For an AES entry the method that matters is the one inside the encryption, taken from its
  // extra field.
  const std::uint16_t method = aes ? item.Aes.Method : item.Method();
  // Only unencrypted entries can be block streams: method 12 with a plausible header gives
  // BlockStream, without one it gives BZip2.
  if (!aes && IsBlockStreamMethod(method) && PlausibleHeader(Archiver, Index)) {
    return TItemCodec::BlockStream;
  }
  // Strength 0 means no AES extra field set the inner method, so it cannot be trusted.
  if (aes && item.Aes.Strength == 0) return TItemCodec::Unsupported;
  switch (method) {
    case kMethodStored:
      return TItemCodec::Stored;
    case kMethodDeflate:
      return TItemCodec::Deflate;
    case kMethodBZip2:
      return TItemCodec::BZip2;
    case kMethodLzma:
      return TItemCodec::Lzma;
    case kMethodZstandard:
      return TItemCodec::Zstandard;
    case kMethodXz:
      return TItemCodec::Xz;
    default:
      return TItemCodec::Unsupported;
  }
}

bool ProbeItemEncrypted(const TZABaseArchiver& Archiver, std::int32_t Index) {
  const TDirItem& item = ItemOf(Archiver, Index);
  if (item.Method() == kMethodAes) return true;
  if (IsBlockStreamMethod(item.Method())) {
    // A block stream's own header decides, whatever flag bit 0 says.
    if (const auto header = PlausibleHeader(Archiver, Index)) return header->Encrypted();
  }
  return (item.Flags() & kFlagEncrypted) != 0;
}

std::string UnsupportedFeature(const TDirItem& Item) {
  // Strong encryption is reported only when flag bit 0 is also set.
  if ((Item.Flags() & kFlagEncrypted) != 0 && (Item.Flags() & kFlagStrongEncryption) != 0) {
    return "strong encryption";
  }
  if (Item.Method() != kMethodAes) return {};
  // A zero salt size marks a strength the AES code does not handle, so strength 0 and, say, 5 take
  // separate texts.
  if (WinZipAesSaltSize(Item.Aes.Strength) == 0) {
    return Item.Aes.Strength == 0 ? "WinZip AES without its extra field"
                                  : "WinZip AES of strength " + std::to_string(Item.Aes.Strength);
  }
  if (!IsDecodedZipMethod(Item.Aes.Method))
    return MethodText(Item.Aes.Method) + " inside WinZip AES";
  return {};
}

std::string MethodText(std::uint16_t Method) {
  const std::string_view name = MethodName(Method);
  // An unnamed method gets no parentheses, e.g. "method 200".
  return "method " + std::to_string(Method) +
         (name.empty() ? std::string() : " (" + std::string(name) + ")");
}

std::string_view MethodName(std::uint16_t Method) {
  switch (Method) {
    case kMethodStored:
      return "stored";
    case kMethodShrink:
      return "Shrink";
    case kMethodImplode:
      return "Implode";
    case kMethodDeflate:
      return "deflate";
    case kMethodDeflate64:
      return "Deflate64";
    case kMethodBZip2:
      return "bzip2";
    case kMethodLzma:
      return "LZMA";
    // Both method numbers used for Zstandard share one name.
    case kMethodZstandardOld:
    case kMethodZstandard:
      return "Zstandard";
    case kMethodXz:
      return "XZ";
    case kMethodPpmd:
      return "PPMd";
    case kMethodAes:
      return "AES";
    default:
      return {};
  }
}

}  // namespace vl
