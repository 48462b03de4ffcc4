#include "app/Install.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <sstream>
#include <thread>

#include "platform/FileOps.h"
#include "platform/FileSystem.h"

namespace vl {

namespace {

constexpr const char* kJournalHead = "vl-update-journal 1";
// A journal holds a line per path of the package: far below this.
constexpr std::size_t kMaxJournalBytes = 256 << 20;
// The folder of the work folder where a running program file that the swap replaced waits
// to be removed.
constexpr const char* kOldFolder = "old";

[[noreturn]] void Fail(const std::string& What, int Error) {
  throw EInstallError(What + ": " + SystemErrorText(Error), false, Error);
}

void Check(const std::string& What, int Error) {
  if (Error != 0) Fail(What, Error);
}

// What stands at Path itself; a failure to tell raises.
TPathInfo Standing(const std::string& Path, const std::string& Shown) {
  TPathInfo info;
  Check(Shown, QueryPath(Path, info));
  return info;
}

bool Stands(const std::string& Path) {
  TPathInfo info;
  return QueryPath(Path, info) == 0 && info.Kind != TPathKind::None;
}

// Paths in the journal: one per line, so a line feed, a carriage return and '%' are
// written as %XX, as is every other control character.
std::string EscapePath(const std::string& Path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Path) {
    if (c < 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool UnescapePath(const std::string& Text, std::string& Path) {
  Path.clear();
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '%') {
      Path += Text[i];
      continue;
    }
    if (i + 2 >= Text.size()) return false;
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = hex(Text[i + 1]), lo = hex(Text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    Path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

using TStagedTree = TPackageInstall::TStagedTree;

void WalkStaged(const std::string& Root, const std::string& Rel, TStagedTree& Tree) {
  std::vector<std::string> names;
  Check("staging/" + Rel, ListFolder(Root + Rel, names));
  for (const std::string& name : names) {
    const std::string rel = Rel + name;
    const TPathInfo info = Standing(Root + rel, rel);
    if (info.Kind == TPathKind::Folder) {
      Tree.Folders.push_back(rel);
      WalkStaged(Root, rel + "/", Tree);
    } else if (info.Kind == TPathKind::File) {
      Tree.Files.push_back(rel);
      Tree.Sizes.push_back(info.Size);
      Tree.Bytes += info.Size;
    } else {
      throw EInstallError(rel + ": the unpacked entry is not a file");
    }
  }
}

TStagedTree StagedTree(const std::string& Staging) {
  TStagedTree tree;
  WalkStaged(Staging, "", tree);
  return tree;
}

std::string ParentOf(const std::string& Path) {
  const std::size_t slash = Path.rfind('/', Path.size() > 1 ? Path.size() - 2 : 0);
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

}  // namespace

TPackageInstall::TPackageInstall(std::string ProgramFolder) : FProgram(std::move(ProgramFolder)) {
  if (FProgram.empty() || FProgram.back() != '/') FProgram += '/';
}

bool TPackageInstall::Lock() {
  return FLock.TryLock(FProgram, LockFileName);
}

void TPackageInstall::Step(TInstallStep What, const std::string& Path) const {
  if (BeforeStep) BeforeStep(What, Path);
}

void TPackageInstall::SwapFinished() noexcept {
  try {
    if (OnSwapFinished) OnSwapFinished();
  } catch (...) {
    // What the run kept is removed by a later start, or replaced.
  }
}

void TPackageInstall::Progress(TInstallPhase Phase, std::uint64_t Done, std::uint64_t Total,
                               bool MayStop) {
  if (!OnProgress) return;
  if (MayStop) {
    OnProgress(Phase, Done, Total);
    return;
  }
  try {
    OnProgress(Phase, Done, Total);
  } catch (...) {
    // The flush and the swap go on to their end whatever the display wants.
  }
}

void TPackageInstall::SyncPath(const std::string& Path, bool Folder) {
  Step(TInstallStep::Sync, Path);
  Check(Path, Folder ? SyncFolder(Path) : SyncFile(Path));
}

// The journal is written whole beside itself, flushed, and renamed over the old one, so
// that a reader finds either the old phase or the new one, never a part; it reaches the
// disk before this returns.
void TPackageInstall::WriteJournal(const std::string& Text) {
  const std::string journal = WorkFolder() + "journal";
  Step(TInstallStep::WriteJournal, journal);
  Step(TInstallStep::Sync, journal + ".new");
  Step(TInstallStep::Rename, journal);
  Check("journal",
        WriteWholeFile(journal, std::string(kJournalHead) + "\n" + Text + "end\n", true));
  SyncPath(WorkFolder(), true);
}

// The journal goes last, so that a start that finds it finds the phase the folder is in:
// killed after a finished swap, the next start still knows that the new version is in
// place. The removals before it reach the disk first; a work folder without a journal
// then holds at most a staging that never came to a swap. The state the journal
// describes is already on the disk, so a removal that a power cut undoes is only done
// again (a rollback again, or leftovers cleared) by the next start.
void TPackageInstall::RemoveWorkFolder() {
  if (!Stands(WorkFolder())) return;
  for (const char* name : {"staging", "backup", "journal.new"}) {
    const std::string path = WorkFolder() + name;
    if (!Stands(path)) continue;
    Step(TInstallStep::Remove, path);
    int error = RemoveTree(path);
    if (error != 0 && name == std::string("backup") && SetAsideOwnImage()) error = RemoveTree(path);
    Check(path, error);
  }
  const std::string journal = WorkFolder() + "journal";
  if (Stands(journal)) {
    SyncPath(WorkFolder(), true);
    Step(TInstallStep::Remove, journal);
    Check("journal", RemoveFile(journal));
  }
  // The folder itself goes once nothing else is kept in it.
  Step(TInstallStep::Remove, WorkFolder());
  const int error = RemoveFolder(WorkFolder());
  const TErrorKind kind = KindOfError(error);
  if (kind != TErrorKind::None && kind != TErrorKind::NotEmpty && kind != TErrorKind::NotFound)
    Fail(WorkFolderName, error);
}

// The updater's own program file, replaced by the swap, is still its running image, which
// Windows lets rename but not remove: it waits in the work folder's "old" folder, which
// the next start clears.
bool TPackageInstall::SetAsideOwnImage() {
  if (FOwnImage.empty()) return false;
  const std::string saved = WorkFolder() + "backup/" + FOwnImage;
  if (!Stands(saved)) return false;
  const std::string old = WorkFolder() + kOldFolder + "/";
  const int made = MakeFolder(old);
  if (made != 0 && KindOfError(made) != TErrorKind::Exists) return false;
  const std::size_t slash = FOwnImage.rfind('/');
  const std::string name = slash == std::string::npos ? FOwnImage : FOwnImage.substr(slash + 1);
  for (int n = 0; n < 100; ++n) {
    const std::string target = old + name + (n == 0 ? "" : "." + std::to_string(n));
    if (Stands(target)) continue;
    return MoveReplacing(saved, target) == 0;
  }
  return false;
}

void TPackageInstall::Abandon() noexcept {
  try {
    RemoveWorkFolder();
  } catch (...) {
    // What is left is removed by the next start's recovery.
  }
}

void TPackageInstall::Stage(TZipArchiver& Archiver, const std::string& ArchivePath) {
  FStaged = {};
  FCurrentEntry.clear();
  RemoveWorkFolder();

  // The archiver's progress events are borrowed for the run and given back afterwards.
  struct TGiveBack {
    TZipArchiver& Archiver;
    TZAFileProgressEvent File = Archiver.OnFileProgress;
    TZAProgressEvent Overall = Archiver.OnOverallProgress;
    ~TGiveBack() {
      Archiver.OnFileProgress = std::move(File);
      Archiver.OnOverallProgress = std::move(Overall);
    }
  } giveBack{Archiver};
  // The disk starts writing each staged file while the next data is unpacked, so that
  // the flush before the swap has little left to wait for.
  std::chrono::steady_clock::time_point lastWriteback{};
  auto writeback = [&lastWriteback](const std::string& Path, bool Now) {
    const auto now = std::chrono::steady_clock::now();
    if (Path.empty() || (!Now && now - lastWriteback < std::chrono::milliseconds(20))) return;
    lastWriteback = now;
    StartWriteBack(Path);
  };
  // The unpack's progress counts the bytes of the entries, from the archive's directory.
  // What the display throws to end the unpack is kept, and the archiver is asked to stop
  // (an exception would not pass through every decoder); it passes on once the archiver
  // has stopped.
  std::map<std::string, std::uint64_t> sizes;
  std::uint64_t total = 0, unpacked = 0, entrySize = 0;
  std::exception_ptr stopped;
  auto progress = [&](std::uint64_t Done, bool& Cancel) {
    try {
      if (!stopped) Progress(TInstallPhase::Unpack, Done, total, true);
    } catch (...) {
      stopped = std::current_exception();
    }
    Cancel = stopped != nullptr;
  };
  Archiver.OnFileProgress = [&, writeback](TZABaseArchiver*, const std::string& Name,
                                           double Percent, TZAProcessOperation,
                                           TZAProgressPhase Phase, bool& Cancel) {
    Cancel = false;
    if (Phase == ppProcess) {
      writeback(Archiver.DestinationFile(), false);
      progress(unpacked + static_cast<std::uint64_t>(static_cast<double>(entrySize) *
                                                     std::clamp(Percent, 0.0, 100.0) / 100),
               Cancel);
    } else if (Phase == ppEnd) {
      writeback(StagingFolder() + Name, true);
      unpacked += entrySize;
      progress(unpacked, Cancel);
    } else {
      FCurrentEntry = Name;
      const auto size = sizes.find(Name);
      entrySize = size != sizes.end() ? size->second : 0;
      Step(TInstallStep::Unpack, Name);
    }
  };
  Archiver.OnOverallProgress = nullptr;
  try {
    Step(TInstallStep::MakeFolder, WorkFolder());
    if (const int error = MakeFolder(WorkFolder(), true);
        KindOfError(error) != TErrorKind::None && KindOfError(error) != TErrorKind::Exists)
      Fail(WorkFolderName, error);
    // The staging writes no journal: a work folder without one was staging, and is
    // removed. The first journal is the swap's, written whole before anything moves, so
    // that no journal is ever found half written.
    Step(TInstallStep::MakeFolder, StagingFolder());
    Check("staging", MakeFolder(StagingFolder()));

    Archiver.FileName = ArchivePath;
    Archiver.OpenArchive();
    if (const TZADirManager* directory = Archiver.DirManager()) {
      for (std::int32_t i = 0; i < directory->Items.Count(); ++i) {
        const TDirItem& item = directory->Items.ItemPtr(i);
        sizes.emplace(item.NativeName, item.UncompressedSize());
        total += item.UncompressedSize();
      }
    }
    Progress(TInstallPhase::Unpack, 0, total, true);
    Archiver.BaseDir = StagingFolder();
    try {
      Archiver.ExtractFiles("*.*", faAnyFile, "");
    } catch (...) {
      if (!stopped) throw;  // else the archiver's way of stopping: the cause is below
    }
    if (stopped) std::rethrow_exception(stopped);
    Archiver.CloseArchive();
    FStaged = StagedTree(StagingFolder());
  } catch (...) {
    try {
      if (Archiver.Active()) Archiver.CloseArchive();
    } catch (...) {
      // An archive that was only read has nothing to write; the failure that came first
      // is the one to report.
    }
    Abandon();
    throw;
  }
}

std::vector<TPackageInstall::TPlanItem> TPackageInstall::Plan() {
  // What stands at a staged path in the program folder.
  auto standing = [this](const std::string& Rel) {
    if (Rel == WorkFolderName || Rel == LockFileName)
      throw EInstallError(Rel + ": the package holds a name of the updater's own");
    return Standing(FProgram + Rel, Rel).Kind;
  };
  std::vector<TPlanItem> plan;
  for (const std::string& rel : FStaged.Folders) {
    const TPathKind kind = standing(rel);
    if (kind == TPathKind::None)
      plan.push_back({rel, true, false});
    else if (kind == TPathKind::Link)
      throw EInstallError(rel + ": a link stands where the package has a folder");
    else if (kind != TPathKind::Folder)
      throw EInstallError(rel + ": a file stands where the package has a folder");
  }
  FOwnImage.clear();
  const std::string self = ProgramFile();
  for (const std::string& rel : FStaged.Files) {
    const TPathKind kind = standing(rel);
    if (kind == TPathKind::Folder)
      throw EInstallError(rel + ": a folder stands where the package has a file");
    const bool replaces = kind != TPathKind::None;
    if (replaces && kind == TPathKind::File && !self.empty() && SameFile(FProgram + rel, self))
      FOwnImage = rel;
    plan.push_back({rel, false, replaces});
  }
  return plan;
}

// What the package replaces must be free: another program that holds a file (Vellora not
// quite ended, say) would keep the swap from replacing it, or run on between two
// versions. The run waits a few seconds for such files to come free, then gives up
// before anything has moved. The updater's own program file is replaced while it runs.
void TPackageInstall::WaitForFreeFiles(const std::vector<TPlanItem>& Plan) {
  const auto deadline = std::chrono::steady_clock::now() + InUseWait;
  for (const TPlanItem& item : Plan) {
    if (!item.Replaces || item.Path == FOwnImage) continue;
    const std::string target = FProgram + item.Path;
    while (FileInUse(target)) {
      if (std::chrono::steady_clock::now() >= deadline) throw InUseError(item.Path, 0);
      Progress(TInstallPhase::Flush, FStaged.Bytes, FStaged.Bytes, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

EInstallError TPackageInstall::InUseError(const std::string& Rel, int Error) const {
  std::string who;
  for (const std::string& program : ProgramsUsing({FProgram + Rel}))
    who += (who.empty() ? "" : ", ") + program;
  return EInstallError(Rel + ": in use by " + (who.empty() ? "another program" : who) +
                           (Error != 0 ? ": " + SystemErrorText(Error) : std::string()),
                       false, Error);
}

// Renames From to To; a file that another program holds is waited for while the time for
// that lasts.
void TPackageInstall::Move(const std::string& From, const std::string& To, const std::string& Rel,
                           std::chrono::steady_clock::time_point Deadline) {
  for (;;) {
    const int error = MoveReplacing(From, To);
    if (error == 0) return;
    if (KindOfError(error) != TErrorKind::InUse) Fail(Rel, error);
    if (std::chrono::steady_clock::now() >= Deadline) throw InUseError(Rel, error);
    Progress(TInstallPhase::Swap, FSwapDone, FSwapTotal, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TPackageInstall::Swap(const std::vector<TPlanItem>& Plan, TSwapSummary& Summary) {
  const std::string backup = WorkFolder() + "backup/";
  Step(TInstallStep::MakeFolder, backup);
  if (const int error = MakeFolder(backup, true);
      KindOfError(error) != TErrorKind::None && KindOfError(error) != TErrorKind::Exists)
    Fail("backup", error);
  const auto deadline = std::chrono::steady_clock::now() + InUseWait;
  FSwapDone = 0;
  FSwapTotal = Plan.size();
  for (const TPlanItem& item : Plan) {
    Progress(TInstallPhase::Swap, FSwapDone++, FSwapTotal, false);
    const std::string target = FProgram + item.Path;
    if (item.Folder) {
      Step(TInstallStep::MakeFolder, target);
      Check(item.Path, MakeFolder(target));
      ++Summary.Folders;
      continue;
    }
    if (item.Replaces) {
      // The backup keeps the file's path, so its folders are made as needed.
      const std::string parent = ParentOf(item.Path);
      for (std::size_t at = 0; at < parent.size();) {
        const std::size_t slash = parent.find('/', at);
        const std::string folder = backup + parent.substr(0, slash + 1);
        if (!Stands(folder)) {
          Step(TInstallStep::MakeFolder, folder);
          Check(item.Path, MakeFolder(folder, true));
        }
        at = slash + 1;
      }
      Step(TInstallStep::Rename, target);
      Move(target, backup + item.Path, item.Path, deadline);
      ++Summary.Replaced;
    }
    const std::string staged = StagingFolder() + item.Path;
    Step(TInstallStep::Rename, staged);
    Move(staged, target, item.Path, deadline);
    ++Summary.Files;
  }
  Progress(TInstallPhase::Swap, Plan.size(), Plan.size(), false);
}

void TPackageInstall::Rollback(const std::vector<TPlanItem>& Plan) {
  const std::string backup = WorkFolder() + "backup/";
  for (auto it = Plan.rbegin(); it != Plan.rend(); ++it) {
    if (it->Folder) continue;
    const std::string target = FProgram + it->Path;
    if (it->Replaces) {
      // A backup present means the old file left its place: it goes back, over the new
      // one if that has come.
      const std::string saved = backup + it->Path;
      if (Stands(saved)) {
        Step(TInstallStep::Rename, saved);
        Move(saved, target, it->Path, std::chrono::steady_clock::now() + InUseWait);
      }
    } else if (!Stands(StagingFolder() + it->Path) && Stands(target)) {
      // A new file that has left staging stands in its place: it goes.
      Step(TInstallStep::Remove, target);
      if (const int error = RemoveFile(target);
          KindOfError(error) != TErrorKind::None && KindOfError(error) != TErrorKind::NotFound)
        Fail(it->Path, error);
    }
  }
  for (auto it = Plan.rbegin(); it != Plan.rend(); ++it) {
    if (!it->Folder) continue;
    const std::string target = FProgram + it->Path;
    Step(TInstallStep::Remove, target);
    // A folder that something else has filled meanwhile is kept.
    const int error = RemoveFolder(target);
    const TErrorKind kind = KindOfError(error);
    if (kind != TErrorKind::None && kind != TErrorKind::NotFound && kind != TErrorKind::NotEmpty)
      Fail(it->Path, error);
  }
  // The old version is on the disk before the journal goes.
  SyncPlanFolders(Plan);
}

void TPackageInstall::SyncPlanFolders(const std::vector<TPlanItem>& Plan) {
  std::vector<std::string> folders{""};
  for (const TPlanItem& item : Plan) {
    folders.push_back(ParentOf(item.Path));
    if (item.Folder) folders.push_back(item.Path + "/");
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) {
    // A folder the plan made and a rollback removed is no longer there to flush.
    TPathInfo info;
    if (QueryPath(FProgram + folder, info) == 0 && info.Kind == TPathKind::Folder)
      SyncPath(FProgram + folder, true);
  }
}

TSwapSummary TPackageInstall::Commit() {
  TSwapSummary summary;
  // Every staged file and folder reaches the disk before anything old is moved, so that
  // a power cut during the swap cannot leave an empty file in the program folder.
  std::vector<TPlanItem> plan;
  try {
    std::uint64_t flushed = 0;
    Progress(TInstallPhase::Flush, 0, FStaged.Bytes, false);
    for (std::size_t i = 0; i < FStaged.Files.size(); ++i) {
      SyncPath(StagingFolder() + FStaged.Files[i], false);
      flushed += FStaged.Sizes[i];
      Progress(TInstallPhase::Flush, flushed, FStaged.Bytes, false);
    }
    for (auto it = FStaged.Folders.rbegin(); it != FStaged.Folders.rend(); ++it)
      SyncPath(StagingFolder() + *it, true);
    SyncPath(StagingFolder(), true);
    plan = Plan();
    WaitForFreeFiles(plan);
  } catch (...) {
    Abandon();
    throw;
  }
  std::string journal = "phase swapping\n";
  for (const TPlanItem& item : plan)
    journal += std::string(item.Folder     ? "D "
                           : item.Replaces ? "R "
                                           : "F ") +
               EscapePath(item.Path) + "\n";
  try {
    WriteJournal(journal);
    Swap(plan, summary);
    // The new names and the folders they stand in reach the disk before the journal says
    // the swap is over.
    SyncPlanFolders(plan);
    // Folders made by the swap take the staged folder's mode and times, as the archiver
    // gave them; deepest first, since filling a folder changes its time.
    for (auto it = plan.rbegin(); it != plan.rend(); ++it)
      if (it->Folder) CopyFolderLook(StagingFolder() + it->Path, FProgram + it->Path);
    WriteJournal("phase finished\n");
    SwapFinished();
  } catch (const std::exception& e) {
    const auto* failure = dynamic_cast<const EInstallError*>(&e);
    const int error = failure != nullptr ? failure->SystemError : 0;
    try {
      Rollback(plan);
      RemoveWorkFolder();
    } catch (const std::exception& undo) {
      throw EInstallError(
          std::string(e.what()) + "; the program folder could not be put back: " + undo.what(),
          true, error);
    }
    throw EInstallError(e.what(), false, error);
  }
  // The new version is whole; what is left of the work folder is removed now, or by the
  // next start when that fails.
  Abandon();
  return summary;
}

std::string TPackageInstall::Recover() {
  if (!Stands(FProgram + WorkFolderName)) return {};
  // The program file an earlier swap replaced while it ran has ended by now.
  RemoveTree(WorkFolder() + kOldFolder);
  const std::string journal = WorkFolder() + "journal";
  const bool installed = Stands(journal) || Stands(StagingFolder()) ||
                         Stands(WorkFolder() + "backup") || Stands(journal + ".new");
  if (!installed) {
    // What is left is the run's, or nothing: an empty work folder goes.
    RemoveFolder(WorkFolder());
    return {};
  }
  std::string phase;
  std::vector<TPlanItem> plan;
  if (Stands(journal)) {
    std::string text;
    Check("journal", ReadWholeFile(journal, text, kMaxJournalBytes));
    std::istringstream lines(text);
    std::string line;
    bool whole = false;
    bool headed = std::getline(lines, line) && line == kJournalHead;
    while (headed && std::getline(lines, line)) {
      if (line == "end") {
        whole = true;
        break;
      }
      if (line.rfind("phase ", 0) == 0) {
        phase = line.substr(6);
        continue;
      }
      TPlanItem item;
      if (line.size() < 3 || line[1] != ' ' || !UnescapePath(line.substr(2), item.Path) ||
          (line[0] != 'D' && line[0] != 'F' && line[0] != 'R'))
        break;
      item.Folder = line[0] == 'D';
      item.Replaces = line[0] == 'R';
      plan.push_back(item);
    }
    if (!whole) throw EInstallError("journal: not readable; the work folder is left alone");
  }
  std::string what;
  if (phase == "swapping") {
    Rollback(plan);
    what = "an update cut short during its swap was rolled back; the old version is in place";
  } else if (phase == "finished") {
    SwapFinished();
    what = "an update cut short after its swap was completed; the new version is in place";
  } else {
    what = "an update cut short while unpacking was removed; the old version is in place";
  }
  RemoveWorkFolder();
  return what;
}

}  // namespace vl
