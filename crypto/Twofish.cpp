// Twofish (Schneier et al., 1998), 16 rounds, with this system's rule for the odd round
// subkeys. Schedule area: the 40 subkeys, then four 256-word tables that combine the
// key-dependent S-boxes with the MDS matrix.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "crypto/ZACipher.h"
#include "platform/ByteOrder.h"

namespace vl {

namespace {

// The 4-bit permutations from which q0 and q1 are built.
constexpr std::uint8_t kQt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

// Rotates a 4-bit value right by one. For example, Ror4(1) = 8.
constexpr std::uint8_t Ror4(std::uint8_t x) {
  return static_cast<std::uint8_t>(((x >> 1) | (x << 3)) & 0xF);
}

// Each byte is split into nibbles a (high) and b (low). The code mixes them, substitutes through
// two of the kQt tables, mixes again and substitutes through the other two. The (8·a) & 15 term
// moves bit 0 of a to bit 3, and the result packs b as the high nibble.
constexpr std::array<std::array<std::uint8_t, 256>, 2> MakeQ() {
  std::array<std::array<std::uint8_t, 256>, 2> q{};
  for (int n = 0; n < 2; ++n) {
    for (int x = 0; x < 256; ++x) {
      std::uint8_t a = static_cast<std::uint8_t>(x >> 4), b = static_cast<std::uint8_t>(x & 15);
      std::uint8_t a1 = a ^ b;
      std::uint8_t b1 = static_cast<std::uint8_t>((a ^ Ror4(b) ^ (8 * a)) & 15);
      a = kQt[n][0][a1];
      b = kQt[n][1][b1];
      a1 = a ^ b;
      b1 = static_cast<std::uint8_t>((a ^ Ror4(b) ^ (8 * a)) & 15);
      a = kQt[n][2][a1];
      b = kQt[n][3][b1];
      q[static_cast<std::size_t>(n)][static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(16 * b + a);
    }
  }
  return q;
}

constexpr auto kQ = MakeQ();
constexpr const auto& Q0 = kQ[0];
constexpr const auto& Q1 = kQ[1];
static_assert(Q0[0] == 0xA9 && Q1[0] == 0x75);

// The product is reduced by the given polynomial, so the same routine serves both the MDS and the
// RS fields.
constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b, unsigned Poly) {
  unsigned r = 0, x = a;
  while (b != 0) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= Poly;
    b >>= 1;
  }
  return static_cast<std::uint8_t>(r);
}

constexpr unsigned kMdsPoly = 0x169;
constexpr unsigned kRsPoly = 0x14D;
constexpr std::uint8_t kMds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                                     {0x5B, 0xEF, 0xEF, 0x01},
                                     {0xEF, 0x5B, 0x01, 0xEF},
                                     {0xEF, 0x01, 0xEF, 0x5B}};
constexpr std::uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// MdsCol[j][y]: column j of the MDS matrix times the byte y, as a little-endian word.
constexpr std::array<std::array<std::uint32_t, 256>, 4> MakeMdsCols() {
  // Row i of the column product goes into byte i. MDS·(y0, y1, y2, y3) is then the XOR of
  // kMdsCol[j][y_j] over j.
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int j = 0; j < 4; ++j) {
    for (int y = 0; y < 256; ++y) {
      std::uint32_t w = 0;
      for (int i = 0; i < 4; ++i) {
        w |= static_cast<std::uint32_t>(GfMul(kMds[i][j], static_cast<std::uint8_t>(y), kMdsPoly))
             << (8 * i);
      }
      t[static_cast<std::size_t>(j)][static_cast<std::size_t>(y)] = w;
    }
  }
  return t;
}

constexpr auto kMdsCol = MakeMdsCols();

