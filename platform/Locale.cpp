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

char32_t FoldCase(char32_t c, bool Turkish) {
  constexpr char32_t kDottedCapitalI = 0x130, kDotlessSmallI = 0x131;
  if (c < 0x80) {
    if (Turkish && c == 'I') return kDotlessSmallI;
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  }
  if (c == kDottedCapitalI) return Turkish ? U'i' : c;
  if (c == kDotlessSmallI) return c;
  return LowerOfUpper(c);
}

}  // namespace vl
