#include "archiver/ZipArchiver.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "archiver/ZAArchiveProbe.h"
#include "archiver/ZAConst.h"
#include "archiver/ZAStrFunc.h"
#include "archiver/ZAVersion.h"
#include "codecs/BlockStream.h"
#include "codecs/EntryPipeline.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

namespace vl {
namespace {

// An entry's file while entries after it may hold unnamed files: a write that finds no
// room is made once more after they let go of theirs, so that the entry meets the room
// that a run on one thread leaves it.
class TRoomyFile final : public TStream {
 public:
  TRoomyFile(TFileStream& File, TDecodeAhead* Ahead, std::int32_t Index)
      : file_(File), ahead_(Ahead), index_(Index) {}
  std::int64_t Read(void* Buffer, std::int64_t Count) override { return file_.Read(Buffer, Count); }
  std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) override {
    return file_.ReadAt(Buffer, Count, Position);
  }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    std::int64_t n = file_.Write(Buffer, Count);
    if (n < Count && ahead_ != nullptr && ahead_->DropFiles(index_)) {
      file_.ForgetWriteError();
      n += file_.Write(static_cast<const std::uint8_t*>(Buffer) + n, Count - n);
    }
    return n;
  }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    return file_.Seek(Offset, Origin);
  }
  void SetSize(std::int64_t NewSize) override { file_.SetSize(NewSize); }
  std::int64_t Size() override { return file_.Size(); }

 private:
  TFileStream& file_;
  TDecodeAhead* ahead_;
  std::int32_t index_;
};

std::string ReplaceAll(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

// Decodes Item's data from In, past its local header, into Out: what decoding an entry
// is, on the caller's thread or a worker's.
TDecodeResult DecodeEntry(TStream& In, const TDirItem& Item, TStream& Out, IDecodeHost& Host,
                          TDecodeTally& Tally) {
  SeekItemData(In, Item);
  TEntryInfo info;
  info.Flags = Item.Flags();
  info.Method = Item.Method();
  info.Time = Item.U16(cdr::Time);
  info.Crc = Item.Crc();
  info.CompressedSize = Item.CompressedSize();
  info.UncompressedSize = Item.UncompressedSize();
  info.Aes = Item.Aes;
  return DecodeItemData(In, Out, info, Host, &Tally);
}

TOverwriteRule RuleOf(TZAOverwriteMode Mode) {
  switch (Mode) {
    case omPrompt:
      return TOverwriteRule::Prompt;
    case omNever:
      return TOverwriteRule::Never;
    case omIfNewer:
      return TOverwriteRule::IfNewer;
    case omIfOlder:
      return TOverwriteRule::IfOlder;
    case omAlways:
      break;
  }
  return TOverwriteRule::Always;
}

}  // namespace

void TZAOptions::Assign(const TZAOptions& Source) {
  StorePath = Source.StorePath;
  Recurse = Source.Recurse;
  OverwriteMode = Source.OverwriteMode;
  CreateDirs = Source.CreateDirs;
  ReplaceReadOnly = Source.ReplaceReadOnly;
  SetAttributes = Source.SetAttributes;
  SearchAttr = Source.SearchAttr;
  SymbolicLinks = Source.SymbolicLinks;
}

// ---------------------------------------------------------------------------
// Construction, properties and lifecycle

TZABaseArchiver::TZABaseArchiver() {
  SetCompressionLevel(clFastest);
}

TZABaseArchiver::~TZABaseArchiver() {
  if (FActive) CloseArchive();
}

TZipArchiver::TZipArchiver() {
  // The base constructor ran the base's UpdateCompressionMethod; set the level again so
  // that this class's own version decides the method.
  SetCompressionLevel(clFastest);
}

void TZABaseArchiver::UpdateCompressionMethod() {
  FCompressionMethod = -1;
}

void TZipArchiver::UpdateCompressionMethod() {
  FCompressionMethod =
      static_cast<std::int16_t>(CompressionMode() > 0 ? kMethodDeflate : kMethodStored);
}

void TZABaseArchiver::SetCompressionLevel(TZACompressionLevel Value) {
  static constexpr std::uint8_t kModes[] = {0, 1, 6, 9};
  FCompressionLevel = Value;
  FCompressionMode = kModes[Value];
  UpdateCompressionMethod();
}

