// The central directory of the open archive: its records on disk and in memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/EntryPipeline.h"
#include "codecs/ZipFormat.h"
#include "platform/ByteOrder.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"

namespace vl {

// Offsets of the fields of the 46-byte central directory record.
namespace cdr {
enum : int {
  Signature = 0,
  VersionMadeBy = 4,
  VersionNeeded = 6,
  Flags = 8,
  Method = 10,
  Time = 12,
  Date = 14,
  Crc = 16,
  CompressedSize = 20,
  UncompressedSize = 24,
  NameLength = 28,
  ExtraLength = 30,
  CommentLength = 32,
  DiskStart = 34,
  InternalAttributes = 36,
  ExternalAttributes = 38,
  LocalHeaderOffset = 42,
  Size = 46,
};
}  // namespace cdr

// Offsets of the fields of the 22-byte end of central directory record.
namespace eocd {
enum : int {
  Signature = 0,
  ThisDisk = 4,
  DirectoryDisk = 6,
  RecordsOnDisk = 8,
  TotalRecords = 10,
  DirectorySize = 12,
  DirectoryOffset = 16,
  CommentLength = 20,
  Size = 22,
};
}  // namespace eocd

// Offsets of the fields of the ZIP64 end of central directory record (56 bytes and its
// extensible data) and of its locator (20 bytes), which stands right before the end record.
namespace zip64 {
enum : int {
  EndSignature = 0,
  EndRecordSize = 4,  // the bytes after this field
  EndRecordsOnDisk = 24,
  EndTotalRecords = 32,
  EndDirectorySize = 40,
  EndDirectoryOffset = 48,
  EndSize = 56,
  LocatorSignature = 0,
  LocatorDisk = 4,
  LocatorEndOffset = 8,
  LocatorDisks = 16,
  LocatorSize = 20,
};
}  // namespace zip64

// The longest name or comment that a directory item holds.
inline constexpr std::size_t kMaxNameLength = 256;
// The longest link target that a link entry's data may hold (the system's PATH_MAX, less
// its NUL); a link entry with more is no link.
inline constexpr std::uint32_t kMaxLinkTarget = 4095;

// Writers whose external attributes carry a Unix mode in their high 16 bits: by the host
// in the high byte of "version made by", or by 7-Zip's flag in the low 16 bits.
inline constexpr unsigned kHostUnix = 3, kHostDarwin = 19;
inline constexpr std::uint32_t kUnixModeFlag = 0x8000;
inline constexpr std::uint32_t kUnixTypeMask = 0170000, kUnixTypeLink = 0120000;

// How names are read that carry neither the UTF-8 flag nor a Unicode path field. Stored
// archives from DOS and Windows writers rely on code page 437, the default; Info-ZIP's zip
// and most other Unix writers store UTF-8 without saying so; other writers store their
// system's code page.
enum TZANameCharset : std::uint8_t {
  ncOem,       // code page 437
  ncUtf8,      // UTF-8 where the name is valid UTF-8, else code page 437
  ncAuto,      // UTF-8 where the name is valid UTF-8 with a character outside ASCII, else 437
  ncCodePage,  // CodePage, where the name is text in it, else code page 437
};

struct TZANameEncoding {
  TZANameCharset Charset = ncOem;
  std::string CodePage;  // ncCodePage: the code page as the platform names it

