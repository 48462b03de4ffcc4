// Blocks in pieces: the stored bytes of a block are handed to its decoder a piece at a
// time, and the decoded bytes leave it a piece at a time, so that neither a block nor its
// decoded form is ever held in memory whole, whatever sizes the archive names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vl {

class IBlockInput {
 public:
  virtual ~IBlockInput() = default;
  // The next piece of the block. False when it cannot be read (the archive ends early); an
  // empty piece when the block is used up. A piece stays valid until the next call.
  virtual bool Next(const std::uint8_t*& Data, std::size_t& Size) = 0;
};

// A block held in memory, handed out whole.
class TMemoryBlockInput final : public IBlockInput {
 public:
  TMemoryBlockInput(const std::uint8_t* Data, std::size_t Size) : data_(Data), size_(Size) {}
  bool Next(const std::uint8_t*& Data, std::size_t& Size) override {
    Data = data_;
    Size = size_;
    size_ = 0;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Where decoded bytes go, a piece at a time; false stops decoding.
using TPieceSink = std::function<bool(const std::uint8_t* Data, std::size_t Size)>;

// Size of the output pieces of the block decoders.
inline constexpr std::size_t kOutputPiece = std::size_t{256} << 10;

// One step of a streaming decoder (zlib inflate, libbzip2) over the caller's areas.
class IStreamDecoder {
 public:
  virtual ~IStreamDecoder() = default;
  enum class TStep { Going, Ended };
  // Decodes from In (InLeft bytes) into Out (OutLeft bytes) and moves both on by what it
  // used and made. Ended when the stream's end marker has been decoded. A library error
  // raises the decoder's own exception.
  virtual TStep Step(const std::uint8_t*& In, std::size_t& InLeft, std::uint8_t*& Out,
                     std::size_t& OutLeft) = 0;
};

// Runs Decoder over the pieces of Input until its stream ends, handing what it makes to
// Sink in pieces of at most kOutputPiece bytes; Produced counts them. False when the input
// cannot be read, runs out before the stream's end, or makes the decoder stick; when the
// output would pass Limit bytes; and when Sink refuses a piece. Bytes of the block after
// the stream's end are not looked at.
bool PumpStream(IStreamDecoder& Decoder, IBlockInput& Input, std::int64_t Limit,
                const TPieceSink& Sink, std::int64_t& Produced);

}  // namespace vl
