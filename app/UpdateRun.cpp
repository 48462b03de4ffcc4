#include "app/UpdateRun.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

class EDownloadError : public std::runtime_error {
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
    : StartProgram([](const std::string& Path) { return vl::StartProgram(Path); }),
      Log([](const std::string& Line) { std::fprintf(stderr, "update: %s\n", Line.c_str()); }),
      FSettings(std::move(Settings)),
      FArchiver(Archiver),
      FHttp(Http) {}

TRunEnd TUpdateRun::Run() {
  // A run that an earlier start left half done is put right before anything else, so
  // that this run starts from one whole version.
  TPackageInstall install(FSettings.ProgramFolder);
  install.BeforeStep = BeforeInstallStep;
  if (!install.Lock()) {
    Say("another update is running in " + FSettings.ProgramFolder + "; this one stops");
    return TRunEnd::DownloadFailed;
  }
  try {
    const std::string recovered = install.Recover();
    if (!recovered.empty()) Say("recovery: " + recovered);
  } catch (const std::exception& e) {
    Say(std::string("recovery failed: ") + e.what());
    return TRunEnd::UnpackFailed;
  }

  Downloaded = false;
  try {
    Download();
    Downloaded = true;
  } catch (const std::exception& e) {
    Say("download failed: " + FSettings.DownloadUrl + ": " + e.what());
  } catch (...) {
    Say("download abandoned: " + FSettings.DownloadUrl);
  }
  if (!Downloaded) {
    FHttp.reset();
    return TRunEnd::DownloadFailed;
  }
  Downloaded = false;
  try {
    return Unpack(install);
  } catch (const std::exception& e) {
    Say(UnpackFailure(e, install));
  } catch (...) {
    Say("unpack failed; the program folder is unchanged");
  }
  FHttp.reset();
  return TRunEnd::UnpackFailed;
}

void TUpdateRun::Say(const std::string& Line) const {
  if (Log) Log(Line);
}

void TUpdateRun::Download() {
  const auto started = std::chrono::steady_clock::now();
  FHttp = std::make_unique<THttpClient>();
  FHttp->Body = ArchivePath();
  FHttp->InputFileMode = true;
  FHttp->TimeOut = FSettings.TimeOut;
  FHttp->ProcessEvents = ProcessEvents;
  FHttp->CaInfo = FSettings.CaInfo;
  // The body is hashed from the file as it is written; a redirect's body starts afresh.
  FHttp->OnBodyStart = [this] {
    if (!FSettings.PublicKey.empty()) FHasher.Start(ArchivePath());
    if (OnProgress) OnProgress(TRunPhase::Download, 0, FHttp->AnnouncedLength);
  };
  FHttp->OnBodyData = [this](const char*, std::size_t Size) {
    if (!FSettings.PublicKey.empty()) FHasher.Written(Size);
    if (OnProgress) OnProgress(TRunPhase::Download, FHttp->ReceivedLength, FHttp->AnnouncedLength);
  };
  FHttp->Get(FSettings.DownloadUrl);
  // Only a whole package under status 200 counts: an error page or a body cut short is
  // no package, and a body without a length cannot be known to be whole.
  const THttpClient& http = *FHttp;
  if (http.ResponseCode != 200) throw EDownloadError("HTTP " + std::to_string(http.ResponseCode));
  if (!http.LengthAnnounced)
    throw EDownloadError("the server announced no length (" + std::to_string(http.ReceivedLength) +
                         " bytes received)");
  if (http.ReceivedLength != http.AnnouncedLength)
    throw EDownloadError("connection closed after " + std::to_string(http.ReceivedLength) + " of " +
                         std::to_string(http.AnnouncedLength) + " bytes");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char line[64];
  std::snprintf(line, sizeof line, " bytes in %.2f s", seconds);
  Say("download: " + FSettings.DownloadUrl + ": " + std::to_string(http.ReceivedLength) + line);
}

TRunEnd TUpdateRun::Unpack(TPackageInstall& Install) {
  // Nothing is opened, unpacked or started that the maker has not signed.
  if (!FSettings.PublicKey.empty()) {
    CheckSignature();
    Say("signature: good");
  } else {
    Say("signature: not checked (this build takes unsigned packages)");
  }
  Install.OnProgress = [this](double Percent) {
    if (OnProgress)
      OnProgress(TRunPhase::Unpack, static_cast<std::int64_t>(Percent < 0 ? 0 : Percent), 100);
  };
  Install.Stage(FArchiver, ArchivePath());
  Say("unpack: " + std::to_string(Install.StagedFiles()) + " files, " +
      std::to_string(Install.StagedBytes()) + " bytes");
  const TSwapSummary swap = Install.Commit();
  Say("swap: " + std::to_string(swap.Files) + " files in place (" + std::to_string(swap.Replaced) +
      " replaced, " + std::to_string(swap.Folders) + " folders made)");
  FHttp.reset();
  DeleteFile(ArchivePath());
  // The program is started whatever happens; a failure to start is only said.
  if (StartProgram) {
    if (StartProgram(ProgramPath()))
      Say("start: " + ProgramPath());
    else
      Say("start failed: " + ProgramPath() + ": " + std::strerror(errno));
  }
  return TRunEnd::Done;
}

std::string TUpdateRun::UnpackFailure(const std::exception& Error,
                                      const TPackageInstall& Install) const {
  if (dynamic_cast<const ESignatureError*>(&Error) != nullptr)
    return std::string("signature failed: ") + Error.what() + "; nothing was unpacked";
  std::string cause = Error.what();
  const auto* install = dynamic_cast<const EInstallError*>(&Error);
  if (install == nullptr) {
    // An archiver failure: the entry it was unpacking and the system's reason when there
    // is one, else the archiver's own message.
    const std::string& entry = Install.CurrentEntry();
    const int error = FArchiver.LastSystemError();
    if (!entry.empty()) cause = entry + ": " + (error != 0 ? std::strerror(error) : cause);
  }
  const bool changed = install != nullptr && install->ProgramFolderChanged;
  return "unpack failed: " + cause + (changed ? "" : "; the program folder is unchanged");
}

void TUpdateRun::CheckSignature() {
  // The signature comes with the same client, into memory; any failure to fetch it is a
  // failure of the signature.
  THttpClient client;
  client.InputFileMode = false;
  client.TimeOut = FSettings.TimeOut;
  client.ProcessEvents = ProcessEvents;
  client.CaInfo = FSettings.CaInfo;
  try {
    client.Get(SignatureUrl());
  } catch (const std::exception& e) {
    throw ESignatureError(std::string("cannot fetch ") + SignatureUrl() + ": " + e.what());
  }
  if (client.ResponseCode != 200)
    throw ESignatureError(SignatureUrl() + ": HTTP " + std::to_string(client.ResponseCode));
  std::string why;
  const TBlake2b512 hash = FHasher.Final();
  if (!VerifyMinisign(FSettings.PublicKey, client.Content, ArchivePath(), &why, &hash))
    throw ESignatureError(why);
}

}  // namespace vl
