// Fuzz target for the block decoders of block-stream entries: the first byte chooses the
// decoder and how the block is handed over, the rest is one block's stored bytes.
//
// First byte: bits 0-1 the decoder (0 zlib, 1 bzip2, 2 PPMd, 3 an uncompressed block);
// bits 2-4 the size of the input pieces (kPieceSizes); bits 5-6 the sizes the block may
// decode to (kBounds); bit 7 the block ends in a read error instead of an empty piece.
//
// Besides crashes, hangs and leaks, these are findings: output beyond what the block may
// produce; zlib and bzip2 blocks whose result differs from the library's own one-shot
// decoding of the same bytes; a PPMd block whose output depends on how its input was cut
// into pieces; an uncompressed block that does not come out as its own bytes.
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/BlockStream.h"
#include "codecs/EntryPipeline.h"
#include "codecs/Ppmd.h"
#include "crypto/Crc32.h"
#include "fuzz/PieceInput.h"
#include "platform/ByteOrder.h"
#include "platform/Stream.h"
#include "tests/codecs/CodecTestSupport.h"

using namespace vl;

namespace {

constexpr std::uint8_t kUncompressed = 3;

// What a block is expected to decode to, and the most the entry may still produce.
struct TBounds {
  std::int32_t Expected;
  std::int64_t Limit;
};
constexpr TBounds kBounds[4] = {
    {256 << 10, 256 << 10},  // room for anything a seed holds
    {4096, 256 << 10},       // a PPMd block cut short by its expected size
    {256 << 10, 4096},       // every decoder cut short by the entry's end
    {0, 1},
};

[[noreturn]] void Finding(const char* What) {
  std::fprintf(stderr, "finding: %s\n", What);
  std::abort();
}

// The library's own verdict on a zlib or bzip2 block: its bytes when one stream decodes
// completely to between 1 and Limit bytes, nothing otherwise.
bool ReferenceDecode(std::uint8_t Compressor, const std::uint8_t* Data, std::size_t Size,
                     std::int64_t Limit, std::vector<std::uint8_t>& Out) {
  // One byte more than the limit tells a stream that is too long from one that fits.
  Out.resize(static_cast<std::size_t>(Limit) + 1);
  if (Compressor == bcZlib) {
    uLongf outLen = Out.size();
    uLong inLen = Size;
    if (uncompress2(Out.data(), &outLen, Data, &inLen) != Z_OK) return false;
    Out.resize(outLen);
  } else {
    auto outLen = static_cast<unsigned>(Out.size());
    if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(Out.data()), &outLen,
                                   const_cast<char*>(reinterpret_cast<const char*>(Data)),
                                   static_cast<unsigned>(Size), 0, 0) != BZ_OK) {
      return false;
    }
    Out.resize(outLen);
  }
  return !Out.empty() && static_cast<std::int64_t>(Out.size()) <= Limit;
}

void CompressedBlock(std::uint8_t Compressor, const std::uint8_t* Data, std::size_t Size,
                     std::size_t Piece, bool FailAtEnd, const TBounds& Bounds) {
  fuzz::TPieceInput input(Data, Size, Piece, FailAtEnd);
  std::vector<std::uint8_t> out;
  const bool ok =
      DecompressBlock(Compressor, input, static_cast<std::int32_t>(Size), Bounds.Expected,
                      Bounds.Limit, [&out](const std::uint8_t* Bytes, std::size_t Len) {
                        if (Len == 0 || Len > kOutputPiece)
                          Finding("an output piece of a wrong size");
                        out.insert(out.end(), Bytes, Bytes + Len);
                        return true;
                      });
  const auto produced = static_cast<std::int64_t>(out.size());
  if (produced > Bounds.Limit) Finding("more output than the entry may produce");
  if (ok && produced == 0) Finding("a block that decoded to nothing was taken");

  if (Compressor == bcPpmd) {
    if (produced > Bounds.Expected) Finding("a PPMd block beyond its expected size");
    // The same block held whole in memory must decode to the same bytes. Handed over
    // whole, it already was.
    if (Piece == 0) return;
    const auto most =
        static_cast<std::int32_t>(std::min<std::int64_t>(Bounds.Expected, Bounds.Limit));
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(std::max(most, 1)));
    const std::int32_t n =
        DecodePpmdBlock(Data, static_cast<std::int32_t>(Size), whole.data(), most);
    whole.resize(static_cast<std::size_t>(std::max(n, 0)));
    if (whole != out) Finding("a PPMd block decodes differently in pieces");
    return;
  }
  // A block that ends in a read error has no counterpart in the library's verdict.
  if (FailAtEnd) return;
  std::vector<std::uint8_t> reference;
  const bool referenceOk = ReferenceDecode(Compressor, Data, Size, Bounds.Limit, reference);
  if (ok != referenceOk) Finding("a block taken or refused against the library's verdict");
  if (ok && out != reference) Finding("a block decoded to other bytes than the library's");
}

