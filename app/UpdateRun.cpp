#include "app/UpdateRun.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "app/Minisign.h"
#include "platform/Console.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace vl {

namespace {

// "1 file", "2 files".
std::string Count(std::size_t N, const char* One, const char* Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

bool IsPermissionError(int Error) {
  return KindOfError(Error) == TErrorKind::Permission;
}

std::string Seconds(std::chrono::steady_clock::time_point Started) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count());
  return text;
}

}  // namespace

void ConfigureUpdateArchiver(TZipArchiver& Archiver, IPromptProvider* Prompts) {
  Archiver.Name = "ZipArchiver1";
  Archiver.SetCompressionLevel(clFastest);
  Archiver.SetCompressionMode(1);
  Archiver.SetCurrentVersion("1.10 ");
  Archiver.Options.ShareMode = smShareCompat;
  Archiver.SetInMemory(false);
  Archiver.Prompts = Prompts;
  // The package's entries are decoded on every core while the updater's own thread writes
  // them; what the run shows and logs is the same as on one.
  Archiver.Threads = 0;
}

// A failure of a step: how the run ends and the line that says why.
struct TUpdateRun::TFailure {
  TRunEnd End;
  std::string Line;
};

TUpdateRun::TUpdateRun(TUpdateSettings Settings, TZipArchiver& Archiver,
                       std::unique_ptr<THttpClient>& Http)
    : StartProgram([this](const std::string& Path) {
        return vl::StartProgram(Path, &FStartError, OwnerWindow);
      }),
      // The log file beside the program gets every line in any case (a Windows program
      // with a window has no standard error to read; there the lines go to one only when
      // its starter gave it one).
      Log([](const std::string& Line) {
        WriteText(TStdStream::Error, "update: " + Line + "\n");
        FlushText(TStdStream::Error);
      }),
      FSettings(std::move(Settings)),
      FArchiver(Archiver),
      FHttp(Http) {}

TUpdateRun::~TUpdateRun() = default;

std::string TUpdateRun::WorkFolder() const {
  return FSettings.ProgramFolder + TPackageInstall::WorkFolderName + "/";
}

TRunEnd TUpdateRun::Run() {
  FPermille = kNothingShown;
  FPhase = TRunPhase::Download;
  FSignature.clear();
  // A run that an earlier start left half done is put right before anything else, so
  // that this run starts from one whole version.
  TPackageInstall install(FSettings.ProgramFolder);
  install.BeforeStep = BeforeInstallStep;
  // Once the new version is in place, the package that brought it is no longer kept.
  install.OnSwapFinished = [this] {
    FHttp.reset();
    DeleteFile(ArchivePath());
    RemoveDownload();
  };
  const bool locked = install.Lock();
  FLogFile.Open(FSettings.ProgramFolder, locked);
  if (!locked) {
    Say("another update is running in " + FSettings.ProgramFolder + "; this one changes nothing");
    return TRunEnd::Busy;
  }
  try {
    const std::string recovered = install.Recover();
    if (!recovered.empty()) Say("recovery: " + recovered);
  } catch (const std::exception& e) {
    Say(std::string("recovery failed: ") + e.what() + "; the next start tries again");
    return TRunEnd::FolderNotWhole;
  }

  Downloaded = false;
  std::string step = "downloading";
  try {
    try {
      FetchPackage();
    } catch (const ERunCancelled&) {
      throw;
    } catch (const TFailure&) {
      throw;
    } catch (const std::exception& e) {
      throw TFailure{TRunEnd::DownloadFailed,
                     "download failed: " + FSettings.DownloadUrl + ": " + e.what()};
    } catch (...) {
      throw TFailure{TRunEnd::DownloadFailed, "download abandoned: " + FSettings.DownloadUrl};
    }
    // The download step has ended well; the flag is cleared as the unpack step begins.
    Downloaded = true;
    Downloaded = false;
    step = "unpacking";
    return Unpack(install);
  } catch (const ERunCancelled&) {
    Say("cancelled while " + step + "; the program folder is unchanged");
    FHttp.reset();
    RemoveDownload();
    install.Abandon();
    return TRunEnd::Cancelled;
  } catch (const TFailure& failure) {
    Say(failure.Line);
    FHttp.reset();
    package_files::RemoveEmptyFolder(WorkFolder());
    return failure.End;
  }
}

