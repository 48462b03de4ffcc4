// WinZip's AES encryption of ZIP entries (AE-1 and AE-2). The password and a salt give,
// through PBKDF2-HMAC-SHA1 with 1000 rounds, the AES key, the key of an HMAC-SHA1 over the
// encrypted bytes and a 2-byte password verifier. The data is AES in counter mode with a
// little-endian counter that starts at 1; the first 10 bytes of the HMAC follow the data.
// The stored data of an entry: salt, verifier, encrypted bytes, authentication code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vl {

inline constexpr int kWinZipAesVerifierSize = 2;
inline constexpr int kWinZipAesMacSize = 10;

// Salt bytes for strength 1, 2, 3 (AES-128, -192, -256): 8, 12, 16; 0 for another value.
int WinZipAesSaltSize(std::uint8_t Strength);

class TWinZipAesDecryptor {
 public:
  // Derives the keys from Password and the salt (WinZipAesSaltSize(Strength) bytes at
  // Salt). Strength must be 1, 2 or 3.
  TWinZipAesDecryptor(std::uint8_t Strength, std::string_view Password, const std::uint8_t* Salt);
  ~TWinZipAesDecryptor();
  TWinZipAesDecryptor(const TWinZipAesDecryptor&) = delete;
  TWinZipAesDecryptor& operator=(const TWinZipAesDecryptor&) = delete;

  // True when the keys came from the password that the stored verifier belongs to; a
  // wrong password passes once in 65,536 tries, and then fails the authentication code.
  bool Verifies(const std::uint8_t* Verifier) const;
  // Decrypts Size bytes in place and takes their encrypted form into the authentication
  // code; pieces of any size follow each other.
  void Decrypt(std::uint8_t* Data, std::size_t Size);
  // True when the 10 bytes at Mac are the authentication code of every byte decrypted so
  // far.
  bool Authentic(const std::uint8_t* Mac);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace vl
