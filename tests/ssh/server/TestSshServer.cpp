/*
 * Runs a small SSH server on a loopback port for tests, with one thread that accepts and one
 * thread per connection. A connection's thread polls its socket and passes events to a
 * TestSession, which turns down each login request, until either side closes or Stop is called.
 * Session log lines and the count of active connections are guarded by m_logLock and announced
 * through m_logChanged, which is what the Wait methods sleep on.
 */
#include "TestSshServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include "ssh/transport/SshMessages.h"

namespace kest::test {
namespace {

constexpr int kPollMs = 50;
// After its last message a closing session lets the client read it before the socket goes.
constexpr auto kLinger = std::chrono::milliseconds(500);

// Sends what is left, closes the sending side and waits for the client to close.
void Linger(ssh::CSSHUser& session) {
  ssh::CyubWinSocket& socket = session.Socket();
  if (!socket.HasSocket()) return;
  const int fd = socket.GetSocket();
  // One deadline covers both loops, so sending and waiting together take about 500 ms at most.
  const auto end = std::chrono::steady_clock::now() + kLinger;
  while (session.WantsToSend() && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kPollMs) > 0) session.OnSend(0, session.Socket());
  }
  shutdown(fd, SHUT_WR);
  char sink[4096];
  // Reading on until the client closes matters: closing a socket with unread data can reset the
  // connection and cost the client the last message.
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    if (recv(fd, sink, sizeof sink, 0) <= 0) break;
  }
}

}  // namespace

int TestSession::UserAuthRequest() {
  static_cast<void>(Packets().GetString());  // user
  static_cast<void>(Packets().GetString());  // service
  static_cast<void>(Packets().GetString());  // method
  // One check after the three reads is enough to catch a request cut short in any of them.
  if (Packets().Incoming().Truncated()) return ProtocolDisconnect("Malformed request");
  Packets().StartPacket(ssh::SSH_MSG_USERAUTH_FAILURE);
  Packets().PutCString("publickey,password");
  Packets().PutByte(0);
  return SendMessage() ? 1 : 0;
}

TestSshServer::~TestSshServer() { Stop(); }

bool TestSshServer::Start() {
  m_listener = platform::UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!m_listener.valid()) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(m_listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_listener.get(), 64) != 0 ||
      getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return false;
  }
  m_port = ntohs(addr.sin_port);
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void TestSshServer::Stop() {
  m_stop = true;
  // The accept thread has to end first, since it is the one that adds to m_threads; after that the
  // swap catches them all. A second call finds nothing left to join.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::scoped_lock lock(m_threadsLock);
    threads.swap(m_threads);
  }
  for (std::thread& t : threads) t.join();
}

void TestSshServer::AcceptLoop() {
  while (!m_stop) {
    pollfd p{m_listener.get(), POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    const int fd = accept4(m_listener.get(), reinterpret_cast<sockaddr*>(&peer), &peerLen,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    ++m_started;
    // Counted before the thread exists, so WaitForSessionsToEnd also waits for a connection that
    // hasn't begun to run.
    ++m_active;
    std::scoped_lock lock(m_threadsLock);
    m_threads.emplace_back([this, fd, peer, peerLen] { RunConnection(fd, peer, peerLen); });
  }
}

void TestSshServer::RunConnection(int fd, sockaddr_storage peer, socklen_t peerLen) {
  {
    TestSession session(*this, fd, reinterpret_cast<const sockaddr*>(&peer), peerLen);
    session.SetRekeyLimits(m_rekeyLimits);
    session.SendIdentification();
    session.Start();
    while (!m_stop && !session.CloseRequested() && session.Socket().HasSocket()) {
      // POLLOUT is asked for just while data is waiting. An idle socket is nearly always writable,
      // and poll would return at once and spin.
      pollfd p{fd, static_cast<short>(POLLIN | (session.WantsToSend() ? POLLOUT : 0)), 0};
      if (poll(&p, 1, kPollMs) > 0) {
        if ((p.revents & POLLOUT) != 0) session.OnSend(0, session.Socket());
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) session.OnReceive(0, session.Socket());
      }
      session.CheckIdentificationTime(std::chrono::steady_clock::now());
    }
    Linger(session);
  }
  {
    // The session is already destroyed here. The lock is needed although the counter is atomic:
    // without it, the change could fall between a waiter's check and its sleep, and the wake-up
    // would be lost.
    std::scoped_lock lock(m_logLock);
    --m_active;
  }
  m_logChanged.notify_all();
}

void TestSshServer::WriteSessionLog(int, const std::string& line) {
  {
    std::scoped_lock lock(m_logLock);
    m_log.push_back(line);
  }
  m_logChanged.notify_all();
}

std::vector<std::string> TestSshServer::LogLines() const {
  std::scoped_lock lock(m_logLock);
  return m_log;
}

bool TestSshServer::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_logLock);
  // Lines logged before the call count too, as the condition is tested before the first wait.
  // False means the timeout passed.
  return m_logChanged.wait_for(lock, timeout, [&] {
    for (const std::string& line : m_log) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

bool TestSshServer::WaitForSessionsToEnd(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_logLock);
  return m_logChanged.wait_for(lock, timeout, [&] { return m_active.load() == 0; });
}

}  // namespace kest::test
