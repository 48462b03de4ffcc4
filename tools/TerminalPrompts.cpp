#include "tools/TerminalPrompts.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <sodium/utils.h>

namespace vl {
namespace {

struct TFileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

TFilePtr OpenTerminal() {
  return TFilePtr(std::fopen("/dev/tty", "r+"));
}

bool ReadLine(std::FILE* tty, std::string& line) {
  line.clear();
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(tty)) != EOF) {
    any = true;
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return any && !line.empty();
}

// Switches echo off for as long as it lives.
class TNoEcho {
 public:
  explicit TNoEcho(int fd) : fd_(fd), ok_(::tcgetattr(fd, &saved_) == 0) {
    if (!ok_) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  ~TNoEcho() {
    if (ok_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  TNoEcho(const TNoEcho&) = delete;
  TNoEcho& operator=(const TNoEcho&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool ok_;
};

}  // namespace

bool ReadSecretLine(const std::string& Prompt, std::string& Line) {
  TFilePtr tty = OpenTerminal();
  if (!tty) return false;
  std::fputs(Prompt.c_str(), tty.get());
  std::fflush(tty.get());
  TNoEcho quiet(::fileno(tty.get()));
  std::string line;
  const bool ok = ReadLine(tty.get(), line);
  if (ok) Line.swap(line);
  sodium_memzero(line.data(), line.size());
  return ok;
}

TOverwriteAnswer TTerminalPrompts::ConfirmOverwrite(const std::string& Text) {
  TFilePtr tty = OpenTerminal();
  if (!tty) return TOverwriteAnswer::No;
  for (;;) {
    std::fprintf(tty.get(), "%s? [y]es, [n]o, [N]o to all, [A]ll (yes to all): ", Text.c_str());
    std::fflush(tty.get());
    std::string answer;
    if (!ReadLine(tty.get(), answer)) return TOverwriteAnswer::Closed;
    if (answer == "y" || answer == "Y" || answer == "yes") return TOverwriteAnswer::Yes;
    if (answer == "n" || answer == "no") return TOverwriteAnswer::No;
    if (answer == "N" || answer == "none") return TOverwriteAnswer::NoToAll;
    if (answer == "A" || answer == "a" || answer == "all") return TOverwriteAnswer::YesToAll;
  }
}

bool TTerminalPrompts::AskPassword(const std::string& Caption, const std::string& Prompt,
                                   std::string& Password) {
  return ReadSecretLine(Caption + " (Ctrl-D skips the entry)\n" + Prompt, Password);
}

}  // namespace vl
