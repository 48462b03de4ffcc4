// The user's locale on Windows: the locale of the user's regional settings.
#include "platform/Locale.h"
#include "platform/Win32Support.h"

namespace vl {

bool UserLocaleIsTurkish() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return false;
  // "tr-TR", or "tr" alone.
  return name[0] == L't' && name[1] == L'r' && (name[2] == L'\0' || name[2] == L'-');
}

}  // namespace vl
