#include "archiver/ZADirManager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "archiver/ZAConst.h"
#include "archiver/ZAExcept.h"
#include "crypto/Crc32.h"
#include "platform/CodePage.h"

namespace vl {

void TZADirArray::SetCount(std::int32_t N) {
  items_.resize(static_cast<size_t>(std::max(N, 0)));
  items_.shrink_to_fit();
}

void TZADirArray::GetItem(std::int32_t Index, TDirItem& Item) const {
  if (Index < 0 || Index >= Count()) throw EZAException(neGetItemIndex, nullptr);
  Item = items_[static_cast<size_t>(Index)];
}

TDirItem& TZADirArray::ItemPtr(std::int32_t Index) {
  if (Index < 0 || Index >= Count()) throw EZAException(neItemPtrIndex, nullptr);
  return items_[static_cast<size_t>(Index)];
}

const TDirItem& TZADirArray::ItemPtr(std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EZAException(neItemPtrIndex, nullptr);
  return items_[static_cast<size_t>(Index)];
}

void TZADirArray::ClearSelection() {
  for (auto& item : items_) item.Selected = false;
}

// ---------------------------------------------------------------------------

TLocalHeader TLocalHeader::Parse(const std::uint8_t (&Raw)[kSize], std::int64_t Position) {
  // The fields follow each other without gaps, in the order of the struct.
  const std::uint8_t* at = Raw;
  auto u16 = [&at] {
    const std::uint16_t v = Load16LE(at);
    at += 2;
    return v;
  };
  auto u32 = [&at] {
    const std::uint32_t v = Load32LE(at);
    at += 4;
    return v;
  };
  TLocalHeader h;
  h.Signature = u32();
  h.VersionNeeded = u16();
  h.Flags = u16();
  h.Method = u16();
  h.Time = u16();
  h.Date = u16();
  h.Crc = u32();
  h.CompressedSize = u32();
  h.UncompressedSize = u32();
  h.NameLength = u16();
  h.ExtraLength = u16();
  h.DataOffset = Position + kSize + h.NameLength + h.ExtraLength;
  return h;
}

TLocalHeader TLocalHeader::Read(TStream& Stream) {
  const std::int64_t position = Stream.Position();
  std::uint8_t raw[kSize];
  Stream.ReadBuffer(raw, kSize);
  return Parse(raw, position);
}

namespace {

// Calls Visit(Id, Data, Size) for every field of an extra field area, in order; a field
// that runs past the end of the area ends the walk. Every extra field that the reader
// looks at is found here.
template <class TVisit>
void WalkExtraFields(const std::string& Extra, TVisit&& Visit) {
  std::size_t p = 0;
  while (p + 4 <= Extra.size()) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(Extra.data() + p);
    const std::uint16_t id = Load16LE(at);
    const std::uint16_t size = Load16LE(at + 2);
    if (p + 4 + size > Extra.size()) break;
    Visit(id, at + 4, size);
    p += 4u + size;
  }
}

}  // namespace

bool TLocalHeader::ReadSizes(const std::string& Extra) {
  Packed = CompressedSize;
  Unpacked = UncompressedSize;
  const bool needUnpacked = UncompressedSize == kZip64Defers32;
  const bool needPacked = CompressedSize == kZip64Defers32;
  if (!needUnpacked && !needPacked) return true;
  bool found = false;
  WalkExtraFields(Extra, [&](std::uint16_t Id, const std::uint8_t* Data, std::uint16_t Size) {
    if (Id != kExtraZip64 || found) return;
    // A local header's ZIP64 field holds both sizes when it defers either.
    if (Size < 16) return;
    found = true;
    if (needUnpacked) Unpacked = static_cast<std::int64_t>(Load64LE(Data));
    if (needPacked) Packed = static_cast<std::int64_t>(Load64LE(Data + 8));
  });
  return found && Packed >= 0 && Unpacked >= 0;
}

TLocalHeader SeekItemData(TStream& Stream, const TDirItem& Item) {
  Stream.SetPosition(Item.LocalHeaderOffset());
  const TLocalHeader local = TLocalHeader::Read(Stream);
  Stream.SetPosition(local.DataOffset);
  return local;
}