void TUpdateRun::Say(const std::string& Line) {
  const std::string line = WithoutSecrets(Line);
  if (Log) Log(line);
  FLogFile.Write(line);
}

void TUpdateRun::Progress(TRunPhase Phase, int Permille) {
  // Forward only; a length that is not known yet shows as such only until one is.
  const bool phaseBegins = Phase != FPhase;
  if (Permille < 0 ? FPermille >= 0 : Permille < FPermille) return;
  if (!phaseBegins && Permille == FPermille) return;
  FPermille = std::min(Permille, 1000);
  FPhase = Phase;
  if (OnProgress) OnProgress(Phase, FPermille);
}

void TUpdateRun::Pump(bool MayCancel) {
  if (!ProcessEvents) return;
  if (MayCancel) {
    ProcessEvents();
    return;
  }
  try {
    ProcessEvents();
  } catch (...) {
    // The swap goes on to its end: a run is never cut in the middle of it.
  }
}

std::optional<TPackageRecord> TUpdateRun::ReadRecord() const {
  const std::optional<std::string> text = package_files::Read(RecordPath());
  std::optional<TPackageRecord> record;
  if (text) record = TPackageRecord::Parse(*text);
  // What another address said is nothing to go by.
  if (record && record->Url != FSettings.DownloadUrl) record.reset();
  return record;
}

void TUpdateRun::RemoveDownload() {
  FHasher.Abandon();
  package_files::Remove(DownloadPath());
  package_files::Remove(RecordPath());
  package_files::Remove(RecordPath() + ".new");  // a write of it that was cut short
}

void TUpdateRun::ForgetKept() {
  DeleteFile(ArchivePath());
  package_files::Remove(RecordPath());
}

// The package comes to VL.zip in the program folder, whole and checked: the one an
// earlier start kept when it is still the current one, else the rest of a download cut
// short, else a new download.
void TUpdateRun::FetchPackage() {
  if (const int error = package_files::MakeFolder(WorkFolder()); error != 0)
    throw TFailure{TRunEnd::FolderNotWritable, "cannot write to " + FSettings.ProgramFolder + ": " +
                                                   SystemErrorText(error) +
                                                   "; nothing was downloaded"};
  std::optional<TPackageRecord> record = ReadRecord();
  const std::int64_t kept = package_files::Length(ArchivePath());
  const std::int64_t part = package_files::Length(DownloadPath());

  // A download cut short goes on where it ended, when the server can tell whether its
  // file is still the one begun.
  if (record && !record->Verified && !record->RangeValidator().empty() && part > 0 &&
      part < record->Length) {
    Fetch(TFetch::Resume, record);
    return;
  }
  if (part >= 0 || (record && (!record->Verified || kept != record->Length))) {
    RemoveDownload();
    record.reset();
  }
  if (kept >= 0) {
    if (record && record->HasValidator()) {
      Fetch(TFetch::Conditional, record);
      return;
    }
    if (ReuseKept()) return;
  }
  Fetch(TFetch::Fresh, {});
}

// A kept VL.zip that nothing tells the server about is still the current package when
// the current signature holds for it.
bool TUpdateRun::ReuseKept() {
  if (FSettings.PublicKey.empty()) return false;  // an unsigned build cannot tell
  FSignature = FetchSignature();
  std::string why;
  if (SignatureHolds(ArchivePath(), nullptr, why)) {
    Say("download: " + FSettings.DownloadUrl +
        ": the package kept from an earlier start matches the current signature; not fetched "
        "again");
    Progress(TRunPhase::Download, kDownloadShare);
    return true;
  }
  Say("download: the package kept from an earlier start is not the current one (" + why +
      "); it is fetched anew");
  ForgetKept();
  return false;
}

