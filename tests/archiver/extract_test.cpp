/*
 * Extracts fixture archives into temporary folders and checks what reaches the disk: contents,
 * dates, Unix modes, folder entries, overwrite decisions, refused names, checksum failures,
 * progress events, cancelling and traditional encryption. ExtractTest opens one fixture per test
 * with BaseDir set to its own folder, and optionally collects per-entry failures. With a failure
 * handler set, a failing entry is reported and the run goes on. Without one, the first failure
 * ends the run with an exception. The parameterised suites drive the overwrite mode and the prompt
 * answers through the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "archiver/ZipArchiver.h"
#include "platform/FileSystem.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using test::Exists;
using test::Fixture;
using test::ReadFile;
using test::SourceTree;
using test::TTempDir;
using test::WriteFile;

// Answers the archiver's questions from a script and records them.
class TScriptedPrompts final : public IPromptProvider {
 public:
  // The scripted answer applies to every overwrite question, and each question's text is kept in
  // order so tests can count and compare them.
  TOverwriteAnswer Answer = TOverwriteAnswer::No;
  std::vector<std::string> Questions;
  TOverwriteAnswer ConfirmOverwrite(const std::string& Text) override {
    Questions.push_back(Text);
    return Answer;
  }
  // Always declines the password request, after recording the caption, so the archiver is seen to
  // skip the entry.
  bool AskPassword(const std::string& Caption, const std::string&, std::string&) override {
    Questions.push_back(Caption);
    return false;
  }
};

// One failure reported to the handler: the entry name and its native error number.
struct TFailure {
  std::string Name;
  std::int32_t Native;
};

// An archiver on a fixture, extracting into its own temporary folder.
class ExtractTest : public testing::Test {
 protected:
  // BaseDir is set after opening, so every extraction writes below this test's own temporary
  // folder.
  void Open(const std::string& Archive) {
    a.FileName = Fixture(Archive);
    a.OpenArchive(fmOpenReadDenyNone);
    a.BaseDir = out.Path();
  }
  void CollectFailures() {
    a.OnProcessFileFailure = [this](TZABaseArchiver*, const std::string& Name, TZAProcessOperation,
                                    std::int32_t Native, std::int32_t, const std::string&) {
      failures.push_back({Name, Native});
    };
  }
  std::int32_t NativeOf(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EZAException& e) {
      return e.NativeError;
    }
    return 0;
  }
  static unsigned Mode(const std::string& Path) {
    namespace fs = std::filesystem;
    // Masks to the permission bits, so the comparisons below see values such as 0755.
    return static_cast<unsigned>(fs::status(Path).permissions() & fs::perms::mask);
  }
  static std::int32_t Age(const std::string& Path) { return FileAge(Path); }
  // Sets the file's last-write time to When, "YYYY-MM-DD hh:mm:ss" local time, an even
  // second.
  static void Touch(const std::string& Path, const char* When) {
    TDosDateTime t{};
    ASSERT_EQ(std::sscanf(When, "%d-%d-%d %d:%d:%d", &t.Year, &t.Month, &t.Day, &t.Hour, &t.Minute,
                          &t.Second),
              6);
    // Opens the existing file for writing so its date can be set through the handle. The packed
    // DOS time keeps only even seconds.
    TFileStream file(Path, fmOpenReadWriteDenyWrite);
    ASSERT_TRUE(FileSetDateFd(file.Handle(), PackDosDateTime(t))) << When;
  }

  TTempDir out;
  TZipArchiver a;
  std::vector<TFailure> failures;
};

// Both fixtures must give back the source tree byte for byte, with the same file ages. The counts
// of 6 include the "empty" folder entry alongside the files.
TEST_F(ExtractTest, InfoZipArchivesComeOutWhole) {
  for (const char* archive : {"izip-deflate.zip", "izip-stored.zip"}) {
    TTempDir dest;
    TZipArchiver z;
    z.FileName = Fixture(archive);
    z.OpenArchive();
    z.BaseDir = dest.Path();
    z.ExtractFiles("*.*", 63, "");
    for (const char* file : {"readme.txt", "data/random.bin", "data/big.txt", "zero.txt"}) {
      EXPECT_EQ(ReadFile(dest / file), ReadFile(SourceTree() + "/" + file)) << archive << file;
      EXPECT_EQ(Age(dest / file), Age(SourceTree() + "/" + file)) << archive << file;
    }
    EXPECT_TRUE(DirectoryExists(dest / "empty"));
    EXPECT_EQ(z.ProcessedCount(), 6);
    EXPECT_EQ(z.TotalCount(), 6);
  }
}

TEST_F(ExtractTest, UnixModesAndReadOnlyAreApplied) {
  Open("modes.zip");
  a.ExtractFiles("*.*", 63, "");
  EXPECT_EQ(Mode(out / "bin/run.sh"), 0755u);
  EXPECT_EQ(Mode(out / "bin/private.txt"), 0600u);
  EXPECT_EQ(Mode(out / "ro.txt") & 0222, 0u);
  EXPECT_EQ(Mode(out / "setuid"), 0755u);  // set-id bits from an archive are dropped
  TTempDir plain;
  a.BaseDir = plain.Path();
  a.Options.SetAttributes = false;
  a.ExtractFiles("*.*", 63, "");
  // With SetAttributes off, the archived read-only bit is not applied, so the owner-write bit
  // stays set.
  EXPECT_NE(Mode(plain / "ro.txt") & 0200, 0u);
}

// With CreateDirs off, both same-named entries land in one folder, and the later one ("two") wins.
TEST_F(ExtractTest, FlatExtractionAndSameNames) {
  Open("same-name.zip");
  a.Options.CreateDirs = false;
  a.ExtractFiles("*.*", 63, "");
  EXPECT_EQ(ReadFile(out / "x.txt"), "two\n");
  EXPECT_FALSE(Exists(out / "one"));
  a.Options.OverwriteMode = omNever;
  WriteFile(out / "x.txt", "mine");
  a.ExtractFiles("*.*", 63, "");
  EXPECT_EQ(ReadFile(out / "x.txt"), "mine");
  // Under omNever the existing file is kept, yet both entries still count as processed.
  EXPECT_EQ(a.ProcessedCount(), 2);  // left-out entries still count
}

TEST_F(ExtractTest, EmptyBaseDirMeansTheCurrentFolder) {
  Open("same-name.zip");
  a.BaseDir.clear();
  const std::string saved = GetCurrentDir();
  // The current folder is switched to out and then restored. An empty BaseDir resolves against it,
  // so one/x.txt appears under out.
  std::filesystem::current_path(out.Path());
  a.ExtractFiles("one/*", 63, "");
  std::filesystem::current_path(saved);
  EXPECT_EQ(ReadFile(out / "one/x.txt"), "one\n");
}

// The entry file.txt of select.zip is dated 2021-06-15 10:30:20.
struct TOverwriteCase {
  TZAOverwriteMode Mode;
  const char* FileTime;
  bool Written;
};

class OverwriteTest : public ExtractTest, public testing::WithParamInterface<TOverwriteCase> {};

// The existing file gets a fixed date before extraction. The entry's content "1" replaces "old"
// only when the mode and date comparison allow it.
TEST_P(OverwriteTest, DecidesByModeAndDate) {
  Open("select.zip");
  WriteFile(out / "file.txt", "old");
  Touch(out / "file.txt", GetParam().FileTime);
  a.Options.OverwriteMode = GetParam().Mode;
  a.ExtractFiles("file.txt", 63, "");
  EXPECT_EQ(ReadFile(out / "file.txt"), GetParam().Written ? "1" : "old");
}

// The entry is dated 10:30:20, and the file times are two seconds apart to match the DOS
// resolution. omIfNewer writes only over an older file (10:30:18), omIfOlder writes only over a
// newer one (10:30:22), and an equal time writes under neither.
INSTANTIATE_TEST_SUITE_P(Modes, OverwriteTest,
                         testing::Values(TOverwriteCase{omAlways, "2021-06-15 10:30:20", true},
                                         TOverwriteCase{omNever, "2000-01-01 00:00:00", false},
                                         TOverwriteCase{omIfNewer, "2021-06-15 10:30:20", false},
                                         TOverwriteCase{omIfNewer, "2021-06-15 10:30:18", true},
                                         TOverwriteCase{omIfNewer, "2021-06-15 10:30:22", false},
                                         TOverwriteCase{omIfOlder, "2021-06-15 10:30:20", false},
                                         TOverwriteCase{omIfOlder, "2021-06-15 10:30:22", true},
                                         TOverwriteCase{omIfOlder, "2021-06-15 10:30:18", false}));

TEST_F(ExtractTest, ReadOnlyFilesAreReplacedOnlyWhenAllowed) {
  Open("select.zip");
  TScriptedPrompts prompts;
  a.Prompts = &prompts;
  a.Options.OverwriteMode = omPrompt;
  WriteFile(out / "file.txt", "old");
  std::filesystem::permissions(out / "file.txt",
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  // With ReplaceReadOnly off, a read-only target is left alone before any question, so the
  // provider is never asked even under omPrompt.
  a.Options.ReplaceReadOnly = false;
  a.ExtractFiles("file.txt", 63, "");
  EXPECT_EQ(ReadFile(out / "file.txt"), "old");
  EXPECT_TRUE(prompts.Questions.empty());
  a.Options.ReplaceReadOnly = true;
  a.Options.OverwriteMode = omAlways;
  a.ExtractFiles("file.txt", 63, "");
  EXPECT_EQ(ReadFile(out / "file.txt"), "1");
}

struct TPromptCase {
  TOverwriteAnswer Answer;
  bool Written;
  TZAOverwriteMode ModeAfter;
  std::size_t Questions;
};

class PromptTest : public ExtractTest, public testing::WithParamInterface<TPromptCase> {};

// select.zip has two entries that collide with the pre-written files, file.txt and noext. Yes and
// No are asked for each of them, so two questions.
TEST_P(PromptTest, AnswersDecideAndMayChangeTheMode) {
  Open("select.zip");
  TScriptedPrompts prompts;
  prompts.Answer = GetParam().Answer;
  a.Prompts = &prompts;
  a.Options.OverwriteMode = omPrompt;
  WriteFile(out / "file.txt", "old");
  WriteFile(out / "noext", "old");
  CollectFailures();  // /lead.txt is refused; the rest goes on
  // A search attribute of 0 still selects the plain files here, including noext.
  a.ExtractFiles("*.*", 0, "");
  EXPECT_EQ(ReadFile(out / "file.txt"), GetParam().Written ? "1" : "old");
  EXPECT_EQ(ReadFile(out / "noext"), GetParam().Written ? "3" : "old");
  EXPECT_EQ(a.Options.OverwriteMode, GetParam().ModeAfter);
  ASSERT_EQ(prompts.Questions.size(), GetParam().Questions);
  EXPECT_EQ(prompts.Questions[0],
            "Overwrite file \"" + out.Path() + PathDelim + "file.txt\" with \"file.txt\"");
}

// YesToAll and NoToAll answer the first question for the rest of the run and leave the mode at
// omAlways or omNever, so only one question is asked. Closed acts like No and keeps omPrompt.
INSTANTIATE_TEST_SUITE_P(Answers, PromptTest,
                         testing::Values(TPromptCase{TOverwriteAnswer::Yes, true, omPrompt, 2},
                                         TPromptCase{TOverwriteAnswer::No, false, omPrompt, 2},
                                         TPromptCase{TOverwriteAnswer::YesToAll, true, omAlways, 1},
                                         TPromptCase{TOverwriteAnswer::NoToAll, false, omNever, 1},
                                         TPromptCase{TOverwriteAnswer::Closed, false, omPrompt,
                                                     2}));

// With no Prompts provider set, an omPrompt question is treated as No, so the existing file stays.
TEST_F(ExtractTest, WithoutAProviderTheQuestionAnswersNo) {
  Open("select.zip");
  a.Options.OverwriteMode = omPrompt;
  WriteFile(out / "file.txt", "old");
  a.ExtractFiles("file.txt", 63, "");
  EXPECT_EQ(ReadFile(out / "file.txt"), "old");
}

TEST_F(ExtractTest, HandlerMayRedirectTheDestination) {
  Open("select.zip");
  a.Options.OverwriteMode = omPrompt;
  WriteFile(out / "file.txt", "old");
  a.OnConfirmOverwrite = [&](TZABaseArchiver*, const std::string& Source, std::string& Dest,
                             bool& Confirm) {
    EXPECT_EQ(Source, "file.txt");
    // The handler sees Confirm as false on entry. Setting Dest and Confirm writes the entry to the
    // new path and leaves the original file untouched.
    EXPECT_FALSE(Confirm);
    Dest = out / "renamed.txt";
    Confirm = true;
  };
  a.ExtractFiles("file.txt", 63, "");
  EXPECT_EQ(ReadFile(out / "file.txt"), "old");
  EXPECT_EQ(ReadFile(out / "renamed.txt"), "1");
}

TEST_F(ExtractTest, NameEndingInSlashIsAFolderWithoutTheAttribute) {
  // zipfile, bsdtar and jar write folder entries with attribute 0 or Unix bits only.
  Open("dir-no-attr.zip");
  a.ExtractFiles("*.*", 63, "");
  EXPECT_TRUE(DirectoryExists(out / "plain"));
}

// Without a failure handler, the checksum error (native 8) is thrown at the damaged entry, so
// entries after it are not extracted.
TEST_F(ExtractTest, ChecksumFailureEndsTheRunWithoutAHandler) {
  Open("corrupt.zip");
  EXPECT_EQ(NativeOf([&] { a.ExtractFiles("*.*", 63, ""); }), 8);
  EXPECT_TRUE(Exists(out / "before.txt"));
  EXPECT_TRUE(Exists(out / "broken.txt"));  // stays as written, with its date
  EXPECT_FALSE(Exists(out / "after.txt"));
}

TEST_F(ExtractTest, ChecksumFailuresGoToTheHandler) {
  Open("corrupt.zip");
  CollectFailures();
  a.ExtractFiles("*.*", 63, "");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].Name, "broken.txt");
  EXPECT_EQ(failures[0].Native, 8);
  EXPECT_EQ(failures[1].Name, "stored.txt");
  EXPECT_EQ(failures[1].Native, 8);
  EXPECT_TRUE(Exists(out / "after.txt"));
  // Both failed entries still count as processed, along with before.txt and after.txt, which gives
  // 4.
  EXPECT_EQ(a.ProcessedCount(), 4);
}

// The destination sits two levels below root, so "..\\" and "a\\..\\..\\" names would land inside
// root if accepted. The tree listing proves nothing was written above a/b.
TEST_F(ExtractTest, NamesThatLeaveTheDestinationAreRefused) {
  TTempDir root;
  const std::string dest = root / "a/b";
  ASSERT_TRUE(ForceDirectories(dest));
  a.FileName = Fixture("traversal.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  a.BaseDir = dest;
  CollectFailures();
  a.ExtractFiles("*.*", 63, "");
  std::set<std::string> refused;
  for (const auto& f : failures) {
    EXPECT_EQ(f.Native, 33) << f.Name;
    refused.insert(f.Name);
  }
  EXPECT_EQ(refused, (std::set<std::string>{"..\\evil.txt", "a\\..\\..\\evil2.txt", "\\abs.txt",
                                            "\\back.txt", "C:drive.txt"}));
  EXPECT_EQ(ReadFile(dest + "/good.txt"), "good\n");
  // "..x" is an ordinary folder name, not a parent step, so this entry is extracted.
  EXPECT_EQ(ReadFile(dest + "/ok/..x/fine.txt"), "fine\n");
  std::set<std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root.Path())) {
    tree.insert(std::filesystem::relative(e.path(), root.Path()).generic_string());
  }
  EXPECT_EQ(tree, (std::set<std::string>{"a", "a/b", "a/b/good.txt", "a/b/ok", "a/b/ok/..x",
                                         "a/b/ok/..x/fine.txt"}));
  EXPECT_FALSE(Exists("/abs.txt"));
}

// With CreateDirs off, only the name's last part is used, so the entry ends up inside the
// destination as evil.txt.
TEST_F(ExtractTest, FlatExtractionKeepsOnlyTheFileName) {
  Open("traversal.zip");
  a.Options.CreateDirs = false;
  a.ExtractFiles("../evil.txt", 63, "");
  EXPECT_EQ(ReadFile(out / "evil.txt"), "evil\n");
}

// An entry that decodes to more than its record states is stopped with a check failure (native 8)
// after at most 1000 bytes are written, and the next entry still extracts.
TEST_F(ExtractTest, EntryLargerThanItsRecordStopsEarly) {
  Open("bomb.zip");
  CollectFailures();
  a.ExtractFiles("*.*", 63, "");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Native, 8);
  EXPECT_LE(ReadFile(out / "zeros.bin").size(), 1000u);
  EXPECT_EQ(ReadFile(out / "after.txt"), "ok\n");
}

// The overlong entry is reported with native 34, and the entries on either side of it still
// extract.
TEST_F(ExtractTest, OverlongNamesAreRefused) {
  Open("longname.zip");
  CollectFailures();
  a.ExtractFiles("*.*", 63, "");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Native, 34);
  EXPECT_EQ(ReadFile(out / "first.txt"), "first\n");
  EXPECT_EQ(ReadFile(out / "last.txt"), "last\n");
}

// The handler never sets the flag to true, so each of the 13 matching entries is asked about and
// none is written.
TEST_F(ExtractTest, ConfirmHandlerThatNeverConfirmsExtractsNothing) {
  Open("select.zip");
  int asked = 0;
  a.OnConfirmProcessFile = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation Op,
                               bool&) {
    EXPECT_EQ(Op, poExtract);
    ++asked;
  };
  a.ExtractFiles("*.*", 63, "");
  EXPECT_EQ(asked, 13);
  EXPECT_TRUE(std::filesystem::is_empty(out.Path()));
}

TEST_F(ExtractTest, ProgressEventsAndCancel) {
  Open("izip-deflate.zip");
  std::vector<std::pair<int, double>> overall;
  std::vector<double> bigProgress;
  a.OnOverallProgress = [&](TZABaseArchiver*, double P, TZAProcessOperation, TZAProgressPhase Ph,
                            bool&) { overall.emplace_back(Ph, P); };
  a.OnFileProgress = [&](TZABaseArchiver*, const std::string& Name, double P,
                         TZAProcessOperation Op, TZAProgressPhase Ph, bool&) {
    if (Name == "data/big.txt" && Ph == ppProcess) {
      EXPECT_EQ(Op, 0);  // the item's pending operation
      bigProgress.push_back(P);
    }
  };
  a.ExtractFiles("*.*", 63, "");
  // The reported values rise and stay below 100 during the process phase.
  ASSERT_GE(bigProgress.size(), 2u);  // more than 1 MiB packed: several chunks
  EXPECT_TRUE(std::is_sorted(bigProgress.begin(), bigProgress.end()));
  EXPECT_LT(bigProgress.back(), 100.0);
  // Overall progress starts with phase 0 at 0 and ends with phase 2 at 100.
  EXPECT_EQ(overall.front(), std::make_pair(0, 0.0));
  EXPECT_EQ(overall.back(), std::make_pair(2, 100.0));

  // Cancel at the start of the second entry: the first stays, the run ends.
  TTempDir dest;
  a.BaseDir = dest.Path();
  overall.clear();
  int starts = 0;
  a.OnFileProgress = [&](TZABaseArchiver*, const std::string&, double, TZAProcessOperation,
                         TZAProgressPhase Ph, bool& Cancel) {
    // Cancelling at the second ppStart keeps the first entry and ends the run, but the closing
    // overall event is still raised.
    if (Ph == ppStart && ++starts == 2) Cancel = true;
  };
  a.ExtractFiles("*.*", 63, "");
  EXPECT_EQ(a.ProcessedCount(), 1);
  EXPECT_EQ(overall.back().first, 2);

  // Cancel while an entry is decoded: that entry fails its check.
  a.OnFileProgress = [&](TZABaseArchiver*, const std::string&, double, TZAProcessOperation,
                         TZAProgressPhase Ph, bool& Cancel) { Cancel = Ph == ppProcess; };
  // Cancelling during decoding throws native 8, since no failure handler is set, so a cancelled
  // entry is reported as a failed check.
  EXPECT_EQ(NativeOf([&] { a.ExtractFiles("data/big.txt", 63, ""); }), 8);
}

// A pattern that matches nothing still raises the start and end overall phases, but no file
// events.
TEST_F(ExtractTest, EmptySelectionRaisesOnlyTheOverallEvents) {
  Open("select.zip");
  std::vector<int> phases;
  a.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase Ph,
                            bool&) { phases.push_back(Ph); };
  a.OnFileProgress = [&](TZABaseArchiver*, const std::string&, double, TZAProcessOperation,
                         TZAProgressPhase, bool&) { ADD_FAILURE() << "file event"; };
  a.ExtractFiles("nothing-matches", 63, "");
  EXPECT_EQ(phases, (std::vector<int>{0, 2}));
}

// ---------------------------------------------------------------------------
// Traditional ZIP encryption

TEST_F(ExtractTest, RightPasswordNeedsNoPrompt) {
  // The preset password opens every entry, so OnPassword is never called. The empty zero.txt also
  // decrypts to nothing.
  Open("izip-crypt.zip");
  a.Password = "sesame";
  a.OnPassword = [](TZABaseArchiver*, const std::string&, std::string&, bool&) {
    ADD_FAILURE() << "asked for a password";
  };
  a.ExtractFiles("*.*", 63, "");
  EXPECT_EQ(ReadFile(out / "readme.txt"), ReadFile(SourceTree() + "/readme.txt"));
  EXPECT_EQ(ReadFile(out / "data/random.bin"), ReadFile(SourceTree() + "/data/random.bin"));
  EXPECT_EQ(ReadFile(out / "zero.txt"), "");
}

// The new password from the first request replaces Password and is used for the remaining entries,
// so only readme.txt is asked about.
TEST_F(ExtractTest, WrongPasswordAsksOnceAndTheAnswerStays) {
  Open("izip-crypt.zip");
  a.Password = test::kWrongPassword;
  std::vector<std::string> asked;
  a.OnPassword = [&](TZABaseArchiver*, const std::string& Name, std::string& NewPassword,
                     bool& Skip) {
    asked.push_back(Name);
    EXPECT_EQ(NewPassword, test::kWrongPassword);
    EXPECT_FALSE(Skip);
    NewPassword = "sesame";
  };
  a.ExtractFiles("*.*", 63, "");
  EXPECT_EQ(asked, std::vector<std::string>{"readme.txt"});
  EXPECT_EQ(a.Password, "sesame");
  EXPECT_EQ(ReadFile(out / "data/random.bin"), ReadFile(SourceTree() + "/data/random.bin"));
}

// A skipped entry removes the file that was already there. The next entry asks again, because the
// password is still wrong.
TEST_F(ExtractTest, SkippedEntriesLeaveNoFile) {
  Open("izip-crypt.zip");
  a.Password = test::kWrongPassword;
  WriteFile(out / "readme.txt", "was here before");
  int asked = 0;
  // Skip the first entry, then give the right password.
  a.OnPassword = [&](TZABaseArchiver*, const std::string& Name, std::string& NewPassword,
                     bool& Skip) {
    ++asked;
    if (Name == "readme.txt") {
      Skip = true;
    } else {
      NewPassword = "sesame";
    }
  };
  a.ExtractFiles("*.*", 63, "");
  EXPECT_FALSE(Exists(out / "readme.txt"));
  EXPECT_TRUE(Exists(out / "data/random.bin"));
  EXPECT_EQ(asked, 2);
  // Three entries count as processed, while the skipped readme.txt is left out of the count.
  EXPECT_EQ(a.ProcessedCount(), 3);
}

// Without an OnPassword handler, the provider's AskPassword is used with the caption shown. Its
// refusal, or having no provider at all, skips the entry.
TEST_F(ExtractTest, DefaultPromptWithoutProviderSkips) {
  Open("izip-crypt.zip");
  a.Password = test::kWrongPassword;
  TScriptedPrompts prompts;
  a.Prompts = &prompts;
  a.ExtractFiles("readme.txt", 63, "");
  EXPECT_FALSE(Exists(out / "readme.txt"));
  EXPECT_EQ(prompts.Questions, std::vector<std::string>{"Password for \"readme.txt\""});
  a.Prompts = nullptr;
  a.ExtractFiles("readme.txt", 63, "");
  EXPECT_FALSE(Exists(out / "readme.txt"));
}

}  // namespace
}  // namespace vl
