// vlzip: lists, tests and extracts ZIP archives with the archiver library.
//
// Exit status: 0 success, 1 when an entry failed, 2 for a usage error or an archive
// that cannot be opened. Messages go to stderr; listings and summaries to stdout.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sodium/utils.h>

#include "archiver/ZipArchiver.h"
#include "platform/CodePage.h"
#include "tools/TerminalPrompts.h"

namespace vl {
namespace {

constexpr int kExitOk = 0, kExitEntryFailed = 1, kExitUsage = 2;

// A one-line progress bar on stderr, drawn only when stderr is a terminal.
class TProgressBar {
 public:
  explicit TProgressBar(bool Enabled) : enabled_(Enabled && ::isatty(STDERR_FILENO) == 1) {}
  ~TProgressBar() { Clear(); }
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  void Update(double Percent) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    const int tenths = static_cast<int>(Percent * 10);
    if (shown_ && tenths == lastTenths_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    if (shown_ && now - lastDraw_ < std::chrono::milliseconds(50) && Percent < 100) return;
    lastTenths_ = tenths;
    lastDraw_ = now;
    constexpr int kWidth = 40;
    const int filled = std::clamp(static_cast<int>(Percent / 100 * kWidth), 0, kWidth);
    std::fprintf(stderr, "\r[%s%s] %5.1f%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kWidth - filled), ' ').c_str(),
                 std::clamp(Percent, 0.0, 100.0));
    std::fflush(stderr);
    shown_ = true;
  }
  // Removes the bar so that a message can be printed on a clean line.
  void Clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", 50, "");
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  int lastTenths_ = -1;
  std::chrono::steady_clock::time_point lastDraw_{};
};

std::string FormatDateTime(std::uint16_t Date, std::uint16_t Time) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", 1980u + (Date >> 9), (Date >> 5) & 15u,
                Date & 31u, Time >> 11, (Time >> 5) & 63u);
  return buf;
}

std::string KindOf(std::uint16_t Method) {
  return Method == 0 ? "stored" : Method == 8 ? "deflate" : "block";
}

std::string Ratio(std::int64_t Size, std::int64_t Packed) {
  if (Size <= 0) return "  0%";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3d%%",
                static_cast<int>(std::max<std::int64_t>(0, 100 - Packed * 100 / Size)));
  return buf;
}

int List(TZipArchiver& Archiver) {
  const TZADirArray& items = Archiver.DirManager()->Items;
  std::printf("%10s %10s %5s %-7s %3s %-16s %s\n", "Size", "Packed", "Ratio", "Kind", "Enc",
              "Modified", "Name");
  std::int64_t size = 0, packed = 0;
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemPtr(i);
    const std::int64_t u = item.UncompressedSize();
    const std::int64_t c = static_cast<std::uint32_t>(item.CompressedSize());
    size += u;
    packed += c;
    std::printf("%10lld %10lld %5s %-7s %3s %-16s %s\n", static_cast<long long>(u),
                static_cast<long long>(c), Ratio(u, c).c_str(), KindOf(item.Method()).c_str(),
                Archiver.ItemEncrypted(i) ? "*" : "",
                FormatDateTime(item.U16(cdr::Date), item.U16(cdr::Time)).c_str(),
                item.NativeName.c_str());
  }
  std::printf("%10lld %10lld %5s %d entr%s\n", static_cast<long long>(size),
              static_cast<long long>(packed), Ratio(size, packed).c_str(), items.Count(),
              items.Count() == 1 ? "y" : "ies");
  return kExitOk;
}

struct TRunOptions {
  std::vector<std::string> Masks;
  std::string Dir;
  std::string Overwrite = "prompt";
  bool Flat = false;
  bool NoAttributes = false;
  bool KeepGoing = false;
  bool Quiet = false;
};

