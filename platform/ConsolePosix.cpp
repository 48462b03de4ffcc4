// The console on POSIX systems: standard streams through the C library, /dev/tty for
// questions, termios for the echo, and SIGINT and SIGTERM.
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/Console.h"

namespace vl {
namespace {

// The number of the termination signal that arrived, or 0. A signal handler can only
// leave a mark; the program looks at it and winds down.
volatile std::sig_atomic_t gSignal = 0;

void OnTerminationSignal(int Signal) {
  gSignal = Signal;
}

std::FILE* FileOf(TStdStream Stream) {
  return Stream == TStdStream::Output ? stdout : stderr;
}

int DescriptorOf(TStdStream Stream) {
  return Stream == TStdStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool IsTerminal(TStdStream Stream) {
  return ::isatty(DescriptorOf(Stream)) == 1;
}

std::size_t TerminalColumns(TStdStream Stream) {
  winsize ws{};
  if (::ioctl(DescriptorOf(Stream), TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

void WriteText(TStdStream Stream, std::string_view Text) {
  std::fwrite(Text.data(), 1, Text.size(), FileOf(Stream));
}

void FlushText(TStdStream Stream) {
  std::fflush(FileOf(Stream));
}

std::size_t WriteBytes(TStdStream Stream, const void* Data, std::size_t Size, int& Error) {
  FlushText(Stream);
  const auto* p = static_cast<const std::uint8_t*>(Data);
  std::size_t done = 0;
  Error = 0;
  while (done < Size) {
    const ssize_t n = ::write(DescriptorOf(Stream), p + done, Size - done);
    if (n < 0 && errno == EINTR && gSignal == 0) continue;
    if (n <= 0) {
      Error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// ---------------------------------------------------------------------------

struct TTerminationRequests::TSaved {
  struct sigaction Interrupt {};
  struct sigaction Terminate {};
};

// Without SA_RESTART a read at a prompt returns at once; SA_RESETHAND gives a second
// signal the default action.
TTerminationRequests::TTerminationRequests() : saved_(std::make_unique<TSaved>()) {
  gSignal = 0;
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = static_cast<int>(SA_RESETHAND);
  ::sigaction(SIGINT, &sa, &saved_->Interrupt);
  ::sigaction(SIGTERM, &sa, &saved_->Terminate);
}

TTerminationRequests::~TTerminationRequests() {
  ::sigaction(SIGINT, &saved_->Interrupt, nullptr);
  ::sigaction(SIGTERM, &saved_->Terminate, nullptr);
}

int TTerminationRequests::Pending() {
  return gSignal;
}

const char* TTerminationRequests::Names() {
  return "SIGINT/SIGTERM";
}

// ---------------------------------------------------------------------------

struct TTerminal::TState {
  std::FILE* Tty = nullptr;
  termios Saved{};
  bool SavedOk = false;
};

TTerminal::TTerminal() : state_(std::make_unique<TState>()) {
  state_->Tty = std::fopen("/dev/tty", "r+e");
  if (state_->Tty != nullptr)
    state_->SavedOk = ::tcgetattr(::fileno(state_->Tty), &state_->Saved) == 0;
}

TTerminal::~TTerminal() {
  if (state_->Tty == nullptr) return;
  if (state_->SavedOk) ::tcsetattr(::fileno(state_->Tty), TCSANOW, &state_->Saved);
  std::fclose(state_->Tty);
}

bool TTerminal::Valid() const {
  return state_->Tty != nullptr;
}

void TTerminal::Write(std::string_view Text) {
  if (state_->Tty == nullptr) return;
  std::fwrite(Text.data(), 1, Text.size(), state_->Tty);
  std::fflush(state_->Tty);
}

// Input already typed stays (TCSANOW): TCSAFLUSH would throw away a password typed as
// soon as the question appeared.
void TTerminal::SetEcho(bool On) {
  if (state_->Tty == nullptr || !state_->SavedOk) return;
  termios mode = state_->Saved;
  if (!On) {
    mode.c_lflag &= static_cast<tcflag_t>(~ECHO);
    mode.c_lflag |= ECHONL;
  }
  ::tcsetattr(::fileno(state_->Tty), TCSANOW, &mode);
}

// SIGINT and SIGTERM are held back except inside the wait for input, which lets them in
// atomically: one that arrives just before the wait ends it at once instead of leaving
// the question waiting, and one that arrived earlier has left its mark for Stop.
bool TTerminal::ReadLine(std::string& Line, const std::function<bool()>& Stop) {
  Line.clear();
  if (state_->Tty == nullptr) return false;
  std::FILE* tty = state_->Tty;
  const int fd = ::fileno(tty);
  sigset_t hold, previous;
  sigemptyset(&hold);
  sigaddset(&hold, SIGINT);
  sigaddset(&hold, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &hold, &previous);
  bool interrupted = false;
  for (;;) {
    if (gSignal != 0 || (Stop && Stop())) {
      interrupted = true;
      break;
    }
    pollfd wait{fd, POLLIN, 0};
    if (::ppoll(&wait, 1, nullptr, &previous) < 0) {
      if (errno == EINTR) continue;  // the mark tells whether it ends the question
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
    Line.push_back(c);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::fputc('\n', tty);
  std::fflush(tty);
  return !interrupted && !Line.empty();
}

const char* TTerminal::EndOfInputKey() {
  return "Ctrl-D";
}

// ---------------------------------------------------------------------------

TTerminalSequences::TTerminalSequences() : enabled_(IsTerminal(TStdStream::Error)) {}

TTerminalSequences::~TTerminalSequences() = default;

}  // namespace vl