void TUpdateRun::Fetch(TFetch How, const std::optional<TPackageRecord>& Record) {
  const auto started = std::chrono::steady_clock::now();
  const std::string& url = FSettings.DownloadUrl;
  const bool checked = !FSettings.PublicKey.empty();
  FHttp = std::make_unique<THttpClient>();
  THttpClient& http = *FHttp;
  http.Body = DownloadPath();
  http.InputFileMode = true;
  http.BodyOnlyForTheFile = true;
  http.TimeOut = FSettings.TimeOut;
  http.ProcessEvents = ProcessEvents;
  http.CaInfo = FSettings.CaInfo;
  if (How == TFetch::Resume) {
    http.RangeFrom = package_files::Length(DownloadPath());
    http.IfRange = Record->RangeValidator();
  } else if (How == TFetch::Conditional) {
    http.IfNoneMatch = Record->ETag;
    http.IfModifiedSince = Record->LastModified;
  }
  // Where this reply's body starts in the package, and the package's whole length (-1
  // while not known).
  std::int64_t from = 0, length = -1;
  http.OnBodyStart = [&] {
    from = http.ResponseCode == 206 ? http.RangeFrom : 0;
    length = http.LengthAnnounced ? from + http.AnnouncedLength : -1;
    if (from == 0) {
      // A new package begins. What the server says of it is kept for a later start, so
      // that a download cut short can be continued and a whole one asked about.
      const TPackageRecord record{url, http.ETag, http.LastModified, length, false};
      if (record.HasValidator() && length >= 0)
        package_files::Write(RecordPath(), record.Text());
      else
        package_files::Remove(RecordPath());
    }
    if (checked) {
      FHasher.Start(DownloadPath());
      if (from > 0) FHasher.Written(static_cast<std::size_t>(from));
    }
    Progress(TRunPhase::Download, length > 0 ? static_cast<int>(from * kDownloadShare / length)
                                             : (length == 0 ? 0 : -1));
  };
  http.OnBodyData = [&](const char*, std::size_t Size) {
    if (checked) FHasher.Written(Size);
    if (length > 0)
      Progress(TRunPhase::Download,
               static_cast<int>((from + http.ReceivedLength) * kDownloadShare / length));
  };
  // What stays of a download that did not come whole: the bytes that came, when a later start can
  // continue it; else nothing.
  auto failed = [&](const std::string& Cause) {
    const std::int64_t have = package_files::Length(DownloadPath());
    const std::optional<TPackageRecord> record = ReadRecord();
    std::string note;
    if (record && !record->Verified && !record->RangeValidator().empty() && have > 0 &&
        have < record->Length) {
      note = "; " + std::to_string(have) + " bytes are kept to be continued at the next start";
    } else if (!record || !record->Verified) {
      RemoveDownload();
    }
    return TFailure{TRunEnd::DownloadFailed, "download failed: " + url + ": " + Cause + note};
  };
  try {
    http.Get(url);
  } catch (const ERunCancelled&) {
    throw;
  } catch (const std::exception& e) {
    throw failed(e.what());
  } catch (...) {
    TFailure failure = failed("abandoned");
    failure.Line = "download abandoned: " + url;
    throw failure;
  }

  if (http.ResponseCode == 304 && How == TFetch::Conditional) {
    // The server still has the kept package; its signature is checked as a new one's is.
    std::string why;
    if (checked) {
      FSignature = FetchSignature();
      if (!SignatureHolds(ArchivePath(), nullptr, why)) {
        Say("download: the package kept from an earlier start is not the current one (" + why +
            "); it is fetched anew");
        ForgetKept();
        Fetch(TFetch::Fresh, {});
        return;
      }
    }
    Say("download: " + url +
        ": the package kept from an earlier start is current (HTTP 304); not fetched again");
    Progress(TRunPhase::Download, kDownloadShare);
    return;
  }
  // Only a whole package under status 200 (or the rest of one under 206) counts: an error
  // page or a body cut short is no package, and a body without a length cannot be known
  // to be whole. The body of any other reply was never written.
  const bool rest = http.ResponseCode == 206 && How == TFetch::Resume;
  if (http.ResponseCode != 200 && !rest) {
    // A range the server cannot give will not come at the next start either.
    if (http.ResponseCode == 416) RemoveDownload();
    throw failed("HTTP " + std::to_string(http.ResponseCode));
  }
  if (!http.LengthAnnounced)
    throw failed("the server announced no length (" + std::to_string(http.ReceivedLength) +
                 " bytes received)");
  if (http.ReceivedLength != http.AnnouncedLength)
    throw failed("connection closed after " + std::to_string(from + http.ReceivedLength) + " of " +
                 std::to_string(length) + " bytes");
  if (rest && (http.RangeTotal != length || length != Record->Length)) {
    RemoveDownload();
    throw failed("the server's part does not end with the file begun");
  }

  std::string how;
  if (from > 0)
    how = " (continued from byte " + std::to_string(from) + ")";
  else if (How == TFetch::Resume)
    how = " (the bytes kept could not be continued: the server sent the package whole)";
  Say("download: " + url + ": " + std::to_string(http.ReceivedLength) + " bytes in " +
      Seconds(started) + how);
  AcceptDownload(length);
}

