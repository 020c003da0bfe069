/*
 * Turns poll results and cross-thread posts into calls on the attached sockets. Wait builds the
 * descriptor list with PreparePoll, polls, and hands the result to Dispatch, which reports
 * readiness through DeliverReadiness and then runs DeliverPosted. m_polled links the two halves:
 * its entry i belongs to descriptor i + 1, because the eventfd takes slot 0. m_lock covers the
 * attachment list and the posted messages and is not held while handlers run, so a handler may
 * post or detach.
 */
#include "ssh/transport/CSocketEventQueue.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/WinsockError.h"
#include "ssh/transport/CyubWinSocket.h"

namespace ssh {
namespace {

// Unread bytes waiting on the socket; 0 when unknown.
int BytesPending(int fd) {
  int pending = 0;
  // Unknown counts as empty, so a hang-up is then reported instead of being held back for unread
  // data.
  if (ioctl(fd, FIONREAD, &pending) != 0) return 0;
  return pending;
}

// The Winsock number of the socket's pending error (0 when none).
int PendingSocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so one pending error can be fetched only once.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return platform::WinsockErrorFromErrno(err);
}

}  // namespace

CSocketEventQueue::CSocketEventQueue() : m_eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CSocketEventQueue::~CSocketEventQueue() {
  // Sockets still attached forget this queue, so their destructors do not reach it.
  const std::vector<CyubWinSocket*> attached = m_attached;
  for (CyubWinSocket* socket : attached) socket->AttachWindow(nullptr);
}

