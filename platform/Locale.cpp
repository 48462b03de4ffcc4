#include "platform/Locale.h"

#include <algorithm>
#include <iterator>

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

// The letters that share their fold with more than one other letter (the Kelvin sign, k
// and K; final sigma, sigma and capital sigma; the long s; the Greek symbol forms; the
// old Cyrillic forms), and the capital sharp s: their folds from Unicode's case folding
// data (CaseFolding.txt, status C and S). A system's case tables map only one lower case
// to each upper case and back, and not every one holds these: with them, matching gives
// the same answer on every system.
struct TFold {
  char32_t From, To;
};
constexpr TFold kSharedFolds[] = {
    {0xB5, 0x3BC},    {0xC5, 0xE5},    {0x17F, 0x73},    {0x1C4, 0x1C6},   {0x1C5, 0x1C6},
    {0x1C7, 0x1C9},   {0x1C8, 0x1C9},  {0x1CA, 0x1CC},   {0x1CB, 0x1CC},   {0x1F1, 0x1F3},
    {0x1F2, 0x1F3},   {0x345, 0x3B9},  {0x392, 0x3B2},   {0x395, 0x3B5},   {0x398, 0x3B8},
    {0x399, 0x3B9},   {0x39A, 0x3BA},  {0x39C, 0x3BC},   {0x3A0, 0x3C0},   {0x3A1, 0x3C1},
    {0x3A3, 0x3C3},   {0x3A6, 0x3C6},  {0x3A9, 0x3C9},   {0x3C2, 0x3C3},   {0x3D0, 0x3B2},
    {0x3D1, 0x3B8},   {0x3D5, 0x3C6},  {0x3D6, 0x3C0},   {0x3F0, 0x3BA},   {0x3F1, 0x3C1},
    {0x3F4, 0x3B8},   {0x3F5, 0x3B5},  {0x412, 0x432},   {0x414, 0x434},   {0x41E, 0x43E},
    {0x421, 0x441},   {0x422, 0x442},  {0x42A, 0x44A},   {0x462, 0x463},   {0x1C80, 0x432},
    {0x1C81, 0x434},  {0x1C82, 0x43E}, {0x1C83, 0x441},  {0x1C84, 0x442},  {0x1C85, 0x442},
    {0x1C86, 0x44A},  {0x1C87, 0x463}, {0x1C88, 0xA64B}, {0x1E60, 0x1E61}, {0x1E9B, 0x1E61},
    {0x1E9E, 0xDF},   {0x1FBE, 0x3B9}, {0x2126, 0x3C9},  {0x212A, 0x6B},   {0x212B, 0xE5},
    {0xA64A, 0xA64B},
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
  const auto* shared = std::lower_bound(std::begin(kSharedFolds), std::end(kSharedFolds), c,
                                        [](const TFold& f, char32_t x) { return f.From < x; });
  if (shared != std::end(kSharedFolds) && shared->From == c) return shared->To;
  return LowerOfUpper(c);
}

}  // namespace vl
