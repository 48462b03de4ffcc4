// Files and folders as an all-or-nothing install moves them: what stands at a path (never
// through a link), a folder's names, making and removing, renames that replace their
// target and reach the disk, flushing, a folder's lock, and who holds a file. Paths are
// UTF-8 as in platform/FileSystem.h. A function that can fail gives the system's error
// code (errno, or GetLastError() on Windows; see SystemErrorText and KindOfError), 0 when
// it went well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileHandle.h"

namespace vl {

// What a failure means to a caller that has to decide what to do next.
enum class TErrorKind {
  None,        // no failure
  NotFound,    // nothing stands at the path (or a folder above it is missing)
  Exists,      // something stands where a new name was to go
  NotEmpty,    // a folder to remove still holds names
  Permission,  // the user may not do this here (rights, a read-only medium)
  InUse,       // another program holds the file (Windows' sharing rules)
  NoSpace,     // the disk is full
  Other,
};
TErrorKind KindOfError(int Code);

enum class TPathKind { None, File, Folder, Link, Other };

struct TPathInfo {
  TPathKind Kind = TPathKind::None;
  std::uint64_t Size = 0;  // of a file
};

// What stands at Path itself; a link is a link, never what it leads to. Nothing standing
// there is no failure: Kind is then None.
int QueryPath(const std::string& Path, TPathInfo& Info);
// The names in a folder, sorted by their bytes, without "." and "..".
int ListFolder(const std::string& Path, std::vector<std::string>& Names);

// Makes one folder; the error of kind Exists when something stands at Path. A Private
// folder is for its owner alone on POSIX systems; on Windows every folder takes the rights
// of the folder it is made in.
int MakeFolder(const std::string& Path, bool Private = false);
// Removes an empty folder (or a link to one, itself).
int RemoveFolder(const std::string& Path);
// Removes a file, read-only or not, or a link itself, never what it leads to.
int RemoveFile(const std::string& Path);
// Removes Path and everything under it without following links; nothing at Path is no
// failure. Folders that their permissions close are opened up first.
int RemoveTree(const std::string& Path);

// Renames From to To on the same volume, in place of a file that stands at To (a
// read-only one too), and returns once the rename has reached the disk where the system
// can say so (on Windows each rename is written through; on POSIX systems the folder is
// flushed by the caller). Neither name is followed when it is a link.
int MoveReplacing(const std::string& From, const std::string& To);

// Writes what the system holds of a file (its data and its size) to the disk.
int SyncFile(const std::string& Path);
int SyncHandle(TNativeHandle Handle);
// Writes a folder's names to the disk: fsync on POSIX systems. Windows has no flush of a
// folder; there the names reach the disk with each rename written through, and this only
// checks that the folder is there.
int SyncFolder(const std::string& Path);
// Asks the system to begin writing a file's data to the disk now, without waiting for
// it, so that a later SyncFile has little left to do. A hint: nothing where the system
// has no such call.
void StartWriteBack(const std::string& Path);

// Gives the folder To the attributes (on POSIX systems the permissions) and times of the
// folder From.
int CopyFolderLook(const std::string& From, const std::string& To);

// True when both paths name one file (links followed).
bool SameFile(const std::string& A, const std::string& B);
// The running program's own file.
std::string ProgramFile();

// Whole small files: Read gives the file's bytes, at most MaxBytes of them (a longer file
// is the error of kind Other); Write replaces the file with Text through Path + ".new",
// written whole (and with Sync flushed to the disk) and then renamed over it, so that a
// reader finds the old text or the new one, never a part.
int ReadWholeFile(const std::string& Path, std::string& Text, std::size_t MaxBytes);
int WriteWholeFile(const std::string& Path, const std::string& Text, bool Sync);

// A file that is only ever added to: each Write lands whole at its end, also while other
// processes add to the same file. Open makes the file when it is not there.
class TAppendFile {
 public:
  int Open(const std::string& Path);
  int Write(const std::string& Text);
  bool IsOpen() const { return FHandle.Valid(); }

 private:
  TFileHandle FHandle;
};

// One holder at a time for a folder, across processes: on POSIX systems a lock on the
// folder itself, which leaves nothing behind; on Windows the file LockFileName in it, held
// open for this object alone and removed by the system when it is let go (also when the
// process ends).
class TFolderLock {
 public:
  // True when this object holds the folder; false when another holder has it. A folder
  // that cannot be opened or written gives true without a lock: what is done there then
  // fails on its own.
  bool TryLock(const std::string& Folder, const std::string& LockFileName);

 private:
  TFileHandle FHandle;
};

// Whether another program holds the file so that it cannot be replaced: open (Windows'
// sharing rules refuse a rename then) or running as a program. Always false on POSIX
// systems, where a file in use can be replaced.
bool FileInUse(const std::string& Path);
// The programs that hold the files, "name (process N)" each, as far as the system can
// tell (Windows' Restart Manager); empty where it cannot.
std::vector<std::string> ProgramsUsing(const std::vector<std::string>& Paths);

}  // namespace vl