// ---------------------------------------------------------------------------

namespace {

std::string CutAtNul(std::string Text) {
  const auto nul = Text.find('\0');
  if (nul != std::string::npos) Text.resize(nul);
  return Text;
}

// OEM bytes to ANSI text, cut at the first NUL.
std::string ConvertText(const std::string& Raw) {
  return CutAtNul(OemToAnsi(Raw));
}

std::string ReadRaw(TStream& Stream, std::uint16_t Length) {
  std::string raw(Length, '\0');
  Stream.ReadBuffer(raw.data(), Length);
  return raw;
}

// The name in Info-ZIP's Unicode path field (0x7075): version 1, the CRC-32 of the
// stored name, then the name in UTF-8. Empty when the field is absent, of another
// version, or written for a name other than the one stored (its CRC-32 differs).
std::string UnicodePathField(const std::string& Extra, const std::string& RawName) {
  std::string name;
  bool seen = false;
  WalkExtraFields(Extra, [&](std::uint16_t Id, const std::uint8_t* Data, std::uint16_t Size) {
    // The first field of version 1 counts.
    if (Id != kExtraUnicodePath || seen || Size < 5 || Data[0] != 1) return;
    seen = true;
    const std::uint32_t crc =
        Crc32Update(0xFFFFFFFF, RawName.data(), static_cast<std::int64_t>(RawName.size())) ^
        0xFFFFFFFF;
    if (Load32LE(Data + 1) == crc) name.assign(reinterpret_cast<const char*>(Data + 5), Size - 5u);
  });
  return name;
}

// The values of a ZIP64 extra field (id 1) for the fields that its record defers, in the
// order the format gives them: uncompressed size, compressed size, local header offset,
// disk. Only the deferred ones are there. False when one of them is missing.
struct TZip64Need {
  bool Unpacked = false, Packed = false, Offset = false, Disk = false;
  bool Any() const { return Unpacked || Packed || Offset || Disk; }
};

bool ReadZip64Field(const std::uint8_t* Data, std::uint16_t Size, const TZip64Need& Need,
                    std::uint64_t& Unpacked, std::uint64_t& Packed, std::uint64_t& Offset) {
  std::uint16_t at = 0;
  auto take64 = [&](std::uint64_t& Value) {
    if (at + 8 > Size) return false;
    Value = Load64LE(Data + at);
    at = static_cast<std::uint16_t>(at + 8);
    return true;
  };
  if (Need.Unpacked && !take64(Unpacked)) return false;
  if (Need.Packed && !take64(Packed)) return false;
  if (Need.Offset && !take64(Offset)) return false;
  return !Need.Disk || at + 4 <= Size;
}

// The modification time of an NTFS field (0x000A): four reserved bytes, then tagged
// attributes; tag 1 holds the modification, access and creation times.
std::optional<TFileTime> NtfsTime(const std::uint8_t* Data, std::uint16_t Size) {
  std::size_t p = 4;
  while (p + 4 <= Size) {
    const std::uint16_t tag = Load16LE(Data + p);
    const std::uint16_t length = Load16LE(Data + p + 2);
    p += 4;
    if (p + length > Size) break;
    if (tag == 1 && length >= 24) {
      const std::uint64_t time = Load64LE(Data + p);
      if (time == 0 || time > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<TFileTime>(time);
    }
    p += length;
  }
  return std::nullopt;
}

// The modification time of an extended timestamp field (0x5455): a flags byte, then the
// times its bits name, as Unix seconds; the modification time first (bit 0). The seconds
// are read without a sign, as 7-Zip and libarchive read them.
std::optional<TFileTime> TimestampTime(const std::uint8_t* Data, std::uint16_t Size) {
  if (Size < 5 || (Data[0] & 1) == 0) return std::nullopt;
  return UnixToFileTime(Load32LE(Data + 1));
}

}  // namespace

std::optional<TZANameEncoding> TZANameEncoding::Parse(const std::string& Text) {
  // Compared without regard to case, "-" and "_": UTF-8, utf8 and utf_8 are one name.
  std::string key;
  for (const char c : Text) {
    const auto u = static_cast<unsigned char>(c);
    if (c != '-' && c != '_') key.push_back(static_cast<char>(std::tolower(u)));
  }
  TZANameEncoding e;
  if (key == "437" || key == "cp437" || key == "ibm437" || key == "oem") return e;
  if (key == "utf8" || key == "65001") {
    e.Charset = ncUtf8;
    return e;
  }
  if (key == "auto") {
    e.Charset = ncAuto;
    return e;
  }
  // An empty name would be the locale's own code page to iconv.
  if (key.empty() || !TCodePageDecoder::Open(Text)) return std::nullopt;
  e.Charset = ncCodePage;
  e.CodePage = Text;
  return e;
}

void TZADirManager::SetItemName(TDirItem& Item, const std::string& Extra,
                                TCodePageDecoder* Decoder) const {
  const std::string raw = CutAtNul(Item.RawName);
  std::string utf8;
  if ((Item.Flags() & kFlagUtf8) != 0) {
    utf8 = raw;
  } else {
    utf8 = CutAtNul(UnicodePathField(Extra, Item.RawName));
  }
  // A name flagged as UTF-8 that is not valid UTF-8 is read as OEM text, as every other.
  Item.Utf8 = !utf8.empty() && IsValidUtf8(utf8);
  const bool ascii = std::all_of(raw.begin(), raw.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::optional<std::string> native;
  if (Item.Utf8) {
    native = utf8;
  } else if (Names.Charset == ncUtf8 || Names.Charset == ncAuto) {
    if (IsValidUtf8(raw) && (Names.Charset == ncUtf8 || !ascii)) {
      native = raw;
      Item.Utf8 = true;
    }
  } else if (Decoder != nullptr) {
    native = Decoder->ToUtf8(raw);
  }
  if (native) {
    Item.NativeName = *native;
    std::replace(Item.NativeName.begin(), Item.NativeName.end(), '\\', '/');
    Item.Name = Utf8ToAnsi(Item.NativeName);
    Item.FitsAnsi = FitsAnsi(Item.NativeName);
  } else if (ascii) {
    // Below 0x80 code page 437, ANSI and UTF-8 are all ASCII: the common name stands as it
    // is, without the three conversions below.
    Item.NativeName = raw;
    std::replace(Item.NativeName.begin(), Item.NativeName.end(), '\\', '/');
    Item.Name = Item.NativeName;
    Item.FitsAnsi = true;
  } else {
    // Code page 437, which every byte string is text in. Each of its characters that ANSI
    // lacks is held in Name as '_'.
    Item.NativeName = OemToUtf8(raw);
    Item.Name = OemToAnsi(raw);
    std::replace(Item.Name.begin(), Item.Name.end(), '\\', '/');
    std::replace(Item.NativeName.begin(), Item.NativeName.end(), '\\', '/');
    Item.FitsAnsi = OemFitsAnsi(raw);
  }
  if (Item.Name.size() > kMaxNameLength) {
    Item.Name.resize(kMaxNameLength);
    Item.NameTooLong = true;
  }
}

void TZADirManager::ReadExtraFields(TDirItem& Item, const std::string& Extra,
                                    std::int64_t ArchiveSize) {
  TZip64Need need;
  need.Unpacked = Item.U32(cdr::UncompressedSize) == kZip64Defers32;
  need.Packed = Item.U32(cdr::CompressedSize) == kZip64Defers32;
  need.Offset = Item.U32(cdr::LocalHeaderOffset) == kZip64Defers32;
  need.Disk = Item.U16(cdr::DiskStart) == kZip64Defers16;
  std::uint64_t unpacked = Item.U32(cdr::UncompressedSize);
  std::uint64_t packed = Item.U32(cdr::CompressedSize);
  std::uint64_t offset = Item.U32(cdr::LocalHeaderOffset);
  bool zip64 = false, zip64Whole = false;
  std::optional<TFileTime> ntfs, timestamp, unixField;
  WalkExtraFields(Extra, [&](std::uint16_t Id, const std::uint8_t* Data, std::uint16_t Size) {
    switch (Id) {
      case kExtraZip64:
        if (zip64) return;  // the first counts
        zip64 = true;
        zip64Whole = ReadZip64Field(Data, Size, need, unpacked, packed, offset);
        return;
      case kExtraNtfs:
        if (!ntfs) ntfs = NtfsTime(Data, Size);
        return;
      case kExtraTimestamp:
        if (!timestamp) timestamp = TimestampTime(Data, Size);
        return;
      case kExtraInfoZipUnix1:
      case kExtraPkwareUnix:
        // Both start with the access time and the modification time, as Unix seconds.
        if (!unixField && Size >= 8) unixField = UnixToFileTime(Load32LE(Data + 4));
        return;
      case kExtraWinZipAes:
        // Version, the vendor "AE", the strength and the method of the data inside.
        if (Size >= 7 && Item.Aes.Strength == 0 && Data[2] == 'A' && Data[3] == 'E') {
          Item.Aes.Version = Load16LE(Data);
          Item.Aes.Strength = Data[4];
          Item.Aes.Method = Load16LE(Data + 5);
        }
        return;
      default:
        return;
    }
  });
  // A deferred value that the field does not hold, or one that no place in this archive
  // can have, leaves the entry unreadable; the other entries stay readable.
  const auto size = static_cast<std::uint64_t>(ArchiveSize);
  if (need.Any() && (!zip64 || !zip64Whole || (need.Packed && packed > size) ||
                     (need.Offset && offset > size) || (need.Unpacked && unpacked > INT64_MAX))) {
    Item.Zip64Damaged = true;
  }
  Item.Unpacked = static_cast<std::int64_t>(std::min<std::uint64_t>(unpacked, INT64_MAX));
  Item.Packed = static_cast<std::int64_t>(std::min<std::uint64_t>(packed, INT64_MAX));
  Item.HeaderOffset = static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX));
  // The NTFS field is the finest; the extended timestamp replaced the older Unix fields.
  Item.ExactTime = ntfs ? ntfs : timestamp ? timestamp : unixField;
}

