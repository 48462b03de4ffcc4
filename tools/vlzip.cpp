// vlzip: lists, tests and extracts ZIP archives with the archiver library.
//
// Exit status: 0 success; 1 when an entry failed or a mask matched nothing; 2 for a usage
// error or an archive that cannot be read (not a ZIP archive, a damaged directory); 128 +
// the signal's number after SIGINT or SIGTERM (on Windows Ctrl-C counts as SIGINT,
// Ctrl-Break and the closing console as SIGTERM). Messages go to stderr; listings and
// summaries to stdout.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sodium/utils.h>

#include "archiver/ZAArchiveProbe.h"
#include "archiver/ZAConst.h"
#include "archiver/ZAVersion.h"
#include "archiver/ZipArchiver.h"
#include "codecs/ZipFormat.h"
#include "platform/CodePage.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "tools/ProgressBar.h"
#include "tools/TerminalPrompts.h"
#include "tools/ToolText.h"

namespace vl {
namespace {

constexpr int kExitOk = 0, kExitEntryFailed = 1, kExitUsage = 2;

// True when the user has asked the run to end (TTerminationRequests): it winds down at
// the next progress event.
bool Interrupted() {
  return TTerminationRequests::Pending() != 0;
}

std::string Slashes(std::string Text) {
  std::replace(Text.begin(), Text.end(), '\\', '/');
  return Text;
}

// What failed and, when the system gave one, why: "cannot create "x": No space left on
// device".
std::string WithCause(const std::string& What, int Errno) {
  if (Errno == 0) return What;
  return What + ": " + SystemErrorText(Errno);
}

void PrintMessage(const std::string& Text) {
  WriteText(TStdStream::Error, "vlzip: " + Text + "\n");
  FlushText(TStdStream::Error);
}

// Formatted text on standard output.
[[gnu::format(printf, 1, 2)]] void Out(const char* Format, ...) {
  std::va_list args;
  va_start(args, Format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, Format, args);
  va_end(args);
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), Format, again);
  va_end(again);
  text.pop_back();
  WriteText(TStdStream::Output, text);
}

// A message about one entry: its name (with "/" separators) and the text, escaped.
void PrintEntryMessage(const std::string& Name, const std::string& Text) {
  if (Name.empty()) {
    PrintMessage(EscapeControls(Text));
  } else {
    PrintMessage(EscapeControls(Slashes(Name)) + ": " + EscapeControls(Text));
  }
}

// Why the entry cannot be decoded here ("method 9 (Deflate64) is not supported", "strong
// encryption is not supported"); empty when it can.
std::string Unsupported(const TZABaseArchiver& Archiver, std::int32_t Index) {
  const TDirItem& item = Archiver.DirManager()->Items.ItemPtr(Index);
  if (std::string what = UnsupportedFeature(item); !what.empty()) {
    return what + " is not supported";
  }
  if (ProbeItemCodec(Archiver, Index) == TItemCodec::Unsupported) {
    return MethodText(item.Method()) + " is not supported";
  }
  return {};
}

std::string KindOf(const TZABaseArchiver& Archiver, std::int32_t Index) {
  switch (ProbeItemCodec(Archiver, Index)) {
    case TItemCodec::Stored:
      return "stored";
    case TItemCodec::Deflate:
      return "deflate";
    case TItemCodec::BZip2:
      return "bzip2";
    case TItemCodec::Lzma:
      return "lzma";
    case TItemCodec::Zstandard:
      return "zstd";
    case TItemCodec::Xz:
      return "xz";
    case TItemCodec::BlockStream:
      return "block";
    case TItemCodec::Unsupported:
      break;
  }
  return "unsupported";
}

// The name of the method as the listing shows it: the kind, or for a method this reader
// cannot decode its common name or number.
std::string ListedKind(const TZABaseArchiver& Archiver, std::int32_t Index) {
  std::string kind = KindOf(Archiver, Index);
  if (kind != "unsupported") return kind;
  const TDirItem& item = Archiver.DirManager()->Items.ItemPtr(Index);
  const std::uint16_t method =
      item.Method() == kMethodAes && item.Aes.Strength != 0 ? item.Aes.Method : item.Method();
  const std::string_view name = MethodName(method);
  return name.empty() ? "m" + std::to_string(method) : std::string(name);
}

