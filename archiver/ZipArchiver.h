// TZipArchiver: the archive reader component. It holds at most one open archive (a file
// or a memory stream), selects entries by mask and attributes, and extracts them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archiver/ZADirManager.h"
#include "archiver/ZAExcept.h"
#include "codecs/EntryAhead.h"
#include "platform/Destination.h"
#include "platform/FileSystem.h"
#include "platform/Prompts.h"
#include "platform/Stream.h"

namespace vl {

enum TZACompressionLevel : std::uint8_t { clNone, clFastest, clNormal, clMax };
enum TZAStorePathMode : std::uint8_t { spNoPath, spRelativePath, spFullPath };
enum TZAFileShareMode : std::uint8_t {
  smShareCompat,
  smShareExclusive,
  smShareDenyWrite,
  smShareDenyRead,
  smShareDenyNone
};
enum TZAOverwriteMode : std::uint8_t { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };

using TZAProcessOperation = std::uint8_t;
using TZAProgressPhase = std::uint8_t;
inline constexpr TZAProcessOperation poExtract = 4;
// Decoding and checking entries without writing them.
inline constexpr TZAProcessOperation poTest = 5;
inline constexpr TZAProgressPhase ppStart = 0, ppProcess = 1, ppEnd = 2;

class TZAOptions {
 public:
  TZAStorePathMode StorePath = spRelativePath;
  bool Recurse = true;
  TZAFileShareMode ShareMode = smShareCompat;
  TZAOverwriteMode OverwriteMode = omAlways;
  bool CreateDirs = true;
  bool ReplaceReadOnly = true;
  bool SetAttributes = true;
  std::uint16_t SearchAttr = faAnyFile;
  // Entries that a Unix writer marked as symbolic links become links where the
  // destination allows it (the link and its target stay inside the destination folder).
  // False: they are written as files holding the target, as every other entry.
  bool SymbolicLinks = false;

