// The process and its neighbours: the program's arguments and environment as UTF-8, and
// starting another program (the updater hands over to the program it has just installed).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vl {

// Starts the program file Path as a separate process, with no arguments, the caller's
// environment and working folder, and the caller does not wait for it. On POSIX systems
// it runs in a session of its own, with no descriptors of the caller beyond standard
// input, output and error; on Windows it is opened by the shell with the verb "open", as
// a double click would, and OwnerWindow (a window handle, or null) owns any message the
// shell shows. Returns false when the program could not be started; Error then gets the
// system's error code (see SystemErrorText).
bool StartProgram(const std::string& Path, int* Error = nullptr, void* OwnerWindow = nullptr);

// The program's arguments, its name as the user typed it first, in UTF-8: on POSIX
// systems argv as it came; on Windows the command line's own UTF-16 text, so that no
// character is lost to the ANSI code page.
std::vector<std::string> ProgramArguments(int Argc, char** Argv);

// The value of an environment variable in UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& Name);

}  // namespace vl
