#include "app/UpdateTexts.h"

#include <iterator>

namespace vl {

namespace {

const TUpdateTexts kSwedish{
    "Uppdaterar",
    "Uppdaterar till ny version av Vellora",
    "Stäng",
    "Det gick inte att ladda ner uppdateringsfilen",
    "Det går inte att extrahera uppdateringsfilen",
};

const TUpdateTexts kNorwegian{
    "Oppdaterer",
    "Oppdaterer til ny versjon av Vellora",
    "Lukk",
    "Klarte ikke å laste ned oppdateringsfil",
    "Klarte ikke å pakke ut oppdateringsfil",
};

}  // namespace

bool IsNorwegian(const std::string& Language) {
  return Language == "NO";
}

const TUpdateTexts& TextsFor(const std::string& Language) {
  return IsNorwegian(Language) ? kNorwegian : kSwedish;
}

std::string LanguageDownloadUrl(const std::string& Language) {
  return IsNorwegian(Language) ? "http://update.vellora.no/banevarp/vellora/VL.ZIP"
                               : "http://update.vellora.se/sKorvo/vellora/VL.ZIP";
}

namespace {

// Each end: its exit status, and the text the window shows. The download-failure text is
// for a file that came, if at all, not whole or not the maker's; the unpack-failure text
// for a package that is fine (or never the problem) but cannot be put in place here.
struct TEndClass {
  TRunEnd End;
  int Status;
  TFailureText Text;
};
constexpr TEndClass kEndClasses[] = {
    {TRunEnd::Done, 0, TFailureText::None},
    {TRunEnd::DownloadFailed, 1, TFailureText::Download},
    {TRunEnd::NotGenuine, 2, TFailureText::Download},
    {TRunEnd::UnpackFailed, 3, TFailureText::Unpack},
    {TRunEnd::Busy, 4, TFailureText::Unpack},
    {TRunEnd::FolderNotWritable, 5, TFailureText::Unpack},
    {TRunEnd::FolderNotWhole, 6, TFailureText::Unpack},
    {TRunEnd::NotStarted, 7, TFailureText::None},
    {TRunEnd::Cancelled, 8, TFailureText::None},
};

const TEndClass& ClassOf(TRunEnd End) {
  for (const TEndClass& c : kEndClasses)
    if (c.End == End) return c;
  return kEndClasses[std::size(kEndClasses) - 1];
}

}  // namespace

TFailureText FailureTextOf(TRunEnd End) {
  return ClassOf(End).Text;
}

std::string WindowTextFor(TRunEnd End, const std::string& Language) {
  switch (FailureTextOf(End)) {
    case TFailureText::Download:
      return TextsFor(Language).DownloadFailure;
    case TFailureText::Unpack:
      return TextsFor(Language).UnpackFailure;
    case TFailureText::None:
      break;
  }
  return {};
}

int ExitStatusOf(TRunEnd End) {
  return ClassOf(End).Status;
}

}  // namespace vl
