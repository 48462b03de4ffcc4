#include "app/EndSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A signal handler can reach no object: the pipe's write end is all it knows.
std::atomic<int> gEndSignalFd{-1};

extern "C" void OnEndSignal(int) {
  const int fd = gEndSignalFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
}

}  // namespace

TEndSignals::TEndSignals(std::function<void()> OnEnd) : FOnEnd(std::move(OnEnd)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default
  FRead.Reset(fds[0]);
  FWrite.Reset(fds[1]);
  FNotifier = std::make_unique<QSocketNotifier>(FRead.Get(), QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
    char bytes[16];
    while (::read(FRead.Get(), bytes, sizeof bytes) > 0) {
    }
    if (FOnEnd) FOnEnd();
  });
  gEndSignalFd.store(FWrite.Get());
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

TEndSignals::~TEndSignals() {
  if (!FWrite.Valid()) return;
  for (const int signal : kSignals) std::signal(signal, SIG_DFL);
  gEndSignalFd.store(-1);
}