TZADirManager::TZADirManager(TStream& S, const TZANameEncoding& NameEncoding)
    : Stream(S), Names(NameEncoding) {
  LoadDirectory();
}

bool TZADirManager::FindEndRecord(std::array<std::uint8_t, eocd::Size>& Record,
                                  std::int64_t& Position) {
  Position = -1;
  Comment.clear();
  const std::int64_t size = Stream.Size();
  const std::int64_t window = std::min<std::int64_t>(size, 65600);
  std::vector<std::uint8_t> buf(static_cast<size_t>(window));
  Stream.SetPosition(size - window);
  Stream.ReadBuffer(buf.data(), window);
  // Every occurrence of the signature with room for a whole record after it, nearest the
  // end first.
  std::vector<std::int64_t> hits;
  for (std::int64_t i = window - eocd::Size; i >= 0; --i) {
    if (Load32LE(buf.data() + i) == kEndRecordSignature) hits.push_back(i);
  }
  if (hits.empty()) return false;
  // The record nearest the end whose fields describe a directory that is really there
  // wins: a stored archive inside this one carries an end record of its own, earlier in
  // the file. When none fits, the hit at the lowest offset counts, since a comment may
  // hold the signature and the real record stands before the comment.
  std::int64_t hit = hits.back();
  for (const std::int64_t h : hits) {
    if (PlausibleEndRecord(buf.data() + h, size - window + h)) {
      hit = h;
      break;
    }
  }
  std::memcpy(Record.data(), buf.data() + hit, eocd::Size);
  Position = size - window + hit;
  const std::uint16_t commentLength = Load16LE(Record.data() + eocd::CommentLength);
  if (commentLength != 0) {
    // A comment shorter than its declared length is accepted; the missing bytes are NUL.
    std::string raw(commentLength, '\0');
    Stream.SetPosition(Position + eocd::Size);
    Stream.Read(raw.data(), commentLength);
    Comment = ConvertText(raw);
  }
  return true;
}