void TZABaseArchiver::SetCompressionMode(std::uint8_t Value) {
  if (Value > 9) throw EZAException(neCompressionMode, nullptr);
  FCompressionMode = Value;
  FCompressionLevel = Value == 0 ? clNone : Value <= 3 ? clFastest : Value <= 6 ? clNormal : clMax;
  UpdateCompressionMethod();
}

std::string TZABaseArchiver::CurrentVersion() const {
  // The version text as the build gives it, so that the locale's decimal separator plays
  // no part.
  return VL_VERSION " ";
}

void TZABaseArchiver::SetCurrentVersion(const std::string&) {}

void TZABaseArchiver::OpenArchive() {
  if (!FInMemory && FileName.empty()) throw EZAException(neOpenNoFileName, this);
  std::uint16_t mode = fmCreate;
  if (!FInMemory && FileExists(FileName)) {
    // A file with the read-only attribute, or one that refuses writing all the same
    // (another process, a read-only mount), is opened read-only.
    mode = fmOpenReadDenyNone;
    if (!FileIsReadOnly(FileName) && FileOpens(FileName, fmOpenReadWriteDenyWrite)) {
      mode = fmOpenReadWriteDenyWrite;
    }
  }
  if (mode == fmOpenReadWriteDenyWrite) {
    try {
      OpenArchive(mode);
      return;
    } catch (const EFOpenError&) {
      // Another process opened it for writing since it was looked at (Windows then
      // refuses a second writer): it is opened read-only, as when that came first.
    }
    mode = fmOpenReadDenyNone;
  }
  OpenArchive(mode);
}

void TZABaseArchiver::OpenArchive(std::uint16_t Mode) {
  if (Mode != fmCreate) {
    if (FileName.empty()) throw EZAException(neOpenModeNoFileName, this);
    if (!FileExists(FileName)) {
      EZAException e(neFileNotFound, {FileName}, this);
      e.SystemError = FileExistsError(FileName);
      throw e;
    }
    if (FInMemory) throw EZAException(neInMemoryCreateOnly, {FileName}, this);
  }
  CloseArchive();
  FOpenMode = Mode;
  try {
    if (FInMemory) {
      FStream = std::make_unique<TMemoryStream>();
    } else {
      FStream = std::make_unique<TFileStream>(FileName, Mode);
    }
    FDirManager = std::make_unique<TZADirManager>(*FStream, NameEncoding);
  } catch (...) {
    FDirManager.reset();
    FStream.reset();
    throw;
  }
  FActive = true;
  if (AfterOpen) AfterOpen(this);
}

void TZABaseArchiver::CloseArchive() {
  if (!FActive) return;
  try {
    if (FStream->Size() == 0) FDirManager->WriteDirectory();
  } catch (...) {
    // Closing never fails: an empty archive whose end record cannot be written is
    // closed all the same.
  }
  FActive = false;
  FDirManager.reset();
  FStream.reset();
}

void TZABaseArchiver::SetInMemory(bool Value) {
  if (Value == FInMemory) return;
  if (FActive && FInMemory && !Value) {
    if (FileName.empty()) throw EZAException(neInMemoryNoFileName, this);
    {
      TFileStream file(FileName, fmCreate);
      FStream->SetPosition(0);
      auto& data = static_cast<TMemoryStream&>(*FStream).Data();
      file.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    }
    CloseArchive();
    FInMemory = false;
    OpenArchive();
  } else if (FActive && !FInMemory && Value) {
    CloseArchive();
    FInMemory = true;
    OpenArchive();
  }
  FInMemory = Value;
}

void TZABaseArchiver::CheckActive() const {
  if (!FActive) throw EZAException(neNotActive, this);
}

// ---------------------------------------------------------------------------
// Selection

bool TZABaseArchiver::AttributesMatch(std::uint32_t ItemAttributes, std::uint32_t SearchAttr) {
  // Read-only, archive and the higher bits never keep an entry out.
  constexpr std::uint32_t kExcluding = faHidden | faSysFile | faVolumeID | faDirectory;
  return (ItemAttributes & ~SearchAttr & kExcluding) == 0;
}