// The download becomes VL.zip once its signature holds; a download whose signature does
// not hold is removed.
void TUpdateRun::AcceptDownload(std::int64_t Length) {
  if (!FSettings.PublicKey.empty()) {
    std::string why;
    bool good = false;
    try {
      if (FSignature.empty()) FSignature = FetchSignature();
      const TBlake2b512 hash = FHasher.Final();
      good = SignatureHolds(DownloadPath(), &hash, why);
    } catch (...) {
      RemoveDownload();
      throw;
    }
    if (!good) {
      RemoveDownload();
      throw TFailure{TRunEnd::NotGenuine, "signature failed: " + why + "; nothing was unpacked"};
    }
    Say("signature: good");
  } else {
    Say("signature: not checked (this build takes unsigned packages)");
  }
  // Its hash has been taken, or is not wanted: the file is let go before it moves.
  FHasher.Abandon();
  if (const int error = package_files::Rename(DownloadPath(), ArchivePath()); error != 0) {
    RemoveDownload();
    throw TFailure{IsPermissionError(error) ? TRunEnd::FolderNotWritable : TRunEnd::UnpackFailed,
                   "cannot put the package in place as " + ArchivePath() + ": " +
                       SystemErrorText(error) + "; nothing was unpacked"};
  }
  // The reply's record now describes VL.zip, so that a later start can ask about it.
  if (std::optional<TPackageRecord> record = ReadRecord(); record && record->Length == Length) {
    record->Verified = true;
    package_files::Write(RecordPath(), record->Text());
  } else {
    package_files::Remove(RecordPath());
  }
}

std::string TUpdateRun::FetchSignature() {
  // The signature comes with the same client, into memory.
  THttpClient client;
  client.InputFileMode = false;
  client.TimeOut = FSettings.TimeOut;
  client.ProcessEvents = ProcessEvents;
  client.CaInfo = FSettings.CaInfo;
  try {
    client.Get(SignatureUrl());
  } catch (const EHttpError& e) {
    throw TFailure{TRunEnd::DownloadFailed,
                   "signature failed: cannot fetch " + SignatureUrl() + ": " + e.what()};
  }
  if (client.ResponseCode != 200)
    throw TFailure{TRunEnd::NotGenuine, "signature failed: " + SignatureUrl() + ": HTTP " +
                                            std::to_string(client.ResponseCode) +
                                            "; nothing was unpacked"};
  return client.Content;
}

