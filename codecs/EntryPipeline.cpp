#include "codecs/EntryPipeline.h"

#include <algorithm>

#include "codecs/BlockStream.h"
#include "codecs/EntryPaths.h"
#include "codecs/ZipFormat.h"
#include "crypto/Crc32.h"

namespace vl {

bool TEntrySink::Put(const std::uint8_t* Buf, std::int64_t Len) {
  if (Len <= 0) return true;
  if (Len > expected_ - produced_) return false;
  crc_ = Crc32Update(crc_, Buf, Len);
  const std::int64_t written = out_.Write(Buf, Len);
  produced_ += std::max<std::int64_t>(written, 0);
  return written == Len;
}

bool TEntrySink::Complete(std::uint32_t Crc, bool CheckCrc) const {
  return !failed_ && produced_ == expected_ && (!CheckCrc || this->Crc() == Crc);
}

namespace {

// Whether the entry's data is a block stream. Methods that only the block-stream format
// uses go there, ZIP methods whose decoders this reader has only when their data starts
// with a header that agrees with the record; In is left where it stood.
bool IsBlockStream(TStream& In, const TEntryInfo& Item) {
  if (Item.Method == kMethodAes || !IsBlockStreamMethod(Item.Method)) return false;
  if (!IsDecodedZipMethod(Item.Method)) return true;
  if (Item.CompressedSize < TZABlockStreamHeader::kSize) return false;
  const std::int64_t start = In.Position();
  std::uint8_t raw[TZABlockStreamHeader::kSize];
  const bool read = In.Read(raw, sizeof raw) == static_cast<std::int64_t>(sizeof raw);
  In.SetPosition(start);
  return read &&
         TZABlockStreamHeader::Parse(raw).Plausible(Item.CompressedSize, Item.UncompressedSize);
}

}  // namespace

TDecodeResult DecodeItemData(TStream& In, TStream& Out, const TEntryInfo& Item, IDecodeHost& Host,
                             TDecodeTally* Tally) {
  TEntrySink sink(Out, Item.UncompressedSize);
  bool skipped = false;
  Host.SetProgressTotal(static_cast<long double>(Item.CompressedSize));
  if (IsBlockStream(In, Item)) {
    DecodeBlockStream(In, Host, sink, skipped);
  } else {
    DecodeZipMethod(In, Item, Host, sink, skipped);
  }
  if (Tally != nullptr) *Tally = {sink.Produced(), sink.Crc(), sink.Failed()};
  if (skipped) return TDecodeResult::Skipped;
  // AE-2 leaves the CRC-32 out: the authentication code stands in for it.
  const bool checkCrc = Item.Method != kMethodAes || Item.Aes.Version != 2;
  return sink.Complete(Item.Crc, checkCrc) ? TDecodeResult::Ok : TDecodeResult::Failed;
}

}  // namespace vl
