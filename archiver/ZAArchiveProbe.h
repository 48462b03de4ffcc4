// Read-only questions about an archive that the archiver itself does not ask: whether a
// file is a ZIP archive at all, whether it needs ZIP64, and what an entry's method is.
// They never change the archive or the archiver's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archiver/ZADirManager.h"
#include "codecs/BlockStream.h"
#include "platform/Stream.h"

namespace vl {

class TZABaseArchiver;

// True when the open archive needs ZIP64: the end record that the directory loader took
// defers its counts, size or offset to a ZIP64 record (0xFFFF, 0xFFFFFFFF), a ZIP64 end
// of central directory locator stands right before it, or an item needs ZIP64. Whether
// there is an end record at all is TZADirManager::EndRecordPosition.
// Raises EZAException 13 when no archive is open.
bool ArchiveNeedsZip64(const TZABaseArchiver& Archiver);

// For a file whose directory could not be loaded: true when any end record candidate in
// its last 65,600 bytes defers to ZIP64 or follows a ZIP64 locator.
bool ShowsZip64(TStream& Stream);

// True when a central directory record defers a size, an offset or its disk to a ZIP64
// extra field (0xFFFFFFFF or 0xFFFF): its own fields then do not hold the real values.
bool ItemNeedsZip64(const TDirItem& Item);

// The 50 bytes at the start of Item's data in Stream, read as a block-stream header;
// nothing when the archive ends before them.
std::optional<TZABlockStreamHeader> ReadBlockStreamHeader(TStream& Stream, const TDirItem& Item);

// How an entry's data is stored, as far as the reader can tell before decoding it.
enum class TItemCodec {
  Stored,       // method 0
  Deflate,      // method 8
  BlockStream,  // another method whose data starts with a plausible block-stream header
  Unsupported,  // another method whose data is no block stream (bzip2, LZMA, AES, ...)
};

// Reads the start of item Index's data through the archiver's open archive. A data area
// too short for a header, or a header that contradicts the central record (total size,
// block count), is Unsupported. Raises EZAException 13 when no archive is open.
TItemCodec ProbeItemCodec(const TZABaseArchiver& Archiver, std::int32_t Index);

// Whether item Index is encrypted: flag bit 0 for every entry but block streams, whose
// own header decides.
bool ProbeItemEncrypted(const TZABaseArchiver& Archiver, std::int32_t Index);

// The common name of a ZIP compression method ("bzip2" for 12, "Zstandard" for 93, ...);
// empty for a number without one.
std::string_view MethodName(std::uint16_t Method);

}  // namespace vl
