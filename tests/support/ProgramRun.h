// Another program run as a user's script would run it, without a shell: its arguments as
// they are, standard input from a file (or nothing), what it writes on standard output and
// error, an environment changed by a few variables, and how it ended.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vl::test {

struct TProgramOptions {
  std::string Input;   // the file that is standard input; empty: the null device
  std::string Output;  // the file that takes standard output; empty: captured in Out
  std::string Folder;  // the working folder; empty: this process's
  std::vector<std::pair<std::string, std::string>> Set;  // variables set, or replaced
  std::vector<std::string> Unset;                        // variables removed
  bool ErrorToOutput = false;  // standard error joins standard output, in its order
  // Windows alone: the command line as it stands (its first word is the name the program
  // sees as its own), instead of the one that WindowsCommandLine builds from Argv.
  std::string CommandLine;
};

struct TProgramRun {
  int Status = -1;  // the exit status; 128 + the signal that ended it on POSIX systems
  std::string Out;  // standard output (and standard error with ErrorToOutput)
  std::string Err;  // standard error on its own
};

// Runs the program file Argv[0] with the arguments Argv (Argv[0] is the name it sees as its
// own) and waits for it. It has no terminal to ask anyone: on POSIX systems it runs in a
// session of its own, on Windows without a console. A program that cannot be started
// throws.
TProgramRun RunProgram(const std::vector<std::string>& Argv, const TProgramOptions& Options = {});

// The Windows command line that passes Argv to a program that splits its command line as
// the C runtime and CommandLineToArgvW do: each argument quoted where it holds a space, a
// tab or a quote or is empty, with the backslashes before a quote doubled.
std::string WindowsCommandLine(const std::vector<std::string>& Argv);

}  // namespace vl::test