// The method as a failure names it: "deflate data", "stored data", "block-stream data".
std::string DataOf(const TZABaseArchiver& Archiver, std::int32_t Index) {
  const std::string kind = KindOf(Archiver, Index);
  return (kind == "block" ? std::string("block-stream") : kind) + " data";
}

std::string Hex32(std::uint32_t Value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", Value);
  return buf;
}

// The cause of an entry's failure in the user's words. The archiver's own message, with
// its numbers, is for programs; its causes come with the exception.
std::string Describe(const EZAException& E, const TZABaseArchiver& Archiver, std::int32_t Index) {
  switch (E.NativeError) {
    case neCheckSum: {
      std::string text = DataOf(Archiver, Index) + ": ";
      if (!E.Check) return text + "fails its check";
      const EZAException::TCheckFailure& c = *E.Check;
      if (c.Refused) {
        // WinZip AES: the authentication code covers the stored bytes.
        return text + "the authentication code does not match (a wrong password, or damaged data)";
      }
      if (c.ActualSize != c.ExpectedSize) {
        text += "damaged, " + std::to_string(c.ActualSize) + " of " +
                std::to_string(c.ExpectedSize) + " bytes came out";
      } else {
        text += "bad CRC " + Hex32(c.ActualCrc) + " (should be " + Hex32(c.ExpectedCrc) + ")";
      }
      // The password check lets one wrong password in 256 (or in 2^32) through.
      if (ProbeItemEncrypted(Archiver, Index)) text += "; the password may be wrong";
      return text;
    }
    case neCreateFile:
      return WithCause("cannot create \"" + E.Argument + "\"", E.SystemError);
    case neCreateDirectory:
      return WithCause("cannot create the folder \"" + E.Argument + "\"", E.SystemError);
    case neWriteFailed:
      return WithCause("cannot write \"" + E.Argument + "\"", E.SystemError);
    case neOutsideDestination:
      return "not extracted: it would land outside the destination folder";
    case neNameTooLong:
      return "not extracted: its name is longer than 256 characters";
    default:
      return WithCause(E.what(), E.SystemError);
  }
}

// The same for any failure of one entry.
std::string Describe(const std::exception& E, const TZABaseArchiver& Archiver, std::int32_t Index) {
  if (const auto* za = dynamic_cast<const EZAException*>(&E)) return Describe(*za, Archiver, Index);
  if (dynamic_cast<const EReadError*>(&E) != nullptr) {
    return "cannot be read: the archive ends before this entry's data (a truncated or damaged "
           "archive)";
  }
  return E.what();
}

std::string FormatDateTime(std::uint16_t Date, std::uint16_t Time) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", 1980u + (Date >> 9), (Date >> 5) & 15u,
                Date & 31u, Time >> 11, (Time >> 5) & 63u);
  return buf;
}

// ISO 8601 local time, or JSON null for a date that names no day.
std::string IsoDateTime(std::uint16_t Date, std::uint16_t Time) {
  const unsigned month = (Date >> 5) & 15u, day = Date & 31u;
  const unsigned hour = Time >> 11, minute = (Time >> 5) & 63u, second = (Time & 31u) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return "null";
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "\"%04u-%02u-%02uT%02u:%02u:%02u\"", 1980u + (Date >> 9), month,
                day, hour, minute, second);
  return buf;
}

