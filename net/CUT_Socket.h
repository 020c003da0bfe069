#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// Socket handles are file descriptors; kInvalidSocket marks none.
inline constexpr int kInvalidSocket = -1;

// The plain socket operations every endpoint goes through. Each takes the socket, which the
// object never owns. Failures return -1 (or the value stated) and keep the Winsock number of the
// error for LastSocketError.
class CUT_Socket {
 public:
  CUT_Socket() = default;
  CUT_Socket(const CUT_Socket&) = delete;
  CUT_Socket& operator=(const CUT_Socket&) = delete;
  virtual ~CUT_Socket() = default;

  // Starts TLS on a connected socket: nothing to do here (0).
  [[nodiscard]] virtual int StartTls(int socket, const char* peerName);
  // close(): 0 or -1.
  virtual int SocketClose(int socket);
  // shutdown() with SHUT_RD, SHUT_WR or SHUT_RDWR (0, 1, 2): 0 or -1.
  virtual int SocketShutdown(int socket, int how);
  // recv(): the byte count, 0 when the peer closed, -1 on error. MSG_PEEK leaves the bytes.
  [[nodiscard]] virtual int SocketRecv(int socket, void* buffer, size_t size, int flags);
  // send() of all `length` bytes (never raising SIGPIPE): the count sent, -1 on error.
  [[nodiscard]] virtual int SocketSend(int socket, const void* data, size_t length, int flags);
  // sendfile() of `count` bytes of the open file from `offset`, which moves past them (never
  // raising SIGPIPE): the count sent, fewer at the end of the file, -1 on error. The bytes pass
  // no TLS layer: callers send a file this way only when TLS is off.
  [[nodiscard]] int SocketSendFile(int socket, int file, int64_t& offset, size_t count);
  // 1 when bytes are waiting to be read, else 0.
  [[nodiscard]] virtual int SocketBytesWaiting(int socket);
  // 0 when the socket is readable within the time, 1 otherwise.
  [[nodiscard]] virtual int SocketWaitReadable(int socket, long seconds, long microseconds);

  // The Winsock number of the last failed socket call of this object (0 when none failed).
  [[nodiscard]] int LastSocketError() const { return lastError_; }

  // Receives wait at most until this time, however the bytes trickle in; one that would wait
  // longer, or starts after it, fails as a time-out. nullopt: only the socket's own time-out
  // applies.
  void SetReceiveDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    receiveDeadline_ = deadline;
  }

 protected:
  // Keeps the Winsock number for the errno of a failed call.
  void RememberErrno(int err);
  // poll() for reading: 0 readable within `timeoutMs` (negative: no limit), 1 otherwise.
  [[nodiscard]] int PollReadable(int socket, long timeoutMs);
  [[nodiscard]] static long ToMilliseconds(long seconds, long microseconds);
  [[nodiscard]] const std::optional<std::chrono::steady_clock::time_point>& ReceiveDeadline()
      const {
    return receiveDeadline_;
  }

 private:
  int lastError_ = 0;
  std::optional<std::chrono::steady_clock::time_point> receiveDeadline_;
};