void TZABaseArchiver::MarkFiles(const std::string& FileMask, std::uint16_t SearchAttr,
                                const std::string& ExclusionMask) {
  CheckActive();
  FDirManager->Items.ClearSelection();
  TZAArchiveItem f;
  if (FindFirst(FileMask, f, SearchAttr, ExclusionMask)) {
    do {
      FDirManager->Items.ItemPtr(f.Search.Index).Selected = true;
    } while (FindNext(f));
  }
}

namespace {

// The mask as a search holds it: without a drive or a \\server\share prefix, with "/"
// separators, and at most kMaxMaskLength characters (a longer mask is cut). Utf8 tells
// whether the characters are UTF-8 sequences or ANSI bytes.
std::string SearchMask(std::string Mask, bool Utf8) {
  if (Mask.size() >= 2 && Mask[1] == ':') {
    Mask.erase(0, 2);
  } else if (Mask.rfind("\\\\", 0) == 0) {
    // \\server\share: drop up to the end of the share name.
    const size_t server = Mask.find('\\', 2);
    const size_t share =
        server == std::string::npos ? std::string::npos : Mask.find('\\', server + 1);
    Mask.erase(0, share == std::string::npos ? Mask.size() : share);
  }
  Mask = ReplaceAll(Mask, '\\', '/');
  size_t characters = 0;
  for (size_t i = 0; i < Mask.size(); ++i) {
    if (Utf8 && (static_cast<unsigned char>(Mask[i]) & 0xC0) == 0x80) continue;
    if (++characters > kMaxMaskLength) {
      Mask.resize(i);
      break;
    }
  }
  return Mask;
}

}  // namespace

template <typename TMask>
void TZABaseArchiver::MarkAny(const std::vector<TMask>& Masks, std::uint16_t SearchAttr) {
  CheckActive();
  FDirManager->Items.ClearSelection();
  TZAArchiveItem f;
  for (const TMask& mask : Masks) {
    if (!FindFirst(mask, f, SearchAttr, std::string())) continue;
    do {
      FDirManager->Items.ItemPtr(f.Search.Index).Selected = true;
    } while (FindNext(f));
  }
}

void TZABaseArchiver::MarkFiles(const std::vector<std::string>& Masks, std::uint16_t SearchAttr) {
  MarkAny(Masks, SearchAttr);
}

void TZABaseArchiver::MarkFiles(const std::vector<TZAUtf8Mask>& Masks, std::uint16_t SearchAttr) {
  MarkAny(Masks, SearchAttr);
}

bool TZABaseArchiver::FindFirst(const std::string& FileMask, TZAArchiveItem& F,
                                std::uint16_t SearchAttr, const std::string& ExclusionMask) {
  CheckActive();
  F.Search.Mask = SearchMask(FileMask, false);
  F.Search.MaskText = AnsiToUtf8(F.Search.Mask);
  F.Search.MaskFitsAnsi = true;
  return StartSearch(F, SearchAttr, ExclusionMask);
}

bool TZABaseArchiver::FindFirst(const TZAUtf8Mask& FileMask, TZAArchiveItem& F,
                                std::uint16_t SearchAttr, const std::string& ExclusionMask) {
  CheckActive();
  F.Search.MaskText = SearchMask(FileMask.Text, true);
  F.Search.Mask = Utf8ToAnsi(F.Search.MaskText);
  F.Search.MaskFitsAnsi = FitsAnsi(F.Search.MaskText);
  return StartSearch(F, SearchAttr, ExclusionMask);
}

bool TZABaseArchiver::StartSearch(TZAArchiveItem& F, std::uint16_t SearchAttr,
                                  const std::string& ExclusionMask) {
  F.Search.ExclusionMask = ExclusionMask;
  F.Search.HasWildcards = F.Search.Mask.find_first_of("*?") != std::string::npos;
  F.Search.SearchAttr = SearchAttr;
  F.Search.Index = 0;
  return SearchFrom(F);
}

bool TZABaseArchiver::FindNext(TZAArchiveItem& F) {
  CheckActive();
  ++F.Search.Index;
  return SearchFrom(F);
}