// The exact modification time in ISO 8601 UTC, to the 100 ns the archive may hold, or
// JSON null when the archive gives only the MS-DOS date-time.
std::string IsoExactTime(const std::optional<TFileTime>& Time) {
  if (!Time) return "null";
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  FileTimeToUnix(*Time, seconds, nanoseconds);
  // The civil date of a count of days since 1970, as the calendar of <chrono> gives it.
  using namespace std::chrono;
  const sys_seconds instant{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss clock{instant - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "\"%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string text = buf;
  if (nanoseconds != 0) {
    std::snprintf(buf, sizeof buf, ".%07d", nanoseconds / 100);
    text += buf;
    while (text.back() == '0') text.pop_back();
  }
  return text + "Z\"";
}

std::string Ratio(std::int64_t Size, std::int64_t Packed) {
  if (Size <= 0) return "  0%";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3d%%",
                static_cast<int>(std::max<std::int64_t>(0, 100 - Packed * 100 / Size)));
  return buf;
}

// The target of a symbolic link entry, read when that needs no password; nullopt for an
// entry that is no link or whose target cannot be read here.
std::optional<std::string> LinkTarget(TZipArchiver& Archiver, std::int32_t Index) {
  const TDirItem& item = Archiver.DirManager()->Items.ItemPtr(Index);
  if (!item.IsSymbolicLink() || item.UncompressedSize() > kMaxLinkTarget ||
      ProbeItemCodec(Archiver, Index) == TItemCodec::Unsupported ||
      ProbeItemEncrypted(Archiver, Index)) {
    return std::nullopt;
  }
  try {
    TMemoryStream data;
    Archiver.ExtractItemData(Index, data);
    return std::string(data.Data().begin(), data.Data().end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int List(TZipArchiver& Archiver) {
  const TZADirArray& items = Archiver.DirManager()->Items;
  Out("%10s %10s %5s %-9s %3s %-16s %s\n", "Size", "Packed", "Ratio", "Kind", "Enc", "Modified",
      "Name");
  std::int64_t size = 0, packed = 0;
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemPtr(i);
    const std::int64_t u = item.UncompressedSize();
    const std::int64_t c = item.CompressedSize();
    size += u;
    packed += c;
    // A symbolic link shows where it leads, as ls -l shows it.
    std::string name = EscapeControls(item.NativeName);
    if (item.IsSymbolicLink()) {
      const std::optional<std::string> target = LinkTarget(Archiver, i);
      name += " -> " + (target ? EscapeControls(*target) : std::string("(symbolic link)"));
    }
    Out("%10lld %10lld %5s %-9s %3s %-16s %s\n", static_cast<long long>(u),
        static_cast<long long>(c), Ratio(u, c).c_str(), ListedKind(Archiver, i).c_str(),
        ProbeItemEncrypted(Archiver, i) ? "*" : "",
        FormatDateTime(item.U16(cdr::Date), item.U16(cdr::Time)).c_str(), name.c_str());
  }
  Out("%10lld %10lld %5s %d entr%s\n", static_cast<long long>(size), static_cast<long long>(packed),
      Ratio(size, packed).c_str(), items.Count(), items.Count() == 1 ? "y" : "ies");
  return kExitOk;
}

int ListJson(TZipArchiver& Archiver) {
  const TZADirArray& items = Archiver.DirManager()->Items;
  std::string out = "[";
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemPtr(i);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", item.Crc());
    const std::string_view name = MethodName(item.Method());
    const std::optional<std::string> target = LinkTarget(Archiver, i);
    out += i == 0 ? "\n" : ",\n";
    out += "  {\"name\": " + JsonString(item.NativeName) +
           ", \"size\": " + std::to_string(item.UncompressedSize()) +
           ", \"packed_size\": " + std::to_string(item.CompressedSize()) +
           ", \"method\": " + std::to_string(item.Method()) +
           ", \"method_name\": " + (name.empty() ? "null" : JsonString(name)) +
           ", \"kind\": " + JsonString(KindOf(Archiver, i)) +
           ", \"encrypted\": " + (ProbeItemEncrypted(Archiver, i) ? "true" : "false") +
           ", \"directory\": " + (item.IsDirectory() ? "true" : "false") +
           ", \"symlink\": " + (item.IsSymbolicLink() ? "true" : "false") +
           ", \"link_target\": " + (target ? JsonString(*target) : "null") +
           ", \"modified\": " + IsoDateTime(item.U16(cdr::Date), item.U16(cdr::Time)) +
           ", \"modified_exact\": " + IsoExactTime(item.ExactTime) + ", \"crc32\": \"" + crc +
           "\"" + ", \"attributes\": " + std::to_string(item.ExternalAttributes()) + "}";
  }
  out += items.Count() == 0 ? "]\n" : "\n]\n";
  WriteText(TStdStream::Output, out);
  return kExitOk;
}

struct TRunOptions {
  std::vector<std::string> Masks;
  std::vector<std::string> Excludes;
  std::string Dir;
  std::string Overwrite = "prompt";
  bool Flat = false;
  bool NoAttributes = false;
  bool StopOnError = false;
  bool Quiet = false;
  bool ToStdout = false;
};

// What the run knows of the password, for the message of an entry skipped for want of one.
struct TPasswordState {
  bool Given = false;  // from --password-file or VLZIP_PASSWORD
  const TTerminalPrompts* Prompts = nullptr;

  std::string SkipMessage() const {
    switch (Prompts->LastPasswordOutcome()) {
      case TPasswordOutcome::NoTerminal:
        return Given ? "wrong password, and no terminal to ask for another"
                     : "encrypted, and no password was given (VLZIP_PASSWORD, --password-file) "
                       "nor a terminal to ask for one";
      case TPasswordOutcome::EndOfInput:
        return "no password was given at the prompt";
      default:
        return "skipped for want of a password";
    }
  }
};

// The selection of a run: the entries that the masks mark, less the excluded ones.
struct TSelection {
  std::vector<bool> Excluded;
  bool Unmatched = false;  // a mask selected nothing
};

TSelection Select(TZipArchiver& Archiver, const TRunOptions& Opt, std::vector<TZAUtf8Mask>& Masks) {
  TSelection sel;
  for (const auto& m : Opt.Masks) {
    Masks.push_back({m});
    TZAArchiveItem f;
    if (!Archiver.FindFirst(Masks.back(), f, faAnyFile, std::string())) {
      PrintMessage("no entry matches \"" + EscapeControls(m) + "\"");
      sel.Unmatched = true;
    }
  }
  if (Masks.empty()) Masks.push_back({"*.*"});
  sel.Excluded.assign(static_cast<size_t>(Archiver.DirManager()->Items.Count()), false);
  for (const auto& m : Opt.Excludes) {
    TZAArchiveItem f;
    if (!Archiver.FindFirst(TZAUtf8Mask{m}, f, faAnyFile, std::string())) continue;
    do {
      sel.Excluded[static_cast<size_t>(f.Search.Index)] = true;
    } while (Archiver.FindNext(f));
  }
  return sel;
}

// Standard output as a stream for the entries' data; it remembers why a write failed.
class TStdoutStream final : public TStream {
 public:
  int Error = 0;

  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    if (Count <= 0) return 0;
    const auto done = static_cast<std::int64_t>(
        WriteBytes(TStdStream::Output, Buffer, static_cast<std::size_t>(Count), Error));
    pos_ += done;
    return done;
  }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return pos_; }
  void SetSize(std::int64_t) override {}
  std::int64_t Size() override { return pos_; }

 private:
  std::int64_t pos_ = 0;
};

