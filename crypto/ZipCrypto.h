// The traditional PKWARE encryption of ZIP entries: three 32-bit keys driven by the
// password, then by every plaintext byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vl {

// The encryption header in front of an encrypted entry's data: 12 bytes, the last of which
// checks the password.
inline constexpr int kZipCryptoHeaderSize = 12;

class TZipCryptoKeys {
 public:
  // Keys at their start values, then updated with every password byte.
  explicit TZipCryptoKeys(std::string_view Password);
  ~TZipCryptoKeys();
  TZipCryptoKeys(const TZipCryptoKeys&) = delete;
  TZipCryptoKeys& operator=(const TZipCryptoKeys&) = delete;

  // Decrypts Len bytes in place, continuing the key sequence.
  void Decrypt(std::uint8_t* Buf, std::size_t Len);

 private:
  void Update(std::uint8_t Plain);
  std::uint32_t key0_ = 0x12345678, key1_ = 0x23456789, key2_ = 0x34567890;
};

}  // namespace vl
