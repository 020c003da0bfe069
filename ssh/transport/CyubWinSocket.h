#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ssh {

class CSocketEventQueue;

// Event bits of a socket notification (the parameter's low 16 bits; the high 16 bits carry the
// Winsock error of the event).
inline constexpr uint32_t kFdRead = 1;
inline constexpr uint32_t kFdWrite = 2;
inline constexpr uint32_t kFdAccept = 8;
inline constexpr uint32_t kFdConnect = 16;
inline constexpr uint32_t kFdClose = 32;

// Messages an event queue delivers to a socket: a socket notification, and "a channel has
// pending output" with the channel's local id as the parameter.
inline constexpr uint32_t kMsgSocketNotify = 1025;
inline constexpr uint32_t kMsgDataPending = 1027;

// The parameter of a socket notification: the events and the Winsock error of the event.
constexpr intptr_t MakeSelectReply(uint32_t events, int error) {
  return static_cast<intptr_t>((static_cast<uint32_t>(error) & 0xFFFFu) << 16 | (events & 0xFFFFu));
}

// The SSH code's socket: owns one socket descriptor and its peer address, and receives socket
// events through seven virtual operations, which do nothing here. Events reach it through the
// event queue (its "window") of the thread that owns it: messages posted from any thread, and
// readiness of the events chosen with AsyncSelect. The socket is closed only by the owning
// thread (CloseSocket, or destruction). The hold flag tells senders of file data to wait while
// the session handles a window adjustment.
class CyubWinSocket {
public:
  CyubWinSocket();
  virtual ~CyubWinSocket();
  CyubWinSocket(const CyubWinSocket&) = delete;
  CyubWinSocket& operator=(const CyubWinSocket&) = delete;

  // Event operations, each with the Winsock error of the event (0 for success), or for
  // OnDataPending the local id of the channel.
  virtual void OnReceive(int) {}
  virtual void OnSend(int) {}
  virtual void OnAccept(int) {}
  virtual void OnConnect(int) {}
  virtual void OnClose(int) {}
  virtual void OnDataPending(int) {}

  // Takes ownership of a connected or listening descriptor (a held one is closed first) and
  // keeps the peer address (nullptr: none).
  void Attach(int fd, const sockaddr* peer = nullptr, socklen_t peerLen = 0);
  int GetSocket() const { return m_fd; }
  bool HasSocket() const { return m_fd >= 0; }
  const sockaddr_storage& PeerAddress() const { return m_peer; }
  // Shuts the socket down both ways and closes it (owning thread only).
  void CloseSocket();
  // Any thread: shuts the socket down both ways, which wakes the owner; the owner still closes it.
  void ShutdownFromOtherThread();
  // 1 when the connection looks alive, 0 when the peer has closed it, it failed or there is no
  // socket. Peeks without consuming data or changing the socket's blocking mode.
  [[nodiscard]] int IsConnectionAlive() const;
  // Sends small writes at once (TCP_NODELAY); false when the option could not be set.
  bool SetNoDelay();

  void SetHoldFlag();
  void ClearHoldFlag();
  bool IsHeld() const { return m_hold.load(std::memory_order_acquire) != 0; }

  // send() with MSG_NOSIGNAL (interrupted calls retried): the bytes taken, or -1 with LastError()
  // set. A send the socket cannot take now re-arms the write event.
  [[nodiscard]] virtual int Send(const void* data, size_t len);
  // recv(): the bytes read (0 when the peer has closed), or -1 with LastError() set. Re-arms the
  // read event unless the peer has closed.
  [[nodiscard]] int Receive(void* data, size_t len);
  // accept4() with SOCK_CLOEXEC on a listening socket: the new descriptor or -1; re-arms the
  // accept event.
  [[nodiscard]] int Accept(sockaddr_storage* peer, socklen_t* peerLen);
  // Winsock number of the last failed Send, Receive or Accept.
  int LastError() const { return m_lastError.load(std::memory_order_relaxed); }

  // The event queue that delivers this socket's events (nullptr detaches); the queue must
  // outlive the attachment. Owning thread only; attach before other threads post.
  void AttachWindow(CSocketEventQueue* queue);
  CSocketEventQueue* Window() const { return m_window.load(std::memory_order_acquire); }
  // Chooses the readiness events delivered through the window (0 stops them). False without a
  // window or socket.
  bool AsyncSelect(uint32_t events);
  // Post a socket notification / a pending-output message to this socket's window (any thread).
  // False without a window.
  bool PostNotify(uint32_t events, int error = 0);
  bool PostDataPending(int channelId);

  // Runs the event operation a message names (called by the window on the owning thread).
  void DeliverMessage(uint32_t message, intptr_t param);

private:
  int m_fd = -1;  // written by the owner; under m_closeLock while another thread may read it
  std::mutex m_closeLock;
  sockaddr_storage m_peer{};
  std::atomic<CSocketEventQueue*> m_window{nullptr};
  std::mutex m_lock;  // guards writes of m_hold
  std::atomic<int> m_hold{0};
  std::atomic<int> m_lastError{0};
};

}  // namespace ssh