// x -p: the selected entries' data, checked, to standard output; nothing goes to disk.
int RunToStdout(TZipArchiver& Archiver, const TRunOptions& Opt, const TPasswordState& Pw) {
  std::vector<TZAUtf8Mask> masks;
  const TSelection sel = Select(Archiver, Opt, masks);
  Archiver.MarkFiles(masks, faAnyFile);
  const TZADirArray& items = Archiver.DirManager()->Items;
  TStdoutStream out;
  int failed = 0;
  for (std::int32_t i = 0; i < items.Count() && !Interrupted(); ++i) {
    const TDirItem& item = items.ItemPtr(i);
    if (!item.Selected || sel.Excluded[static_cast<size_t>(i)] || item.IsDirectory()) continue;
    if (const std::string why = Unsupported(Archiver, i); !why.empty()) {
      PrintEntryMessage(item.NativeName, why);
      ++failed;
      if (Opt.StopOnError) break;
      continue;
    }
    try {
      Archiver.ExtractItemData(i, out);
      if (Archiver.SkipFile()) {
        PrintEntryMessage(item.NativeName, Pw.SkipMessage());
        ++failed;
      }
    } catch (const std::exception& e) {
      if (Interrupted()) break;
      ++failed;
      if (out.Error != 0) {
        PrintMessage(WithCause("cannot write to standard output", out.Error));
        break;
      }
      PrintEntryMessage(item.NativeName, Describe(e, Archiver, i));
    }
    if (failed > 0 && Opt.StopOnError) break;
  }
  if (Interrupted()) {
    PrintMessage("interrupted");
    return 128 + TTerminationRequests::Pending();
  }
  return failed > 0 || sel.Unmatched ? kExitEntryFailed : kExitOk;
}

