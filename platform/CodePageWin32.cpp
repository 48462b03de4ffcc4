// Code pages on Windows: MultiByteToWideChar converts, by the code page's number.
#include <cctype>

#include "platform/CodePage.h"
#include "platform/Win32Support.h"

namespace vl {
namespace {

// Windows' number of a code page named as unzip's -O names it; 0 for none it knows.
unsigned CodePageNumber(const std::string& Name) {
  std::string key;
  for (const char c : Name) {
    const auto u = static_cast<unsigned char>(c);
    if (c != '-' && c != '_') key.push_back(static_cast<char>(std::toupper(u)));
  }
  const auto number = [](const std::string& Digits) -> unsigned {
    if (Digits.empty() || Digits.size() > 5 ||
        Digits.find_first_not_of("0123456789") != std::string::npos) {
      return 0;
    }
    return static_cast<unsigned>(std::stoul(Digits));
  };
  for (const char* prefix : {"CP", "IBM", "WINDOWS", "MS"}) {
    const std::string p(prefix);
    if (key.rfind(p, 0) == 0 && number(key.substr(p.size())) != 0) {
      return number(key.substr(p.size()));
    }
  }
  if (key.rfind("ISO8859", 0) == 0 && number(key.substr(7)) != 0) {
    return 28590 + number(key.substr(7));
  }
  struct TAlias {
    const char* Name;
    unsigned Number;
  };
  static constexpr TAlias kAliases[] = {
      {"KOI8R", 20866}, {"KOI8U", 21866}, {"SHIFTJIS", 932},  {"SJIS", 932},
      {"GBK", 936},     {"GB2312", 936},  {"GB18030", 54936}, {"BIG5", 950},
      {"EUCKR", 51949}, {"EUCJP", 20932}, {"UTF8", 65001},    {"ASCII", 20127},
  };
  for (const TAlias& a : kAliases) {
    if (key == a.Name) return a.Number;
  }
  return number(key);
}

}  // namespace

std::unique_ptr<TCodePageDecoder> TCodePageDecoder::Open(const std::string& CodePage) {
  const unsigned number = CodePageNumber(CodePage);
  if (number == 0 || !::IsValidCodePage(number)) return nullptr;
  return std::unique_ptr<TCodePageDecoder>(new TCodePageDecoder(number));
}

TCodePageDecoder::~TCodePageDecoder() = default;

std::optional<std::string> TCodePageDecoder::ToUtf8(std::string_view Raw) {
  if (Raw.empty()) return std::string();
  const auto codePage = static_cast<UINT>(converter_);
  const auto size = static_cast<int>(Raw.size());
  // Bytes that are no text in the code page fail the conversion; the few code pages that
  // take no such check convert as they can.
  DWORD flags = MB_ERR_INVALID_CHARS;
  int n = ::MultiByteToWideChar(codePage, flags, Raw.data(), size, nullptr, 0);
  if (n == 0 && ::GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    n = ::MultiByteToWideChar(codePage, flags, Raw.data(), size, nullptr, 0);
  }
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(codePage, flags, Raw.data(), size, wide.data(), n) != n) {
    return std::nullopt;
  }
  return win32::Narrow(wide);
}

}  // namespace vl
