#include "ftp/CUT_FTPThreadData.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "ftp/FtpText.h"
#include "net/CUT_ERR.h"
#include "net/CUT_WSServer.h"
#include "net/SocketAddress.h"

namespace {

// Milliseconds left until `deadline`, at least 0.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

// The address to bind: `local` (any address when null) of `family` with `port`.
sockaddr_storage BindAddress(int family, const sockaddr* local, unsigned port) {
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (local != nullptr && local->sa_family == AF_INET6) {
      std::memcpy(&v6, local, sizeof v6);
    }
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    return address;
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_ANY);
  if (local != nullptr && local->sa_family == AF_INET) {
    v4.sin_addr = reinterpret_cast<const sockaddr_in*>(local)->sin_addr;
  }
  v4.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

CUT_FTPThreadData::CUT_FTPThreadData(CUT_WSThread& control,
                                     std::shared_ptr<session::DescriptorShare> share)
    : control_(control), share_(std::move(share)) {
  SetSessionTickets(false);
}

CUT_FTPThreadData::~CUT_FTPThreadData() { CloseChannel(); }

int CUT_FTPThreadData::OnReceiveProgress(int64_t bytes) {
  (void)CUT_WSThread::OnReceiveProgress(bytes);
  return control_.IsAborted() ? 0 : 1;
}

int CUT_FTPThreadData::OnSendProgress(int64_t bytes) {
  (void)CUT_WSThread::OnSendProgress(bytes);
  const Clock::time_point now = Clock::now();
  longestSendWait_ = std::max(longestSendWait_, now - lastSendProgress_);
  lastSendProgress_ = now;
  return control_.IsAborted() ? 0 : 1;
}

void CUT_FTPThreadData::LimitSendStall(std::chrono::milliseconds stall) {
  const int milliseconds = static_cast<int>(std::min<int64_t>(stall.count(), INT_MAX));
  (void)SetSendTimeout(milliseconds);
  // The system ends the connection once sent bytes have waited the stall time for the peer.
  (void)SetSendStallLimit(milliseconds);
}

int CUT_FTPThreadData::SendFileWithinStall(int file, int64_t& bytesSent, int64_t restartOffset,
                                           std::chrono::milliseconds stall) {
  LimitSendStall(stall);
  lastSendProgress_ = Clock::now();
  longestSendWait_ = {};
  const int code = SendFile(file, bytesSent, restartOffset);
  if (code == CUT_ERR::kSuccess) return code;
  const Clock::duration waited = std::max(longestSendWait_, Clock::now() - lastSendProgress_);
  return waited >= stall ? CUT_ERR::kTimeout : code;
}

int CUT_FTPThreadData::ListenOnDataPort(unsigned port, int backlog, int family,
                                        const sockaddr* localAddress) {
  if (listener_.valid()) return ReturnErrorCode(CUT_ERR::kSocketAlreadyOpen);
  const int code =
      OpenListener(port, backlog, family == AF_INET6 ? AF_INET6 : AF_INET, localAddress);
  listenError_ = code == CUT_ERR::kSuccess ? 0 : errno;
  return ReturnErrorCode(code);
}

int CUT_FTPThreadData::OpenListener(unsigned port, int backlog, int family,
                                    const sockaddr* localAddress) {
  // Non-blocking: a client that gives up between the poll and the accept cannot hang the accept.
  platform::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return CUT_ERR::kSocketCreateFailed;
  // A passive range serves more than its size in transfers a minute: its ports wait out
  // TIME-WAIT after each transfer. A port another socket listens on stays refused.
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) {
    const int off = 0;  // the listener takes IPv4 clients too
    (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  const sockaddr_storage address = BindAddress(family, localAddress, port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), net::SockaddrLength(address)) != 0) {
    return CUT_ERR::kSocketBindFailed;
  }
  if (::listen(fd.get(), std::max(backlog, 1)) != 0) return CUT_ERR::kListenFailed;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return CUT_ERR::kSocketBindFailed;
  }
  listenAddress_ = bound;
  dataPort_ = net::SockaddrPort(bound);
  listener_ = std::move(fd);
  listenerHeld_ = session::HeldDescriptor(share_);
  return CUT_ERR::kSuccess;
}

