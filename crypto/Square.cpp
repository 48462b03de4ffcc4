// Square (Daemen, Knudsen, Rijmen, 1997): 8 rounds on a 4 x 4 byte state, one 32-bit word
// per row (byte j of a row at bits 8j). A round is theta (each row times
// c(x) = 2 + x + x^2 + 3x^3 mod x^4 + 1), gamma (the S-box), pi (transposition) and the key
// addition; the cipher starts with theta^-1 and the first key.
//
// Because theta is linear, the rounds run as table lookups that combine gamma, pi and theta,
// with the round keys passed through theta instead. Schedule area: nine encryption round keys
// (the first eight through theta) and nine decryption round keys.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "crypto/GaloisField.h"
#include "crypto/ZACipher.h"
#include "platform/ByteOrder.h"

namespace vl {

namespace {

constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b) {
  unsigned r = 0, x = a;
  while (b != 0) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x1F5;  // x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1
    b >>= 1;
  }
  return static_cast<std::uint8_t>(r);
}

constexpr std::array<std::uint8_t, 4> kC = {2, 1, 1, 3};

// c(x)^4 = (c0 + c1 + c2 + c3)^4 = 1 modulo x^4 + 1, so theta^-1 multiplies by c(x)^3.
constexpr std::array<std::uint8_t, 4> PolyMul(const std::array<std::uint8_t, 4>& a,
                                              const std::array<std::uint8_t, 4>& b) {
  std::array<std::uint8_t, 4> r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r[static_cast<std::size_t>((i + j) % 4)] ^=
          GfMul(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(j)]);
    }
  }
  return r;
}

constexpr std::array<std::uint8_t, 4> kD = PolyMul(PolyMul(kC, kC), kC);
static_assert(PolyMul(kC, kD) == std::array<std::uint8_t, 4>{1, 0, 0, 0});

struct TSquareTables {
  std::array<std::uint8_t, 256> S{}, Si{};
  std::array<std::array<std::uint32_t, 256>, 4> Te{}, Td{};
};

constexpr TSquareTables MakeTables() {
  TSquareTables t;
  // S-box: the inverse in GF(2^8), then the affine map with these rows and the constant 0xB1.
  constexpr std::uint8_t kAffine[8] = {0x01, 0x03, 0x05, 0x0F, 0x1F, 0x3D, 0x7B, 0xD6};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t inv = GfInverse(static_cast<std::uint8_t>(x), GfMul);
    std::uint8_t s = 0xB1;
    for (int r = 0; r < 8; ++r) {
      s ^= static_cast<std::uint8_t>((std::popcount(static_cast<unsigned>(kAffine[r] & inv)) & 1)
                                     << r);
    }
    t.S[static_cast<std::size_t>(x)] = s;
    t.Si[s] = static_cast<std::uint8_t>(x);
  }
  // Te[k][x]: byte j holds c[j - k] * S[x]; Td likewise with d and the inverse S-box.
  for (int k = 0; k < 4; ++k) {
    for (int x = 0; x < 256; ++x) {
      std::uint32_t e = 0, d = 0;
      for (int j = 0; j < 4; ++j) {
        const auto m = static_cast<std::size_t>((j - k + 4) % 4);
        e |= static_cast<std::uint32_t>(GfMul(kC[m], t.S[static_cast<std::size_t>(x)])) << (8 * j);
        d |= static_cast<std::uint32_t>(GfMul(kD[m], t.Si[static_cast<std::size_t>(x)])) << (8 * j);
      }
      t.Te[static_cast<std::size_t>(k)][static_cast<std::size_t>(x)] = e;
      t.Td[static_cast<std::size_t>(k)][static_cast<std::size_t>(x)] = d;
    }
  }
  return t;
}

constexpr TSquareTables kSq = MakeTables();
static_assert(kSq.S[0] == 0xB1 && kSq.S[1] == 0xCE);

inline std::uint8_t B(std::uint32_t w, int i) {
  return static_cast<std::uint8_t>(w >> (8 * i));
}

