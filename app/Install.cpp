#include "app/Install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <sstream>

#include "platform/FileHandle.h"
#include "platform/FileSystem.h"

namespace vl {

namespace {

constexpr const char* kJournalHead = "vl-update-journal 1";

[[noreturn]] void Fail(const std::string& What, int Error) {
  throw EInstallError(What + ": " + std::strerror(Error), false, Error);
}

bool LStat(const std::string& Path, struct stat& St) {
  return ::lstat(Path.c_str(), &St) == 0;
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

// The names in a folder, sorted, without "." and ".."; Shown names the folder in a failure.
std::vector<std::string> FolderNames(const std::string& Path, const std::string& Shown) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(Path.c_str()), ::closedir);
  if (!dir) Fail(Shown, errno);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WalkStaged(const std::string& Root, const std::string& Rel, TStagedTree& Tree) {
  for (const std::string& name : FolderNames(Root + Rel, "staging/" + Rel)) {
    const std::string rel = Rel + name;
    struct stat st {};
    if (!LStat(Root + rel, st)) Fail(rel, errno);
    if (S_ISDIR(st.st_mode)) {
      Tree.Folders.push_back(rel);
      WalkStaged(Root, rel + "/", Tree);
    } else if (S_ISREG(st.st_mode)) {
      Tree.Files.push_back(rel);
      Tree.Sizes.push_back(static_cast<std::uint64_t>(st.st_size));
      Tree.Bytes += Tree.Sizes.back();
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
  if (FLock.Valid()) return true;
  // The lock is taken on the folder itself, so it leaves no file behind.
  TFileHandle folder(::open(FProgram.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return true;  // a folder that cannot be opened fails the install itself
  if (::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) return false;
  FLock = std::move(folder);
  return true;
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
  TFileHandle fd(
      ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (Folder ? O_DIRECTORY : 0)));
  if (fd.Get() < 0) Fail(Path, errno);
  if (::fsync(fd.Get()) != 0) Fail(Path, errno);
}

// The journal is written whole beside itself, flushed, and renamed over the old one, so
// that a reader finds either the old phase or the new one, never a part; it reaches the
// disk before this returns.
void TPackageInstall::WriteJournal(const std::string& Text) {
  const std::string journal = WorkFolder() + "journal";
  const std::string temporary = journal + ".new";
  Step(TInstallStep::WriteJournal, journal);
  {
    TFileHandle fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.Get() < 0) Fail("journal", errno);
    const std::string body = std::string(kJournalHead) + "\n" + Text + "end\n";
    std::size_t done = 0;
    while (done < body.size()) {
      const ssize_t n = ::write(fd.Get(), body.data() + done, body.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("journal", n < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(n);
    }
    Step(TInstallStep::Sync, temporary);
    if (::fsync(fd.Get()) != 0) Fail("journal", errno);
    if (fd.Close() != 0) Fail("journal", errno);
  }
  Step(TInstallStep::Rename, journal);
  if (::rename(temporary.c_str(), journal.c_str()) != 0) Fail("journal", errno);
  SyncPath(WorkFolder(), true);
}

namespace {

// Removes Path and everything under it, without following links. Folders made read-only
// by an entry's attributes are opened up first.
void RemoveTree(const std::string& Path) {
  struct stat st {};
  if (!LStat(Path, st)) {
    if (errno == ENOENT) return;
    Fail(Path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(Path.c_str(), st.st_mode | S_IRWXU);
    for (const std::string& name : FolderNames(Path, Path)) RemoveTree(Path + "/" + name);
    if (::rmdir(Path.c_str()) != 0 && errno != ENOENT) Fail(Path, errno);
  } else if (::unlink(Path.c_str()) != 0 && errno != ENOENT) {
    Fail(Path, errno);
  }
}

}  // namespace

// The journal goes last, so that a start that finds it finds the phase the folder is in:
// killed after a finished swap, the next start still knows that the new version is in
// place. The removals before it reach the disk first; a work folder without a journal
// then holds at most a staging that never came to a swap. The state the journal
// describes is already on the disk, so a removal that a power cut undoes is only done
// again (a rollback again, or leftovers cleared) by the next start.
void TPackageInstall::RemoveWorkFolder() {
  struct stat st {};
  if (!LStat(WorkFolder(), st)) return;
  for (const char* name : {"staging", "backup", "journal.new"}) {
    const std::string path = WorkFolder() + name;
    if (!LStat(path, st)) continue;
    Step(TInstallStep::Remove, path);
    RemoveTree(path);
  }
  const std::string journal = WorkFolder() + "journal";
  if (LStat(journal, st)) {
    SyncPath(WorkFolder(), true);
    Step(TInstallStep::Remove, journal);
    if (::unlink(journal.c_str()) != 0) Fail("journal", errno);
  }
  // The folder itself goes once nothing else is kept in it.
  Step(TInstallStep::Remove, WorkFolder());
  if (::rmdir(WorkFolder().c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
      errno != ENOENT)
    Fail(WorkFolderName, errno);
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
    TFileHandle fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() >= 0) ::sync_file_range(fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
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
    if (::mkdir(WorkFolder().c_str(), 0700) != 0 && errno != EEXIST) Fail(WorkFolderName, errno);
    // The staging writes no journal: a work folder without one was staging, and is
    // removed. The first journal is the swap's, written whole before anything moves, so
    // that no journal is ever found half written.
    Step(TInstallStep::MakeFolder, StagingFolder());
    if (::mkdir(StagingFolder().c_str(), 0755) != 0) Fail("staging", errno);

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

std::vector<TPackageInstall::TPlanItem> TPackageInstall::Plan() const {
  // What stands at a staged path in the program folder; false when nothing does.
  auto standing = [this](const std::string& Rel, struct stat& St) {
    if (Rel == WorkFolderName)
      throw EInstallError(Rel + ": the package holds the updater's own work folder");
    if (LStat(FProgram + Rel, St)) return true;
    if (errno != ENOENT) Fail(Rel, errno);
    return false;
  };
  std::vector<TPlanItem> plan;
  struct stat st {};
  for (const std::string& rel : FStaged.Folders) {
    if (!standing(rel, st))
      plan.push_back({rel, true, false});
    else if (S_ISLNK(st.st_mode))
      throw EInstallError(rel + ": a link stands where the package has a folder");
    else if (!S_ISDIR(st.st_mode))
      throw EInstallError(rel + ": a file stands where the package has a folder");
  }
  for (const std::string& rel : FStaged.Files) {
    const bool replaces = standing(rel, st);
    if (replaces && S_ISDIR(st.st_mode))
      throw EInstallError(rel + ": a folder stands where the package has a file");
    plan.push_back({rel, false, replaces});
  }
  return plan;
}

void TPackageInstall::Swap(const std::vector<TPlanItem>& Plan, TSwapSummary& Summary) {
  const std::string backup = WorkFolder() + "backup/";
  Step(TInstallStep::MakeFolder, backup);
  if (::mkdir(backup.c_str(), 0700) != 0 && errno != EEXIST) Fail("backup", errno);
  std::uint64_t done = 0;
  for (const TPlanItem& item : Plan) {
    Progress(TInstallPhase::Swap, done++, Plan.size(), false);
    const std::string target = FProgram + item.Path;
    if (item.Folder) {
      Step(TInstallStep::MakeFolder, target);
      if (::mkdir(target.c_str(), 0755) != 0) Fail(item.Path, errno);
      ++Summary.Folders;
      continue;
    }
    if (item.Replaces) {
      // The backup keeps the file's path, so its folders are made as needed.
      const std::string parent = ParentOf(item.Path);
      for (std::size_t at = 0; at < parent.size();) {
        const std::size_t slash = parent.find('/', at);
        const std::string folder = backup + parent.substr(0, slash + 1);
        struct stat st {};
        if (!LStat(folder, st)) {
          Step(TInstallStep::MakeFolder, folder);
          if (::mkdir(folder.c_str(), 0700) != 0) Fail(item.Path, errno);
        }
        at = slash + 1;
      }
      Step(TInstallStep::Rename, target);
      if (::rename(target.c_str(), (backup + item.Path).c_str()) != 0) Fail(item.Path, errno);
      ++Summary.Replaced;
    }
    const std::string staged = StagingFolder() + item.Path;
    Step(TInstallStep::Rename, staged);
    if (::rename(staged.c_str(), target.c_str()) != 0) Fail(item.Path, errno);
    ++Summary.Files;
  }
  Progress(TInstallPhase::Swap, Plan.size(), Plan.size(), false);
}

void TPackageInstall::Rollback(const std::vector<TPlanItem>& Plan) {
  const std::string backup = WorkFolder() + "backup/";
  for (auto it = Plan.rbegin(); it != Plan.rend(); ++it) {
    if (it->Folder) continue;
    const std::string target = FProgram + it->Path;
    struct stat st {};
    if (it->Replaces) {
      // A backup present means the old file left its place: it goes back, over the new
      // one if that has come.
      const std::string saved = backup + it->Path;
      if (LStat(saved, st)) {
        Step(TInstallStep::Rename, saved);
        if (::rename(saved.c_str(), target.c_str()) != 0) Fail(it->Path, errno);
      }
    } else if (!LStat(StagingFolder() + it->Path, st) && LStat(target, st)) {
      // A new file that has left staging stands in its place: it goes.
      Step(TInstallStep::Remove, target);
      if (::unlink(target.c_str()) != 0 && errno != ENOENT) Fail(it->Path, errno);
    }
  }
  for (auto it = Plan.rbegin(); it != Plan.rend(); ++it) {
    if (!it->Folder) continue;
    const std::string target = FProgram + it->Path;
    Step(TInstallStep::Remove, target);
    // A folder that something else has filled meanwhile is kept.
    if (::rmdir(target.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
      Fail(it->Path, errno);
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
    struct stat st {};
    if (LStat(FProgram + folder, st) && S_ISDIR(st.st_mode)) SyncPath(FProgram + folder, true);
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
    for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
      if (!it->Folder) continue;
      struct stat st {};
      if (!LStat(StagingFolder() + it->Path, st)) continue;
      const std::string target = FProgram + it->Path;
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
      ::chmod(target.c_str(), st.st_mode & 07777);
    }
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
  struct stat st {};
  if (!LStat(FProgram + WorkFolderName, st)) return {};
  const std::string journal = WorkFolder() + "journal";
  const bool installed = LStat(journal, st) || LStat(StagingFolder(), st) ||
                         LStat(WorkFolder() + "backup", st) || LStat(journal + ".new", st);
  if (!installed) {
    // What is left is the run's, or nothing: an empty work folder goes.
    ::rmdir(WorkFolder().c_str());
    return {};
  }
  std::string phase;
  std::vector<TPlanItem> plan;
  if (LStat(journal, st)) {
    TFileHandle fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) Fail("journal", errno);
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd.Get(), buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("journal", errno);
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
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