bool TUpdateRun::SignatureHolds(const std::string& Path, const TBlake2b512* Hash,
                                std::string& Why) {
  return VerifyMinisign(FSettings.PublicKey, FSignature, Path, &Why, Hash);
}

TRunEnd TUpdateRun::Unpack(TPackageInstall& Install) {
  Progress(TRunPhase::Unpack, kDownloadShare);
  Install.OnProgress = [this](TInstallPhase Phase, std::uint64_t Done, std::uint64_t Total) {
    const double part = Total > 0 ? static_cast<double>(Done) / static_cast<double>(Total) : 1;
    constexpr int kSwapStart = kDownloadShare + kUnpackShare;
    switch (Phase) {
      case TInstallPhase::Unpack:
        Progress(TRunPhase::Unpack, kDownloadShare + static_cast<int>(kUnpackShare * part));
        Pump(true);
        break;
      case TInstallPhase::Flush:
        Progress(TRunPhase::Swap, kSwapStart + static_cast<int>((990 - kSwapStart) * part));
        Pump(false);
        break;
      case TInstallPhase::Swap:
        Progress(TRunPhase::Swap, 990 + static_cast<int>(10 * part));
        Pump(false);
        break;
    }
  };
  // The failure of a step of the install, as the run ends on it.
  auto failure = [&](const std::exception& Error) {
    const auto* install = dynamic_cast<const EInstallError*>(&Error);
    const int error = install != nullptr ? install->SystemError : FArchiver.LastSystemError();
    const std::string cause = "unpack failed: " + UnpackCause(Error, Install);
    if (install != nullptr && install->ProgramFolderChanged)
      return TFailure{TRunEnd::FolderNotWhole,
                      cause + "; the next start puts the old version back in place"};
    return TFailure{IsPermissionError(error) ? TRunEnd::FolderNotWritable : TRunEnd::UnpackFailed,
                    cause + "; the program folder is unchanged"};
  };
  try {
    Install.Stage(FArchiver, ArchivePath());
  } catch (const ERunCancelled&) {
    throw;
  } catch (const std::exception& e) {
    throw failure(e);
  }
  Say("unpack: " + Count(Install.StagedFiles(), "file", "files") + ", " +
      std::to_string(Install.StagedBytes()) + " bytes");
  TSwapSummary swap;
  try {
    swap = Install.Commit();
  } catch (const std::exception& e) {
    throw failure(e);
  }
  Say("swap: " + Count(swap.Files, "file", "files") + " in place (" +
      std::to_string(swap.Replaced) + " replaced, " + Count(swap.Folders, "folder", "folders") +
      " made)");
  FHttp.reset();
  package_files::RemoveEmptyFolder(WorkFolder());
  // The program is started whatever happens; a failure to start is only said.
  if (!StartProgram) return TRunEnd::Done;
  FStartError = 0;
  if (StartProgram(ProgramPath())) {
    Say("start: " + ProgramPath());
    return TRunEnd::Done;
  }
  Say("start failed: " + ProgramPath() +
      (FStartError != 0 ? ": " + SystemErrorText(FStartError) : "") +
      "; the new version is in place");
  return TRunEnd::NotStarted;
}

std::string TUpdateRun::UnpackCause(const std::exception& Error,
                                    const TPackageInstall& Install) const {
  std::string cause = Error.what();
  // The archiver's messages begin with its component name, which tells a user nothing.
  if (!FArchiver.Name.empty() && cause.rfind(FArchiver.Name + ": ", 0) == 0)
    cause.erase(0, FArchiver.Name.size() + 2);
  if (dynamic_cast<const EInstallError*>(&Error) == nullptr) {
    // An archiver failure: the entry it was unpacking and the system's reason when there
    // is one, else the archiver's own message.
    const std::string& entry = Install.CurrentEntry();
    const int error = FArchiver.LastSystemError();
    if (!entry.empty()) cause = entry + ": " + (error != 0 ? SystemErrorText(error) : cause);
  }
  return cause;
}

}  // namespace vl
