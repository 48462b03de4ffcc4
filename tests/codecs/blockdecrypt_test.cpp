// A block decrypted a piece at a time must come out as DecryptBlock makes it from the whole
// block in one call, for every pair, with blocks that end in a partial cipher block or are
// shorter than one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/BlockStream.h"
#include "crypto/BlockCrypt.h"

namespace vl {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BlockDecryptor, PiecesDecryptAsTheWholeBlock) {
  std::mt19937 rng(3);
  Bytes stored(2 * kDecryptPiece + 100);
  for (auto& b : stored) b = static_cast<std::uint8_t>(rng());
  const std::size_t lengths[] = {1,
                                 7,
                                 8,
                                 15,
                                 16,
                                 23,
                                 24,
                                 25,
                                 1000,
                                 kDecryptPiece - 1,
                                 kDecryptPiece,
                                 kDecryptPiece + 1,
                                 2 * kDecryptPiece + 77};
  for (std::uint8_t pair = 0; pair < 9; ++pair) {  // 8 names no pair: bytes stay as they are
    for (const std::size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << "pair " << int{pair} << ", " << length << " bytes");
      Bytes whole(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_TRUE(DecryptBlock(pair, whole.data(), static_cast<std::int32_t>(length), "pieces"));
      Bytes pieces(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(length));
      TBlockDecryptor decryptor(pair, "pieces");
      for (std::size_t at = 0; at < length; at += kDecryptPiece) {
        decryptor.Decrypt(pieces.data() + at, std::min(kDecryptPiece, length - at));
      }
      EXPECT_TRUE(pieces == whole);
      if (pair < 8) {
        EXPECT_FALSE(std::equal(pieces.begin(), pieces.end(), stored.begin()));
      }
    }
  }
}

}  // namespace
}  // namespace vl
