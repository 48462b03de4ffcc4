// Blowfish (Schneier, 1993), 16 rounds. Schedule area: the four S-boxes (4 x 256 words),
// then the 18 P words.
#include <cstdint>
#include <cstring>

#include "crypto/BlowfishPi.h"
#include "crypto/ZACipher.h"
#include "platform/ByteOrder.h"

namespace vl {

namespace {

// Word index of P[0] in the schedule area, right after the 4 x 256 S-box words.
constexpr std::size_t kPOffset = 1024;

// Splits x into bytes, most significant first, one per S-box; the additions wrap modulo 2^32.
inline std::uint32_t F(const std::uint32_t* s, std::uint32_t x) {
  return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) +
         s[768 + (x & 0xFF)];
}

inline void Encrypt(const std::uint32_t* s, std::uint32_t& l, std::uint32_t& r) {
  const std::uint32_t* p = s + kPOffset;
  std::uint32_t xl = l, xr = r;
  // Two rounds per pass, with the halves' roles alternating instead of being swapped, so eight
  // passes use P[0] to P[15].
  for (int i = 0; i < 16; i += 2) {
    xl ^= p[i];
    xr ^= F(s, xl);
    xr ^= p[i + 1];
    xl ^= F(s, xr);
  }
  // Undoes the last round's swap, so P[17] meets the right half and P[16] the left.
  l = xr ^ p[17];
  r = xl ^ p[16];
}

inline void Decrypt(const std::uint32_t* s, std::uint32_t& l, std::uint32_t& r) {
  const std::uint32_t* p = s + kPOffset;
  std::uint32_t xl = l, xr = r;
  // Runs Encrypt's rounds backwards, P[17] down to P[2], and ends on P[0] and P[1].
  for (int i = 17; i > 1; i -= 2) {
    xl ^= p[i];
    xr ^= F(s, xl);
    xr ^= p[i - 1];
    xl ^= F(s, xr);
  }
  l = xr ^ p[0];
  r = xl ^ p[1];
}

}  // namespace

TBlowfishCipher::TBlowfishCipher(const std::string& Password, std::shared_ptr<TCryptObject> Chain)
    : TCipher(Geometry, std::move(Chain)) {
  ConstructKey(Password);
}

void TBlowfishCipher::Init(const void* Key, std::int32_t Size, const void* IV) {
  StartInit(Size);
  // The key bytes are taken cyclically, so there must be at least one.
  if (Size == 0)
    throw ECipherException(2, "Invalid key length.\r\nKey size for " + std::string(ClassName()) +
                                  " must be 1-56 bytes");
  const auto* key = static_cast<const std::uint8_t*>(Key);
  std::uint32_t* s = ScheduleWords();
  std::memcpy(s, blowfish_pi::kPiS.data(), sizeof blowfish_pi::kPiS);
  std::uint32_t* p = s + kPOffset;
  int k = 0;
  for (int i = 0; i < 18; ++i) {
    std::uint32_t w = 0;
    for (int b = 0; b < 4; ++b) {
      // Key bytes fill each P word big-endian and wrap around. With a 3-byte key k0 k1 k2, P[0]
      // takes k0 k1 k2 k0 and P[1] takes k1 k2 k0 k1.
      w = (w << 8) | key[k];
      if (++k == Size) k = 0;
    }
    p[i] = blowfish_pi::kPiP[static_cast<std::size_t>(i)] ^ w;
  }
  // One block, starting at zero and carried forward, is encrypted again and again, and each output
  // replaces the next two words. P is replaced first, so every later encryption already uses the
  // new P words, and then all 1024 S-box words are replaced.
  std::uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    Encrypt(s, l, r);
    p[i] = l;
    p[i + 1] = r;
  }
  for (int i = 0; i < 1024; i += 2) {
    Encrypt(s, l, r);
    s[i] = l;
    s[i + 1] = r;
  }
  FinishInit(IV);
}

void TBlowfishCipher::EncodeBlock(std::uint8_t* Block) {
  EncodeBlocks(Block, Block, 1);
}

void TBlowfishCipher::DecodeBlock(std::uint8_t* Block) {
  DecodeBlocks(Block, Block, 1);
}

void TBlowfishCipher::EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  const std::uint32_t* s = ScheduleWords();
  for (std::size_t i = 0; i < Count; ++i, In += 8, Out += 8) {
    // Halves are read big-endian, and each block is loaded before its output is stored, so In and
    // Out may be the same buffer.
    std::uint32_t l = Load32BE(In), r = Load32BE(In + 4);
    Encrypt(s, l, r);
    Store32BE(Out, l);
    Store32BE(Out + 4, r);
  }
}

void TBlowfishCipher::DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  const std::uint32_t* s = ScheduleWords();
  for (std::size_t i = 0; i < Count; ++i, In += 8, Out += 8) {
    std::uint32_t l = Load32BE(In), r = Load32BE(In + 4);
    Decrypt(s, l, r);
    Store32BE(Out, l);
    Store32BE(Out + 4, r);
  }
}

}  // namespace vl
