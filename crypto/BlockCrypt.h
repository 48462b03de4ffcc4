// Decryption of the blocks of a block-stream entry with one of the eight cipher and hash
// pairs, keyed from the password.
#pragma once

#include <cstdint>
#include <string>

namespace vl {

// Decrypts Size bytes of Buffer in place with the pair that the low byte EncryptionType
// selects. A value that selects no pair leaves Buffer untouched and returns true. Returns
// false when the cipher raised an error; the error does not leave this function.
bool DecryptBlock(std::uint8_t EncryptionType, void* Buffer, std::int32_t Size,
                  const std::string& Password);

}  // namespace vl