bool TZABaseArchiver::MatchItem(std::int32_t Index, const TZAArchiveItem& F) const {
  const TDirItem& item = FDirManager->Items.ItemPtr(Index);
  if (item.FitsAnsi && F.Search.MaskFitsAnsi) {
    if (F.Search.HasWildcards) return WildMatch(item.Name, F.Search.Mask);
    return CompareNoCase(item.Name, F.Search.Mask) == 0;
  }
  // ANSI would have put '_' for the characters it lacks, and '_' would match '_'.
  if (F.Search.HasWildcards) return WildMatchUnicode(item.NativeName, F.Search.MaskText);
  return SameTextUnicode(item.NativeName, F.Search.MaskText);
}

bool TZABaseArchiver::SearchFrom(TZAArchiveItem& F) {
  const TZADirArray& items = FDirManager->Items;
  for (std::int32_t i = std::max(F.Search.Index, 0); i < items.Count(); ++i) {
    const TDirItem& item = items.ItemPtr(i);
    if (!Options.Recurse) {
      const size_t slash = item.Name.find('/');
      if (slash != std::string::npos && slash >= 1) continue;
    }
    if (!MatchItem(i, F) || !AttributesMatch(item.ExternalAttributes(), F.Search.SearchAttr)) {
      continue;
    }
    F.Search.Index = i;
    const std::string path = ReplaceAll(item.Name, '/', '\\');
    const size_t cut = path.rfind('\\');
    F.ItemName = cut == std::string::npos ? path : path.substr(cut + 1);
    F.ItemPath = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    F.CompressedSize = item.CompressedSize();
    F.UncompressedSize = item.UncompressedSize();
    F.CompressionRate =
        F.UncompressedSize > 0
            ? std::max(0.0, 100.0 * (1.0 - static_cast<double>(F.CompressedSize) /
                                               static_cast<double>(F.UncompressedSize)))
            : 100.0;
    F.Encrypted = (item.Flags() & kFlagEncrypted) != 0;
    F.FileDate = item.U16(cdr::Date);
    F.FileTime = item.U16(cdr::Time);
    F.Crc = item.Crc();
    F.Attributes = item.ExternalAttributes();
    F.Comment = item.Comment;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Events and prompts

void TZABaseArchiver::DoFileProgress(const std::string& FileName_, TZAProcessOperation Operation,
                                     TZAProgressPhase Phase, double Progress, bool& Cancel) {
  if (OnFileProgress) {
    OnFileProgress(this, FileName_, Progress, Operation, Phase, Cancel);
  } else {
    Cancel = false;
  }
}

void TZABaseArchiver::DoOverallProgress(TZAProcessOperation Operation, TZAProgressPhase Phase,
                                        double Progress, bool& Cancel) {
  if (OnOverallProgress) {
    OnOverallProgress(this, Progress, Operation, Phase, Cancel);
  } else {
    Cancel = false;
  }
}

void TZABaseArchiver::DoConfirmProcessFile(const std::string& FileName_,
                                           TZAProcessOperation Operation, bool& Confirm) {
  if (OnConfirmProcessFile) {
    OnConfirmProcessFile(this, FileName_, Operation, Confirm);
  } else {
    Confirm = true;
  }
}

void TZABaseArchiver::DoConfirmOverwrite(const std::string& SourceFileName,
                                         std::string& DestFileName, bool& Confirm) {
  if (OnConfirmOverwrite) {
    OnConfirmOverwrite(this, SourceFileName, DestFileName, Confirm);
    return;
  }
  const std::string text = FormatTemplate(PromptOverwrite, {DestFileName, SourceFileName});
  const TOverwriteAnswer answer =
      Prompts != nullptr ? Prompts->ConfirmOverwrite(text) : TOverwriteAnswer::No;
  Confirm = false;
  switch (answer) {
    case TOverwriteAnswer::Yes:
      Confirm = true;
      break;
    case TOverwriteAnswer::NoToAll:
      Options.OverwriteMode = omNever;
      break;
    case TOverwriteAnswer::YesToAll:
      Confirm = true;
      Options.OverwriteMode = omAlways;
      break;
    default:
      break;
  }
}

void TZABaseArchiver::DoProcessFileFailure(const std::string& FileName_,
                                           TZAProcessOperation Operation, std::int32_t NativeError,
                                           std::int32_t ErrorCode,
                                           const std::string& ErrorMessage) {
  if (OnProcessFileFailure) {
    OnProcessFileFailure(this, FileName_, Operation, NativeError, ErrorCode, ErrorMessage);
  }
}

void TZABaseArchiver::AskPassword(const std::string& EntryName, std::string& NewPassword,
                                  bool& Skip) {
  if (OnPassword) {
    OnPassword(this, EntryName, NewPassword, Skip);
    return;
  }
  std::string answer = AnsiToUtf8(NewPassword);
  const bool ok =
      Prompts != nullptr && Prompts->AskPassword(FormatTemplate(PromptPasswordCaption, {EntryName}),
                                                 std::string(PromptPasswordLabel), answer);
  if (ok) {
    NewPassword = Utf8ToAnsi(answer);
    Skip = false;
  } else {
    Skip = true;
  }
}

bool TZABaseArchiver::VerifyPassword(const std::string& EntryName,
                                     const std::function<bool(const std::string&)>& Check) {
  for (;;) {
    if (Check(Password)) return true;
    AskPassword(EntryName, Password, FSkipFile);
    if (FSkipFile) return false;
  }
}

// ---------------------------------------------------------------------------
// Extraction

// The archiver's side of decoding one entry: progress events and the password loop.
class TZABaseArchiver::TDecodeHost final : public IDecodeHost {
 public:
  TDecodeHost(TZABaseArchiver& Owner, const TDirItem& Item) : owner_(Owner), item_(Item) {}

  void SetProgressTotal(long double Total) override { owner_.FFileProgressTotal = Total; }

  bool Progress(std::int64_t Done) override {
    auto& o = owner_;
    o.FFileProgressDone = static_cast<long double>(Done);
    if (!o.FInProcess) return true;
    const long double file =
        o.FFileProgressTotal > 0 ? o.FFileProgressDone / o.FFileProgressTotal : 0;
    o.DoFileProgress(item_.NativeName, item_.PendingOperation, ppProcess,
                     static_cast<double>(file * 100), o.FCancel);
    if (o.FCancel) return false;
    const long double overall =
        o.FTotalCount > 0 ? (file + o.FProcessedCount) / o.FTotalCount * 100 : 0;
    o.DoOverallProgress(item_.PendingOperation, ppProcess, static_cast<double>(overall), o.FCancel);
    return !o.FCancel;
  }

  bool VerifyPassword(const std::function<bool(const std::string&)>& Check) override {
    return owner_.VerifyPassword(item_.NativeName, Check);
  }

  const std::string& Password() const override { return owner_.Password; }

 private:
  TZABaseArchiver& owner_;
  const TDirItem& item_;
};

void TZABaseArchiver::ExtractItemData(std::int32_t Index, TStream& OutStream) {
  ExtractEntryData(Index, OutStream, false);
}

void TZABaseArchiver::ExtractEntryData(std::int32_t Index, TStream& OutStream, bool Named) {
  const std::int32_t count = FDirManager ? FDirManager->Items.Count() : 0;
  if (Index < 0 || Index >= count) throw EZAException(neExtractIndex, this);
  const TDirItem item = FDirManager->Items.ItemPtr(Index);
  FSkipFile = false;
  if (item.Zip64Damaged) throw EZAException(neZip64Entry, {item.NativeName}, this);
  // Neither asking for a password nor decoding can help these entries.
  if (const std::string what = UnsupportedFeature(item); !what.empty()) {
    throw EZAException(neUnsupported, {item.NativeName, what}, this);
  }
  // A method that peers name (PPMd, Deflate64, Implode, ...) whose data is no block stream:
  // the block-stream path would take its bytes for a header, and might even ask for a
  // password.
  if (const std::uint16_t m = item.Method(); IsBlockStreamMethod(m) && !IsDecodedZipMethod(m) &&
                                             m != kMethodAes && !MethodName(m).empty()) {
    const std::optional<TZABlockStreamHeader> header = ReadBlockStreamHeader(*FStream, item);
    if (!header || !header->Plausible(item.CompressedSize(), item.UncompressedSize())) {
      throw EZAException(neUnsupported, {item.NativeName, MethodText(m)}, this);
    }
  }
  TDecodeHost host(*this, item);
  TDecodeTally tally;
  // A worker that decoded the entry ahead read its local header as this would; what that
  // raised is raised here as the entry's turn comes.
  const TDecodeJob here = [&](TStream& Out, IDecodeHost& Host, TDecodeTally& Tally) {
    return DecodeEntry(*FStream, item, Out, Host, Tally);
  };
  const TDecodeResult result =
      FAhead ? FAhead->Decode(Index, Password, OutStream, host, tally, here, Named)
             : here(OutStream, host, tally);
  switch (result) {
    case TDecodeResult::Ok:
      break;
    case TDecodeResult::Skipped:
      FSkipFile = true;
      break;
    case TDecodeResult::Failed: {
      EZAException e(neCheckSum, this);
      e.Check = EZAException::TCheckFailure{item.Crc(), tally.Crc, item.UncompressedSize(),
                                            tally.Size, tally.Refused};
      throw e;
    }
  }
}

TDecodeJob TZABaseArchiver::AheadJob(std::int32_t Index) {
  // The worker reads the archive through a cursor of its own; the directory is not
  // changed while a run goes on.
  return [this, Index](TStream& Out, IDecodeHost& Host, TDecodeTally& Tally) {
    TStreamCursor in(*FStream);
    return DecodeEntry(in, FDirManager->Items.ItemPtr(Index), Out, Host, Tally);
  };
}

std::string TZABaseArchiver::ExtractionDir(const std::string& Dir) {
  std::string dir = Dir.empty() ? GetCurrentDir() : Dir;
  if (!IsPathDelimiter(dir.back())) dir.push_back(PathDelim);
  return dir;
}

void TZABaseArchiver::ExtractFiles(const std::string& FileMask, std::uint16_t SearchAttr,
                                   const std::string& ExclusionMask) {
  CheckActive();
  MarkFiles(FileMask, SearchAttr, ExclusionMask);
  ProcessMarkedFiles(poExtract);
}

void TZABaseArchiver::ExtractFiles(const std::vector<std::string>& Masks,
                                   std::uint16_t SearchAttr) {
  MarkFiles(Masks, SearchAttr);
  ProcessMarkedFiles(poExtract);
}

void TZABaseArchiver::ExtractFiles(const std::vector<TZAUtf8Mask>& Masks,
                                   std::uint16_t SearchAttr) {
  MarkFiles(Masks, SearchAttr);
  ProcessMarkedFiles(poExtract);
}

void TZABaseArchiver::TestFiles(const std::vector<std::string>& Masks, std::uint16_t SearchAttr) {
  MarkFiles(Masks, SearchAttr);
  ProcessMarkedFiles(poTest);
}

void TZABaseArchiver::TestFiles(const std::vector<TZAUtf8Mask>& Masks, std::uint16_t SearchAttr) {
  MarkFiles(Masks, SearchAttr);
  ProcessMarkedFiles(poTest);
}

bool TZABaseArchiver::ItemEncrypted(std::int32_t Index) {
  CheckActive();
  const TDirItem& item = FDirManager->Items.ItemPtr(Index);
  if (item.Method() == kMethodAes) return true;
  if (!IsBlockStreamMethod(item.Method())) return (item.Flags() & kFlagEncrypted) != 0;
  const std::optional<TZABlockStreamHeader> header = ReadBlockStreamHeader(*FStream, item);
  // bzip2, LZMA, Zstandard and XZ data is a block stream only when it starts with a header
  // that agrees with the record.
  if (IsDecodedZipMethod(item.Method()) &&
      !(header && header->Plausible(item.CompressedSize(), item.UncompressedSize()))) {
    return (item.Flags() & kFlagEncrypted) != 0;
  }
  return header && header->Encrypted();
}

void TZABaseArchiver::ProcessMarkedFiles(TZAProcessOperation Operation) {
  FProcessedCount = 0;
  FTotalCount = 0;
  FCancel = false;
  FInProcess = true;
  // The destination and its open folders belong to this run alone.
  struct TRunDestination {
    std::unique_ptr<TDestination>& Destination;
    explicit TRunDestination(std::unique_ptr<TDestination>& D) : Destination(D) {
      Destination.reset();
    }
    ~TRunDestination() { Destination.reset(); }
  } runDestination(FDestination);
  // Folders get their times when the run ends, however it ends.
  FFolderTimes.clear();
  struct TRunFolderTimes {
    TZABaseArchiver& Owner;
    ~TRunFolderTimes() { Owner.SetFolderTimes(); }
  } runFolderTimes{*this};
  TZADirArray& items = FDirManager->Items;
  std::vector<std::int32_t> withData;  // the selected entries that have data to decode
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemPtr(i);
    if (!item.Selected) continue;
    ++FTotalCount;
    if (!item.IsDirectory() && item.CompressedSize() > 0) withData.push_back(i);
  }
  // The workers stop before the destination and the archive go.
  struct TRunAhead {
    std::unique_ptr<TDecodeAhead>& Ahead;
    ~TRunAhead() { Ahead.reset(); }
  } runAhead{FAhead};
  FAhead.reset();
  const unsigned threads = Threads == 0 ? TDecodeAhead::ProcessorCount() : Threads;
  if (threads > 1 && withData.size() > 1) {
    TDecodeAhead::TSettings settings;
    settings.Threads = threads;
    settings.Window = 64 * static_cast<std::size_t>(threads);
    if (Operation == poExtract) {
      // Far enough ahead that while this thread waits for a large entry, the other
      // workers still find entries to decode (with 128, a worker sat idle for up to a
      // fifth of a run). Bytes ahead are bounded by the budget for unnamed files, and an
      // entry gets no unnamed file once the process holds half the files it may open,
      // so this thread's own opens never meet the limit.
      settings.Window = 1024;
      // Workers write what they decode into unnamed files of the destination's file
      // system, and each becomes its entry's file when the entry's turn comes: this
      // thread then has no bytes left to write.
      settings.Unnamed = [files = std::make_shared<const TUnnamedFiles>(
                              ExtractionDir(BaseDir), settings.Window)] { return files->Make(); };
    }
    FAhead = std::make_unique<TDecodeAhead>(
        std::move(withData), [this](std::int32_t Index) { return AheadJob(Index); },
        [this] { return Password; }, settings);
  }
  DoOverallProgress(Operation, ppStart, 0.0, FCancel);
  if (FCancel) return;
  bool confirm = false;  // one answer for the whole run, as the handler last left it
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    if (!items.ItemPtr(i).Selected) continue;
    const std::string slashName = items.ItemPtr(i).NativeName;
    const std::string name = ReplaceAll(slashName, '/', '\\');
    FLastSystemError = 0;
    FDestinationFile.clear();
    FFileLeftOut = false;
    FLinkWrittenAsFile = false;
    FFailure.reset();
    // What the previous entry's password prompt left concerns that entry alone.
    FSkipFile = false;
    try {
      DoConfirmProcessFile(name, Operation, confirm);
      if (!confirm) continue;
      const std::string destDir = ExtractionDir(BaseDir);
      DoFileProgress(slashName, Operation, ppStart, 0.0, FCancel);
      if (FCancel) break;
      if (Operation == poTest) {
        TNullStream sink;
        ExtractItemData(i, sink);
      } else {
        ExtractItem(i, name, destDir);
      }
      DoFileProgress(slashName, Operation, ppEnd, 100.0, FCancel);
      if (FCancel) break;
      ++FProcessedCount;
    } catch (const EZAException& e) {
      if (!OnProcessFileFailure) throw;
      FFailure = e;
      DoProcessFileFailure(name, Operation, e.NativeError, e.ErrorCode, e.what());
      FFailure.reset();
      ++FProcessedCount;
    }
  }
  SetFolderTimes();
  DoOverallProgress(Operation, ppEnd, 100.0, FCancel);
}