bool TZADirManager::Layout(const std::uint8_t* Record, std::int64_t Position, TLayout& Result) {
  const bool defers = Load16LE(Record + eocd::RecordsOnDisk) == kZip64Defers16 ||
                      Load16LE(Record + eocd::TotalRecords) == kZip64Defers16 ||
                      Load32LE(Record + eocd::DirectorySize) == kZip64Defers32 ||
                      Load32LE(Record + eocd::DirectoryOffset) == kZip64Defers32;
  // The ZIP64 end record stands right before its locator, which stands right before the
  // end record. The locator's offset of it counts from the start of the archive, which a
  // stub moves; the place right before the locator does not move.
  std::uint8_t locator[zip64::LocatorSize];
  if (Position >= zip64::LocatorSize + zip64::EndSize) {
    const std::int64_t at = Position - zip64::LocatorSize;
    Stream.SetPosition(at);
    if (Stream.Read(locator, sizeof locator) == zip64::LocatorSize &&
        Load32LE(locator) == kZip64LocatorSignature) {
      const std::uint64_t stored = Load64LE(locator + zip64::LocatorEndOffset);
      for (const std::uint64_t candidate :
           {static_cast<std::uint64_t>(at - zip64::EndSize), stored}) {
        if (candidate > static_cast<std::uint64_t>(at - zip64::EndSize)) continue;
        std::uint8_t end[zip64::EndSize];
        Stream.SetPosition(static_cast<std::int64_t>(candidate));
        if (Stream.Read(end, sizeof end) != zip64::EndSize ||
            Load32LE(end) != kZip64EndRecordSignature) {
          continue;
        }
        const std::uint64_t count = Load64LE(end + zip64::EndTotalRecords);
        const std::uint64_t size = Load64LE(end + zip64::EndDirectorySize);
        // The directory ends where the ZIP64 end record begins; every record takes at
        // least 46 bytes of it.
        if (size > candidate || count > size / cdr::Size || count > INT32_MAX ||
            Load64LE(end + zip64::EndRecordsOnDisk) != count) {
          continue;
        }
        Result.Start = static_cast<std::int64_t>(candidate - size);
        Result.Size = static_cast<std::int64_t>(size);
        Result.Count = static_cast<std::int64_t>(count);
        return true;
      }
    }
  }
  if (defers) return false;
  Result.Size = Load32LE(Record + eocd::DirectorySize);
  Result.Start = Position - Result.Size;
  Result.Count = Load16LE(Record + eocd::TotalRecords);
  return true;
}

