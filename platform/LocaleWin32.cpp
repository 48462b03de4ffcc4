// The user's locale on Windows: the locale of the user's regional settings; case mappings
// from the system's invariant tables.
#include <string>

#include "platform/Locale.h"
#include "platform/Win32Support.h"

namespace vl {

bool UserLocaleIsTurkish() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return false;
  // "tr-TR", or "tr" alone.
  return name[0] == L't' && name[1] == L'r' && (name[2] == L'\0' || name[2] == L'-');
}

namespace {

// One code point in UTF-16, mapped by LCMapStringEx under the invariant locale; the code
// point itself when the mapping gives more or other than one code point.
char32_t MapCase(char32_t c, DWORD Flags) {
  std::wstring in;
  if (c >= 0x10000) {
    in.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
    in.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    in.push_back(static_cast<wchar_t>(c));
  }
  wchar_t out[4] = {};
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, Flags, in.data(),
                                static_cast<int>(in.size()), out, 4, nullptr, nullptr, 0);
  if (n == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (n == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
  }
  return c;
}

}  // namespace

char32_t LowerOfUpper(char32_t c) {
  return MapCase(MapCase(c, LCMAP_UPPERCASE), LCMAP_LOWERCASE);
}

}  // namespace vl
