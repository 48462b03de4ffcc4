// Text conversions between the archive's code pages, the system's UTF-8 and Windows'
// UTF-16.
//
// Names and comments inside an archive are OEM bytes (code page 437). In memory the
// archiver keeps them as ANSI text (Windows-1252 bytes in a std::string). UTF-8 appears
// only at the edges: file-system paths, the terminal and the window; on Windows these
// edges take UTF-16, converted here from UTF-8 at the last step. This module is the one
// place where text changes its code page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
// True when every character of UTF-8 text is one that ANSI (1252) holds, so that
// Utf8ToAnsi loses nothing of it.
bool FitsAnsi(std::string_view Utf8);
// The same for OEM (437) bytes: OemToAnsi loses nothing of them.
bool OemFitsAnsi(std::string_view Oem);
// The code points of UTF-8 text. A byte that is not part of a well-formed sequence
// becomes U+DC00 plus its value, a code point that no well-formed text holds: two
// different byte strings never give the same code points.
std::u32string Utf8ToCodePoints(std::string_view Utf8);

// Reads names that a writer stored in its system's code page without saying which. The
// code page is named as unzip's -O names it: a number, Windows' own ("866", "1251",
// "932", "20866"), or a name ("CP866", "windows-1251", "KOI8-R", "Shift_JIS"). The system
// converts: iconv on POSIX systems, MultiByteToWideChar on Windows.
class TCodePageDecoder {
 public:
  // Null when the platform cannot convert from the code page.
  static std::unique_ptr<TCodePageDecoder> Open(const std::string& CodePage);
  ~TCodePageDecoder();
  TCodePageDecoder(const TCodePageDecoder&) = delete;
  TCodePageDecoder& operator=(const TCodePageDecoder&) = delete;

  // Raw as UTF-8; nullopt when Raw holds bytes that are no text in the code page.
  std::optional<std::string> ToUtf8(std::string_view Raw);

 private:
  explicit TCodePageDecoder(std::uintptr_t Converter) : converter_(Converter) {}
  // The iconv descriptor on POSIX systems, the code page's number on Windows.
  std::uintptr_t converter_;
};
// UTF-8 to UTF-16, the form of text that Windows' calls take. A malformed sequence becomes
// U+FFFD, one for each byte that starts no character.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace vl