bool TZADirManager::PlausibleEndRecord(const std::uint8_t* Record, std::int64_t Position) {
  const std::uint16_t onDisk = Load16LE(Record + eocd::RecordsOnDisk);
  const std::uint16_t total = Load16LE(Record + eocd::TotalRecords);
  if (Load16LE(Record + eocd::ThisDisk) != Load16LE(Record + eocd::DirectoryDisk) ||
      onDisk != total) {
    return false;
  }
  TLayout layout;
  if (!Layout(Record, Position, layout)) return false;
  // An empty directory leaves nothing to look at but the comment, which must then run
  // exactly to the end of the file.
  if (layout.Count == 0) {
    return layout.Size == 0 &&
           Position + eocd::Size + Load16LE(Record + eocd::CommentLength) == Stream.Size();
  }
  if (layout.Start < 0 || layout.Size < layout.Count * cdr::Size) return false;
  std::uint8_t signature[4];
  Stream.SetPosition(layout.Start);
  return Stream.Read(signature, 4) == 4 && Load32LE(signature) == kCentralHeaderSignature;
}

void TZADirManager::LoadDirectory() {
  Shift = 0;
  EndRecordPosition = -1;
  Items.SetCount(0);
  ResetEndRecord();
  std::array<std::uint8_t, eocd::Size> record{};
  std::int64_t position = -1;
  if (!FindEndRecord(record, position)) {
    Store16LE(EndRecord.data() + eocd::RecordsOnDisk, 0);
    Store16LE(EndRecord.data() + eocd::TotalRecords, 0);
    return;
  }
  EndRecord = record;
  EndRecordPosition = position;
  TLayout layout;
  if (!Layout(EndRecord.data(), position, layout)) throw EZAException(neZip64EndRecord, nullptr);
  if (layout.Start < 0) throw EReadError();
  Stream.SetPosition(layout.Start);
  const std::int64_t archiveSize = Stream.Size();
  std::unique_ptr<TCodePageDecoder> decoder;
  if (Names.Charset == ncCodePage) decoder = TCodePageDecoder::Open(Names.CodePage);
  Items.SetCount(static_cast<std::int32_t>(layout.Count));
  // Three small reads per record: the records are read in larger pieces.
  TBufferedView records(Stream);
  for (std::int32_t i = 0; i < Items.Count(); ++i) {
    TDirItem& item = Items.ItemPtr(i);
    records.ReadBuffer(item.Header.data(), cdr::Size);
    item.RawName = ReadRaw(records, item.U16(cdr::NameLength));
    const std::string extra = ReadRaw(records, item.U16(cdr::ExtraLength));
    SetItemName(item, extra, decoder.get());
    ReadExtraFields(item, extra, archiveSize);
    if (const auto len = item.U16(cdr::CommentLength); len > 0) {
      const std::string raw = ReadRaw(records, len);
      item.Comment = (item.Flags() & kFlagUtf8) != 0 && IsValidUtf8(CutAtNul(raw))
                         ? Utf8ToAnsi(CutAtNul(raw))
                         : ConvertText(raw);
      if (item.Comment.size() > kMaxNameLength) item.Comment.resize(kMaxNameLength);
    }
  }
  DetectShift(position);
  if (Items.Count() > 0 && Shift != Items.ItemPtr(0).LocalHeaderOffset()) ApplyShift();
}

