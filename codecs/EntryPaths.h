// What the two decoding paths of the entry pipeline share: the sink that every decoded
// byte goes through, and the paths themselves. Used by the pipeline's own files only.
#pragma once

#include <cstdint>

#include "codecs/EntryPipeline.h"
#include "platform/Stream.h"

namespace vl {

// Running state of one entry: the output stream, the CRC register and the count of
// bytes produced, with the rule that an entry never produces more than its record says.
class TEntrySink {
 public:
  TEntrySink(TStream& Out, std::int64_t Expected) : out_(Out), expected_(Expected) {}

  // False when the bytes would exceed the recorded size or the write fell short.
  bool Put(const std::uint8_t* Buf, std::int64_t Len);
  std::int64_t Produced() const { return produced_; }
  std::int64_t Remaining() const { return expected_ - produced_; }
  void ResetCrc() { crc_ = 0xFFFFFFFF; }
  // The CRC-32 of the bytes so far, final value.
  std::uint32_t Crc() const { return crc_ ^ 0xFFFFFFFF; }
  // Marks the entry as bad whatever comes out of it (an authentication code that does not
  // match, a method with no decoder).
  void Fail() { failed_ = true; }
  bool Failed() const { return failed_; }
  // True when exactly the recorded size came out, with the recorded CRC-32 unless CheckCrc
  // is false, and nothing marked the entry as bad.
  bool Complete(std::uint32_t Crc, bool CheckCrc = true) const;

 private:
  TStream& out_;
  std::int64_t expected_;
  std::uint32_t crc_ = 0xFFFFFFFF;
  std::int64_t produced_ = 0;
  bool failed_ = false;
};

// The ZIP-method path: stored and deflate data, with the traditional ZIP cipher when the
// entry is encrypted. In stands at the entry's data.
void DecodeZipMethod(TStream& In, const TEntryInfo& Item, IDecodeHost& Host, TEntrySink& Sink,
                     bool& Skipped);

// The block-stream path: the 50-byte header, then length-prefixed blocks. In stands at
// the entry's data.
void DecodeBlockStream(TStream& In, IDecodeHost& Host, TEntrySink& Sink, bool& Skipped);

}  // namespace vl
