// A block in memory handed to a decoder a few bytes at a time, as the archive stream
// hands over a long block, so that the fuzz targets reach every seam between pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codecs/BlockInput.h"

namespace vl::fuzz {

class TPieceInput final : public IBlockInput {
 public:
  // Piece 0: the whole block at once. FailAtEnd: the block ends in a read error (an
  // archive that ends early) instead of an empty piece.
  TPieceInput(const std::uint8_t* Data, std::size_t Size, std::size_t Piece, bool FailAtEnd)
      : data_(Data), left_(Size), piece_(Piece == 0 ? Size : Piece), failAtEnd_(FailAtEnd) {}

  bool Next(const std::uint8_t*& Data, std::size_t& Size) override {
    Data = nullptr;
    Size = 0;
    if (left_ == 0) return !failAtEnd_;
    Size = std::min(left_, piece_);
    Data = data_;
    data_ += Size;
    left_ -= Size;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
  std::size_t piece_;
  bool failAtEnd_;
};

// Piece sizes chosen by three bits of an input: the whole block, single bytes, sizes that
// split a 4-byte header, and sizes around the decoders' own areas.
inline constexpr std::size_t kPieceSizes[8] = {0, 1, 3, 7, 64, 509, 4096, 65536};

}  // namespace vl::fuzz
