/*
 * Gives TLS tests their sockets: a connected Unix pair, or a loopback listener whose thread hands
 * one accepted connection to a callback. The connected sockets all carry the same time-outs, so a
 * stalled exchange ends as a failed call instead of a hung test. The recording endpoints keep
 * error texts for lookup by substring.
 */
#include "TlsTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace kest::test::tls {
namespace {

void SetTimeouts(int fd) {
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

template <typename Reports>
bool Contains(const Reports& reports, std::string_view text) {
  return std::any_of(reports.begin(), reports.end(),
                     [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

}  // namespace

bool RecordingServer::Reported(std::string_view text) const {
  return Contains(reports, text);
}
bool RecordingClient::Reported(std::string_view text) const {
  return Contains(reports, text);
}

SocketPair::SocketPair() {
  int fds[2];
  // On failure both members stay -1, which the destructor takes as nothing to close.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  server = fds[0];
  client = fds[1];
  SetTimeouts(server);
  SetTimeouts(client);
}

SocketPair::~SocketPair() {
  if (server >= 0) ::close(server);
  if (client >= 0) ::close(client);
}

OneShotListener::OneShotListener(std::function<void(int)> serve) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // port_ stays 0 and no thread starts; Join and the destructor then find nothing to join.
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this, serve = std::move(serve)] {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SetTimeouts(fd);
    serve(fd);
    ::close(fd);
  });
}

OneShotListener::~OneShotListener() {
  // Shutting the listener down wakes an accept4 that no client ever reached; without it the join
  // would not end. The descriptor is closed after the join, so the thread cannot accept on a
  // reused number.
  if (thread_.joinable()) {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
  }
  if (listener_ >= 0) ::close(listener_);
}

void OneShotListener::Join() {
  // Does not wake a waiting accept4, so a client must have connected or the call blocks.
  if (thread_.joinable()) thread_.join();
}

int ConnectLocal(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  SetTimeouts(fd);
  return fd;
}

std::string ReceiveSome(CUT_SecureSocket& socket, int fd, size_t length) {
  std::string data;
  char buffer[4096];
  while (data.size() < length) {
    // The cap keeps later bytes for the next call: for length 5000, a full first read of 4096
    // leaves 904 to ask for.
    const int got = socket.SocketRecv(fd, buffer, std::min(sizeof buffer, length - data.size()), 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

}  // namespace kest::test::tls
