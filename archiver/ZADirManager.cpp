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
  std::size_t p = 0;
  while (p + 4 <= Extra.size()) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(Extra.data() + p);
    const std::uint16_t id = Load16LE(at);
    const std::uint16_t size = Load16LE(at + 2);
    if (p + 4 + size > Extra.size()) break;
    if (id == kExtraUnicodePath && size >= 5 && at[4] == 1) {
      const std::uint32_t crc =
          Crc32Update(0xFFFFFFFF, RawName.data(), static_cast<std::int64_t>(RawName.size())) ^
          0xFFFFFFFF;
      if (Load32LE(at + 5) == crc) return Extra.substr(p + 9, size - 5u);
      return {};
    }
    p += 4u + size;
  }
  return {};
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
  std::optional<std::string> native;
  if (Item.Utf8) {
    native = utf8;
  } else if (Names.Charset == ncUtf8 || Names.Charset == ncAuto) {
    const bool ascii = std::all_of(raw.begin(), raw.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
  } else {
    // Code page 437, which every byte string is text in. Each of its characters that ANSI
    // lacks is held in Name as '_'.
    Item.NativeName = OemToUtf8(raw);
    Item.Name = OemToAnsi(raw);
    std::replace(Item.Name.begin(), Item.Name.end(), '\\', '/');
    std::replace(Item.NativeName.begin(), Item.NativeName.end(), '\\', '/');
    Item.FitsAnsi = AnsiToUtf8(Item.Name) == Item.NativeName;
  }
  if (Item.Name.size() > kMaxNameLength) {
    Item.Name.resize(kMaxNameLength);
    Item.NameTooLong = true;
  }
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

bool TZADirManager::PlausibleEndRecord(const std::uint8_t* Record, std::int64_t Position) {
  const std::uint16_t onDisk = Load16LE(Record + eocd::RecordsOnDisk);
  const std::uint16_t total = Load16LE(Record + eocd::TotalRecords);
  const std::uint32_t dirSize = Load32LE(Record + eocd::DirectorySize);
  if (Load16LE(Record + eocd::ThisDisk) != Load16LE(Record + eocd::DirectoryDisk) ||
      onDisk != total) {
    return false;
  }
  // An empty directory leaves nothing to look at but the comment, which must then run
  // exactly to the end of the file.
  if (total == 0) {
    return dirSize == 0 &&
           Position + eocd::Size + Load16LE(Record + eocd::CommentLength) == Stream.Size();
  }
  const std::int64_t start = Position - dirSize;
  if (start < 0 || dirSize < static_cast<std::uint32_t>(total) * cdr::Size) return false;
  std::uint8_t signature[4];
  Stream.SetPosition(start);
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
  const std::int64_t start = position - Load32LE(EndRecord.data() + eocd::DirectorySize);
  if (start < 0) throw EReadError();
  Stream.SetPosition(start);
  std::unique_ptr<TCodePageDecoder> decoder;
  if (Names.Charset == ncCodePage) decoder = TCodePageDecoder::Open(Names.CodePage);
  Items.SetCount(Load16LE(EndRecord.data() + eocd::TotalRecords));
  for (std::int32_t i = 0; i < Items.Count(); ++i) {
    TDirItem& item = Items.ItemPtr(i);
    Stream.ReadBuffer(item.Header.data(), cdr::Size);
    item.RawName = ReadRaw(Stream, item.U16(cdr::NameLength));
    const std::string extra = ReadRaw(Stream, item.U16(cdr::ExtraLength));
    SetItemName(item, extra, decoder.get());
    if (const auto len = item.U16(cdr::CommentLength); len > 0) {
      const std::string raw = ReadRaw(Stream, len);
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
  if (Load16LE(EndRecord.data() + eocd::TotalRecords) == 0) {
    Shift = static_cast<std::int32_t>(EndRecordPosition);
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
        Shift = static_cast<std::int32_t>(chunkStart + i - start);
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
    // in the local header, so only the signature and the name can confirm it.
    if (ok && (first.Flags() & kFlagDataDescriptor) == 0) {
      ok = local.VersionNeeded == first.U16(cdr::VersionNeeded) && local.Flags == first.Flags() &&
           local.Method == first.Method() && local.Time == first.U16(cdr::Time) &&
           local.Date == first.U16(cdr::Date) && local.Crc == first.Crc() &&
           local.CompressedSize == first.U32(cdr::CompressedSize) &&
           local.UncompressedSize == first.UncompressedSize();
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
    Store32LE(item.Header.data() + cdr::LocalHeaderOffset,
              item.U32(cdr::LocalHeaderOffset) + static_cast<std::uint32_t>(Shift));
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
