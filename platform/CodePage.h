// Text conversions between the archive's code pages, the system's UTF-8 and Windows'
// UTF-16.
//
// Names and comments inside an archive are OEM bytes (code page 437). In memory the
// archiver keeps them as ANSI text (Windows-1252 bytes in a std::string). UTF-8 appears
// only at the edges: file-system paths, the terminal and the window; on Windows these
// edges take UTF-16, converted here from UTF-8 at the last step. This module is the one
// place where text changes its code page.
#pragma once

#include <string>
#include <string_view>

namespace vl {

// OEM (437) bytes to ANSI (1252) bytes. Characters that 1252 lacks become '_'.
std::string OemToAnsi(std::string_view oem);
// ANSI (1252) bytes to OEM (437) bytes. Characters that 437 lacks become '_'.
std::string AnsiToOem(std::string_view ansi);
// ANSI (1252) bytes to UTF-8.
std::string AnsiToUtf8(std::string_view ansi);
// UTF-8 to ANSI (1252). Characters that 1252 lacks, and malformed sequences, become '_'.
std::string Utf8ToAnsi(std::string_view utf8);
// OEM (437) bytes straight to UTF-8, without passing through 1252: every byte keeps a
// character of its own.
std::string OemToUtf8(std::string_view oem);
// True when text is well-formed UTF-8: no overlong forms, surrogates or stray bytes.
bool IsValidUtf8(std::string_view text);
// UTF-8 to UTF-16, the form of text that Windows' calls take. A malformed sequence becomes
// U+FFFD, one for each byte that starts no character.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace vl
