// Where extracted bytes land. One module decides it for every entry: the check that a
// name stays inside the destination folder, the creation of its folders one component
// at a time without following links, the folder cache, exclusive creation, the
// overwrite rules for a name that is taken, the replacement of read-only files, flat
// extraction, and the date and attributes of the finished file. Nothing else opens a
// destination path.
//
// The destination root is the user's choice and may itself be a symbolic link; it is
// followed. Everything below it is confined: a link met where a folder goes refuses the
// entry, and a link met where a file goes is replaced, never written through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

struct TDestinationRequest {
  // The entry's name relative to the root; "\" and "/" both separate folders.
  std::string Name;
  // A folder entry: Name, trailing separator or not, is the folder to make.
  bool IsDirectory = false;
  // The entry's MS-DOS date-time (local time), compared with the taken file's.
  std::int32_t DateTime = 0;
  // False: only the file-name part of Name is used, and no folder is made.
  bool CreateDirs = true;
  // False: a taken name whose file has the read-only attribute is left alone.
  bool ReplaceReadOnly = true;
  TOverwriteRule Overwrite = TOverwriteRule::Always;
  // The question of TOverwriteRule::Prompt: receives the entry's name (its file-name part
  // when CreateDirs is false) and the path of the file that stands there. It may change
  // that path; the file then goes to the new one, which is taken as given (the
  // application's choice, like the root). True replaces.
  std::function<bool(const std::string& Name, std::string& Dest)> Confirm;
};

class TDestinationFile;
// An open folder, shared by the folder cache and the files made in it.
using TSharedFolder = std::shared_ptr<const TFileHandle>;

enum class TDestinationStatus : std::uint8_t {
  Opened,        // File is open for the entry's data
  Folder,        // a folder entry: its folders exist, nothing more to do
  LeftOut,       // the name is taken and the rules keep what stands there
  Outside,       // the name would leave the root: ".." , a leading separator, a drive
                 // prefix, or a symbolic link where a folder goes
  FolderFailed,  // a folder could not be made or opened
  FileFailed,    // the file could not be created
};

struct TDestinationResult {
  TDestinationStatus Status = TDestinationStatus::FileFailed;
  // The text that a message names: the entry's name (Outside), the folder's path
  // (FolderFailed), the file's path (FileFailed, Opened).
  std::string Argument;
  int Errno = 0;  // the system's cause of FolderFailed and FileFailed
  std::unique_ptr<TDestinationFile> File;
};

// A destination file open for writing, created by TDestination::Open.
class TDestinationFile {
 public:
  TDestinationFile(TSharedFolder Folder, std::string Leaf, std::string Path, int Fd);
  TDestinationFile(const TDestinationFile&) = delete;
  TDestinationFile& operator=(const TDestinationFile&) = delete;

  TStream& Stream() { return stream_; }
  const std::string& Path() const { return path_; }
  // errno of the first write that failed; 0 when every write went through.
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
  TFolder OpenFolder(const std::string& Relative, bool Create, bool Verify);
  TFolder Walk(const std::string& Relative, bool Create);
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
