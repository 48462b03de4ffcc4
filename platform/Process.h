// Starting another program: the updater hands over to the program it has just installed.
#pragma once

#include <string>

namespace vl {

// Starts the program file Path as a separate process in a session of its own, with no
// arguments, the caller's environment and working folder, and no descriptors of the caller
// beyond standard input, output and error. The caller does not wait for it. Returns false
// when the program could not be started.
bool StartProgram(const std::string& Path);

}  // namespace vl
