/*
 * Opens, uses and closes one outgoing TCP connection. Connect starts with a non-blocking socket so
 * that its wait can be bounded, turns it back to blocking with fixed receive and send time-outs,
 * and stores it in socket_ before the optional TLS step. Sends, line reads and draining then go
 * through the virtual socket operations of the base, which a derived class can replace.
 * CloseConnection resets socket_, which is the one mark of being connected.
 */
#include "net/CUT_WSClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "net/CUT_ERR.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadPiece = 4096;
constexpr int kMaxDrainReads = 64;

// Rounds down and stops at 0, so a passed deadline gives a poll that does not wait rather than a
// negative time, which poll would take as no limit.
long MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

void SetIoTimeouts(int fd, long seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Waits for a non-blocking connect: 0, or the result code.
int FinishConnect(int fd, long timeoutSeconds) {
  pollfd p{fd, POLLOUT, 0};
  // Zero or a negative time-out waits without limit; 5 seconds become 5000 ms.
  const long ms = timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1;
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(ms));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return CUT_ERR::kConnectTimeout;
  // Becoming writable only says that the attempt has ended. SO_ERROR tells how, for instance with
  // ECONNREFUSED.
  int err = 0;
  socklen_t len = sizeof err;
  if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    return CUT_ERR::kSocketConnectFailed;
  }
  return CUT_ERR::kSuccess;
}

}  // namespace

// During destruction the call reaches this class's CloseConnection, not an override, because the
// derived part is already gone.
CUT_WSClient::~CUT_WSClient() { CloseConnection(); }

int CUT_WSClient::Connect(unsigned port, const std::string& address, long timeoutSeconds,
                          const std::string& peerName) {
  if (IsAborted()) return CUT_ERR::kAborted;
  if (IsConnected()) return CUT_ERR::kSocketAlreadyOpen;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  // The port is checked at full width, since the cast above narrows it: 65616 would otherwise pass
  // as port 80.
  if (port == 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
    return CUT_ERR::kInvalidAddress;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    RememberErrno(errno);
    return CUT_ERR::kSocketCreateFailed;
  }
  int result = CUT_ERR::kSuccess;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    result = errno == EINPROGRESS ? FinishConnect(fd, timeoutSeconds) : CUT_ERR::kSocketConnectFailed;
  }
  if (result != CUT_ERR::kSuccess) {
    ::close(fd);
    return result;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  SetIoTimeouts(fd, kIoTimeoutSeconds);
  socket_ = fd;
  // Catches an abort raised while the connect was waiting. socket_ is already set, so
  // CloseConnection can release the descriptor.
  if (IsAborted()) {
    CloseConnection();
    return CUT_ERR::kAborted;
  }
  if (!IsTlsEnabled()) return CUT_ERR::kSuccess;
  result = StartTls(socket_, peerName.c_str());
  // A failed handshake leaves the object unconnected, so Connect can be called again.
  if (result != CUT_ERR::kSuccess) CloseConnection();
  return result;
}

int CUT_WSClient::CloseConnection() {
  if (!IsConnected()) return CUT_ERR::kSuccess;
  const int closed = SocketClose(socket_);
  // Reset even when the close failed, so the same descriptor number is not closed a second time.
  socket_ = kInvalidSocket;
  return closed == 0 ? CUT_ERR::kSuccess : CUT_ERR::kError;
}

bool CUT_WSClient::Send(std::string_view data) {
  if (!IsConnected()) return false;
  if (data.empty()) return true;
  return SocketSend(socket_, data.data(), data.size(), 0) == static_cast<int>(data.size());
}

// Peeks first and then takes only the bytes up to the LF. With "OK\r\nABC" waiting, 7 bytes are
// peeked, 4 are taken and "ABC" stays on the socket. One deadline covers the whole line, and a
// line cut short by time-out, end of connection or `maxChars` is returned without its LF.
size_t CUT_WSClient::ReceiveLine(std::string& line, size_t maxChars, long timeoutSeconds) {
  line.clear();
  if (!IsConnected()) return 0;
  const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0L));
  char buffer[kReadPiece];
  while (line.size() < maxChars) {
    const long ms = MillisecondsLeft(deadline);
    if (SocketWaitReadable(socket_, ms / 1000, (ms % 1000) * 1000) != 0) break;
    const size_t want = std::min(sizeof buffer, maxChars - line.size());
    const int peeked = SocketRecv(socket_, buffer, want, MSG_PEEK);
    if (peeked <= 0) break;
    const char* end = std::find(buffer, buffer + peeked, '\n');
    const size_t take = end == buffer + peeked ? static_cast<size_t>(peeked)
                                               : static_cast<size_t>(end - buffer) + 1;
    // May return fewer bytes than were peeked; the loop then goes on, as the line does not end in
    // LF yet.
    const int got = SocketRecv(socket_, buffer, take, 0);
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
    if (line.back() == '\n') break;
  }
  return line.size();
}

bool CUT_WSClient::IsDataWaiting() { return IsConnected() && SocketBytesWaiting(socket_) != 0; }

// Bounded to 64 reads of 4096 bytes, 262144 in all, so a peer that keeps sending cannot hold the
// caller here.
void CUT_WSClient::ClearReceiveBuffer() {
  char buffer[kReadPiece];
  for (int i = 0; i < kMaxDrainReads && IsDataWaiting(); ++i) {
    if (SocketRecv(socket_, buffer, sizeof buffer, 0) <= 0) return;
  }
}

bool CUT_WSClient::GetAddressFromName(std::string_view name, std::string& address) {
  // Without an "@" the whole name is the host; "a@b@host" gives "host", and a name ending in "@"
  // fails as empty.
  const size_t at = name.rfind('@');
  const std::string host(at == std::string_view::npos ? name : name.substr(at + 1));
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  char text[INET_ADDRSTRLEN] = {};
  // The cast holds because the hints ask for AF_INET results only.
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(found);
  if (ok) address = text;
  return ok;
}

bool CUT_WSClient::IsIPv4Address(std::string_view text) {
  in_addr a{};
  // The copy supplies the terminating null that inet_pton needs and a string_view does not
  // promise.
  return inet_pton(AF_INET, std::string(text).c_str(), &a) == 1;
}

int CUT_WSClient::ShouldContinue(long long, long long) { return IsAborted() ? 0 : 1; }
