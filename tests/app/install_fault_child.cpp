// What another process does to an install, for app_install_faults_test:
//
//   install_fault_child install FOLDER PACKAGE KILL_AT
//       installs PACKAGE into FOLDER and is killed (no clean-up of any kind) before the
//       install's step number KILL_AT; exit 0 when the install ended, 3 when it failed
//   install_fault_child hold FILE READY SECONDS
//       opens FILE so that no other opener may share it (on Windows), writes READY, and
//       keeps FILE open for SECONDS
//   install_fault_child self PACKAGE
//       installs PACKAGE into the folder of its own program file, as the updater does when
//       a package replaces the updater itself; exit 0 when it succeeded
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/Install.h"
#include "platform/FileOps.h"

namespace {

[[noreturn]] void KillSelf() {
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), 9);
#else
  ::raise(SIGKILL);
#endif
  std::_Exit(9);
}

int Install(const std::string& Folder, const std::string& Package, long KillAt) {
  vl::TZipArchiver archiver;
  vl::TPackageInstall install(Folder);
  if (!install.Lock()) {
    std::fprintf(stderr, "child: the folder is locked\n");
    return 4;
  }
  long step = 0;
  install.BeforeStep = [&](vl::TInstallStep, const std::string&) {
    if (step++ == KillAt) KillSelf();
  };
  try {
    install.Recover();
    install.Stage(archiver, Package);
    install.Commit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child: %s\n", e.what());
    return 3;
  }
  return 0;
}

int Hold(const std::string& File, const std::string& Ready, int Seconds) {
#ifdef _WIN32
  const HANDLE held = ::CreateFileA(File.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 5;
#else
  const int held = ::open(File.c_str(), O_RDONLY);
  if (held < 0) return 5;
#endif
  std::ofstream(Ready) << "holding\n";
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
#ifdef _WIN32
  ::CloseHandle(held);
#else
  ::close(held);
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "install" && argc == 5) return Install(argv[2], argv[3], std::stol(argv[4]));
  if (mode == "hold" && argc == 5) return Hold(argv[2], argv[3], std::stoi(argv[4]));
  if (mode == "self" && argc == 3) {
    const std::string self = vl::ProgramFile();
    const std::size_t slash = self.find_last_of("/\\");
    return Install(self.substr(0, slash + 1), argv[2], -1);
  }
  std::fprintf(stderr, "usage: install_fault_child install|hold|self ...\n");
  return 2;
}
