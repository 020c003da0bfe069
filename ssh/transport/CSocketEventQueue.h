#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "platform/UniqueFd.h"

namespace ssh {

class CyubWinSocket;

// The event queue of one connection thread, in place of a window with a message loop. Any
// thread may post a message for a socket attached to the queue; an eventfd wakes the owning
// thread, which polls the eventfd together with the sockets whose readiness events were chosen
// (AsyncSelect) and then dispatches: readiness first, then the posted messages in order. Read,
// write and accept readiness are reported once and re-armed by the socket's next Receive, failed
// Send or Accept; connect and close are reported once. Messages for a socket that has been
// detached (or destroyed) are dropped.
class CSocketEventQueue {
public:
  CSocketEventQueue();
  ~CSocketEventQueue();
  CSocketEventQueue(const CSocketEventQueue&) = delete;
  CSocketEventQueue& operator=(const CSocketEventQueue&) = delete;

  bool Valid() const { return m_eventFd.valid(); }

  // Any thread: queue the message and wake the owning thread. False when the queue has no
  // eventfd or the socket is not attached.
  bool Post(CyubWinSocket* target, uint32_t message, intptr_t param);

  // Owning thread only, from here on.
  void Attach(CyubWinSocket& socket);
  // Drops the socket's readiness events and its queued messages.
  void Detach(CyubWinSocket& socket);
  // Readiness events to report for the socket (0: none).
  void Select(CyubWinSocket& socket, uint32_t events);
  // Re-enables one-shot events after the socket has read, accepted or met a full send buffer.
  void Rearm(CyubWinSocket& socket, uint32_t events);

  // Appends the eventfd and then every socket with an armed event to `fds`.
  void PreparePoll(std::vector<pollfd>& fds) const;
  // Reports the readiness found in `fds` (as filled by PreparePoll and poll) and then the posted
  // messages. Returns the number of events delivered.
  size_t Dispatch(std::span<const pollfd> fds);
  // PreparePoll, poll for up to `timeoutMs` (-1: no limit) and Dispatch. Returns the number of
  // events delivered, or -1 when poll fails.
  int Wait(int timeoutMs);

private:
  struct Watch {
    CyubWinSocket* socket;
    uint32_t events;  // chosen
    uint32_t armed;   // not yet reported
  };
  struct Message {
    CyubWinSocket* target;
    uint32_t message;
    intptr_t param;
  };

  Watch* FindWatch(const CyubWinSocket* socket);
  bool IsAttached(const CyubWinSocket* socket);
  // True when an event operation ran.
  bool DeliverReadiness(CyubWinSocket* socket, short revents);
  size_t DeliverPosted();

  platform::UniqueFd m_eventFd;
  std::mutex m_lock;                      // guards m_attached and m_posted
  std::vector<CyubWinSocket*> m_attached;  // guarded by m_lock
  std::deque<Message> m_posted;            // guarded by m_lock
  std::vector<Watch> m_watches;            // owning thread only
  mutable std::vector<CyubWinSocket*> m_polled;  // sockets of the last PreparePoll, in order
};

}  // namespace ssh
