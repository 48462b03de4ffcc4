// Code pages on POSIX systems: the C library's iconv converts.
#include <iconv.h>

#include <cerrno>

#include "platform/CodePage.h"

namespace vl {
namespace {

// The iconv name of a code page given by the number Windows knows it by.
std::string IconvName(const std::string& CodePage) {
  if (CodePage.empty() || CodePage.size() > 5 ||
      CodePage.find_first_not_of("0123456789") != std::string::npos) {
    return CodePage;
  }
  const int number = std::stoi(CodePage);
  switch (number) {
    case 20127:
      return "ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 54936:
      return "GB18030";
    case 65001:
      return "UTF-8";
    default:
      break;
  }
  if (number >= 28591 && number <= 28606) return "ISO-8859-" + std::to_string(number - 28590);
  return "CP" + CodePage;
}

iconv_t Descriptor(std::uintptr_t Converter) {
  return reinterpret_cast<iconv_t>(Converter);
}

}  // namespace

std::unique_ptr<TCodePageDecoder> TCodePageDecoder::Open(const std::string& CodePage) {
  const iconv_t cd = ::iconv_open("UTF-8", IconvName(CodePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return std::unique_ptr<TCodePageDecoder>(
      new TCodePageDecoder(reinterpret_cast<std::uintptr_t>(cd)));
}

TCodePageDecoder::~TCodePageDecoder() {
  ::iconv_close(Descriptor(converter_));
}

std::optional<std::string> TCodePageDecoder::ToUtf8(std::string_view Raw) {
  const iconv_t cd = Descriptor(converter_);
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  std::string in(Raw);
  std::string out(Raw.size() * 4 + 16, '\0');
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  for (;;) {
    const std::size_t r = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (r != static_cast<std::size_t>(-1)) {
      // Stateful code pages may owe a return to the initial state.
      if (::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
      }
      break;
    }
    if (errno != E2BIG) return std::nullopt;  // EILSEQ, EINVAL: not text in this code page
    const std::size_t used = out.size() - outLeft;
    out.resize(out.size() * 2);
    outPtr = out.data() + used;
    outLeft = out.size() - used;
  }
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace vl