// An uncompressed block goes through the entry pipeline as the one block of an entry
// whose record names Expected bytes and the CRC-32 of what the block holds of them.
void UncompressedBlock(const std::uint8_t* Data, std::size_t Size, std::uint8_t Choice) {
  const std::size_t len = Size;
  std::size_t expected = len;
  switch (Choice) {
    case 1:
      expected = len > 0 ? len - 1 : 0;
      break;
    case 2:
      expected = len + 1;
      break;
    case 3:
      expected = 0;
      break;
    default:
      break;
  }
  // The pipeline reads from the entry's data on, as the archiver hands it over.
  constexpr std::size_t kHeader = TZABlockStreamHeader::kSize;
  std::vector<std::uint8_t> entry(kHeader + 4, 0);
  std::uint8_t* header = entry.data();
  Store32LE(header + 0, static_cast<std::uint32_t>(expected));  // BlockSize
  Store32LE(header + 8, static_cast<std::uint32_t>(expected));  // TotalSize
  Store32LE(header + 16, 1);                                    // BlockCount
  header[20] = bcZlib;                                          // Compressor, unused
  header[21] = 0;                                               // Compressed: no
  header[22] = header[23] = 0xFF;                               // not encrypted
  Store32LE(header + kHeader, static_cast<std::uint32_t>(len));
  entry.insert(entry.end(), Data, Data + len);

  const std::size_t held = std::min(expected, len);
  TEntryInfo item;
  item.Method = 0x5A;
  item.CompressedSize = static_cast<std::int32_t>(entry.size());
  item.UncompressedSize = static_cast<std::uint32_t>(expected);
  item.Crc = Crc32Update(0xFFFFFFFF, Data, static_cast<std::int64_t>(held)) ^ 0xFFFFFFFF;

  TMemoryStream in;
  in.WriteBuffer(entry.data(), static_cast<std::int64_t>(entry.size()));
  in.SetPosition(0);
  TMemoryStream out;
  test::TPlainHost host;
  const TDecodeResult result = DecodeItemData(in, out, item, host);
  const TDecodeResult want = expected <= len ? TDecodeResult::Ok : TDecodeResult::Failed;
  if (result != want) Finding("an uncompressed block with the wrong result");
  if (out.Data().size() != held || !std::equal(out.Data().begin(), out.Data().end(), Data)) {
    Finding("an uncompressed block that does not come out as its own bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  const std::uint8_t choice = Data[0];
  const auto compressor = static_cast<std::uint8_t>(choice & 3);
  const std::size_t piece = fuzz::kPieceSizes[(choice >> 2) & 7];
  const auto bounds = static_cast<std::uint8_t>((choice >> 5) & 3);
  const bool failAtEnd = (choice & 0x80) != 0;
  if (compressor == kUncompressed) {
    UncompressedBlock(Data + 1, Size - 1, bounds);
  } else {
    CompressedBlock(compressor, Data + 1, Size - 1, piece, failAtEnd, kBounds[bounds]);
  }
  return 0;
}
