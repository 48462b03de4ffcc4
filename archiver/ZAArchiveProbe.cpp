#include "archiver/ZAArchiveProbe.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "archiver/ZAConst.h"
#include "archiver/ZipArchiver.h"
#include "codecs/BlockStream.h"
#include "platform/ByteOrder.h"

namespace vl {
namespace {

constexpr std::int64_t kEndWindow = 65600;
constexpr int kZip64LocatorSize = 20;

const TDirItem& ItemOf(const TZABaseArchiver& Archiver, std::int32_t Index) {
  if (Archiver.DirManager() == nullptr) throw EZAException(neNotActive, &Archiver);
  return Archiver.DirManager()->Items.ItemPtr(Index);
}

// The block-stream header of item Index when its data area can hold one and the header
// agrees with the central record; nothing otherwise.
std::optional<TZABlockStreamHeader> PlausibleHeader(const TZABaseArchiver& Archiver,
                                                    std::int32_t Index) {
  const TDirItem& item = ItemOf(Archiver, Index);
  const std::int64_t packed = item.CompressedSize();
  if (packed < TZABlockStreamHeader::kSize) return std::nullopt;
  const std::optional<TZABlockStreamHeader> read =
      ReadBlockStreamHeader(Archiver.DirManager()->Stream, item);
  if (!read) return std::nullopt;
  const TZABlockStreamHeader& header = *read;
  const std::int64_t total = static_cast<std::uint32_t>(header.TotalSize);
  // Every block needs at least its 4-byte length word; blocks before the last hold
  // BlockSize bytes each, which the total must cover.
  const bool plausible =
      total == std::int64_t{item.UncompressedSize()} && header.BlockCount >= 0 &&
      std::int64_t{header.BlockCount} * 4 <= packed - TZABlockStreamHeader::kSize &&
      (header.BlockCount <= 1 ||
       (header.BlockSize > 0 && std::int64_t{header.BlockSize} * (header.BlockCount - 1) <= total));
  if (!plausible) return std::nullopt;
  return header;
}

// True when an end record leaves its counts, size or offset to a ZIP64 record.
bool DefersToZip64(const std::uint8_t* Record) {
  return Load16LE(Record + eocd::RecordsOnDisk) == 0xFFFF ||
         Load16LE(Record + eocd::TotalRecords) == 0xFFFF ||
         Load32LE(Record + eocd::DirectorySize) == 0xFFFFFFFF ||
         Load32LE(Record + eocd::DirectoryOffset) == 0xFFFFFFFF;
}

// True when a ZIP64 end of central directory locator stands right before the end record
// at Position.
bool Zip64LocatorBefore(TStream& Stream, std::int64_t Position) {
  if (Position < kZip64LocatorSize) return false;
  std::uint8_t signature[4];
  Stream.SetPosition(Position - kZip64LocatorSize);
  return Stream.Read(signature, 4) == 4 && Load32LE(signature) == kZip64LocatorSignature;
}

}  // namespace

bool ShowsZip64(TStream& Stream) {
  const std::int64_t size = Stream.Size();
  const std::int64_t window = std::min(size, kEndWindow);
  std::vector<std::uint8_t> bytes(static_cast<size_t>(window));
  Stream.SetPosition(size - window);
  Stream.ReadBuffer(bytes.data(), window);
  for (std::int64_t i = 0; i + eocd::Size <= window; ++i) {
    if (Load32LE(bytes.data() + i) != kEndRecordSignature) continue;
    if (DefersToZip64(bytes.data() + i)) return true;
    if (i >= kZip64LocatorSize &&
        Load32LE(bytes.data() + i - kZip64LocatorSize) == kZip64LocatorSignature) {
      return true;
    }
  }
  return false;
}

bool ArchiveNeedsZip64(const TZABaseArchiver& Archiver) {
  const TZADirManager* dir = Archiver.DirManager();
  if (dir == nullptr) throw EZAException(neNotActive, &Archiver);
  for (std::int32_t i = 0; i < dir->Items.Count(); ++i) {
    if (ItemNeedsZip64(dir->Items.ItemPtr(i))) return true;
  }
  if (dir->EndRecordPosition < 0) return false;
  return DefersToZip64(dir->EndRecord.data()) ||
         Zip64LocatorBefore(dir->Stream, dir->EndRecordPosition);
}

bool ItemNeedsZip64(const TDirItem& Item) {
  return Item.U32(cdr::CompressedSize) == 0xFFFFFFFF ||
         Item.U32(cdr::UncompressedSize) == 0xFFFFFFFF ||
         Item.U32(cdr::LocalHeaderOffset) == 0xFFFFFFFF || Item.U16(cdr::DiskStart) == 0xFFFF;
}

std::optional<TZABlockStreamHeader> ReadBlockStreamHeader(TStream& Stream, const TDirItem& Item) {
  std::uint8_t raw[TZABlockStreamHeader::kSize];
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
  if (item.Method() == kMethodStored) return TItemCodec::Stored;
  if (item.Method() == kMethodDeflate) return TItemCodec::Deflate;
  return PlausibleHeader(Archiver, Index) ? TItemCodec::BlockStream : TItemCodec::Unsupported;
}

bool ProbeItemEncrypted(const TZABaseArchiver& Archiver, std::int32_t Index) {
  const TDirItem& item = ItemOf(Archiver, Index);
  if (IsBlockStreamMethod(item.Method())) {
    if (const auto header = PlausibleHeader(Archiver, Index)) return header->Encrypted();
  }
  return (item.Flags() & kFlagEncrypted) != 0;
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
