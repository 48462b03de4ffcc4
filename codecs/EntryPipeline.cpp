#include "codecs/EntryPipeline.h"

#include <algorithm>

#include "codecs/EntryPaths.h"
#include "codecs/ZipFormat.h"
#include "crypto/Crc32.h"

namespace vl {

bool TEntrySink::Put(const std::uint8_t* Buf, std::int64_t Len) {
  if (Len <= 0) return true;
  if (produced_ + Len > static_cast<std::int64_t>(expected_)) return false;
  crc_ = Crc32Update(crc_, Buf, Len);
  const std::int64_t written = out_.Write(Buf, Len);
  produced_ += std::max<std::int64_t>(written, 0);
  return written == Len;
}

bool TEntrySink::Complete(std::uint32_t Crc) const {
  return produced_ == static_cast<std::int64_t>(expected_) && this->Crc() == Crc;
}

TDecodeResult DecodeItemData(TStream& In, TStream& Out, const TEntryInfo& Item, IDecodeHost& Host,
                             TDecodeTally* Tally) {
  TEntrySink sink(Out, Item.UncompressedSize);
  bool skipped = false;
  Host.SetProgressTotal(static_cast<long double>(Item.CompressedSize));
  if (IsBlockStreamMethod(Item.Method)) {
    DecodeBlockStream(In, Host, sink, skipped);
  } else {
    DecodeZipMethod(In, Item, Host, sink, skipped);
  }
  if (Tally != nullptr) *Tally = {sink.Produced(), sink.Crc()};
  if (skipped) return TDecodeResult::Skipped;
  return sink.Complete(Item.Crc) ? TDecodeResult::Ok : TDecodeResult::Failed;
}

}  // namespace vl