bool CSocketEventQueue::Post(CyubWinSocket* target, uint32_t message, intptr_t param) {
  if (!Valid() || target == nullptr) return false;
  {
    std::scoped_lock lock(m_lock);
    if (std::find(m_attached.begin(), m_attached.end(), target) == m_attached.end()) return false;
    m_posted.push_back({target, message, param});
  }
  const uint64_t one = 1;
  // Only an interrupted write is repeated; a write refused because the counter is full leaves the
  // eventfd readable, so the wake-up still happens.
  while (write(m_eventFd.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  return true;
}

void CSocketEventQueue::Attach(CyubWinSocket& socket) {
  std::scoped_lock lock(m_lock);
  if (std::find(m_attached.begin(), m_attached.end(), &socket) == m_attached.end()) m_attached.push_back(&socket);
}

void CSocketEventQueue::Detach(CyubWinSocket& socket) {
  {
    std::scoped_lock lock(m_lock);
    std::erase(m_attached, &socket);
    std::erase_if(m_posted, [&](const Message& m) { return m.target == &socket; });
  }
  std::erase_if(m_watches, [&](const Watch& w) { return w.socket == &socket; });
  // Slots are nulled, not erased, so the later entries keep matching their descriptors while
  // Dispatch is looping.
  std::replace(m_polled.begin(), m_polled.end(), &socket, static_cast<CyubWinSocket*>(nullptr));
}

void CSocketEventQueue::Select(CyubWinSocket& socket, uint32_t events) {
  std::erase_if(m_watches, [&](const Watch& w) { return w.socket == &socket; });
  // Choosing again arms every chosen event anew, even one already reported.
  if (events != 0) m_watches.push_back({&socket, events, events});
}

void CSocketEventQueue::Rearm(CyubWinSocket& socket, uint32_t events) {
  Watch* watch = FindWatch(&socket);
  // Connect and close are masked out, so they stay one-shot until the next Select.
  if (watch != nullptr) watch->armed |= events & watch->events & (kFdRead | kFdWrite | kFdAccept);
}

CSocketEventQueue::Watch* CSocketEventQueue::FindWatch(const CyubWinSocket* socket) {
  for (Watch& w : m_watches) {
    if (w.socket == socket) return &w;
  }
  return nullptr;
}

void CSocketEventQueue::PreparePoll(std::vector<pollfd>& fds) const {
  fds.push_back({m_eventFd.get(), POLLIN, 0});
  m_polled.clear();
  for (const Watch& w : m_watches) {
    if (!w.socket->HasSocket()) continue;
    short events = 0;
    if ((w.armed & (kFdRead | kFdAccept)) != 0) events |= POLLIN;
    // A hang-up is looked for while unread data does not wait for a read that is not armed.
    if ((w.armed & kFdClose) != 0 && ((w.events & kFdRead) == 0 || (w.armed & kFdRead) != 0)) events |= POLLRDHUP;
    if ((w.armed & (kFdConnect | kFdWrite)) != 0) events |= POLLOUT;
    if (events == 0) continue;
    fds.push_back({w.socket->GetSocket(), events, 0});
    m_polled.push_back(w.socket);
  }
}

bool CSocketEventQueue::DeliverReadiness(CyubWinSocket* socket, short revents) {
  Watch* watch = FindWatch(socket);
  if (watch == nullptr || !socket->HasSocket()) return false;
  const int fd = socket->GetSocket();
  if ((watch->armed & kFdConnect) != 0) {
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return false;
    // Disarmed before the call, here and below: the handler may re-arm the event, or detach the
    // socket and leave `watch` dangling.
    watch->armed &= ~kFdConnect;
    socket->OnConnect(PendingSocketError(fd));
    return true;
  }
  const bool hangup = (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  if ((revents & POLLIN) != 0 && (watch->armed & kFdAccept) != 0) {
    watch->armed &= ~kFdAccept;
    socket->OnAccept(0);
    return true;
  }
  // With 10 unread bytes a hang-up falls through to the read branch below; the close waits until
  // the count is 0.
  if (hangup && BytesPending(fd) == 0) {
    const bool report = (watch->armed & kFdClose) != 0;
    watch->armed = 0;
    if (report) socket->OnClose(PendingSocketError(fd));
    return report;
  }
  if ((revents & POLLIN) != 0 && (watch->armed & kFdRead) != 0) {
    watch->armed &= ~kFdRead;
    socket->OnReceive(0);
    return true;
  }
  // One event per call: when read and write are both ready, write stays armed and the next poll
  // can report it.
  if ((revents & POLLOUT) != 0 && (watch->armed & kFdWrite) != 0) {
    watch->armed &= ~kFdWrite;
    socket->OnSend(0);
    return true;
  }
  return false;
}

size_t CSocketEventQueue::DeliverPosted() {
  std::deque<Message> batch;
  {
    std::scoped_lock lock(m_lock);
    // Swapping takes a fixed batch, so messages posted by these handlers wait for the next
    // Dispatch.
    batch.swap(m_posted);
  }
  size_t delivered = 0;
  for (const Message& m : batch) {
    {
      // An earlier message may have detached (destroyed) the target.
      std::scoped_lock lock(m_lock);
      if (std::find(m_attached.begin(), m_attached.end(), m.target) == m_attached.end()) continue;
    }
    m.target->DeliverMessage(m.message, m.param);
    ++delivered;
  }
  return delivered;
}

size_t CSocketEventQueue::Dispatch(std::span<const pollfd> fds) {
  if (fds.empty()) return 0;
  if (fds[0].fd == m_eventFd.get() && (fds[0].revents & POLLIN) != 0) {
    // Reset before DeliverPosted empties the queue, so a post arriving in between triggers another
    // wake-up rather than being missed.
    uint64_t count = 0;
    while (read(m_eventFd.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  size_t delivered = 0;
  // Handlers may detach sockets, which clears their slots in m_polled.
  const std::vector<CyubWinSocket*> polled = m_polled;
  for (size_t i = 0; i < polled.size() && i + 1 < fds.size(); ++i) {
    if (fds[i + 1].revents == 0 || i >= m_polled.size() || m_polled[i] == nullptr) continue;
    if (DeliverReadiness(polled[i], fds[i + 1].revents)) ++delivered;
  }
  return delivered + DeliverPosted();
}

int CSocketEventQueue::Wait(int timeoutMs) {
  std::vector<pollfd> fds;
  PreparePoll(fds);
  int ready = 0;
  do {
    ready = poll(fds.data(), fds.size(), timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  return static_cast<int>(Dispatch(fds));
}

}  // namespace ssh