// theta on one row: byte j := sum over k of c[j - k] * byte k.
std::uint32_t ThetaRow(std::uint32_t row) {
  std::uint32_t out = 0;
  for (int j = 0; j < 4; ++j) {
    std::uint8_t v = 0;
    for (int k = 0; k < 4; ++k) {
      v ^= GfMul(kC[static_cast<std::size_t>((j - k + 4) % 4)], B(row, k));
    }
    out |= static_cast<std::uint32_t>(v) << (8 * j);
  }
  return out;
}

constexpr std::size_t kDec = 36;  // words of the encryption keys

// One encryption (Te, S) or decryption (Td, Si) with nine round keys of four row words.
void Crypt(const std::uint32_t* rk, const std::array<std::array<std::uint32_t, 256>, 4>& T,
           const std::array<std::uint8_t, 256>& S, const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t s[4];
  for (int i = 0; i < 4; ++i) s[i] = Load32LE(in + 4 * i) ^ rk[i];
  for (int t = 1; t < 8; ++t) {
    rk += 4;
    std::uint32_t n[4];
    for (int i = 0; i < 4; ++i) {
      n[i] = T[0][B(s[0], i)] ^ T[1][B(s[1], i)] ^ T[2][B(s[2], i)] ^ T[3][B(s[3], i)] ^ rk[i];
    }
    std::memcpy(s, n, sizeof s);
  }
  rk += 4;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t row = static_cast<std::uint32_t>(S[B(s[0], i)]) |
                              static_cast<std::uint32_t>(S[B(s[1], i)]) << 8 |
                              static_cast<std::uint32_t>(S[B(s[2], i)]) << 16 |
                              static_cast<std::uint32_t>(S[B(s[3], i)]) << 24;
    Store32LE(out + 4 * i, row ^ rk[i]);
  }
}

}  // namespace

TSquareCipher::TSquareCipher(const std::string& Password, std::shared_ptr<TCryptObject> Chain)
    : TCipher(Geometry, std::move(Chain)) {
  ConstructKey(Password);
}

void TSquareCipher::Init(const void* Key, std::int32_t Size, const void* IV) {
  StartInit(Size);
  std::uint8_t key[16] = {};
  if (Size > 0) std::memcpy(key, Key, static_cast<std::size_t>(Size));
  // Key evolution: row 0 := row 0 ^ rotl(row 3) ^ C_t with C_1 = 1, C_t = 2 C_(t-1), then
  // each following row XORs the new one before it.
  std::uint32_t k[9][4];
  for (int i = 0; i < 4; ++i) k[0][i] = Load32LE(key + 4 * i);
  std::uint8_t c = 1;
  for (int t = 1; t < 9; ++t) {
    k[t][0] = k[t - 1][0] ^ std::rotr(k[t - 1][3], 8) ^ c;
    for (int i = 1; i < 4; ++i) k[t][i] = k[t - 1][i] ^ k[t][i - 1];
    c = GfMul(c, 2);
  }
  std::uint32_t* ek = ScheduleWords();
  std::uint32_t* dk = ek + kDec;
  for (int i = 0; i < 4; ++i) {
    for (int t = 0; t < 8; ++t) ek[4 * t + i] = ThetaRow(k[t][i]);
    ek[32 + i] = k[8][i];
    dk[i] = k[8][i];
    for (int t = 1; t < 8; ++t) dk[4 * t + i] = k[8 - t][i];
    dk[32 + i] = ThetaRow(k[0][i]);
  }
  SecureZero(key, sizeof key);
  SecureZero(k, sizeof k);
  FinishInit(IV);
}

void TSquareCipher::EncodeBlock(std::uint8_t* Block) {
  Crypt(ScheduleWords(), kSq.Te, kSq.S, Block, Block);
}

void TSquareCipher::DecodeBlock(std::uint8_t* Block) {
  Crypt(ScheduleWords() + kDec, kSq.Td, kSq.Si, Block, Block);
}

void TSquareCipher::EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i) {
    Crypt(ScheduleWords(), kSq.Te, kSq.S, In + 16 * i, Out + 16 * i);
  }
}

void TSquareCipher::DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i) {
    Crypt(ScheduleWords() + kDec, kSq.Td, kSq.Si, In + 16 * i, Out + 16 * i);
  }
}

}  // namespace vl