// The state of the entry being worked on.
struct TCurrentEntry {
  std::int32_t Index = -1;
  std::string Name;         // the true name, "/" separators
  bool Writing = false;     // its data is being written
  std::string WritingPath;  // the file being written
  bool Block = false;       // a block stream: its progress counts against the archive
};

// What a run did with the selected entries; every selected entry ends in one of the
// three counts, or in NotTried when --stop-on-error ended the run before it.
struct TTally {
  int Done = 0;     // extracted, or tested and found good
  int Skipped = 0;  // kept at its destination, or skipped for want of a password
  int Failed = 0;
  int NotTried = 0;
  int PasswordSkipped = 0;  // of Skipped
};

// Runs an extraction (Test false) or a test over the selected entries.
int Run(TZipArchiver& Archiver, TTerminalPrompts& Prompts, const TRunOptions& Opt, bool Test,
        const TPasswordState& Pw) {
  std::vector<TZAUtf8Mask> masks;
  const TSelection sel = Select(Archiver, Opt, masks);
  Archiver.MarkFiles(masks, faAnyFile);
  const TZADirArray& items = Archiver.DirManager()->Items;
  std::int64_t totalBytes = 0;
  std::vector<std::int32_t> chosen;  // the selected entries that are not excluded
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    if (items.ItemPtr(i).Selected && !sel.Excluded[static_cast<size_t>(i)]) {
      totalBytes += items.ItemPtr(i).UncompressedSize();
      chosen.push_back(i);
    }
  }
  const std::int64_t archiveSize = Archiver.DirManager()->Stream.Size();

  TProgressBar bar(!Opt.Quiet, totalBytes);
  Prompts.BeforePrompt = [&] { bar.Clear(); };
  TTally tally;
  std::int64_t doneBytes = 0;  // bytes of the entries finished so far
  std::int32_t cursor = 0;     // the next selected item that the driver will offer
  std::int32_t resumeAt = 0;   // items before this one were dealt with by an earlier pass
  TCurrentEntry cur;

  bool stopped = false;  // --stop-on-error met a failure: later entries are not tried
  auto fail = [&](const std::string& Name, const std::string& Message) {
    if (Interrupted()) return;  // what an interruption cut short is no failure of its own
    bar.Clear();
    PrintEntryMessage(Name, Message);
    ++tally.Failed;
    stopped = Opt.StopOnError;
  };
  Archiver.OnConfirmProcessFile = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation,
                                      bool& Confirm) {
    // The driver offers the selected items in directory order, one call each.
    while (cursor < items.Count() && !items.ItemPtr(cursor).Selected) ++cursor;
    cur = TCurrentEntry{};
    cur.Index = cursor++;
    const TDirItem& item = items.ItemPtr(cur.Index);
    cur.Name = item.NativeName;
    Confirm = cur.Index >= resumeAt && !sel.Excluded[static_cast<size_t>(cur.Index)];
    if (!Confirm) return;
    if (stopped) {
      ++tally.NotTried;
      Confirm = false;
      return;
    }
    if (const std::string why = Unsupported(Archiver, cur.Index); !why.empty()) {
      doneBytes += item.UncompressedSize();
      fail(cur.Name, why);
      Confirm = false;
      return;
    }
    cur.Block = ProbeItemCodec(Archiver, cur.Index) == TItemCodec::BlockStream;
  };
  Archiver.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase,
                                   bool& Cancel) { Cancel = Interrupted(); };
  Archiver.OnFileProgress = [&](TZABaseArchiver* Sender, const std::string&, double Progress,
                                TZAProcessOperation, TZAProgressPhase Phase, bool& Cancel) {
    Cancel = Interrupted();
    if (cur.Index < 0) return;
    const TDirItem& item = items.ItemPtr(cur.Index);
    if (Phase == ppProcess) {
      if (!Test && !cur.Writing) {
        cur.Writing = true;
        cur.WritingPath = Sender->DestinationFile();
      }
      // Block-stream entries report their progress against the archive's size.
      const double packed = std::max<double>(1, static_cast<double>(item.CompressedSize()));
      const double share = std::clamp(
          Progress / 100 * (cur.Block ? static_cast<double>(archiveSize) / packed : 1.0), 0.0, 1.0);
      bar.Update(doneBytes + static_cast<std::int64_t>(
                                 share * static_cast<double>(item.UncompressedSize())),
                 cur.Name);
      return;
    }
    if (Phase == ppStart) {
      bar.Update(doneBytes, cur.Name);
      return;
    }
    // The end of the entry; one that an interruption ended is not counted.
    if (Interrupted()) return;
    cur.Writing = false;
    doneBytes += item.UncompressedSize();
    if (Sender->SkipFile()) {
      // Skipped for want of a password: it counts as skipped and says why.
      bar.Clear();
      PrintEntryMessage(cur.Name, Pw.SkipMessage());
      ++tally.Skipped;
      ++tally.PasswordSkipped;
      return;
    }
    if (Sender->LinkWrittenAsFile()) {
      bar.Clear();
      PrintEntryMessage(cur.Name,
                        "warning: a symbolic link leading outside the destination folder; "
                        "written as a file holding its target");
    }
    // The overwrite question was answered No (or could not be asked), or the overwrite
    // mode or the read-only rule kept the file that stands there.
    const bool kept = !Test && Sender->FileLeftOut();
    if (kept) {
      ++tally.Skipped;
    } else {
      ++tally.Done;
    }
    if (Opt.Quiet) return;
    bar.Clear();
    Out("  %-8s %s\n", kept ? "skipped" : Test ? "OK" : "done", EscapeControls(cur.Name).c_str());
    FlushText(TStdStream::Output);
  };
  if (!Opt.StopOnError) {
    Archiver.OnProcessFileFailure = [&](TZABaseArchiver* Sender, const std::string&,
                                        TZAProcessOperation, std::int32_t, std::int32_t,
                                        const std::string& Message) {
      // An interruption cut the entry short: its file goes when the run ends.
      if (Interrupted()) return;
      cur.Writing = false;
      if (cur.Index >= 0) doneBytes += items.ItemPtr(cur.Index).UncompressedSize();
      const EZAException* cause = Sender->ProcessFileFailure();
      fail(cur.Name, cause != nullptr ? Describe(*cause, *Sender, cur.Index) : Message);
    };
  }
  // The archiver carries on past an entry's own failures when asked to; a failure of
  // another kind (the archive ends within an entry, say) ends its run, and the next pass
  // takes up after that entry.
  for (;;) {
    cursor = 0;
    cur = TCurrentEntry{};
    try {
      if (Test) {
        Archiver.TestFiles(masks, faAnyFile);
      } else {
        Archiver.ExtractFiles(masks, faAnyFile);
      }
      break;
    } catch (const std::exception& e) {
      if (Interrupted() || cur.Index < 0) {
        if (!Interrupted()) fail(cur.Name, e.what());
        break;
      }
      cur.Writing = false;
      doneBytes += items.ItemPtr(cur.Index).UncompressedSize();
      fail(cur.Name, Describe(e, Archiver, cur.Index));
      resumeAt = cur.Index + 1;
      if (Opt.StopOnError) {
        tally.NotTried += static_cast<int>(
            chosen.end() - std::upper_bound(chosen.begin(), chosen.end(), cur.Index));
        break;
      }
    }
  }
  bar.Clear();
  Prompts.BeforePrompt = nullptr;
  if (Interrupted()) {
    // The entry that was being written is incomplete: it goes.
    if (cur.Writing && !cur.WritingPath.empty()) DeleteFile(cur.WritingPath);
    PrintMessage("interrupted");
    return 128 + TTerminationRequests::Pending();
  }
  if (!Opt.Quiet) {
    const int total = tally.Done + tally.Skipped + tally.Failed + tally.NotTried;
    const std::string notTried =
        tally.NotTried > 0 ? ", " + std::to_string(tally.NotTried) + " not tried" : std::string();
    if (Test) {
      // Entries skipped for want of a password are named only when there are some.
      const std::string skipped =
          tally.Skipped > 0 ? std::to_string(tally.Skipped) + " skipped, " : std::string();
      Out("%d entr%s tested, %s%d failed%s\n", total, total == 1 ? "y" : "ies", skipped.c_str(),
          tally.Failed, notTried.c_str());
    } else {
      Out("%d entr%s extracted, %d skipped, %d failed%s\n", tally.Done,
          tally.Done == 1 ? "y" : "ies", tally.Skipped, tally.Failed, notTried.c_str());
    }
  }
  return tally.Failed > 0 || tally.PasswordSkipped > 0 || sel.Unmatched ? kExitEntryFailed
                                                                        : kExitOk;
}

