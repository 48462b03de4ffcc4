#include "crypto/WinZipAes.h"

#include <gcrypt.h>
#include <sodium/utils.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace vl {
namespace {

constexpr int kBlock = 16;
constexpr unsigned long kRounds = 1000;
// Counter blocks enciphered in one call: some 4 KiB of key stream at a time.
constexpr std::size_t kStreamBlocks = 256;

// libgcrypt wants to be told once that the program is ready to use it. Secure memory is
// not asked for: the keys live in ordinary memory and are wiped when they go.
void InitGcrypt() {
  static const bool ready = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  (void)ready;
}

int KeySize(std::uint8_t Strength) {
  return Strength >= 1 && Strength <= 3 ? 8 + 8 * Strength : 0;
}

[[noreturn]] void Fail(const char* What) {
  throw std::runtime_error(std::string("WinZip AES: ") + What);
}

}  // namespace

int WinZipAesSaltSize(std::uint8_t Strength) {
  return KeySize(Strength) / 2;
}

struct TWinZipAesDecryptor::TState {
  gcry_cipher_hd_t Cipher = nullptr;
  gcry_mac_hd_t Mac = nullptr;
  std::array<std::uint8_t, kWinZipAesVerifierSize> Verifier{};
  std::array<std::uint8_t, kBlock> Counter{};  // the last counter value used
  std::vector<std::uint8_t> Stream;            // key stream of the current batch
  std::size_t Used = 0;                        // bytes of Stream already used

  ~TState() {
    if (Cipher != nullptr) gcry_cipher_close(Cipher);
    if (Mac != nullptr) gcry_mac_close(Mac);
    sodium_memzero(Stream.data(), Stream.size());
  }

  void Refill() {
    Stream.resize(kStreamBlocks * kBlock);
    for (std::size_t b = 0; b < kStreamBlocks; ++b) {
      // Little-endian: the first byte is the lowest.
      for (std::size_t i = 0; i < Counter.size() && ++Counter[i] == 0; ++i) {
      }
      std::memcpy(Stream.data() + b * kBlock, Counter.data(), kBlock);
    }
    if (gcry_cipher_encrypt(Cipher, Stream.data(), Stream.size(), nullptr, 0) != 0) {
      Fail("cannot encipher");
    }
    Used = 0;
  }
};

TWinZipAesDecryptor::TWinZipAesDecryptor(std::uint8_t Strength, std::string_view Password,
                                         const std::uint8_t* Salt)
    : state_(std::make_unique<TState>()) {
  InitGcrypt();
  const int keySize = KeySize(Strength);
  if (keySize == 0) Fail("unknown strength");
  std::vector<std::uint8_t> keys(static_cast<std::size_t>(2 * keySize + kWinZipAesVerifierSize));
  // PBKDF2 refuses an empty passphrase; HMAC pads it with zeros to its block anyway, so
  // one zero byte keys it the same.
  const char zero = 0;
  const bool empty = Password.empty();
  if (gcry_kdf_derive(empty ? &zero : Password.data(), empty ? 1 : Password.size(), GCRY_KDF_PBKDF2,
                      GCRY_MD_SHA1, Salt, static_cast<std::size_t>(WinZipAesSaltSize(Strength)),
                      kRounds, keys.size(), keys.data()) != 0) {
    Fail("cannot derive the keys");
  }
  const int algo = Strength == 1   ? GCRY_CIPHER_AES128
                   : Strength == 2 ? GCRY_CIPHER_AES192
                                   : GCRY_CIPHER_AES256;
  TState& s = *state_;
  const bool ok =
      gcry_cipher_open(&s.Cipher, algo, GCRY_CIPHER_MODE_ECB, 0) == 0 &&
      gcry_cipher_setkey(s.Cipher, keys.data(), static_cast<std::size_t>(keySize)) == 0 &&
      gcry_mac_open(&s.Mac, GCRY_MAC_HMAC_SHA1, 0, nullptr) == 0 &&
      gcry_mac_setkey(s.Mac, keys.data() + keySize, static_cast<std::size_t>(keySize)) == 0;
  std::memcpy(s.Verifier.data(), keys.data() + 2 * keySize, kWinZipAesVerifierSize);
  sodium_memzero(keys.data(), keys.size());
  if (!ok) Fail("cannot set up AES and HMAC-SHA1");
  s.Used = 0;  // an empty stream: the first byte asks for a batch
}

TWinZipAesDecryptor::~TWinZipAesDecryptor() = default;

bool TWinZipAesDecryptor::Verifies(const std::uint8_t* Verifier) const {
  return std::memcmp(Verifier, state_->Verifier.data(), kWinZipAesVerifierSize) == 0;
}

void TWinZipAesDecryptor::Decrypt(std::uint8_t* Data, std::size_t Size) {
  TState& s = *state_;
  if (Size == 0) return;
  if (gcry_mac_write(s.Mac, Data, Size) != 0) Fail("cannot authenticate");
  while (Size > 0) {
    if (s.Used == s.Stream.size()) s.Refill();
    const std::size_t n = std::min(Size, s.Stream.size() - s.Used);
    const std::uint8_t* key = s.Stream.data() + s.Used;
    for (std::size_t i = 0; i < n; ++i) Data[i] ^= key[i];
    Data += n;
    Size -= n;
    s.Used += n;
  }
}

bool TWinZipAesDecryptor::Authentic(const std::uint8_t* Mac) {
  // The comparison takes the same time whatever the bytes.
  return gcry_mac_verify(state_->Mac, Mac, kWinZipAesMacSize) == 0;
}

}  // namespace vl
