// Where the update run keeps its package between starts, and what it remembers of it.
//
// The package arrives as "download" in the work folder. Once it is whole and its
// signature holds it is renamed to "VL.zip" in the program folder; nothing else ever
// becomes VL.zip. Beside the download, "download.reply" remembers what the server said of
// the package (its address, validators and length), so that a later start can ask the
// server whether a kept VL.zip is still current, or continue a download cut short. The
// reply is kept only when the server gave a validator: without one a server cannot tell
// whether the copy held is its current file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vl {

struct TPackageRecord {
  std::string Url;
  std::string ETag;          // as the server gave it, quotes and all
  std::string LastModified;  // as the server gave it
  std::int64_t Length = 0;   // of the whole package
  // True: the record describes VL.zip in the program folder, whole and checked. False:
  // it describes the download in the work folder, which may be cut short.
  bool Verified = false;

  bool HasValidator() const { return !ETag.empty() || !LastModified.empty(); }
  // The validator for If-Range: a strong ETag, or else the date; empty when neither serves.
  std::string RangeValidator() const;

  std::string Text() const;
  // Empty for a text that is not a whole record.
  static std::optional<TPackageRecord> Parse(const std::string& Text);
};

// The few file operations of the run, each a small function so that the system calls
// stay in one place.
namespace package_files {

// Length of a file; -1 when there is no such file (or it is no file).
std::int64_t Length(const std::string& Path);
// Makes a folder; 0 when it was made or was there, else the system's error number.
int MakeFolder(const std::string& Path);
// Renames From to To, replacing To; 0 or the system's error number.
int Rename(const std::string& From, const std::string& To);
// Removes a file; true when it is gone (or never was).
bool Remove(const std::string& Path);
// Removes a folder when it is empty; true when it is gone.
bool RemoveEmptyFolder(const std::string& Path);
// The whole file, or nothing when it cannot be read or is longer than MaxBytes.
std::optional<std::string> Read(const std::string& Path, std::size_t MaxBytes = 64 * 1024);
// Writes Text as the whole file (through a file beside it, renamed over it); false when
// that failed.
bool Write(const std::string& Path, const std::string& Text);

}  // namespace package_files

}  // namespace vl