  // "437", "UTF-8", "auto" (any case), or a code page that the platform converts from
  // ("866", "CP1251", "KOI8-R", ...); nullopt for one it does not know.
  static std::optional<TZANameEncoding> Parse(const std::string& Text);
};

struct TDirItem {
  std::array<std::uint8_t, cdr::Size> Header{};
  // ANSI, "/" separators, at most kMaxNameLength characters. Matching works on it; a
  // character that ANSI cannot show is held as '_'.
  std::string Name;
  // The true name in UTF-8 with "/" separators: what reaches the disk, listings and
  // events. Names flagged as UTF-8 (flag bit 11, or Info-ZIP's Unicode path field whose
  // CRC-32 matches the stored name) keep every character; other names are read as the
  // directory's TZANameEncoding says (OEM text by default), without passing through
  // ANSI, so two different stored names never collapse.
  std::string NativeName;
  std::string RawName;  // the stored name bytes, unconverted and uncut
  bool Utf8 = false;    // the name came from UTF-8 text
  // Every character of NativeName is one that ANSI holds: Name is the whole true name.
  bool FitsAnsi = true;
  std::string Comment;  // ANSI, at most kMaxNameLength characters
  bool Selected = false;
  std::uint8_t PendingOperation = 0;
  // The stored name was longer than kMaxNameLength: Name holds its first part, and the
  // entry cannot be extracted.
  bool NameTooLong = false;

  // The sizes and the place of the local header, 64 bits wide: the record's own fields,
  // or the ZIP64 extra field's where the record defers to it. The offset is corrected for
  // a stub in front of the archive.
  std::int64_t Packed = 0;
  std::int64_t Unpacked = 0;
  std::int64_t HeaderOffset = 0;
  // The record defers a value to a ZIP64 extra field that does not hold it, or that holds
  // a value this archive cannot have (beyond its end): the entry cannot be read.
  bool Zip64Damaged = false;
  // The WinZip AES field of a method 99 entry; Strength 0 when there is none.
  TWinZipAesInfo Aes;
  // The modification time that an NTFS (0x000A) field gives to the 100 ns, or an extended
  // timestamp (0x5455), Info-ZIP Unix (0x5855) or PKWARE Unix (0x000D) field to the
  // second.
  std::optional<TFileTime> ExactTime;

  std::uint16_t U16(int Offset) const { return Load16LE(Header.data() + Offset); }
  std::uint32_t U32(int Offset) const { return Load32LE(Header.data() + Offset); }
  std::uint16_t Flags() const { return U16(cdr::Flags); }
  std::uint16_t Method() const { return U16(cdr::Method); }
  std::uint32_t Crc() const { return U32(cdr::Crc); }
  std::int64_t CompressedSize() const { return Packed; }
  std::int64_t UncompressedSize() const { return Unpacked; }
  std::uint32_t ExternalAttributes() const { return U32(cdr::ExternalAttributes); }
  std::int64_t LocalHeaderOffset() const { return HeaderOffset; }
  // Date in the high 16 bits, time in the low 16 bits.
  std::int32_t DateTime() const {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(U16(cdr::Date)) << 16) |
                                     U16(cdr::Time));
  }
  // A symbolic link from a Unix writer: the high 16 bits of the external attributes hold
  // a Unix mode of the link type. Its data is the link's target.
  bool IsSymbolicLink() const {
    const unsigned host = U16(cdr::VersionMadeBy) >> 8;
    const bool unixMode =
        host == kHostUnix || host == kHostDarwin || (ExternalAttributes() & kUnixModeFlag) != 0;
    return unixMode && ((ExternalAttributes() >> 16) & kUnixTypeMask) == kUnixTypeLink;
  }
  // The MS-DOS date-time with the exact time beside it when there is one.
  TEntryTime ModificationTime() const { return {DateTime(), ExactTime}; }
  // A folder: the MS-DOS folder attribute, or a name that ends in "/" (many writers give
  // folder entries attribute 0 or Unix attributes only).
  bool IsDirectory() const {
    return (ExternalAttributes() & faDirectory) != 0 || (!Name.empty() && Name.back() == '/');
  }
};

// A local file header: the 30 bytes in front of each entry's name, extra field and data,
// its fields in the order they are stored. The reader takes an entry's sizes, CRC-32 and
// method from the central record; the local header tells where the data begins, and
// confirms the first item when the directory looks for a stub in front of the archive.
struct TLocalHeader {
  static constexpr int kSize = 30;

