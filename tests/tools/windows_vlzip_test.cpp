// vlzip.exe as a Windows console program, started the way Windows starts programs: its
// command line is UTF-16 text, the program's name is what the user typed, "/" starts a
// path rather than an option, and its text reaches a file or pipe as UTF-8.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

std::wstring Wide(const std::string& Text) {
  const std::u16string text = Utf8ToUtf16(Text);
  return {text.begin(), text.end()};
}

std::wstring FullPath(const std::string& Path) {
  wchar_t full[MAX_PATH * 4];
  const DWORD length = ::GetFullPathNameW(Wide(Path).c_str(), MAX_PATH * 4, full, nullptr);
  return std::wstring(full, length);
}

// Starts vlzip.exe with CommandLine as it stands (its first word is the name the program
// sees as its own) and waits for it.
test::TProgramRun Vlzip(const std::string& CommandLine) {
  test::TProgramOptions options;
  options.CommandLine = CommandLine;
  return test::RunProgram({VLZIP_PATH}, options);
}

bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

struct TCase {
  const char* What;
  std::string CommandLine;  // UTF-8; ARCHIVE and DIR stand for the paths below
  int Status;
  std::string Out;               // text that standard output holds
  std::vector<std::string> Err;  // texts that standard error holds
};

void Substitute(std::string& Text, const std::string& Name, const std::string& Value) {
  for (auto at = Text.find(Name); at != std::string::npos; at = Text.find(Name, at)) {
    Text.replace(at, Name.size(), Value);
    at += Value.size();
  }
}

TEST(WindowsVlzip, CommandLinesAsWindowsGivesThem) {
  test::TTempDir work;
  // An archive and a destination whose paths are not Windows-1252 text.
  const std::string archive = work / "sm\xC3\xB6rg\xC3\xA5s.zip";
  const std::string dir = work / "\xE6\x97\xA5\xE6\x9C\xAC";
  ASSERT_TRUE(::CopyFileW(FullPath(test::Fixture("utf8-names.zip")).c_str(),
                          FullPath(archive).c_str(), TRUE));
  const TCase cases[] = {
      {"--help names the program as the user typed it",
       "\"vl zip\" --help",
       0,
       "Usage: vl zip [OPTIONS] SUBCOMMAND",
       {}},
      {"the exit statuses name the keys that interrupt",
       "vlzip --help",
       0,
       "interrupted by Ctrl-C/Ctrl-Break",
       {}},
      {"names go out as UTF-8", "vlzip l \"ARCHIVE\"", 0, "sm\xC3\xB6rg\xC3\xA5s.txt", {}},
      {"paths come in as UTF-16",
       "vlzip x \"ARCHIVE\" -d \"DIR\"",
       0,
       "4 entries extracted, 0 skipped, 0 failed",
       {}},
      // vlzip's own message about the archive, not the parser's about an option.
      {"a path that starts with / is no option",
       "vlzip l /no/such/archive.zip",
       2,
       "",
       {"vlzip: ", "/no/such/archive.zip"}},
      {"a mask that matches nothing",
       "vlzip t \"ARCHIVE\" \"nomatch*\"",
       1,
       "",
       {"vlzip: ", "nomatch*"}},
      {"an unknown command", "vlzip q \"ARCHIVE\"", 2, "", {"vlzip: ", "unknown command"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::string line = c.CommandLine;
    Substitute(line, "ARCHIVE", archive);
    Substitute(line, "DIR", dir);
    const test::TProgramRun run = Vlzip(line);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_TRUE(Contains(run.Out, c.Out)) << run.Out;
    for (const std::string& part : c.Err) EXPECT_TRUE(Contains(run.Err, part)) << run.Err;
  }
  // What the extraction wrote, under its Unicode names.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(::GetFileAttributesExW(FullPath(dir + "\\\xE6\x97\xA5\xE6\x9C\xAC.txt").c_str(),
                                     GetFileExInfoStandard, &data));
  EXPECT_TRUE(::GetFileAttributesExW(FullPath(dir + "\\mapp\\\xC3\xA4rlig.txt").c_str(),
                                     GetFileExInfoStandard, &data));
}

// The command lines that the tests' program runner builds give every argument back, as
// Windows splits a command line, whatever spaces, quotes and backslashes it holds.
TEST(WindowsVlzip, TestCommandLinesSplitBackIntoTheirArguments) {
  const std::vector<std::string> arguments = {"plain",        "",
                                              "two words",    "tab\there",
                                              "say \"hi\"",   "\"",
                                              "C:\\folder\\", "C:\\my folder\\",
                                              "a\\\\\"b",     "\\\\server\\share",
                                              "trailing\\\\", "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xB6"};
  std::vector<std::string> argv = {"vlzip"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(Wide(test::WindowsCommandLine(argv)).c_str(), &count);
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(count, static_cast<int>(argv.size())) << test::WindowsCommandLine(argv);
  for (int i = 0; i < count; ++i) EXPECT_EQ(split[i], Wide(argv[i])) << argv[i];
  ::LocalFree(split);
}

}  // namespace
}  // namespace vl
