// Text as vlzip shows it: names made safe for a terminal, JSON strings, byte counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vl {

// Text with every control character written out, so that a name can neither recolour
// the terminal nor split a line: C0 controls and DEL as \xHH, C1 controls (U+0080 to
// U+009F) as \u00HH, and bytes that are not part of valid UTF-8 as \xHH.
std::string EscapeControls(std::string_view Utf8);

// A JSON string literal, quotes included. Control characters (C0, DEL, C1) are escaped
// as \u00HH; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view Utf8);

// "512 B", "1.5 KiB", "12.0 MiB", "3.25 GiB".
std::string FormatBytes(std::int64_t Bytes);

// The number of characters (code points) of UTF-8 text.
std::size_t DisplayWidth(std::string_view Utf8);

// The last characters of Utf8 that fit in Width columns, led by "..." when cut.
std::string FitTail(std::string_view Utf8, std::size_t Width);

}  // namespace vl