  std::uint32_t Signature = 0;
  std::uint16_t VersionNeeded = 0;
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;
  std::uint16_t Time = 0;
  std::uint16_t Date = 0;
  std::uint32_t Crc = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
  std::uint16_t NameLength = 0;
  std::uint16_t ExtraLength = 0;
  // The sizes with the local ZIP64 extra field's values where the header defers to it;
  // set by ReadSizes.
  std::int64_t Packed = 0;
  std::int64_t Unpacked = 0;
  // Where the entry's data begins: right after the header, the name and the extra field.
  std::int64_t DataOffset = 0;

  // The fields of the 30 bytes at Raw, which stand at Position in the archive.
  static TLocalHeader Parse(const std::uint8_t (&Raw)[kSize], std::int64_t Position);
  // Reads the header at Stream's position and leaves the stream right after its 30 bytes,
  // at the name. Fewer than 30 bytes raise EReadError.
  static TLocalHeader Read(TStream& Stream);
  // Sets Packed and Unpacked from the header's fields and its extra field Extra; false
  // when the header defers a size to a ZIP64 field that does not hold it.
  bool ReadSizes(const std::string& Extra);
};

// Moves Stream to the local header of Item, reads it and leaves the stream at the entry's
// data. A short header raises EReadError.
TLocalHeader SeekItemData(TStream& Stream, const TDirItem& Item);

class TZADirArray {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  void SetCount(std::int32_t N);
  // Raise EZAException native 2 (GetItem) and 3 (ItemPtr) for an index out of range.
  void GetItem(std::int32_t Index, TDirItem& Item) const;
  TDirItem& ItemPtr(std::int32_t Index);
  const TDirItem& ItemPtr(std::int32_t Index) const;
  void ClearSelection();

 private:
  std::vector<TDirItem> items_;
};

class TZADirManager {
 public:
  // Loads the directory from Stream, which the caller owns and keeps open. Names without
  // the UTF-8 flag are read as Names says.
  explicit TZADirManager(TStream& Stream, const TZANameEncoding& Names = {});

  TStream& Stream;
  TZANameEncoding Names;
  TZADirArray Items;
  std::string Comment;
  std::array<std::uint8_t, eocd::Size> EndRecord{};
  std::int64_t Shift = 0;
  // Where the end record taken stands in the stream; -1 when none was found (the stream
  // then opened as an empty directory).
  std::int64_t EndRecordPosition = -1;

  void LoadDirectory();
  bool FindEndRecord(std::array<std::uint8_t, eocd::Size>& Record, std::int64_t& Position);
  void DetectShift(std::int64_t EndRecordPosition);
  bool VerifyLocalHeader(std::int64_t Position);
  void ApplyShift();
  void ResetEndRecord();
  void WriteDirectory();

 private:
  // True when the end record at Position describes a directory that is there: equal disk
  // numbers and counts, and a central header signature where the directory would start.
  bool PlausibleEndRecord(const std::uint8_t* Record, std::int64_t Position);
  // Where the directory that the end record at Position describes stands, and how many
  // records it holds: from the ZIP64 end record when a locator before the end record
  // leads to a sound one, else from the end record itself. False when the end record
  // defers to ZIP64 and no sound ZIP64 end record is there.
  struct TLayout {
    std::int64_t Start = 0;  // where the first record stands; negative: before the file
    std::int64_t Size = 0;
    std::int64_t Count = 0;
  };
  bool Layout(const std::uint8_t* Record, std::int64_t Position, TLayout& Result);
  // Sets Name, NativeName, Utf8 and FitsAnsi from the item's RawName, flags and extra
  // field. Decoder reads names in the code page of Names, when it is one.
  void SetItemName(TDirItem& Item, const std::string& Extra, TCodePageDecoder* Decoder) const;
  // Sets the 64-bit sizes and offset, the WinZip AES field and the exact time of Item
  // from its record and extra field; ArchiveSize bounds what a ZIP64 field may say.
  static void ReadExtraFields(TDirItem& Item, const std::string& Extra, std::int64_t ArchiveSize);
};

}  // namespace vl