int CUT_FTPThreadData::WaitForDataConnection(int seconds) {
  acceptDeadline_ = Clock::now() + std::chrono::seconds(std::max(seconds, 0));
  if (!listener_.valid()) return ReturnErrorCode(1);
  return ReturnErrorCode(PollReadable(listener_.get(), MillisecondsLeft(acceptDeadline_)));
}

bool CUT_FTPThreadData::FromControlPeer(const sockaddr_storage& peer) const {
  net::AddressKey mine{};
  net::AddressKey theirs{};
  int mineV6 = 0;
  int theirsV6 = 0;
  if (!net::KeyOfSockaddr(reinterpret_cast<const sockaddr*>(&control_.PeerAddress()), mine, mineV6) ||
      !net::KeyOfSockaddr(reinterpret_cast<const sockaddr*>(&peer), theirs, theirsV6)) {
    return false;
  }
  return mine == theirs && mineV6 == theirsV6;
}

int CUT_FTPThreadData::AcceptOne(sockaddr_storage& peer) {
  for (;;) {
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (PollReadable(listener_.get(), MillisecondsLeft(acceptDeadline_)) != 0) return -1;
  }
}

int CUT_FTPThreadData::AcceptDataConnection() {
  if (Socket() != kInvalidSocket && ShutdownAndClose() != 0) return ReturnErrorCode(1);
  if (!listener_.valid()) return ReturnErrorCode(1);
  for (;;) {
    sockaddr_storage peer{};
    const int fd = AcceptOne(peer);
    if (fd < 0) return ReturnErrorCode(1);
    if (FromControlPeer(peer)) {
      Attach({fd, listener_.get(), peer, Server(), control_.ListenerIndex()});
      socketHeld_ = session::HeldDescriptor(share_);
      break;
    }
    platform::UniqueFd refused(fd);
    ++foreignRefused_;
    if (Server() != nullptr) {
      (void)Server()->ReportStatus("[" + control_.PeerAddressText() + "] data connection from " +
                                   net::FormatSockaddr(reinterpret_cast<const sockaddr*>(&peer)) +
                                   " refused");
    }
  }
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(Socket(), reinterpret_cast<sockaddr*>(&local), &length) == 0)
    dataPort_ = net::SockaddrPort(local);
  return ReturnErrorCode(StartTls(Socket(), ""));
}

int CUT_FTPThreadData::ConnectTo(unsigned port, const char* host, int timeoutSeconds, int family,
                                 int type, const sockaddr* localAddress) {
  const int code = CUT_WSThread::ConnectTo(port, host, timeoutSeconds, family, type, localAddress);
  if (Socket() != kInvalidSocket) socketHeld_ = session::HeldDescriptor(share_);
  return code;
}

int CUT_FTPThreadData::ShutdownAndClose() {
  socketHeld_ = {};
  return CUT_WSThread::ShutdownAndClose();
}

void CUT_FTPThreadData::CloseChannel() {
  (void)ShutdownAndClose();
  listener_.Reset();
  listenerHeld_ = {};
}

void CUT_FTPThreadData::CopyTlsSettings(CUT_WSServer& server) {
  Attach({Socket(), ListeningSocket(), PeerAddress(), &server, control_.ListenerIndex()});
  CUT_SecureSocketServer::CopyTlsSettings(server);
}

int CUT_FTPThreadData::IsTransferAborted() {
  if (control_.IsDataWaiting() == 0) return 1;
  char line[kAbortLineBuffer + 1] = {};
  const int got = control_.ReadLine(line, sizeof line, 1);
  std::string_view text(line, static_cast<size_t>(std::max(got, 0)));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return EqualsNoCase(text, "ABOR") || EqualsNoCase(text, "ABORT") ? 0 : 1;
}
