// Decryption of the blocks of a block-stream entry with one of the eight cipher and hash
// pairs, keyed from the password.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/ZACipher.h"

namespace vl {

// One cipher and hash pair: the cipher class (as a factory taking the password, like the
// cipher constructors) and the class of the hash that turns the password into the key.
struct TCipherHashPair {
  const char* CipherClassName;
  std::unique_ptr<TCipher> (*CreateCipher)(const std::string& Password);
  THashClass KeyHashClass;
};

// The pairs, selected by the low byte of a block-stream entry's EncryptionType; the values
// 8 to 255 select none.
extern const std::array<TCipherHashPair, 8> PairTable;

// Decrypts Size bytes of Buffer in place with the pair that the low byte EncryptionType
// selects. A value that selects no pair leaves Buffer untouched and returns true. Returns
// false when the cipher raised an error; the error does not leave this function.
bool DecryptBlock(std::uint8_t EncryptionType, void* Buffer, std::int32_t Size,
                  const std::string& Password);

}  // namespace vl