void TZADirManager::DetectShift(std::int64_t EndRecordPosition) {
  // The directory's count, which a ZIP64 end record may hold instead of the end record.
  if (Items.Count() == 0) {
    Shift = EndRecordPosition;
    return;
  }
  const std::int64_t start = Items.ItemPtr(0).LocalHeaderOffset();
  if (start < 0) return;  // an offset no file can have: nothing to search from
  const std::int64_t size = Stream.Size();
  std::vector<std::uint8_t> chunk;
  std::int64_t pos = start;
  bool found = false;
  while (!found && pos < size) {
    const std::int64_t chunkStart = pos;
    const std::int64_t n = std::min<std::int64_t>(size - pos, 65535);
    chunk.resize(static_cast<size_t>(n));
    Stream.SetPosition(chunkStart);
    Stream.ReadBuffer(chunk.data(), n);
    for (std::int64_t i = 0; i + 3 < n; ++i) {
      if (Load32LE(chunk.data() + i) == kLocalHeaderSignature &&
          VerifyLocalHeader(chunkStart + i)) {
        Shift = chunkStart + i - start;
        found = true;
        break;
      }
    }
    // Chunks overlap by 4 bytes, so a signature across a border is still seen.
    pos = chunkStart + n - 4;
    if (pos <= chunkStart) break;
  }
  Stream.SetPosition(start);
}

