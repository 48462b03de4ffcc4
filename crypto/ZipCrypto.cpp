/*
 * Derives the three traditional ZIP keys from the password and decrypts in place, feeding each
 * recovered plaintext byte back into the keys; the destructor wipes them.
 */
#include "crypto/ZipCrypto.h"

#include <sodium/utils.h>

#include "crypto/Crc32.h"

namespace vl {

TZipCryptoKeys::TZipCryptoKeys(std::string_view Password) {
  for (char c : Password) Update(static_cast<std::uint8_t>(c));
}

TZipCryptoKeys::~TZipCryptoKeys() {
  sodium_memzero(&key0_, sizeof key0_);
  sodium_memzero(&key1_, sizeof key1_);
  sodium_memzero(&key2_, sizeof key2_);
}

void TZipCryptoKeys::Update(std::uint8_t Plain) {
  key0_ = Crc32Byte(key0_, Plain);
  key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
  key2_ = Crc32Byte(key2_, static_cast<std::uint8_t>(key1_ >> 24));
}

void TZipCryptoKeys::Decrypt(std::uint8_t* Buf, std::size_t Len) {
  // Works on local copies and stores them back at the end, so successive calls chain: 10 bytes,
  // then 5 more, give the same result as 15 at once.
  std::uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
  for (std::size_t i = 0; i < Len; ++i) {
    const std::uint32_t t = (k2 | 2) & 0xFFFF;
    const auto plain = static_cast<std::uint8_t>(Buf[i] ^ (((t * (t ^ 1)) >> 8) & 0xFF));
    Buf[i] = plain;
    k0 = Crc32Byte(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = Crc32Byte(k2, static_cast<std::uint8_t>(k1 >> 24));
  }
  key0_ = k0;
  key1_ = k1;
  key2_ = k2;
}

}  // namespace vl