// The key-dependent S-box of h for every byte position, with the input byte x at each of
// the four positions: y[i] after the q steps and the XORs with the bytes of L[k-1] .. L[0].
inline std::array<std::uint8_t, 4> HBytes(std::uint8_t x, const std::uint32_t* L, int k) {
  const auto b = [&](int j, int i) { return static_cast<std::uint8_t>(L[j] >> (8 * i)); };
  std::uint8_t y0 = x, y1 = x, y2 = x, y3 = x;
  // k is 2, 3 or 4. Higher words of L are applied first, so k = 2 uses only the final two layers
  // with L[1] and L[0].
  if (k == 4) {
    y0 = Q1[y0] ^ b(3, 0);
    y1 = Q0[y1] ^ b(3, 1);
    y2 = Q0[y2] ^ b(3, 2);
    y3 = Q1[y3] ^ b(3, 3);
  }
  if (k >= 3) {
    y0 = Q1[y0] ^ b(2, 0);
    y1 = Q1[y1] ^ b(2, 1);
    y2 = Q0[y2] ^ b(2, 2);
    y3 = Q0[y3] ^ b(2, 3);
  }
  y0 = Q1[Q0[Q0[y0] ^ b(1, 0)] ^ b(0, 0)];
  y1 = Q0[Q0[Q1[y1] ^ b(1, 1)] ^ b(0, 1)];
  y2 = Q1[Q1[Q0[y2] ^ b(1, 2)] ^ b(0, 2)];
  y3 = Q0[Q1[Q1[y3] ^ b(1, 3)] ^ b(0, 3)];
  return {y0, y1, y2, y3};
}

// h(x * 0x01010101, L): the same byte in all four positions.
inline std::uint32_t HReplicated(std::uint8_t x, const std::uint32_t* L, int k) {
  // Used for subkey generation, where h is applied to a counter byte copied into all four
  // positions.
  const auto y = HBytes(x, L, k);
  return kMdsCol[0][y[0]] ^ kMdsCol[1][y[1]] ^ kMdsCol[2][y[2]] ^ kMdsCol[3][y[3]];
}

// K[0..39] are the subkeys and T starts at K + 40 with 4·256 words, so the schedule needs 1064
// words.
constexpr std::size_t kTables = 40;  // the subkeys come first

struct TRoundFunc {
  const std::uint32_t* T;
  // Byte i of x is looked up in table i. The tables already combine the key-dependent S-boxes with
  // the MDS matrix, so g needs no other work.
  std::uint32_t operator()(std::uint32_t x) const {
    return T[x & 0xFF] ^ T[256 + ((x >> 8) & 0xFF)] ^ T[512 + ((x >> 16) & 0xFF)] ^
           T[768 + (x >> 24)];
  }
};

inline void Encrypt(const std::uint32_t* K, const std::uint8_t* in, std::uint8_t* out) {
  const TRoundFunc g{K + kTables};
  // Input whitening uses K[0..3].
  std::uint32_t a = Load32LE(in) ^ K[0], b = Load32LE(in + 4) ^ K[1];
  std::uint32_t c = Load32LE(in + 8) ^ K[2], d = Load32LE(in + 12) ^ K[3];
  // Eight passes of two Feistel rounds each give 16 rounds. Each round's PHT output is t0 + t1 and
  // t0 + 2·t1, added to the round's two subkeys from K[8] on.
  for (int r = 0; r < 8; ++r) {
    std::uint32_t t0 = g(a), t1 = g(std::rotl(b, 8));
    c = std::rotr(c ^ (t0 + t1 + K[8 + 4 * r]), 1);
    d = std::rotl(d, 1) ^ (t0 + 2 * t1 + K[9 + 4 * r]);
    t0 = g(c);
    t1 = g(std::rotl(d, 8));
    a = std::rotr(a ^ (t0 + t1 + K[10 + 4 * r]), 1);
    b = std::rotl(b, 1) ^ (t0 + 2 * t1 + K[11 + 4 * r]);
  }
  // Output whitening uses K[4..7]. The halves come out as c, d, a, b to undo the last round's
  // swap.
  Store32LE(out, c ^ K[4]);
  Store32LE(out + 4, d ^ K[5]);
  Store32LE(out + 8, a ^ K[6]);
  Store32LE(out + 12, b ^ K[7]);
}

// Runs the rounds from last to first. Every rotation is reversed (rotl where Encrypt uses rotr and
// the other way round), and the whitening keys are swapped.
inline void Decrypt(const std::uint32_t* K, const std::uint8_t* in, std::uint8_t* out) {
  const TRoundFunc g{K + kTables};
  std::uint32_t c = Load32LE(in) ^ K[4], d = Load32LE(in + 4) ^ K[5];
  std::uint32_t a = Load32LE(in + 8) ^ K[6], b = Load32LE(in + 12) ^ K[7];
  for (int r = 7; r >= 0; --r) {
    std::uint32_t t0 = g(c), t1 = g(std::rotl(d, 8));
    a = std::rotl(a, 1) ^ (t0 + t1 + K[10 + 4 * r]);
    b = std::rotr(b ^ (t0 + 2 * t1 + K[11 + 4 * r]), 1);
    t0 = g(a);
    t1 = g(std::rotl(b, 8));
    c = std::rotl(c, 1) ^ (t0 + t1 + K[8 + 4 * r]);
    d = std::rotr(d ^ (t0 + 2 * t1 + K[9 + 4 * r]), 1);
  }
  Store32LE(out, a ^ K[0]);
  Store32LE(out + 4, b ^ K[1]);
  Store32LE(out + 8, c ^ K[2]);
  Store32LE(out + 12, d ^ K[3]);
}

}  // namespace

