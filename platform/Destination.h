// Where extracted bytes land. One module decides it for every entry: the check that a
// name stays inside the destination folder, the creation of its folders one component
// at a time without following links, the folder cache, exclusive creation, the
// overwrite rules for a name that is taken, the replacement of read-only files, flat
// extraction, and the date and attributes of the finished file. Nothing else opens a
// destination path.
//
// The destination root is the user's choice and may itself be a symbolic link; it is
// followed. Everything below it is confined: a link met where a folder goes refuses the
// entry, and a link met where a file goes is replaced, never written through. On Windows
// the same holds for every reparse point that names another place (symbolic links,
// junctions, mount points); names that Windows would turn into another name or a device
// are refused, and two names that differ only in case are one file.
// A link entry becomes a link only when its target stays below the root too, so that no
// link the extraction makes leads out of it (on POSIX systems; on Windows the link entry
// is written as a file holding its target for now).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileHandle.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"

namespace vl {

// What to do with a name that is already taken.
enum class TOverwriteRule : std::uint8_t {
  Prompt,   // ask Confirm
  Always,   // replace
  Never,    // leave it
  IfNewer,  // replace when the entry is strictly newer than what stands there
  IfOlder,  // replace when the entry is strictly older
};

// A file that holds an entry's data but has no name yet: a worker that decodes the entry
// ahead of its turn writes it, and the destination gives it the entry's name when the
// turn comes (TDestinationRequest::Content). Until then nobody sees it, and it vanishes
// with its owner, even when the process dies.
class TUnnamedFile {
 public:
  explicit TUnnamedFile(TNativeHandle Handle) : stream_(Handle) {}
  TFileStream& Stream() { return stream_; }

 private:
  TFileStream stream_;
};

// Where the unnamed files of one extraction are made: in the file system of its root.
// Make may be called on any thread.
class TUnnamedFiles {
 public:
  // Root ends with the path delimiter. While the root is not there (the first entry
  // makes it), and on a system or file system without unnamed files (Windows), Make
  // gives none. Held: how many of its files may be open at once; room for them is made
  // in the process's table of descriptors here, best made before other threads start.
  TUnnamedFiles(std::string Root, std::size_t Held);
  ~TUnnamedFiles();
  TUnnamedFiles(const TUnnamedFiles&) = delete;
  TUnnamedFiles& operator=(const TUnnamedFiles&) = delete;
  // A new empty unnamed file, or null.
  std::unique_ptr<TUnnamedFile> Make() const;

 private:
  const std::string root_;
  mutable std::mutex mutex_;
  mutable TFileHandle folder_;     // the root, once it is there
  mutable bool refused_ = false;   // the root is there and gives its files what others do not
  std::uint64_t descriptors_ = 0;  // how many the process may hold
};

struct TDestinationRequest {
  // The entry's name relative to the root; "\" and "/" both separate folders.
  std::string Name;
  // A folder entry: Name, trailing separator or not, is the folder to make.
  bool IsDirectory = false;
  // The entry's MS-DOS date-time (local time), compared with the taken file's.
  std::int32_t DateTime = 0;
  // The exact instant of the entry's time, when the archive holds one: a link gets it
  // (a file gets its time when it is finished).
  std::optional<TFileTime> ExactTime;
  // False: only the file-name part of Name is used, and no folder is made.
  bool CreateDirs = true;
  // False: a taken name whose file has the read-only attribute is left alone.
  bool ReplaceReadOnly = true;
  TOverwriteRule Overwrite = TOverwriteRule::Always;
  // A symbolic link entry: the link's target, as stored. The link is made where it and its
  // target stay below the root; otherwise nothing is made (TargetOutside).
  std::optional<std::string> LinkTarget;
  // The question of TOverwriteRule::Prompt: receives the entry's name (its file-name part
  // when CreateDirs is false) and the path of the file that stands there. It may change
  // that path; the file then goes to the new one, which is taken as given (the
  // application's choice, like the root). True replaces.
  std::function<bool(const std::string& Name, std::string& Dest)> Confirm;
  // A file entry's data, written already: where a new file would be created, this one
  // gets the name instead when it can (TDestinationResult::Named); else a new, empty file
  // is created as without it. Every rule above applies either way.
  TUnnamedFile* Content = nullptr;
  // Called when creating the file or a folder finds no room on the disk (or over the
  // quota); true when it made some, and the creation is tried once more.
  std::function<bool()> MakeRoom;
};

class TDestinationFile;
// An open folder, shared by the folder cache and the files made in it; what it holds
// is the platform's business.
struct TOpenFolder;
using TSharedFolder = std::shared_ptr<const TOpenFolder>;

enum class TDestinationStatus : std::uint8_t {
  Opened,         // File is open for the entry's data
  Folder,         // a folder entry: its folders exist, nothing more to do
  LeftOut,        // the name is taken and the rules keep what stands there
  Outside,        // the name would leave the root: ".." , a leading separator, a drive
                  // prefix, or a symbolic link where a folder goes
  FolderFailed,   // a folder could not be made or opened
  FileFailed,     // the file (or the link) could not be created
  Refused,        // Windows would store the name as another name or a device (Reason)
  Linked,         // the symbolic link was made
  TargetOutside,  // the link's target would lead out of the root: nothing was made
};

struct TDestinationResult {
  TDestinationStatus Status = TDestinationStatus::FileFailed;
  // The text that a message names: the entry's name (Outside, Refused, TargetOutside), the
  // folder's path (FolderFailed), the file's path (FileFailed, Opened, Linked).
  std::string Argument;
  std::string Reason;  // why a Refused name is refused
  // The system's cause of FolderFailed and FileFailed: errno, or GetLastError() on
  // Windows.
  int Errno = 0;
  std::unique_ptr<TDestinationFile> File;
  // File is the request's Content under the entry's name.
  bool Named = false;
};

// A destination file open for writing, created by TDestination::Open.
class TDestinationFile {
 public:
  TDestinationFile(TSharedFolder Folder, std::string Leaf, std::string Path, TNativeHandle Fd);
  TDestinationFile(const TDestinationFile&) = delete;
  TDestinationFile& operator=(const TDestinationFile&) = delete;

