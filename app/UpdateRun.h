// The update run: download the package into the program folder, check it, unpack it,
// delete it and start the new program. A plain class that the window calls; it knows
// nothing of the screen, so it can be driven without one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/Install.h"
#include "app/Minisign.h"
#include "archiver/ZipArchiver.h"
#include "net/HttpClient.h"

namespace vl {

// The texts of one language, UTF-8.
struct TUpdateTexts {
  std::string Caption;
  std::string Label;  // the start text
  std::string Button;
  std::string DownloadFailure;
  std::string UnpackFailure;
};

// "NO" gives Norwegian, every other code Swedish.
bool IsNorwegian(const std::string& Language);
const TUpdateTexts& TextsFor(const std::string& Language);
// The maker's address for a language.
std::string LanguageDownloadUrl(const std::string& Language);

struct TUpdateSettings {
  std::string DownloadUrl;
  // minisign public key; empty for a build that takes packages unsigned.
  std::string PublicKey;
  // Folder of the updater, with a trailing "/".
  std::string ProgramFolder;
  std::int32_t TimeOut = 30000;
  std::string CaInfo;  // certificates to trust instead of the system's store
};

enum class TRunEnd {
  DownloadFailed,  // the download-failure text is shown
  UnpackFailed,    // the unpack-failure text is shown
  Done,            // installed, deleted, started; the application ends
};

// Where the run stands, for a progress display.
enum class TRunPhase { Download, Unpack };

class TUpdateRun {
 public:
  // Http is the owner's slot for the HTTP client: the run creates the client there and
  // releases it. Archiver is the owner's archiver, already configured.
  TUpdateRun(TUpdateSettings Settings, TZipArchiver& Archiver, std::unique_ptr<THttpClient>& Http);

  // Pumps the owner's events while the download waits; may throw to abandon the run.
  std::function<void()> ProcessEvents;
  // Starts the program; the default starts it as a separate process. False when it could
  // not be started.
  std::function<bool(const std::string& Path)> StartProgram;
  // One line per step and the cause of a failure; the default writes to stderr.
  std::function<void(const std::string& Line)> Log;
  // Progress of the download (Done of Total bytes; Total 0 when the server announced no
  // length) and of the unpack (Done of Total percent).
  std::function<void(TRunPhase Phase, std::int64_t Done, std::int64_t Total)> OnProgress;
  // Given to the install, so that a test can make any of its steps fail.
  std::function<void(TInstallStep Step, const std::string& Path)> BeforeInstallStep;

  bool Downloaded = false;

  TRunEnd Run();

  std::string ArchivePath() const { return FSettings.ProgramFolder + "VL.zip"; }
  std::string ProgramPath() const { return FSettings.ProgramFolder + "VL.exe"; }
  std::string SignatureUrl() const { return FSettings.DownloadUrl + ".minisig"; }

 private:
  void Download();
  TRunEnd Unpack(TPackageInstall& Install);
  void CheckSignature();
  void Say(const std::string& Line) const;
  std::string UnpackFailure(const std::exception& Error, const TPackageInstall& Install) const;

  TUpdateSettings FSettings;
  // The package is hashed as it arrives, for its signature.
  TFileHasher FHasher;
  TZipArchiver& FArchiver;
  std::unique_ptr<THttpClient>& FHttp;
};

}  // namespace vl