  // Copies every option except ShareMode.
  void Assign(const TZAOptions& Source);
};

struct TInternalSearchRec {
  std::int32_t Index = 0;
  std::string Mask;  // at most kMaxMaskLength characters
  // The same mask as UTF-8 text, and whether ANSI holds it whole. A mask that ANSI does
  // not hold, or a name that it does not hold, is matched by Unicode code points.
  std::string MaskText;
  bool MaskFitsAnsi = true;
  bool HasWildcards = false;
  std::uint32_t SearchAttr = 0;
  std::string ExclusionMask;
};
inline constexpr std::size_t kMaxMaskLength = 259;

struct TZAArchiveItem {
  std::string ItemName;
  std::string ItemPath;
  std::int64_t CompressedSize = 0;
  std::int64_t UncompressedSize = 0;
  double CompressionRate = 0;
  bool Encrypted = false;
  std::uint16_t FileDate = 0;
  std::uint16_t FileTime = 0;
  std::uint32_t Crc = 0;
  std::uint32_t Attributes = 0;
  std::string Comment;
  TInternalSearchRec Search;
};

class TZABaseArchiver;

using TZAFileProgressEvent = std::function<void(
    TZABaseArchiver* Sender, const std::string& FileName, double Progress,
    TZAProcessOperation Operation, TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZAProgressEvent =
    std::function<void(TZABaseArchiver* Sender, double Progress, TZAProcessOperation Operation,
                       TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZAConfirmOverwriteEvent =
    std::function<void(TZABaseArchiver* Sender, const std::string& SourceFileName,
                       std::string& DestFileName, bool& Confirm)>;
using TZAConfirmProcessFileEvent =
    std::function<void(TZABaseArchiver* Sender, const std::string& FileName,
                       TZAProcessOperation Operation, bool& Confirm)>;
using TNotifyEvent = std::function<void(TZABaseArchiver* Sender)>;
using TZAOnPasswordEvent = std::function<void(TZABaseArchiver* Sender, const std::string& FileName,
                                              std::string& NewPassword, bool& SkipFile)>;
using TZAProcessFileFailureEvent = std::function<void(
    TZABaseArchiver* Sender, const std::string& FileName, TZAProcessOperation Operation,
    std::int32_t NativeError, std::int32_t ErrorCode, const std::string& ErrorMessage)>;

// A mask given as UTF-8 text, which may hold characters that ANSI lacks.
struct TZAUtf8Mask {
  std::string Text;
};

// Text conventions: masks, comments, Password and TDirItem::Name are ANSI (Windows-1252)
// bytes, except masks given as TZAUtf8Mask; the entry names that events receive are the entries'
// true names in UTF-8 (TDirItem::NativeName), since ANSI cannot hold every name an archive may
// carry; FileName, BaseDir and the destination paths are native file-system paths; messages and
// prompt texts are UTF-8.
class TZABaseArchiver {
 public:
  TZABaseArchiver();
  virtual ~TZABaseArchiver();
  TZABaseArchiver(const TZABaseArchiver&) = delete;
  TZABaseArchiver& operator=(const TZABaseArchiver&) = delete;

  std::string Name;  // component name; prefixes the archiver's messages when not empty

  // Published properties.
  TZACompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(TZACompressionLevel Value);
  std::uint8_t CompressionMode() const { return FCompressionMode; }
  void SetCompressionMode(std::uint8_t Value);
  std::string CurrentVersion() const;
  void SetCurrentVersion(const std::string& Value);  // has no effect
  std::string Password;
  std::string FileName;
  std::string BaseDir;
  std::string TempDir;
  std::string SFXStub;
  TZAOptions Options;
  // How names are read that carry neither the UTF-8 flag nor a Unicode path field; read
  // when an archive is opened.
  TZANameEncoding NameEncoding;
  std::vector<std::string> FileMasks, ExclusionMasks, NoCompressionMasks;
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);

  TZAFileProgressEvent OnFileProgress;
  TZAProgressEvent OnOverallProgress;
  TZAConfirmOverwriteEvent OnConfirmOverwrite;
  TZAConfirmProcessFileEvent OnConfirmProcessFile;
  TNotifyEvent AfterOpen;
  TZAOnPasswordEvent OnPassword;
  TZAProcessFileFailureEvent OnProcessFileFailure;

  // How many threads decode entries during an extraction or a test. 1: the caller's own,
  // one entry after another. More: that many worker threads decode the entries ahead of
  // their turn while the caller's thread writes them; 0: one per processor. The events,
  // questions and failures, the files and what they hold are the same whatever the
  // number: every event comes on the caller's thread, in archive order.
  unsigned Threads = 1;

  // Asks the overwrite question and the password when no event handles them. Not owned;
  // null answers No and Cancel.
  IPromptProvider* Prompts = nullptr;

  // Lifecycle.
  void OpenArchive();
  void OpenArchive(std::uint16_t Mode);
  void CloseArchive();
  bool Active() const { return FActive; }
  std::uint16_t OpenMode() const { return FOpenMode; }
  std::int16_t CompressionMethod() const { return FCompressionMethod; }

  // Entries.
  void ExtractFiles(const std::string& FileMask, std::uint16_t SearchAttr,
                    const std::string& ExclusionMask);
  // Extracts the entries that match any of Masks.
  void ExtractFiles(const std::vector<std::string>& Masks, std::uint16_t SearchAttr);
  void ExtractFiles(const std::vector<TZAUtf8Mask>& Masks, std::uint16_t SearchAttr);
  // Decodes the entries that match any of Masks and checks their length and CRC-32
  // without writing any file. Events and failures are those of an extraction.
  void TestFiles(const std::vector<std::string>& Masks, std::uint16_t SearchAttr);
  void TestFiles(const std::vector<TZAUtf8Mask>& Masks, std::uint16_t SearchAttr);
  void MarkFiles(const std::string& FileMask, std::uint16_t SearchAttr,
                 const std::string& ExclusionMask);
  // Selects the union of what each mask selects.
  void MarkFiles(const std::vector<std::string>& Masks, std::uint16_t SearchAttr);
  void MarkFiles(const std::vector<TZAUtf8Mask>& Masks, std::uint16_t SearchAttr);
  // Whether item Index is encrypted: flag bit 0 for ZIP-method entries (WinZip AES ones
  // always are), the encryption type of the block header for block-stream entries.
  bool ItemEncrypted(std::int32_t Index);
  bool FindFirst(const std::string& FileMask, TZAArchiveItem& F, std::uint16_t SearchAttr,
                 const std::string& ExclusionMask);
  bool FindFirst(const TZAUtf8Mask& FileMask, TZAArchiveItem& F, std::uint16_t SearchAttr,
                 const std::string& ExclusionMask);
  bool FindNext(TZAArchiveItem& F);
  // Decodes item Index into OutStream and checks its length and CRC-32.
  void ExtractItemData(std::int32_t Index, TStream& OutStream);

  // The directory of the open archive; null when none is open.
  const TZADirManager* DirManager() const { return FDirManager.get(); }
  std::int32_t ProcessedCount() const { return FProcessedCount; }
  std::int32_t TotalCount() const { return FTotalCount; }
  bool SkipFile() const { return FSkipFile; }
  // The errno of the file-layer failure of the current entry (creating a folder or the
  // file, writing or closing it); 0 when there was none. Reset as each entry starts.
  std::int32_t LastSystemError() const { return FLastSystemError; }
  // The destination file that the current entry is being written to; empty when none is
  // open, and cleared when the entry ends.
  const std::string& DestinationFile() const { return FDestinationFile; }
  // True when the current entry was left out at its destination: its name was taken,
  // and the overwrite mode, the overwrite question or the read-only rule kept what
  // stands there.
  bool FileLeftOut() const { return FFileLeftOut; }
  // The failure that OnProcessFileFailure is reporting, with its causes; null outside
  // that event.
  const EZAException* ProcessFileFailure() const { return FFailure ? &*FFailure : nullptr; }
  // True when the current entry is a symbolic link whose target would lead out of the
  // destination folder, and was written as a file holding the target instead.
  bool LinkWrittenAsFile() const { return FLinkWrittenAsFile; }

  static bool AttributesMatch(std::uint32_t ItemAttributes, std::uint32_t SearchAttr);
  // Dir with a trailing delimiter; the current folder for an empty Dir.
  static std::string ExtractionDir(const std::string& Dir);

 protected:
  virtual void UpdateCompressionMethod();
  void CheckActive() const;
  void ProcessMarkedFiles(TZAProcessOperation Operation);
  void ExtractItem(std::int32_t Index, std::string Name, const std::string& DestDir);
  void DoFileProgress(const std::string& FileName, TZAProcessOperation Operation,
                      TZAProgressPhase Phase, double Progress, bool& Cancel);
  void DoOverallProgress(TZAProcessOperation Operation, TZAProgressPhase Phase, double Progress,
                         bool& Cancel);
  void DoConfirmProcessFile(const std::string& FileName, TZAProcessOperation Operation,
                            bool& Confirm);
  void DoConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName,
                          bool& Confirm);
  void DoProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                            std::int32_t NativeError, std::int32_t ErrorCode,
                            const std::string& ErrorMessage);
  bool VerifyPassword(const std::string& EntryName,
                      const std::function<bool(const std::string&)>& Check);
  void AskPassword(const std::string& EntryName, std::string& NewPassword, bool& Skip);