void TZABaseArchiver::SetFolderTimes() noexcept {
  // A folder whose time cannot be set keeps the time its making gave it, as a file's
  // does.
  try {
    if (FDestination) {
      for (const TFolderTime& folder : FFolderTimes) {
        FDestination->SetFolderTime(folder.Name, folder.Time);
      }
    }
  } catch (...) {
  }
  FFolderTimes.clear();
}

// The archive's side of extracting one entry. Where its bytes land, and what happens to
// a file that stands there, is the destination's decision.
void TZABaseArchiver::ExtractItem(std::int32_t Index, std::string Name,
                                  const std::string& DestDir) {
  const TDirItem& item = FDirManager->Items.ItemPtr(Index);
  if (item.NameTooLong) throw EZAException(neNameTooLong, {Name}, this);
  if (!FDestination || FDestination->Root() != DestDir) {
    FDestination = std::make_unique<TDestination>(DestDir);
  }
  TDestinationRequest request;
  request.Name = std::move(Name);
  request.IsDirectory = item.IsDirectory();
  request.DateTime = item.DateTime();
  request.ExactTime = item.ExactTime;
  request.CreateDirs = Options.CreateDirs;
  request.ReplaceReadOnly = Options.ReplaceReadOnly;
  request.Overwrite = RuleOf(Options.OverwriteMode);
  request.Confirm = [this](const std::string& Source, std::string& Dest) {
    bool confirm = false;
    DoConfirmOverwrite(Source, Dest, confirm);
    return confirm;
  };
  // An entry whose local header cannot be read (it would lie past the end of the archive)
  // fails before anything is made for it.
  if (!request.IsDirectory) SeekItemData(*FStream, item);
  // A link's data is its target, which the destination decides by: it is read first.
  std::optional<std::string> linkData;
  if (Options.SymbolicLinks && item.IsSymbolicLink() && !request.IsDirectory &&
      item.UncompressedSize() <= kMaxLinkTarget) {
    TMemoryStream data;
    ExtractItemData(Index, data);
    if (FSkipFile) return;  // skipped at the password prompt: nothing is made
    linkData.emplace(data.Data().begin(), data.Data().end());
    request.LinkTarget = linkData;
  }
  if (FAhead && !linkData) request.Content = FAhead->Content(Index, Password);
  if (FAhead) request.MakeRoom = [this, Index] { return FAhead->DropFiles(Index); };
  TDestinationResult target = FDestination->Open(request);
  if (target.Status == TDestinationStatus::TargetOutside) {
    // A link that would lead out of the destination is written as a file holding its
    // target, as every link is without SymbolicLinks.
    FLinkWrittenAsFile = true;
    request.LinkTarget.reset();
    target = FDestination->Open(request);
  }
  switch (target.Status) {
    case TDestinationStatus::Opened:
      break;
    case TDestinationStatus::Folder:
      if (request.CreateDirs) FFolderTimes.push_back({request.Name, item.ModificationTime()});
      return;
    case TDestinationStatus::Linked:
      return;
    case TDestinationStatus::LeftOut:
      FFileLeftOut = true;
      return;
    case TDestinationStatus::Outside:
    case TDestinationStatus::TargetOutside:
      throw EZAException(neOutsideDestination, {target.Argument}, this);
    case TDestinationStatus::Refused:
      throw EZAException(neBadName, {target.Argument, target.Reason}, this);
    case TDestinationStatus::FolderFailed:
      RaiseFileError(neCreateDirectory, target.Argument, target.Errno);
    case TDestinationStatus::FileFailed:
      RaiseFileError(neCreateFile, target.Argument, target.Errno);
  }

  TDestinationFile& file = *target.File;
  FDestinationFile = file.Path();
  // Whether the data came out whole or not, the file gets the entry's date and
  // attributes; a file whose entry was skipped at the password prompt goes again. A
  // write that failed is the cause of the entry's failure, not its data.
  auto finish = [&]() -> int {
    const int closed = file.Finish(
        item.ModificationTime(),
        Options.SetAttributes ? std::optional(item.ExternalAttributes()) : std::nullopt);
    if (FSkipFile) file.Remove();
    FDestinationFile.clear();
    if (FSkipFile) return 0;
    return file.WriteError() != 0 ? file.WriteError() : closed;
  };
  int failedWrite = 0;
  try {
    if (linkData) {
      file.Stream().Write(linkData->data(), static_cast<std::int64_t>(linkData->size()));
    } else {
      TRoomyFile out(file.Stream(), FAhead.get(), Index);
      ExtractEntryData(Index, out, target.Named);
    }
  } catch (const EZAException&) {
    failedWrite = finish();
    if (failedWrite == 0) throw;
  } catch (...) {
    finish();
    throw;
  }
  if (failedWrite == 0) failedWrite = finish();
  if (failedWrite != 0) RaiseFileError(neWriteFailed, file.Path(), failedWrite);
}

void TZABaseArchiver::RaiseFileError(std::int32_t Native, const std::string& Argument, int Errno) {
  FLastSystemError = Errno;
  EZAException e(Native, {Argument}, this);
  e.SystemError = Errno;
  throw e;
}

}  // namespace vl
