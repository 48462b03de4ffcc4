// Read-only questions about an archive that the archiver itself does not ask: what an
// entry's method is, and what keeps the reader from decoding it. They never change the
// archive or the archiver's state.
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

// The 50 bytes at the start of Item's data in Stream, read as a block-stream header;
// nothing when the archive ends before them.
std::optional<TZABlockStreamHeader> ReadBlockStreamHeader(TStream& Stream, const TDirItem& Item);

// How an entry's data is stored, as far as the reader can tell before decoding it. A
// WinZip AES entry has the kind of the data inside it.
enum class TItemCodec {
  Stored,       // method 0
  Deflate,      // method 8
  BZip2,        // method 12
  Lzma,         // method 14
  Zstandard,    // method 93
  Xz,           // method 95
  BlockStream,  // another method whose data starts with a plausible block-stream header
  Unsupported,  // a method whose data is neither ZIP data decoded here nor a block stream
};

// Reads the start of item Index's data through the archiver's open archive. Data of a
// method that ZIP and the block stream share (bzip2, LZMA, Zstandard, XZ) is a block
// stream when it starts with a header that agrees with the central record (total size,
// block count). Raises EZAException 13 when no archive is open.
TItemCodec ProbeItemCodec(const TZABaseArchiver& Archiver, std::int32_t Index);

// Whether item Index is encrypted: flag bit 0 for ZIP data (WinZip AES always is), the
// block stream's own header for block streams.
bool ProbeItemEncrypted(const TZABaseArchiver& Archiver, std::int32_t Index);

// What keeps the reader from decoding an entry whatever its data holds, in a few words
// ("strong encryption", "method 98 (PPMd) inside WinZip AES"); empty when nothing does.
std::string UnsupportedFeature(const TDirItem& Item);

// The method as messages and listings name it: "method 9 (Deflate64)", "method 200".
std::string MethodText(std::uint16_t Method);

// The common name of a ZIP compression method ("bzip2" for 12, "Zstandard" for 93, ...);
// empty for a number without one.
std::string_view MethodName(std::uint16_t Method);

}  // namespace vl
