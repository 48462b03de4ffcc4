/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe: the constructor makes a non-blocking
 * pipe, publishes its write end through an atomic, then installs the handler. The destructor
 * restores the defaults before withdrawing the descriptor, and FWrite is closed only after that.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "platform/EndSignals.h"

namespace vl {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end: all that the handler knows.
std::atomic<int> gEndRequestFd{-1};

extern "C" void OnEndRequest(int) {
  const int fd = gEndRequestFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
}

}  // namespace

TEndRequests::TEndRequests() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default
  FRead.Reset(fds[0]);
  FWrite.Reset(fds[1]);
  gEndRequestFd.store(FWrite.Get());
  struct sigaction action {};
  action.sa_handler = OnEndRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

TEndRequests::~TEndRequests() {
  if (!FWrite.Valid()) return;
  for (const int signal : kSignals) std::signal(signal, SIG_DFL);
  gEndRequestFd.store(-1);
}

void TEndRequests::Drain() {
  char bytes[16];
  // The read end is non-blocking, so the loop ends when read finds the pipe empty instead of
  // waiting for the next request.
  while (FRead.Valid() && ::read(FRead.Get(), bytes, sizeof bytes) > 0) {
  }
}

}  // namespace vl
