#include "tools/TerminalPrompts.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <sodium/utils.h>

#include "tools/ToolText.h"

namespace vl {
namespace {

struct TFileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

TFilePtr OpenTerminal() {
  return TFilePtr(std::fopen("/dev/tty", "r+e"));
}

// One line without its newline. At end of input (Ctrl-D) the text typed so far counts
// when there is any; a termination signal, or Stop answering true, gives false. Either
// way the cursor moves to a new line, since the terminal echoed none.
//
// SIGINT and SIGTERM are held back except inside the wait for input, which lets them in
// atomically: one that arrives just before the wait ends it at once instead of leaving
// the question waiting, and one that arrived earlier has left its mark for Stop.
bool ReadLine(std::FILE* tty, std::string& line, const std::function<bool()>& Stop) {
  line.clear();
  const int fd = ::fileno(tty);
  sigset_t hold, previous;
  sigemptyset(&hold);
  sigaddset(&hold, SIGINT);
  sigaddset(&hold, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &hold, &previous);
  bool interrupted = false;
  for (;;) {
    if (Stop && Stop()) {
      interrupted = true;
      break;
    }
    pollfd wait{fd, POLLIN, 0};
    if (::ppoll(&wait, 1, nullptr, &previous) < 0) {
      if (errno == EINTR) continue;  // Stop tells whether it ends the question
      interrupted = true;
      break;
    }
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) interrupted = true;
    if (n <= 0) break;
    if (c == '\n') {
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      return true;
    }
    line.push_back(c);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::fputc('\n', tty);
  std::fflush(tty);
  return !interrupted && !line.empty();
}

// Switches echo off for as long as it lives. Input already typed stays: TCSAFLUSH would
// throw away a password typed as soon as the question appeared.
class TNoEcho {
 public:
  explicit TNoEcho(int fd) : fd_(fd), ok_(::tcgetattr(fd, &saved_) == 0) {
    if (!ok_) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd_, TCSANOW, &quiet);
  }
  ~TNoEcho() {
    if (ok_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  TNoEcho(const TNoEcho&) = delete;
  TNoEcho& operator=(const TNoEcho&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool ok_;
};

}  // namespace

bool ReadSecretLine(const std::string& Prompt, std::string& Line, bool* NoTerminal,
                    const std::function<bool()>& Stop) {
  TFilePtr tty = OpenTerminal();
  if (NoTerminal != nullptr) *NoTerminal = !tty;
  if (!tty) return false;
  std::string line;
  bool ok = false;
  {
    // Echo goes off before the question shows, so that nothing typed after it is echoed.
    TNoEcho quiet(::fileno(tty.get()));
    std::fputs(Prompt.c_str(), tty.get());
    std::fflush(tty.get());
    ok = ReadLine(tty.get(), line, Stop);
  }
  if (ok) Line.swap(line);
  sodium_memzero(line.data(), line.size());
  return ok;
}

TOverwriteAnswer TTerminalPrompts::ConfirmOverwrite(const std::string& Text) {
  TFilePtr tty = OpenTerminal();
  if (!tty) return TOverwriteAnswer::No;
  if (BeforePrompt) BeforePrompt();
  // The archiver names the entry with "\" separators; the terminal shows "/".
  std::string text = EscapeControls(Text);
  std::replace(text.begin(), text.end(), '\\', '/');
  for (;;) {
    std::fprintf(tty.get(), "%s? [y]es, [n]o, [N]o to all, [A]ll (yes to all): ", text.c_str());
    std::fflush(tty.get());
    std::string answer;
    if (!ReadLine(tty.get(), answer, Interrupted)) return TOverwriteAnswer::Closed;
    if (answer == "y" || answer == "Y" || answer == "yes") return TOverwriteAnswer::Yes;
    if (answer == "n" || answer == "no") return TOverwriteAnswer::No;
    if (answer == "N" || answer == "none") return TOverwriteAnswer::NoToAll;
    if (answer == "A" || answer == "a" || answer == "all") return TOverwriteAnswer::YesToAll;
  }
}

bool TTerminalPrompts::AskPassword(const std::string& Caption, const std::string& Prompt,
                                   std::string& Password) {
  if (BeforePrompt) BeforePrompt();
  bool noTerminal = false;
  const bool ok = ReadSecretLine(EscapeControls(Caption) + " (Ctrl-D skips the entry)\n" + Prompt,
                                 Password, &noTerminal, Interrupted);
  lastPassword_ = ok           ? TPasswordOutcome::Answered
                  : noTerminal ? TPasswordOutcome::NoTerminal
                               : TPasswordOutcome::EndOfInput;
  return ok;
}

}  // namespace vl
