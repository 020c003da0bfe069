/*
 * Turns stop signals into a byte in a pipe, which poll can wait for along with other descriptors.
 * Nothing here reads the byte back, so a request stays visible to later Wait and Requested calls.
 */
#include "platform/StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace platform {
namespace {

// The signal handler can reach nothing but the write end of the armed object's pipe. Guarded by
// being set before the handlers are installed and cleared after they are removed.
std::atomic<int> g_writeFd{-1};

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnStopSignal(int /*sig*/) {
  // The write may change errno, which the interrupted code may be about to read.
  const int savedErrno = errno;
  const int fd = g_writeFd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void SetHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) ::sigaction(sig, &action, nullptr);
}

}  // namespace

StopSignal::StopSignal() {
  int fds[2];
  // Nonblocking, so a full pipe cannot stall the handler; the bytes already in it keep the read
  // end readable.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd_.Reset(fds[0]);
  writeEnd_.Reset(fds[1]);
  int expected = -1;
  // A second object fails here and stays unarmed, yet its own pipe still serves Request and Wait.
  if (!g_writeFd.compare_exchange_strong(expected, writeEnd_.get())) return;
  SetHandler(OnStopSignal);
  armed_ = true;
}

StopSignal::~StopSignal() {
  if (!armed_) return;
  SetHandler(SIG_DFL);
  g_writeFd.store(-1);
}

bool StopSignal::Requested() const { return Wait(std::chrono::milliseconds(0)); }

bool StopSignal::Wait(std::chrono::milliseconds timeout) const {
  if (!readEnd_.valid()) return false;
  pollfd fd{readEnd_.get(), POLLIN, 0};
  // A fixed deadline keeps interruptions from extending the wait: 500 ms cut short after 200 polls
  // again for about 300.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at 0 because a negative timeout makes poll wait forever.
    const int n = ::poll(&fd, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

void StopSignal::Request() {
  if (!writeEnd_.valid()) return;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(writeEnd_.get(), &byte, 1);
}

}  // namespace platform