TTwofishCipher::TTwofishCipher(const std::string& Password, std::shared_ptr<TCryptObject> Chain)
    : TCipher(Geometry, std::move(Chain)) {
  ConstructKey(Password);
}

void TTwofishCipher::Init(const void* Key, std::int32_t Size, const void* IV) {
  StartInit(Size);
  // Key sizes are rounded up to 16, 24 or 32 bytes, so k = 2, 3 or 4 64-bit words. Missing bytes
  // stay zero.
  const int bytes = Size <= 16 ? 16 : Size <= 24 ? 24 : 32;
  const int k = bytes / 8;
  std::uint8_t key[32] = {};
  if (Size > 0) std::memcpy(key, Key, static_cast<std::size_t>(Size));
  std::uint32_t me[4] = {}, mo[4] = {}, s[4] = {};
  for (int i = 0; i < k; ++i) {
    // The even and odd key words form Me and Mo for subkey generation.
    me[i] = Load32LE(key + 8 * i);
    mo[i] = Load32LE(key + 8 * i + 4);
    // S_i = RS . key bytes 8i .. 8i+7; h takes them as L = (S_k-1, ..., S_0).
    std::uint32_t w = 0;
    for (int row = 0; row < 4; ++row) {
      std::uint8_t v = 0;
      // S_i is the RS matrix times the 8 key bytes over GF(2^8) modulo 0x14D. It is stored
      // reversed so that s[0] is the last S_i, as HBytes expects.
      for (int col = 0; col < 8; ++col) v ^= GfMul(kRs[row][col], key[8 * i + col], kRsPoly);
      w |= static_cast<std::uint32_t>(v) << (8 * row);
    }
    s[k - 1 - i] = w;
  }

  std::uint32_t* K = ScheduleWords();
  for (int i = 0; i < 20; ++i) {
    // A = h(2i, Me) and B = rotl(h(2i + 1, Mo), 8). i runs from 0 to 19 to give the 40 subkeys,
    // and the counter bytes 0 to 39 fit in uint8_t.
    const std::uint32_t a = HReplicated(static_cast<std::uint8_t>(2 * i), me, k);
    const std::uint32_t b = std::rotl(HReplicated(static_cast<std::uint8_t>(2 * i + 1), mo, k), 8);
    K[2 * i] = a + b;
    // This system's odd subkey: B shifted right by one bit, where Twofish doubles it.
    K[2 * i + 1] = std::rotl(a + (b >> 1), 9);
  }
  std::uint32_t* T = K + kTables;
  // Builds T[j][x] as MDS column j times byte j of the key-dependent S-box of x. g can then XOR
  // four lookups instead of running h.
  for (int x = 0; x < 256; ++x) {
    const auto y = HBytes(static_cast<std::uint8_t>(x), s, k);
    for (int j = 0; j < 4; ++j) {
      T[256 * j + x] = kMdsCol[static_cast<std::size_t>(j)][y[static_cast<std::size_t>(j)]];
    }
  }
  SecureZero(key, sizeof key);
  SecureZero(me, sizeof me);
  SecureZero(mo, sizeof mo);
  SecureZero(s, sizeof s);
  FinishInit(IV);
}

void TTwofishCipher::EncodeBlock(std::uint8_t* Block) {
  // Encrypt reads the whole input before storing, so the block can be processed in place.
  Encrypt(ScheduleWords(), Block, Block);
}

void TTwofishCipher::DecodeBlock(std::uint8_t* Block) {
  Decrypt(ScheduleWords(), Block, Block);
}

void TTwofishCipher::EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  // Each block is independent. In may equal Out for the same reason.
  for (std::size_t i = 0; i < Count; ++i) Encrypt(ScheduleWords(), In + 16 * i, Out + 16 * i);
}

void TTwofishCipher::DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i) Decrypt(ScheduleWords(), In + 16 * i, Out + 16 * i);
}

}  // namespace vl