  TFileStream& Stream() { return stream_; }
  const std::string& Path() const { return path_; }
  // The system's error code of the first write that failed; 0 when every write went
  // through.
  int WriteError() const { return stream_.WriteError(); }
  // Sets the last-write time from Time and, when given, the entry's external attributes,
  // through the open file; then closes it. Failures of the time and attributes are
  // ignored. Returns the errno of a failing close (data that did not reach the disk),
  // else 0.
  int Finish(const TEntryTime& Time, std::optional<std::uint32_t> Attributes);
  // Closes the file if it is open and removes it from its folder.
  bool Remove();

 private:
  TSharedFolder folder_;
  std::string leaf_;
  std::string path_;
  TFileStream stream_;
};

// The destination of one extraction run: a root folder and the folder cache.
class TDestination {
 public:
  // Root ends with the path delimiter (TZABaseArchiver::ExtractionDir).
  explicit TDestination(std::string Root);
  const std::string& Root() const { return root_; }

  // True when Name would leave the folder it is joined to: a ".." component, a leading
  // separator or a drive prefix such as "C:". "\" and "/" both separate.
  static bool Escapes(const std::string& Name);
  // Why Windows would not store Name as it stands, or empty when it would: a reserved
  // device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, with any extension), a
  // component that ends in a dot or a space, ":" (a drive or an alternate data stream),
  // or a character that Windows forbids in names. "\" and "/" both separate. The Windows
  // destination refuses such names; elsewhere they are ordinary names.
  static std::string WindowsNameProblem(const std::string& Name);

  // Settles where the entry Request describes lands and, for a file, creates it.
  TDestinationResult Open(const TDestinationRequest& Request);

  // Gives the folder that a folder entry Name made its last-write time. Writing a file
  // into a folder changes the folder's time, so this comes once its contents are written.
  // The folder is reached as Open reaches it, never through a link, and nothing is made;
  // false when it is not there (or not a folder) or the time cannot be set.
  bool SetFolderTime(const std::string& Name, const TEntryTime& Time);

 private:
  struct TFolder {
    TSharedFolder Handle;  // set when Status is Opened
    TDestinationStatus Status = TDestinationStatus::Opened;
    int Errno = 0;
  };
  // Where a request's entry goes: its name (the file-name part without CreateDirs), the
  // folder below the root and the leaf in it, and the paths that messages name.
  struct TPlace {
    std::string Name;
    std::string Folder;  // relative to the root, native delimiters
    std::string Leaf;    // empty for a folder entry
    std::string FolderPath;
    std::string Path;
  };
  // False when the name would leave the root.
  bool Place(const TDestinationRequest& Request, TPlace& Where) const;
  // What the overwrite rules make of a name that a file (not a folder) already takes:
  // Replace, LeftOut, or Moved when the question chose another path (then in Dest).
  enum class TVerdict { Replace, LeftOut, Moved };
  static TVerdict Settle(const TDestinationRequest& Request, const TPlace& Where, bool ReadOnly,
                         std::int32_t Age, std::string& Dest);

  TFolder OpenFolder(const std::string& Relative, bool Create, bool Verify);
  TFolder Walk(const std::string& Relative, bool Create);
  // The folder names of a folder entry's Name below the root, empty and "." parts passed
  // over; false when there are none or Name would leave the root.
  static bool FolderParts(const std::string& Name, std::vector<std::string>& Parts);
  // Where a walk to Relative starts: the cached folder when Relative lies below it, else
  // the root. Start is set to where the rest of Relative begins.
  TSharedFolder WalkStart(const std::string& Relative, std::size_t& Start) const;
  // The next folder name of Relative from Start on, empty and "." parts passed over; false
  // at the end.
  static bool NextPart(const std::string& Relative, std::size_t& Start, std::string& Part);
  // Keeps Folder, reached for Relative, as the cache's folder when it lies below the root.
  void Remember(const std::string& Relative, const TSharedFolder& Folder);
  // True when a link in the folder Relative (below the root, a real folder) whose target
  // is Target leads to a place below the root: Target is relative, and each ".." of it
  // climbs out of a folder that is a real folder below the root now. Such folders stay:
  // the destination never replaces a folder.
  bool LinkStaysInside(const std::string& Relative, const std::string& Target);
  void Forget();

  std::string root_;
  TSharedFolder rootFolder_;
  // Entries of one folder mostly come together: the folder opened for the previous
  // entry is kept open, and the next entry of that folder goes straight to it. A folder
  // below it is reached from it.
  std::string lastFolder_;
  TSharedFolder lastFolderHandle_;
};

}  // namespace vl