bool TZADirManager::VerifyLocalHeader(std::int64_t P) {
  const std::int64_t saved = Stream.Position();
  const std::int64_t size = Stream.Size();
  bool ok = false;
  if (size - P >= TLocalHeader::kSize) {
    Stream.SetPosition(P);
    const TLocalHeader local = TLocalHeader::Read(Stream);
    const TDirItem& first = Items.ItemPtr(0);
    // A candidate whose name is not as long as the first entry's, or runs past the end
    // of the file (stub bytes that only look like a header), is no match.
    const bool nameFits = local.NameLength == first.RawName.size() &&
                          size - P - TLocalHeader::kSize >= local.NameLength;
    const std::string rawName = nameFits ? ReadRaw(Stream, local.NameLength) : std::string();
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    // Stored bytes against stored bytes: a name with characters outside ASCII verifies too.
    ok = nameFits && local.Signature == kLocalHeaderSignature &&
         std::equal(rawName.begin(), rawName.end(), first.RawName.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
    // A writer that streams its data (flag bit 3) puts zeros for the CRC-32 and the sizes
    // in the local header, so only the signature and the name can confirm it. Sizes are
    // compared as the ZIP64 fields give them, which one header may use and the other not.
    if (ok && (first.Flags() & kFlagDataDescriptor) == 0) {
      TLocalHeader sized = local;
      const std::int64_t extraAt = P + TLocalHeader::kSize + local.NameLength;
      const bool extraFits = size - extraAt >= local.ExtraLength;
      ok = extraFits && sized.ReadSizes(ReadRaw(Stream, extraFits ? local.ExtraLength : 0)) &&
           local.VersionNeeded == first.U16(cdr::VersionNeeded) && local.Flags == first.Flags() &&
           local.Method == first.Method() && local.Time == first.U16(cdr::Time) &&
           local.Date == first.U16(cdr::Date) && local.Crc == first.Crc() &&
           sized.Packed == first.Packed && sized.Unpacked == first.Unpacked;
    }
  }
  Stream.SetPosition(saved);
  return ok;
}

void TZADirManager::ApplyShift() {
  for (std::int32_t i = 0; i < Items.Count(); ++i) {
    TDirItem& item = Items.ItemPtr(i);
    // Folder entries carry no data; they keep their stored offset.
    if ((item.ExternalAttributes() & faDirectory) != 0) continue;
    item.HeaderOffset += Shift;
    // The record keeps its own field in step, unless it defers to the ZIP64 field.
    if (item.U32(cdr::LocalHeaderOffset) != kZip64Defers32) {
      Store32LE(item.Header.data() + cdr::LocalHeaderOffset,
                item.U32(cdr::LocalHeaderOffset) + static_cast<std::uint32_t>(Shift));
    }
  }
}

void TZADirManager::ResetEndRecord() {
  EndRecord.fill(0);
  Store32LE(EndRecord.data(), kEndRecordSignature);
}

void TZADirManager::WriteDirectory() {
  const std::string comment = Comment;
  const std::uint32_t oldDirSize = Load32LE(EndRecord.data() + eocd::DirectorySize);
  std::array<std::uint8_t, eocd::Size> found{};
  std::int64_t position = -1;
  if (FindEndRecord(found, position)) {
    Stream.SetPosition(position - oldDirSize);
  } else {
    Stream.Seek(0, TSeekOrigin::soEnd);
  }
  Comment = comment;
  const std::int64_t dirStart = Stream.Position();
  Stream.SetSize(dirStart);
  for (std::int32_t i = 0; i < Items.Count(); ++i) {
    const TDirItem& item = Items.ItemPtr(i);
    Stream.WriteBuffer(item.Header.data(), cdr::Size);
    const std::string name = AnsiToOem(item.Name);
    Stream.WriteBuffer(name.data(), static_cast<std::int64_t>(name.size()));
    Stream.Seek(item.U16(cdr::ExtraLength), TSeekOrigin::soCurrent);
    std::string itemComment = AnsiToOem(item.Comment);
    itemComment.resize(item.U16(cdr::CommentLength), '\0');
    Stream.WriteBuffer(itemComment.data(), static_cast<std::int64_t>(itemComment.size()));
  }
  const auto count = static_cast<std::uint16_t>(Items.Count());
  Store16LE(EndRecord.data() + eocd::RecordsOnDisk, count);
  Store16LE(EndRecord.data() + eocd::TotalRecords, count);
  Store32LE(EndRecord.data() + eocd::DirectorySize,
            static_cast<std::uint32_t>(Stream.Position() - dirStart));
  Store32LE(EndRecord.data() + eocd::DirectoryOffset, static_cast<std::uint32_t>(dirStart));
  const std::string oemComment = AnsiToOem(Comment);
  Store16LE(EndRecord.data() + eocd::CommentLength, static_cast<std::uint16_t>(oemComment.size()));
  Stream.WriteBuffer(EndRecord.data(), eocd::Size);
  Stream.WriteBuffer(oemComment.data(), static_cast<std::int64_t>(oemComment.size()));
}

}  // namespace vl
