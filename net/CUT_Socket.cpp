/*
 * Wraps the plain socket calls so that interrupted ones are retried, a broken connection comes
 * back as a return value instead of a signal, and a failure leaves its translated errno in
 * lastError_. Receives honour the optional deadline first, through the same PollReadable that
 * serves SocketWaitReadable. Byte counts are capped at INT_MAX because results travel as int.
 * Success does not clear lastError_, so it tells something about a call only when that call
 * reported a failure or a short count.
 */
#include "net/CUT_Socket.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

#include "platform/WinsockError.h"

namespace {

// Holds SIGPIPE back on this thread while it lives (sendfile has no MSG_NOSIGNAL); Take()
// removes the one a broken connection raised, so it is never delivered.
class SigpipeHold {
public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
  }
  ~SigpipeHold() {
    // Puts back the caller's mask rather than unblocking, so a caller that already blocked SIGPIPE
    // keeps it blocked.
    if (held_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

  void Take() {
    // A zero time-out makes the wait a poll: it removes a pending SIGPIPE or returns at once when
    // there is none.
    const timespec none{};
    if (held_) (void)::sigtimedwait(&pipe_, nullptr, &none);
  }

private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool held_ = false;
};

}  // namespace

int CUT_Socket::StartTls(int, const char*) {
  return 0;
}

int CUT_Socket::SocketClose(int socket) {
  if (::close(socket) == 0) return 0;
  RememberErrno(errno);
  return -1;
}

int CUT_Socket::SocketShutdown(int socket, int how) {
  if (::shutdown(socket, how) == 0) return 0;
  RememberErrno(errno);
  return -1;
}

int CUT_Socket::SocketRecv(int socket, void* buffer, size_t size, int flags) {
  if (size > INT_MAX) size = INT_MAX;
  if (receiveDeadline_) {
    // Rounded up, so 0.3 ms left still polls for 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *receiveDeadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0 || PollReadable(socket, static_cast<long>(left.count())) != 0) {
      RememberErrno(ETIMEDOUT);
      return -1;
    }
  }
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, size, flags);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    RememberErrno(errno);
    return -1;
  }
}

int CUT_Socket::SocketSend(int socket, const void* data, size_t length, int flags) {
  if (length > INT_MAX) length = INT_MAX;
  const char* bytes = static_cast<const char*>(data);
  size_t sent = 0;
  while (sent < length) {
    const ssize_t n = ::send(socket, bytes + sent, length - sent, flags | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The error is kept even when a partial count is returned, so LastSocketError explains a count
    // below `length`.
    if (n < 0) RememberErrno(errno);
    // A send time-out after part of the data still reports what went out.
    return sent > 0 ? static_cast<int>(sent) : static_cast<int>(n);
  }
  return static_cast<int>(sent);
}

int CUT_Socket::SocketSendFile(int socket, int file, int64_t& offset, size_t count) {
  if (count > INT_MAX) count = INT_MAX;
  SigpipeHold hold;
  size_t sent = 0;
  while (sent < count) {
    // sendfile advances `at` and leaves the file's own position alone. From offset 1000 with count
    // 500, a first call that sends 200 moves offset to 1200 and the next asks for 300.
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = ::sendfile(socket, file, &at, count - sent);
    offset = static_cast<int64_t>(at);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;  // the end of the file
    if (errno == EINTR) continue;
    // Saved first, because sigtimedwait in Take can overwrite errno.
    const int err = errno;
    if (err == EPIPE) hold.Take();
    RememberErrno(err);
    return sent > 0 ? static_cast<int>(sent) : -1;
  }
  return static_cast<int>(sent);
}

int CUT_Socket::SocketBytesWaiting(int socket) {
  int waiting = 0;
  if (::ioctl(socket, FIONREAD, &waiting) != 0) {
    RememberErrno(errno);
    return 0;
  }
  return waiting > 0 ? 1 : 0;
}

int CUT_Socket::SocketWaitReadable(int socket, long seconds, long microseconds) {
  return PollReadable(socket, ToMilliseconds(seconds, microseconds));
}

void CUT_Socket::RememberErrno(int err) {
  lastError_ = platform::WinsockErrorFromErrno(err);
}

int CUT_Socket::PollReadable(int socket, long timeoutMs) {
  pollfd entry{socket, POLLIN, 0};
  for (;;) {
    const int ready =
        ::poll(&entry, 1, static_cast<int>(timeoutMs > INT_MAX ? INT_MAX : timeoutMs));
    if (ready > 0) return 0;
    if (ready == 0) return 1;
    if (errno == EINTR) continue;  // the wait starts again; interruptions are rare
    RememberErrno(errno);
    return 1;
  }
}

long CUT_Socket::ToMilliseconds(long seconds, long microseconds) {
  if (seconds < 0 || microseconds < 0) return 0;
  if (seconds > INT_MAX / 1000) return INT_MAX;
  // Microseconds round up, so a short wait does not become none: 1 s and 1500 us give 1000 + 2 =
  // 1002 ms.
  return seconds * 1000 + (microseconds + 999) / 1000;
}
