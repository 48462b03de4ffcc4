/*
 * Rewrites UTF-8 text for a terminal, JSON and progress lines. SequenceLength checks one code
 * point, and both escapers walk the text with it, so each byte of a malformed sequence is handled
 * alone and the next byte is tried afresh. FormatBytes shapes byte counts, while DisplayWidth and
 * FitTail count code points by the same lead-byte rule.
 */
#include "tools/ToolText.h"

#include <cstdio>

namespace vl {
namespace {

// Length of the valid UTF-8 sequence at Text[i], or 0 when the bytes there are not one.
std::size_t SequenceLength(std::string_view Text, std::size_t i) {
  // Reads relative to i; b(k) for k above 0 is reached only after the length check below.
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(Text[i + k]); };
  const std::uint8_t c = b(0);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 can only start overlong two-byte forms; F5 to FF and continuation bytes
  // 80 to BF fall to the last branch. E2 82 AC gives n 3 and cp 0x20AC.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  if (i + n > Text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    // E0 80 80 decodes to cp 0, under 0x800, so it is refused here.
    return 0;
  }
  return n;
}

bool IsC1(std::string_view Text, std::size_t i, std::size_t n) {
  return n == 2 && static_cast<std::uint8_t>(Text[i]) == 0xC2 &&
         static_cast<std::uint8_t>(Text[i + 1]) <= 0x9F;
}

std::string Hex(const char* Format, unsigned Value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, Format, Value);
  return buf;
}

}  // namespace

std::string EscapeControls(std::string_view Utf8) {
  std::string out;
  out.reserve(Utf8.size());
  for (std::size_t i = 0; i < Utf8.size();) {
    const auto c = static_cast<std::uint8_t>(Utf8[i]);
    const std::size_t n = SequenceLength(Utf8, i);
    // A tab becomes \x09; each byte of invalid input is escaped as its own value.
    if (n == 0 || c < 0x20 || c == 0x7F) {
      out += Hex("\\x%02X", c);
      ++i;
    } else if (IsC1(Utf8, i, n)) {
      out += Hex("\\u%04X", static_cast<std::uint8_t>(Utf8[i + 1]));
      i += n;
    } else {
      out.append(Utf8.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string JsonString(std::string_view Utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < Utf8.size();) {
    const auto c = static_cast<std::uint8_t>(Utf8[i]);
    const std::size_t n = SequenceLength(Utf8, i);
    if (n == 0) {
      // Each invalid byte becomes one U+FFFD.
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      // Lowercase hex here, uppercase in EscapeControls.
      out += Hex("\\u%04x", c);
    } else if (IsC1(Utf8, i, n)) {
      out += Hex("\\u%04x", static_cast<std::uint8_t>(Utf8[i + 1]));
    } else {
      out.append(Utf8.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

std::string FormatBytes(std::int64_t Bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  // Negative counts also take this branch: -5 gives "-5 B".
  if (Bytes < 1024) return std::to_string(Bytes) + " B";
  double value = static_cast<double>(Bytes);
  int unit = -1;
  // Stops at TiB. 1536 gives 1.5, written "1.50 KiB" because values under 10 get two decimals; 12
  // MiB gives "12.0 MiB".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, value < 10 ? "%.2f %s" : "%.1f %s", value, kUnits[unit]);
  return buf;
}

std::size_t DisplayWidth(std::string_view Utf8) {
  std::size_t n = 0;
  for (char c : Utf8) {
    // Every byte that is not a continuation byte counts one, so a character counts one column
    // whatever its width on screen.
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string FitTail(std::string_view Utf8, std::size_t Width) {
  if (DisplayWidth(Utf8) <= Width) return std::string(Utf8);
  // Too narrow for dots plus a character: Width 3 gives "...".
  if (Width < 4) return std::string(Width, '.');
  // Keep Width - 3 characters from the end, cut at a character boundary.
  std::size_t keep = Width - 3;
  std::size_t i = Utf8.size();
  while (i > 0 && keep > 0) {
    --i;
    // The walk stops on a lead byte, so the cut never splits a sequence.
    if ((static_cast<std::uint8_t>(Utf8[i]) & 0xC0) != 0x80) --keep;
  }
  return "..." + std::string(Utf8.substr(i));
}

}  // namespace vl
