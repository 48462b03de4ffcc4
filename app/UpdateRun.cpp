#include "app/UpdateRun.h"

#include <stdexcept>

#include "app/Minisign.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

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

class ESignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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

TUpdateRun::TUpdateRun(TUpdateSettings Settings, TZipArchiver& Archiver,
                       std::unique_ptr<THttpClient>& Http)
    : StartProgram([](const std::string& Path) { vl::StartProgram(Path); }),
      FSettings(std::move(Settings)),
      FArchiver(Archiver),
      FHttp(Http) {}

TRunEnd TUpdateRun::Run() {
  Downloaded = false;
  try {
    Download();
    Downloaded = true;
  } catch (...) {
    Downloaded = false;
    FHttp.reset();
  }
  if (!Downloaded) return TRunEnd::DownloadFailed;
  Downloaded = false;
  try {
    return Unpack();
  } catch (...) {
    FHttp.reset();
    return TRunEnd::UnpackFailed;
  }
}

void TUpdateRun::Download() {
  FHttp = std::make_unique<THttpClient>();
  FHttp->Body = ArchivePath();
  FHttp->InputFileMode = true;
  FHttp->TimeOut = FSettings.TimeOut;
  FHttp->ProcessEvents = ProcessEvents;
  FHttp->CaInfo = FSettings.CaInfo;
  if (!FSettings.PublicKey.empty()) {
    // The body is hashed from the file as it is written; a redirect's body starts afresh.
    FHttp->OnBodyStart = [this] { FHasher.Start(ArchivePath()); };
    FHttp->OnBodyData = [this](const char*, std::size_t Size) { FHasher.Written(Size); };
  }
  FHttp->Get(FSettings.DownloadUrl);
}

TRunEnd TUpdateRun::Unpack() {
  // A package that did not arrive whole is left alone, without a word.
  if (FHttp->ReceivedLength != FHttp->AnnouncedLength) return TRunEnd::LengthsDiffer;
  // Nothing is opened, unpacked or started that the maker has not signed.
  if (!FSettings.PublicKey.empty()) CheckSignature();
  FArchiver.FileName = ArchivePath();
  FArchiver.OpenArchive();
  FArchiver.BaseDir = FSettings.ProgramFolder;
  FArchiver.ExtractFiles("*.*", faAnyFile, "");
  FArchiver.CloseArchive();
  FHttp.reset();
  DeleteFile(ArchivePath());
  if (StartProgram) StartProgram(ProgramPath());
  return TRunEnd::Done;
}

void TUpdateRun::CheckSignature() {
  // The signature comes with the same client, into memory; any failure to fetch it is a
  // failure of the signature.
  THttpClient client;
  client.InputFileMode = false;
  client.TimeOut = FSettings.TimeOut;
  client.ProcessEvents = ProcessEvents;
  client.CaInfo = FSettings.CaInfo;
  client.Get(SignatureUrl());
  std::string why;
  const TBlake2b512 hash = FHasher.Final();
  if (!VerifyMinisign(FSettings.PublicKey, client.Content, ArchivePath(), &why, &hash))
    throw ESignatureError("The package's signature does not hold: " + why);
}

}  // namespace vl
