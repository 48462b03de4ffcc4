#include "crypto/BlockCrypt.h"

namespace vl {

// Placeholder until the ciphers land: no pair is known yet.
bool DecryptBlock(std::uint8_t, void*, std::int32_t, const std::string&) { return true; }

}  // namespace vl
