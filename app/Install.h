// TPackageInstall: puts a package's files into the program folder all or nothing.
//
// The archive is unpacked into a staging folder inside the program folder (so every later
// move is a rename on one file system). Only when every entry has come out whole are the
// staged files and folders made durable and swapped in: each file that is replaced is
// first renamed into a backup folder, then the new one is renamed into its place. A
// failure before the swap has ended puts back everything already moved. A journal beside
// them records the phase durably, so that a run cut short (killed, powered off) is rolled
// back or finished at the next start. Files of the program folder that the package does
// not hold are never touched.
//
// Everything the install keeps lives in one work folder, ".vl-update" in the program
// folder:
//   journal    the swap's phase ("swapping" with the plan, "finished"); without one,
//              the work folder is a staging that never came to a swap
//   staging/   the unpacked package
//   backup/    the files that the swap has replaced, along their paths
//   old/       the updater's own program file when the swap replaced it while it ran
//              (Windows removes no running program): cleared at the next start
// The update run keeps its download there too; the install leaves every other name in
// the work folder alone, and removes the folder itself only once it is empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "platform/FileOps.h"

namespace vl {

// A failure of the install. The text names the file and the cause, for the run's log.
class EInstallError : public std::runtime_error {
 public:
  explicit EInstallError(const std::string& What, bool FolderChanged = false, int Error = 0)
      : std::runtime_error(What), ProgramFolderChanged(FolderChanged), SystemError(Error) {}
  // True only when a failed swap could not be put back: the program folder then holds
  // part of both versions until the next start's recovery.
  bool ProgramFolderChanged;
  // The system's error number when a call failed; 0 otherwise.
  int SystemError;
};

// The steps that change the disk, as a test sees them before each is taken.
enum class TInstallStep {
  Unpack,        // an entry is about to be unpacked into staging
  WriteJournal,  // the journal is about to be written
  Sync,          // a file or folder is about to be flushed to the disk
  MakeFolder,    // a folder of the package is about to be made in the program folder
  Rename,        // a file is about to be moved (into backup, into place, or back)
  Remove,        // a file or folder of the work folder is about to be removed
};

// The install's phases as a progress display sees them: the unpack into staging and the
// flush count bytes, the swap counts the paths it puts in place.
enum class TInstallPhase { Unpack, Flush, Swap };

// What the swap did, for the run's log.
struct TSwapSummary {
  std::size_t Files = 0;     // files put in place
  std::size_t Replaced = 0;  // of which replaced an existing file
  std::size_t Folders = 0;   // folders made
};

class TPackageInstall {
 public:
  // ProgramFolder ends in "/".
  explicit TPackageInstall(std::string ProgramFolder);
  TPackageInstall(const TPackageInstall&) = delete;
  TPackageInstall& operator=(const TPackageInstall&) = delete;

  // Takes the program folder for this object alone, so that a second updater started
  // meanwhile neither recovers nor replaces files under a running install. False when
  // another holds it. The lock goes with the object (or the process).
  bool Lock();

  static constexpr const char* WorkFolderName = ".vl-update";
  // The file that holds the folder for one install on Windows (POSIX systems lock the
  // folder itself).
  static constexpr const char* LockFileName = ".vl-update.lock";

  // How long the swap waits for a file that another program holds (Windows refuses to
  // replace an open file or a running program) before it gives up.
  std::chrono::milliseconds InUseWait{5000};

  // Called before every step that changes the disk, with the path it touches. A test
  // throws from it to make the step fail, or ends the process there.
  std::function<void(TInstallStep Step, const std::string& Path)> BeforeStep;
  // Called once the journal says that the swap has finished (at the end of Commit, or when
  // Recover finds a swap that had finished), before the work folder is cleared: the new
  // version is in place, so what the run kept for it can go. What it throws is ignored.
  std::function<void()> OnSwapFinished;
  // Progress of each phase: Done of Total. It may throw during the unpack to abandon it
  // (everything staged is removed and the exception passes on); during the flush and the
  // swap, which must not be cut, what it throws is ignored.
  std::function<void(TInstallPhase Phase, std::uint64_t Done, std::uint64_t Total)> OnProgress;

  // Rolls back or finishes a run that was cut short. Returns what it did, for the log,
  // or an empty text when no such run was there. Raises EInstallError when the folder
  // cannot be put right; the journal then stays for the next start.
  std::string Recover();

  // Unpacks every entry of the archive at ArchivePath into a fresh staging folder with
  // Archiver, each checked by the archiver (length, CRC-32). Raises on any failure,
  // after removing what it staged.
  void Stage(TZipArchiver& Archiver, const std::string& ArchivePath);

  // Makes the staged files durable and swaps them in. On any failure, everything moved
  // is put back, the work folder is removed and EInstallError is raised: the program
  // folder is then as it was before.
  TSwapSummary Commit();

  // Removes what the install keeps in the work folder after a failure before the swap,
  // and the work folder once nothing else is in it. Never raises.
  void Abandon() noexcept;

  std::string WorkFolder() const { return FProgram + WorkFolderName + "/"; }
  std::string StagingFolder() const { return WorkFolder() + "staging/"; }

  // How many files and bytes the staging folder holds; for the log.
  std::size_t StagedFiles() const { return FStaged.Files.size(); }
  std::uint64_t StagedBytes() const { return FStaged.Bytes; }
  // The entry the archiver was last unpacking, so that a failure can name it.
  const std::string& CurrentEntry() const { return FCurrentEntry; }

  // The staged tree: folders and files relative to the staging folder, parents first.
  struct TStagedTree {
    std::vector<std::string> Folders;
    std::vector<std::string> Files;
    std::vector<std::uint64_t> Sizes;  // of each file
    std::uint64_t Bytes = 0;
  };

  // The journal's plan: what the swap does, one item per path of the package.
  struct TPlanItem {
    std::string Path;       // relative to the program folder, "/"-separated
    bool Folder = false;    // a folder made by the swap (absent before)
    bool Replaces = false;  // a file that replaces one standing there
  };

 private:
  void Step(TInstallStep What, const std::string& Path) const;
  void WriteJournal(const std::string& Text);
  std::vector<TPlanItem> Plan();
  void WaitForFreeFiles(const std::vector<TPlanItem>& Plan);
  EInstallError InUseError(const std::string& Rel, int Error) const;
  void Move(const std::string& From, const std::string& To, const std::string& Rel,
            std::chrono::steady_clock::time_point Deadline);
  bool SetAsideOwnImage();
  // Flushes the program folder and every folder of it that the plan touches.
  void SyncPlanFolders(const std::vector<TPlanItem>& Plan);
  void Swap(const std::vector<TPlanItem>& Plan, TSwapSummary& Summary);
  // Puts back everything the plan's swap may have done; idempotent, so that a recovery
  // cut short can be run again.
  void Rollback(const std::vector<TPlanItem>& Plan);
  void RemoveWorkFolder();
  void SyncPath(const std::string& Path, bool Folder);
  void Progress(TInstallPhase Phase, std::uint64_t Done, std::uint64_t Total, bool MayStop);
  void SwapFinished() noexcept;

  std::string FProgram;
  TStagedTree FStaged;  // what Stage unpacked
  std::string FCurrentEntry;
  // The updater's own program file, when the package replaces it: relative to the
  // program folder.
  std::string FOwnImage;
  TFolderLock FLock;  // the program folder, locked while this object lives
  std::uint64_t FSwapDone = 0, FSwapTotal = 0;  // the swap's progress
};

}  // namespace vl