  std::int16_t FCompressionMethod = -1;

 private:
  class TDecodeHost;
  bool SearchFrom(TZAArchiveItem& F);
  // The rest of FindFirst, once the mask stands in F.Search.
  bool StartSearch(TZAArchiveItem& F, std::uint16_t SearchAttr, const std::string& ExclusionMask);
  template <typename TMask>
  void MarkAny(const std::vector<TMask>& Masks, std::uint16_t SearchAttr);
  bool MatchItem(std::int32_t Index, const TZAArchiveItem& F) const;
  // Entry Index's decoding on a worker thread.
  TDecodeJob AheadJob(std::int32_t Index);
  // ExtractItemData; Named: OutStream is the file that a worker decoded the entry into.
  void ExtractEntryData(std::int32_t Index, TStream& OutStream, bool Named);
  // Raises native error Native for Argument, with Errno as the system's cause.
  [[noreturn]] void RaiseFileError(std::int32_t Native, const std::string& Argument, int Errno);

  std::unique_ptr<TStream> FStream;  // declared before the manager that uses it
  std::unique_ptr<TZADirManager> FDirManager;
  bool FActive = false;
  std::uint16_t FOpenMode = 0;
  bool FInMemory = false;
  TZACompressionLevel FCompressionLevel = clFastest;
  std::uint8_t FCompressionMode = 1;

  std::int32_t FProcessedCount = 0;
  std::int32_t FTotalCount = 0;
  bool FCancel = false;
  bool FInProcess = false;
  bool FSkipFile = false;
  long double FFileProgressDone = 0;
  long double FFileProgressTotal = 0;
  // The entries of the current run decoded ahead of their turn; null with one thread.
  std::unique_ptr<TDecodeAhead> FAhead;
  // Where the entries of the current run land; made for the run's destination folder.
  std::unique_ptr<TDestination> FDestination;
  // The folder entries that the run made, with their times: a folder gets its time once
  // the run has written what goes into it.
  struct TFolderTime {
    std::string Name;
    TEntryTime Time;
  };
  std::vector<TFolderTime> FFolderTimes;
  void SetFolderTimes() noexcept;
  std::int32_t FLastSystemError = 0;
  std::string FDestinationFile;
  bool FFileLeftOut = false;
  bool FLinkWrittenAsFile = false;
  std::optional<EZAException> FFailure;
};

class TZipArchiver : public TZABaseArchiver {
 public:
  TZipArchiver();

 protected:
  void UpdateCompressionMethod() override;
};

}  // namespace vl