// Runs an extraction (Test false) or a test over the selected entries.
int Run(TZipArchiver& Archiver, const TRunOptions& Opt, bool Test) {
  TProgressBar bar(!Opt.Quiet);
  int failed = 0, done = 0;
  std::string current;  // the entry being worked on, for messages that do not name it
  auto report = [&](const std::string& Name, const std::string& Message) {
    bar.Clear();
    if (Name.empty()) {
      std::fprintf(stderr, "vlzip: %s\n", Message.c_str());
    } else {
      std::fprintf(stderr, "vlzip: %s: %s\n", Name.c_str(), Message.c_str());
    }
    ++failed;
  };
  Archiver.OnOverallProgress = [&](TZABaseArchiver*, double Progress, TZAProcessOperation,
                                   TZAProgressPhase, bool& Cancel) {
    bar.Update(Progress);
    Cancel = false;
  };
  Archiver.OnFileProgress = [&](TZABaseArchiver* Sender, const std::string& Name, double,
                                TZAProcessOperation, TZAProgressPhase Phase, bool& Cancel) {
    Cancel = false;
    if (Phase == ppStart) current = Name;
    if (Phase != ppEnd) return;
    current.clear();
    ++done;
    if (Opt.Quiet) return;
    bar.Clear();
    const char* what = Sender->SkipFile() ? "skipped" : Test ? "OK" : "done";
    std::printf("  %-8s %s\n", what, Name.c_str());
    std::fflush(stdout);
  };
  if (Opt.KeepGoing) {
    Archiver.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& Name,
                                        TZAProcessOperation, std::int32_t, std::int32_t,
                                        const std::string& Message) { report(Name, Message); };
  }
  std::vector<std::string> masks;
  for (const auto& m : Opt.Masks) masks.push_back(Utf8ToAnsi(m));
  if (masks.empty()) masks.push_back("*.*");
  try {
    if (Test) {
      Archiver.TestFiles(masks, 63);
    } else {
      Archiver.ExtractFiles(masks, 63);
    }
  } catch (const std::exception& e) {
    report(current, e.what());
  }
  bar.Clear();
  if (!Opt.Quiet) {
    std::printf("%s %d entr%s, %d failed\n", Test ? "Tested" : "Extracted", done,
                done == 1 ? "y" : "ies", failed);
  }
  return failed > 0 ? kExitEntryFailed : kExitOk;
}

TZAOverwriteMode OverwriteMode(const std::string& Name) {
  if (Name == "always") return omAlways;
  if (Name == "never") return omNever;
  if (Name == "newer") return omIfNewer;
  if (Name == "older") return omIfOlder;
  return omPrompt;
}

bool ReadPasswordFile(const std::string& Path, std::string& Password) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return false;
  std::getline(in, Password);
  if (!Password.empty() && Password.back() == '\r') Password.pop_back();
  return true;
}

}  // namespace
}  // namespace vl

int main(int argc, char** argv) {
  using namespace vl;
  CLI::App app{"vlzip: list, test and extract ZIP archives"};
  app.require_subcommand(1);
  std::string archive, passwordFile;
  TRunOptions opt;

  auto* list = app.add_subcommand("l", "List the entries of an archive");
  list->add_option("ARCHIVE", archive, "The archive")->required();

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
  extract->add_flag("--keep-going", opt.KeepGoing, "Report a failed entry and go on");

  for (auto* cmd : {test, extract}) {
    cmd->add_option("--password-file", passwordFile,
                    "Read the password from the first line of this file");
    cmd->add_flag("-q,--quiet", opt.Quiet, "Print failures only");
  }
  app.footer(
      "Passwords come from VLZIP_PASSWORD, --password-file, or a prompt on the terminal;\n"
      "never from the command line.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  TTerminalPrompts prompts;
  TZipArchiver archiver;
  archiver.Prompts = &prompts;
  archiver.FileName = archive;
  archiver.BaseDir = opt.Dir;
  archiver.Options.OverwriteMode = OverwriteMode(opt.Overwrite);
  archiver.Options.CreateDirs = !opt.Flat;
  archiver.Options.SetAttributes = !opt.NoAttributes;

  std::string password;
  if (const char* env = std::getenv("VLZIP_PASSWORD"); env != nullptr) {
    password = env;
  } else if (!passwordFile.empty() && !ReadPasswordFile(passwordFile, password)) {
    std::fprintf(stderr, "vlzip: cannot read the password file \"%s\"\n", passwordFile.c_str());
    return kExitUsage;
  }
  archiver.Password = Utf8ToAnsi(password);
  sodium_memzero(password.data(), password.size());

  try {
    // Read-only: the tool never creates or changes an archive.
    archiver.OpenArchive(fmOpenReadDenyNone);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vlzip: %s\n", e.what());
    return kExitUsage;
  }

  int rc = kExitOk;
  if (list->parsed()) {
    rc = List(archiver);
  } else {
    rc = Run(archiver, opt, test->parsed());
  }
  sodium_memzero(archiver.Password.data(), archiver.Password.size());
  return rc;
}
