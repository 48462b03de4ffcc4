#include "platform/Locale.h"

namespace vl {

std::uint8_t Cp1252Upper(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 0x20);
  switch (c) {
    case 0x9A:
      return 0x8A;  // s caron
    case 0x9C:
      return 0x8C;  // oe
    case 0x9E:
      return 0x8E;  // z caron
    case 0xFF:
      return 0x9F;  // y diaeresis
    default:
      break;
  }
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<std::uint8_t>(c - 0x20);
  return c;
}

namespace {

// Letters that are a second form of another one (final sigma, the long s, the Kelvin and
// Ångström signs, the Greek symbol forms, ...) and the lower case of that one, by
// Unicode's case folding. Not every system's case tables map them: wine's, for one, leave
// them alone, so they fold here on every platform.
struct TVariantFold {
  char32_t Variant, Fold;
};
constexpr TVariantFold kVariantFolds[] = {
    {0x00B5, 0x03BC}, {0x017F, 0x0073}, {0x0345, 0x03B9}, {0x03C2, 0x03C3}, {0x03D0, 0x03B2},
    {0x03D1, 0x03B8}, {0x03D5, 0x03C6}, {0x03D6, 0x03C0}, {0x03F0, 0x03BA}, {0x03F1, 0x03C1},
    {0x03F5, 0x03B5}, {0x1E9B, 0x1E61}, {0x1E9E, 0x00DF}, {0x1FBE, 0x03B9}, {0x2126, 0x03C9},
    {0x212A, 0x006B}, {0x212B, 0x00E5},
};

}  // namespace

char32_t FoldCase(char32_t c, bool Turkish) {
  constexpr char32_t kDottedCapitalI = 0x130, kDotlessSmallI = 0x131;
  if (c < 0x80) {
    if (Turkish && c == 'I') return kDotlessSmallI;
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  }
  if (c == kDottedCapitalI) return Turkish ? U'i' : c;
  if (c == kDotlessSmallI) return c;
  for (const TVariantFold& v : kVariantFolds) {
    if (v.Variant == c) return v.Fold;
  }
  return LowerOfUpper(c);
}

}  // namespace vl
