#include "platform/Process.h"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace vl {

namespace {

// Owns the attribute and file-action objects of one posix_spawn call.
class TSpawnSetup {
 public:
  TSpawnSetup() {
    FAttrOk = ::posix_spawnattr_init(&FAttr) == 0;
    FActionsOk = ::posix_spawn_file_actions_init(&FActions) == 0;
  }
  ~TSpawnSetup() {
    if (FActionsOk) ::posix_spawn_file_actions_destroy(&FActions);
    if (FAttrOk) ::posix_spawnattr_destroy(&FAttr);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  bool Ok() const { return FAttrOk && FActionsOk; }
  posix_spawnattr_t* Attr() { return &FAttr; }
  posix_spawn_file_actions_t* Actions() { return &FActions; }

 private:
  posix_spawnattr_t FAttr{};
  posix_spawn_file_actions_t FActions{};
  bool FAttrOk = false;
  bool FActionsOk = false;
};

}  // namespace

bool StartProgram(const std::string& Path, int* Error, void* /*OwnerWindow*/) {
  int error = ENOMEM;
  TSpawnSetup setup;
  if (setup.Ok()) {
    // A new session: the program outlives the updater and is not tied to its terminal.
    // Sockets and files the updater still holds are no business of the new program.
    error = ::posix_spawnattr_setflags(setup.Attr(), POSIX_SPAWN_SETSID);
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(setup.Actions(), 3);
    if (error == 0) {
      char* argv[] = {const_cast<char*>(Path.c_str()), nullptr};
      pid_t pid = 0;
      error = ::posix_spawn(&pid, Path.c_str(), setup.Actions(), setup.Attr(), argv, environ);
    }
  }
  if (Error != nullptr) *Error = error;
  return error == 0;
}

std::vector<std::string> ProgramArguments(int Argc, char** Argv) {
  return std::vector<std::string>(Argv, Argv + Argc);
}

std::optional<std::string> EnvironmentVariable(const std::string& Name) {
  const char* value = std::getenv(Name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vl
