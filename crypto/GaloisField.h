// Arithmetic in GF(2^8) shared by the ciphers that build their S-boxes at compile time.
#pragma once

#include <cstdint>

namespace vl {

// The multiplicative inverse of X under Mul, a multiplication in a field of 256
// elements: X^254, since the multiplicative group has order 255. Square and multiply
// keeps it within every compiler's constant evaluation limits. 0 has no inverse and
// gives 0, as the S-box constructions want.
template <typename TMul>
constexpr std::uint8_t GfInverse(std::uint8_t X, TMul Mul) {
  if (X == 0) return 0;
  std::uint8_t result = 1;
  for (int e = 254; e != 0; e >>= 1) {
    if ((e & 1) != 0) result = Mul(result, X);
    X = Mul(X, X);
  }
  return result;
}

}  // namespace vl
