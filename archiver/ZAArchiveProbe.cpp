#include "archiver/ZAArchiveProbe.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "codecs/BlockStream.h"
#include "platform/ByteOrder.h"

namespace vl {
namespace {

constexpr std::int64_t kEndWindow = 65600;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr int kZip64LocatorSize = 20;
constexpr int kLocalHeaderSize = 30;

const TDirItem& ItemOf(const TZABaseArchiver& Archiver, std::int32_t Index) {
  if (Archiver.DirManager() == nullptr) throw EZAException(13, &Archiver);
  return Archiver.DirManager()->Items.ItemPtr(Index);
}

// The block-stream header of item Index when its data area can hold one and the header
// agrees with the central record; nothing otherwise.
std::optional<TZABlockStreamHeader> PlausibleHeader(const TZABaseArchiver& Archiver,
                                                    std::int32_t Index) {
  const TDirItem& item = ItemOf(Archiver, Index);
  const std::int64_t packed = item.CompressedSize();
  if (packed < TZABlockStreamHeader::kSize) return std::nullopt;
  TStream& stream = Archiver.DirManager()->Stream;
  std::uint8_t raw[TZABlockStreamHeader::kSize];
  try {
    stream.SetPosition(item.LocalHeaderOffset());
    std::uint8_t local[kLocalHeaderSize];
    stream.ReadBuffer(local, sizeof local);
    stream.Seek(std::int64_t{Load16LE(local + 26)} + Load16LE(local + 28), TSeekOrigin::soCurrent);
    stream.ReadBuffer(raw, sizeof raw);
  } catch (const EStreamError&) {
    return std::nullopt;
  }
  const TZABlockStreamHeader header = TZABlockStreamHeader::Parse(raw);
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

}  // namespace

namespace {

// The last 65,600 bytes of Stream, where the end record is looked for.
struct TEndWindow {
  std::vector<std::uint8_t> Bytes;
  std::int64_t Start = 0;  // the file offset of Bytes[0]

  explicit TEndWindow(TStream& Stream) {
    const std::int64_t size = Stream.Size();
    const std::int64_t window = std::min(size, kEndWindow);
    Bytes.resize(static_cast<size_t>(window));
    Start = size - window;
    Stream.SetPosition(Start);
    Stream.ReadBuffer(Bytes.data(), window);
  }
  // Offsets in Bytes of every end record signature with room for a whole record.
  std::vector<std::int64_t> Candidates() const {
    std::vector<std::int64_t> hits;
    const auto n = static_cast<std::int64_t>(Bytes.size());
    for (std::int64_t i = 0; i + eocd::Size <= n; ++i) {
      if (Load32LE(Bytes.data() + i) == kEndRecordSignature) hits.push_back(i);
    }
    return hits;
  }
  // True when the record at offset Hit defers to ZIP64 or a ZIP64 locator precedes it.
  bool Zip64At(std::int64_t Hit) const {
    const std::uint8_t* record = Bytes.data() + Hit;
    if (Load16LE(record + eocd::RecordsOnDisk) == 0xFFFF ||
        Load16LE(record + eocd::TotalRecords) == 0xFFFF ||
        Load32LE(record + eocd::DirectorySize) == 0xFFFFFFFF ||
        Load32LE(record + eocd::DirectoryOffset) == 0xFFFFFFFF) {
      return true;
    }
    return Hit >= kZip64LocatorSize &&
           Load32LE(Bytes.data() + Hit - kZip64LocatorSize) == kZip64LocatorSignature;
  }
};

}  // namespace

bool HasEndRecord(TStream& Stream) {
  return !TEndWindow(Stream).Candidates().empty();
}

bool ShowsZip64(TStream& Stream) {
  const TEndWindow window(Stream);
  for (const std::int64_t hit : window.Candidates()) {
    if (window.Zip64At(hit)) return true;
  }
  return false;
}

bool ArchiveNeedsZip64(const TZABaseArchiver& Archiver) {
  const TZADirManager* dir = Archiver.DirManager();
  if (dir == nullptr) throw EZAException(13, &Archiver);
  for (std::int32_t i = 0; i < dir->Items.Count(); ++i) {
    if (ItemNeedsZip64(dir->Items.ItemPtr(i))) return true;
  }
  // The record the loader took is found again by its bytes, the one nearest the end
  // first; the locator, when there is one, stands right before it.
  const TEndWindow window(dir->Stream);
  const std::vector<std::int64_t> hits = window.Candidates();
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    if (std::equal(dir->EndRecord.begin(), dir->EndRecord.end(), window.Bytes.begin() + *it)) {
      return window.Zip64At(*it);
    }
  }
  return false;
}

bool ItemNeedsZip64(const TDirItem& Item) {
  return Item.U32(cdr::CompressedSize) == 0xFFFFFFFF ||
         Item.U32(cdr::UncompressedSize) == 0xFFFFFFFF ||
         Item.U32(cdr::LocalHeaderOffset) == 0xFFFFFFFF || Item.U16(cdr::DiskStart) == 0xFFFF;
}

TItemCodec ProbeItemCodec(const TZABaseArchiver& Archiver, std::int32_t Index) {
  const TDirItem& item = ItemOf(Archiver, Index);
  if (item.Method() == 0) return TItemCodec::Stored;
  if (item.Method() == 8) return TItemCodec::Deflate;
  return PlausibleHeader(Archiver, Index) ? TItemCodec::BlockStream : TItemCodec::Unsupported;
}

bool ProbeItemEncrypted(const TZABaseArchiver& Archiver, std::int32_t Index) {
  const TDirItem& item = ItemOf(Archiver, Index);
  if (item.Method() != 0 && item.Method() != 8) {
    if (const auto header = PlausibleHeader(Archiver, Index)) return header->Encrypted();
  }
  return (item.Flags() & 1) != 0;
}

std::string_view MethodName(std::uint16_t Method) {
  switch (Method) {
    case 0:
      return "stored";
    case 1:
      return "Shrink";
    case 6:
      return "Implode";
    case 8:
      return "deflate";
    case 9:
      return "Deflate64";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 20:
    case 93:
      return "Zstandard";
    case 95:
      return "XZ";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return {};
  }
}

}  // namespace vl