TZAOverwriteMode OverwriteMode(const std::string& Name) {
  if (Name == "always") return omAlways;
  if (Name == "never") return omNever;
  if (Name == "newer") return omIfNewer;
  if (Name == "older") return omIfOlder;
  return omPrompt;
}

// The first line of the file, without its end ("\n" or "\r\n").
bool ReadPasswordFile(const std::string& Path, std::string& Password) {
  try {
    TFileStream in(Path, fmOpenReadDenyNone);
    char piece[256];
    std::string line;
    for (;;) {
      const std::int64_t n = in.Read(piece, sizeof piece);
      const char* end = std::find(piece, piece + n, '\n');
      line.append(piece, static_cast<std::size_t>(end - piece));
      if (n < static_cast<std::int64_t>(sizeof piece) || end != piece + n) break;
    }
    sodium_memzero(piece, sizeof piece);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Password.swap(line);
    sodium_memzero(line.data(), line.size());
    return true;
  } catch (const EStreamError&) {
    return false;
  }
}

// Why a directory could not be loaded.
void ExplainOpenFailure(const std::string& Path, const std::string& What) {
  PrintMessage(EscapeControls(Path) + ": cannot read the archive's directory: " + What);
}

}  // namespace
}  // namespace vl

int main(int argc, char** argv) {
  using namespace vl;
  // UTF-8 on every platform; the first is the program's name as the user typed it, which
  // --help shows.
  const std::vector<std::string> arguments = ProgramArguments(argc, argv);
  std::vector<const char*> args;
  for (const std::string& a : arguments) args.push_back(a.c_str());
  // CLI11 would only say that the arguments were not expected.
  if (args.size() > 1 && args[1][0] != '-' && std::strcmp(args[1], "l") != 0 &&
      std::strcmp(args[1], "t") != 0 && std::strcmp(args[1], "x") != 0) {
    PrintMessage("unknown command \"" + EscapeControls(args[1]) +
                 "\"; the commands are l, t and x (see vlzip --help)");
    return kExitUsage;
  }
  CLI::App app{"vlzip " VL_VERSION ": list, test and extract ZIP archives"};
  // "/path" is a path, never an option, on every platform; subcommands inherit this.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.set_version_flag("--version", "vlzip " VL_VERSION);
  std::string archive, passwordFile, nameEncoding = "auto";
  TRunOptions opt;
  bool json = false, keepGoing = false;
  unsigned threads = 0;

  auto* list = app.add_subcommand("l", "List the entries of an archive");
  list->add_option("ARCHIVE", archive, "The archive")->required();
  list->add_flag("--json", json, "Print a JSON array with one object per entry");

  auto* test = app.add_subcommand("t", "Decode the selected entries and check their CRC-32");
  test->add_option("ARCHIVE", archive, "The archive")->required();
  test->add_option("MASK", opt.Masks, "Wildcard masks (default: every entry)");

  auto* extract = app.add_subcommand("x", "Extract the selected entries");
  extract->add_option("ARCHIVE", archive, "The archive")->required();
  extract->add_option("MASK", opt.Masks, "Wildcard masks (default: every entry)");
  extract->add_option("-d,--dir", opt.Dir, "Destination folder (default: the current folder)");
  extract->add_option("-o,--overwrite", opt.Overwrite, "What to do with existing files")
      ->check(CLI::IsMember({"always", "never", "prompt", "newer", "older"}))
      ->capture_default_str();
  extract->add_flag("--flat", opt.Flat, "Write every entry into the destination folder itself");
  extract->add_flag("--no-attributes", opt.NoAttributes, "Do not apply the entries' attributes");
  extract->add_flag("--stop-on-error", opt.StopOnError,
                    "End the run at the first entry that fails (default: report it and go on)");
  extract->add_flag("--keep-going", keepGoing, "Report a failed entry and go on (the default)");
  extract->add_option("-x,--exclude", opt.Excludes, "Leave out the entries this mask matches")
      ->allow_extra_args(false);
  extract->add_flag("-p,--stdout", opt.ToStdout,
                    "Write the entries' data to standard output, checked; nothing goes to disk");

  for (auto* cmd : {list, test, extract}) {
    cmd->add_option("-O,--name-encoding", nameEncoding,
                    "How names without the UTF-8 flag are read: auto (UTF-8 where a name is "
                    "valid UTF-8, else code page 437), utf-8, 437, or a code page such as 866, "
                    "932, 1251, KOI8-R")
        ->capture_default_str();
  }
  for (auto* cmd : {test, extract}) {
    cmd->add_option("--password-file", passwordFile,
                    "Read the password from the first line of this file");
    cmd->add_flag("-q,--quiet", opt.Quiet, "Print failures only");
    cmd->add_option("-j,--threads", threads,
                    "Threads that decode entries: 0 one per processor (the default), 1 one "
                    "entry after another; the output is the same either way")
        ->capture_default_str();
  }
  app.footer(
      "Passwords come from --password-file, VLZIP_PASSWORD, or a prompt on the terminal;\n"
      "never from the command line.\n"
      "Exit status: 0 success, 1 an entry failed or a mask matched nothing, 2 a usage error\n"
      "or an archive that cannot be read, 130/143 interrupted by " +
      std::string(TTerminationRequests::Names()) + ".");

  try {
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    WriteText(TStdStream::Output, out.str());
    WriteText(TStdStream::Error, err.str());
    return status == 0 ? kExitOk : kExitUsage;
  }

  const std::optional<TZANameEncoding> names = TZANameEncoding::Parse(nameEncoding);
  if (!names) {
    PrintMessage("unknown character set \"" + EscapeControls(nameEncoding) +
                 "\" for -O; use auto, utf-8, 437 or a code page such as 866, 932, 1251, "
                 "KOI8-R");
    return kExitUsage;
  }

  TPasswordState pw;
  std::string password;
  if (!passwordFile.empty()) {
    if (!ReadPasswordFile(passwordFile, password)) {
      PrintMessage("cannot read the password file \"" + EscapeControls(passwordFile) + "\"");
      return kExitUsage;
    }
    pw.Given = true;
  } else if (std::optional<std::string> env = EnvironmentVariable("VLZIP_PASSWORD")) {
    password.swap(*env);
    sodium_memzero(env->data(), env->size());
    pw.Given = true;
  }

  TTerminalPrompts prompts;
  prompts.Interrupted = Interrupted;
  pw.Prompts = &prompts;
  TZipArchiver archiver;
  archiver.Prompts = &prompts;
  archiver.FileName = archive;
  archiver.BaseDir = opt.Dir;
  archiver.Options.OverwriteMode = OverwriteMode(opt.Overwrite);
  archiver.Options.CreateDirs = !opt.Flat;
  archiver.Options.SetAttributes = !opt.NoAttributes;
  archiver.Options.SymbolicLinks = true;
  archiver.Threads = threads;
  archiver.NameEncoding = *names;
  archiver.Password = Utf8ToAnsi(password);
  sodium_memzero(password.data(), password.size());

  try {
    // Read-only: the tool never creates or changes an archive.
    archiver.OpenArchive(fmOpenReadDenyNone);
  } catch (const EZAException& e) {
    // The archive is missing or no file: the system says why.
    PrintMessage(EscapeControls(archive) + ": " +
                 (e.SystemError != 0 ? SystemErrorText(e.SystemError) : std::string(e.what())));
    return kExitUsage;
  } catch (const EFOpenError& e) {
    PrintMessage(EscapeControls(archive) + ": " + e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    ExplainOpenFailure(archive, e.what());
    return kExitUsage;
  }
  // The archiver opens a file without an end record as an empty archive; it is none.
  if (archiver.DirManager()->EndRecordPosition < 0) {
    PrintMessage(EscapeControls(archive) +
                 ": not a ZIP archive (no end of central directory record)");
    return kExitUsage;
  }

  int rc = kExitOk;
  // Only a test or an extraction winds down in order; a listing just ends.
  std::optional<TTerminationRequests> requests;
  if (list->parsed()) {
    rc = json ? ListJson(archiver) : List(archiver);
  } else {
    requests.emplace();
    if (extract->parsed() && opt.ToStdout) {
      rc = RunToStdout(archiver, opt, pw);
    } else {
      rc = Run(archiver, prompts, opt, test->parsed(), pw);
    }
  }
  sodium_memzero(archiver.Password.data(), archiver.Password.size());
  return rc;
}
