/*
 * Owns one socket descriptor and ties it to an event queue, so that readiness and posted messages
 * come back as virtual calls through DeliverMessage. AsyncSelect needs both a descriptor from
 * Attach and a queue from AttachWindow. Send, Receive and Accept re-arm the event they depend on,
 * so a handler has to make its call for the next event to be requested. Other threads may post or
 * shut the socket down but must not close it, and m_closeLock keeps the descriptor open while they
 * use it.
 */
#include "ssh/transport/CyubWinSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/WinsockError.h"
#include "ssh/transport/CSocketEventQueue.h"

namespace ssh {
namespace {

// Errors of the peek that mean the connection is gone.
bool PeekErrorIsDead(int err) {
  switch (err) {
    case EINTR:
    case EFAULT:
    case EINVAL:
    case ENOTSOCK:
    case EBADF:
    case EMSGSIZE:
    case EOPNOTSUPP:
    case ENETDOWN:
    case ENETRESET:
    case EISCONN:
    case ESHUTDOWN:
    case ETIMEDOUT:
    case ECONNRESET:
      return true;
    default:
      return false;
  }
}

}  // namespace

CyubWinSocket::CyubWinSocket() = default;

CyubWinSocket::~CyubWinSocket() {
  AttachWindow(nullptr);
  CloseSocket();
}

void CyubWinSocket::Attach(int fd, const sockaddr* peer, socklen_t peerLen) {
  // This has to run before the lock is taken: CloseSocket locks m_closeLock itself, and a
  // std::mutex must not be locked twice by one thread.
  CloseSocket();
  std::scoped_lock lock(m_closeLock);
  m_fd = fd;
  std::memset(&m_peer, 0, sizeof m_peer);
  if (peer != nullptr && peerLen > 0 && peerLen <= sizeof m_peer) std::memcpy(&m_peer, peer, peerLen);
}

void CyubWinSocket::CloseSocket() {
  if (m_fd < 0) return;
  // Events are stopped while the descriptor is still open. Once it is closed, its number can be
  // given to a new file, which the queue could then mistake for this socket.
  if (CSocketEventQueue* window = Window()) window->Select(*this, 0);
  std::scoped_lock lock(m_closeLock);
  shutdown(m_fd, SHUT_RDWR);
  close(m_fd);
  m_fd = -1;
}

void CyubWinSocket::ShutdownFromOtherThread() {
  // The lock spans both the test and the call, so the owner cannot close in between and let the
  // shutdown hit a reused descriptor number.
  std::scoped_lock lock(m_closeLock);
  if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
}

bool CyubWinSocket::SetNoDelay() {
  const int on = 1;
  return m_fd >= 0 && ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

int CyubWinSocket::IsConnectionAlive() const {
  if (m_fd < 0) return 0;
  // The zero timeout makes this a snapshot that does not wait. An idle connection gives no events
  // and then EAGAIN from the peek, so the result is 1; after an orderly close by the peer, poll
  // reports POLLIN and the peek returns 0 bytes, so the result is 0.
  pollfd probe{m_fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&probe, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0 || (probe.revents & POLLNVAL) != 0) return 0;
  const bool readable = ready > 0 && (probe.revents & (POLLIN | POLLHUP | POLLERR)) != 0;

  uint8_t byte = 0;
  ssize_t got = 0;
  do {
    got = recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got > 0) return 1;
  if (got < 0) {
    const int err = errno;
    if (err != EAGAIN && err != EWOULDBLOCK) return PeekErrorIsDead(err) ? 0 : 1;
  }
  // Nothing to peek: a readable socket has reached its end.
  return readable ? 0 : 1;
}

void CyubWinSocket::SetHoldFlag() {
  std::scoped_lock lock(m_lock);
  // A flag, not a count: one clear ends any number of sets. The release store pairs with the
  // acquire load in IsHeld, which takes no lock.
  m_hold.store(1, std::memory_order_release);
}

void CyubWinSocket::ClearHoldFlag() {
  std::scoped_lock lock(m_lock);
  m_hold.store(0, std::memory_order_release);
}

int CyubWinSocket::Send(const void* data, size_t len) {
  if (m_fd < 0) {
    m_lastError.store(platform::WinsockErrorFromErrno(ENOTSOCK), std::memory_order_relaxed);
    return -1;
  }
  ssize_t sent = 0;
  do {
    sent = send(m_fd, data, len, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return static_cast<int>(sent);
  const int err = errno;
  m_lastError.store(platform::WinsockErrorFromErrno(err), std::memory_order_relaxed);
  CSocketEventQueue* window = Window();
  if ((err == EAGAIN || err == EWOULDBLOCK) && window != nullptr) window->Rearm(*this, kFdWrite);
  return -1;
}

int CyubWinSocket::Receive(void* data, size_t len) {
  if (m_fd < 0) {
    m_lastError.store(platform::WinsockErrorFromErrno(ENOTSOCK), std::memory_order_relaxed);
    return -1;
  }
  ssize_t got = 0;
  do {
    got = recv(m_fd, data, len, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) m_lastError.store(platform::WinsockErrorFromErrno(errno), std::memory_order_relaxed);
  CSocketEventQueue* window = Window();
  // The end of the stream stays readable, so re-arming after 0 would report it over and over.
  // Errors do re-arm, including EAGAIN.
  if (got != 0 && window != nullptr) window->Rearm(*this, kFdRead);
  return static_cast<int>(got);
}

int CyubWinSocket::Accept(sockaddr_storage* peer, socklen_t* peerLen) {
  if (m_fd < 0) {
    m_lastError.store(platform::WinsockErrorFromErrno(ENOTSOCK), std::memory_order_relaxed);
    return -1;
  }
  int fd = -1;
  do {
    fd = accept4(m_fd, reinterpret_cast<sockaddr*>(peer), peerLen, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) m_lastError.store(platform::WinsockErrorFromErrno(errno), std::memory_order_relaxed);
  if (CSocketEventQueue* window = Window()) window->Rearm(*this, kFdAccept);
  return fd;
}

void CyubWinSocket::AttachWindow(CSocketEventQueue* queue) {
  CSocketEventQueue* old = Window();
  if (old == queue) return;
  if (old != nullptr) old->Detach(*this);
  m_window.store(queue, std::memory_order_release);
  if (queue != nullptr) queue->Attach(*this);
}

bool CyubWinSocket::AsyncSelect(uint32_t events) {
  CSocketEventQueue* window = Window();
  if (window == nullptr || m_fd < 0) return false;
  window->Select(*this, events);
  return true;
}

bool CyubWinSocket::PostNotify(uint32_t events, int error) {
  CSocketEventQueue* window = Window();
  return window != nullptr && window->Post(this, kMsgSocketNotify, MakeSelectReply(events, error));
}

bool CyubWinSocket::PostDataPending(int channelId) {
  CSocketEventQueue* window = Window();
  return window != nullptr && window->Post(this, kMsgDataPending, channelId);
}

void CyubWinSocket::DeliverMessage(uint32_t message, intptr_t param) {
  if (message == kMsgDataPending) {
    OnDataPending(static_cast<int>(param));
    return;
  }
  if (message != kMsgSocketNotify) return;
  // Undoes MakeSelectReply: a read event with error 10054 travels as 0x27460001 and splits into
  // event 1 and error 0x2746. With several bits set only the first match below runs, so 33 (read
  // and close) calls OnReceive alone.
  const auto events = static_cast<uint32_t>(param) & 0xFFFFu;
  const int error = static_cast<int>((static_cast<uint32_t>(param) >> 16) & 0xFFFFu);
  // One event per notification: a handler may delete this socket.
  if ((events & kFdRead) != 0) return OnReceive(error);
  if ((events & kFdWrite) != 0) return OnSend(error);
  if ((events & kFdAccept) != 0) return OnAccept(error);
  if ((events & kFdConnect) != 0) return OnConnect(error);
  if ((events & kFdClose) != 0) return OnClose(error);
}

}  // namespace ssh
