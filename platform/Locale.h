// The user's locale as far as name matching needs it: whether it is Turkish, and the
// upper-case form of a single Windows-1252 character.
#pragma once

#include <cstdint>

namespace vl {

// True when the user's locale is Turkish. On POSIX systems: the first of LC_ALL, LC_CTYPE
// and LANG that is set (and not empty) starts with "tr". On Windows: the locale of the
// user's regional settings is "tr" or "tr-...".
bool UserLocaleIsTurkish();

// Upper-case form of one Windows-1252 character under the general (non-Turkish) rules.
std::uint8_t Cp1252Upper(std::uint8_t c);

}  // namespace vl
