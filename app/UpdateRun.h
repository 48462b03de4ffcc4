// The update run: download the package, check it, unpack it into the program folder,
// delete it and start the new program. A plain class that the window calls; it knows
// nothing of the screen, so it can be driven without one.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Install.h"
#include "app/Minisign.h"
#include "app/PackageStore.h"
#include "app/UpdateLog.h"
#include "app/UpdateTexts.h"
#include "archiver/ZipArchiver.h"
#include "net/HttpClient.h"

namespace vl {

struct TUpdateSettings {
  std::string DownloadUrl;
  // minisign public key; empty for a build that takes packages unsigned.
  std::string PublicKey;
  // Folder of the updater, with a trailing "/".
  std::string ProgramFolder;
  std::int32_t TimeOut = 30000;
  std::string CaInfo;  // certificates to trust instead of the system's store
};

// Sets up the window's archiver as the updater uses it: its name, the writer's settings
// it has always carried (none changes how an archive is read), and Prompts for the
// questions it may ask (the window's own dialogs; null: none).
void ConfigureUpdateArchiver(TZipArchiver& Archiver, IPromptProvider* Prompts);

class TUpdateRun {
 public:
  // Http is the owner's slot for the HTTP client: the run creates the client there and
  // releases it. Archiver is the owner's archiver, already configured.
  TUpdateRun(TUpdateSettings Settings, TZipArchiver& Archiver, std::unique_ptr<THttpClient>& Http);
  ~TUpdateRun();
  TUpdateRun(const TUpdateRun&) = delete;
  TUpdateRun& operator=(const TUpdateRun&) = delete;

  // Pumps the owner's events while the run waits or works; throws ERunCancelled (or
  // anything else) to end the run.
  std::function<void()> ProcessEvents;
  // Starts the program; the default starts it as a separate process (on Windows opened by
  // the shell, with OwnerWindow as the owner of any message it shows). False when it could
  // not be started; the default's failure is said with the system's reason.
  std::function<bool(const std::string& Path)> StartProgram;
  // The window's native handle (an HWND on Windows), or null.
  void* OwnerWindow = nullptr;
  // One line per step and the cause of a failure; the default writes to standard error
  // (on Windows only when the program was given one). Every line also goes to update.log in
  // the program folder, whatever Log does.
  std::function<void(const std::string& Line)> Log;
  // The whole run's progress in thousandths, only ever forward: the download takes the
  // first half, the unpacking into the work folder the next part, and the flush and swap
  // the rest, each by bytes. Permille is -1 while the package's length is not known.
  std::function<void(TRunPhase Phase, int Permille)> OnProgress;
  // Given to the install, so that a test can make any of its steps fail.
  std::function<void(TInstallStep Step, const std::string& Path)> BeforeInstallStep;

  bool Downloaded = false;

  TRunEnd Run();

  // The shares of the progress bar, in thousandths.
  static constexpr int kDownloadShare = 500;
  static constexpr int kUnpackShare = 350;

  std::string ArchivePath() const { return FSettings.ProgramFolder + "VL.zip"; }
  std::string ProgramPath() const { return FSettings.ProgramFolder + "VL.exe"; }
  std::string SignatureUrl() const { return FSettings.DownloadUrl + ".minisig"; }
  std::string WorkFolder() const;
  std::string DownloadPath() const { return WorkFolder() + "download"; }
  std::string RecordPath() const { return WorkFolder() + "download.reply"; }
  std::string LogPath() const { return FSettings.ProgramFolder + TUpdateLog::FileName; }

 private:
  struct TFailure;
  enum class TFetch { Fresh, Resume, Conditional };

  void FetchPackage();
  bool ReuseKept();
  void Fetch(TFetch How, const std::optional<TPackageRecord>& Record);
  void AcceptDownload(std::int64_t Length);
  std::string FetchSignature();
  bool SignatureHolds(const std::string& Path, const TBlake2b512* Hash, std::string& Why);
  TRunEnd Unpack(TPackageInstall& Install);
  std::optional<TPackageRecord> ReadRecord() const;
  void RemoveDownload();
  void ForgetKept();
  void Say(const std::string& Line);
  void Progress(TRunPhase Phase, int Permille);
  void Pump(bool MayCancel);
  std::string UnpackCause(const std::exception& Error, const TPackageInstall& Install) const;

  TUpdateSettings FSettings;
  // The package is hashed as it arrives, for its signature.
  TFileHasher FHasher;
  TZipArchiver& FArchiver;
  std::unique_ptr<THttpClient>& FHttp;
  TUpdateLog FLogFile;
  std::string FSignature;  // the current signature, once fetched
  static constexpr int kNothingShown = -2;
  int FPermille = kNothingShown;  // the progress last shown; -1: a length not known
  TRunPhase FPhase = TRunPhase::Download;
  int FStartError = 0;  // why the default StartProgram failed, the system's error code
};

}  // namespace vl
