// Compiled once per program, with the values of that program's build.
#include "app/BuildSettings.h"

#include "app/UpdateTexts.h"

#ifndef VL_LANGUAGE
#define VL_LANGUAGE "SE"
#endif
#ifndef VL_DOWNLOAD_URL
#define VL_DOWNLOAD_URL ""
#endif
#ifndef VL_UPDATE_PUBLIC_KEY
#define VL_UPDATE_PUBLIC_KEY ""
#endif

namespace vl {

std::string BuildLanguage() {
  return VL_LANGUAGE;
}

std::string BuildDownloadUrl() {
  const std::string url = VL_DOWNLOAD_URL;
  return url.empty() ? LanguageDownloadUrl(BuildLanguage()) : url;
}

std::string BuildPublicKey() {
  return VL_UPDATE_PUBLIC_KEY;
}

}  // namespace vl
