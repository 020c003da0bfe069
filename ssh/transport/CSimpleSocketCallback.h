#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/CyubWinSocket.h"

namespace ssh {

// Largest piece of the send queue handed to one send().
inline constexpr uint32_t kMaxSendPiece = 32768;

// The owner-independent part of the socket adapter: the send queue with its sending flag and
// the connection's byte counters.
class CSimpleSocketCallbackBase : public CyubWinSocket {
public:
  // Sends queued bytes in pieces of at most 32,768 while the sending flag is set; a send that
  // fails or takes nothing clears the flag and leaves the bytes queued.
  void FlushSendBuffer();
  // Appends the text's bytes to the send queue and flushes.
  void QueueText(std::string_view text);

  bool IsSending() const { return m_sending.load(std::memory_order_acquire); }
  void SetSending(bool sending) { m_sending.store(sending, std::memory_order_release); }
  // Bytes still queued.
  uint32_t QueuedBytes();

  int64_t BytesSent() const { return m_bytesSent.load(std::memory_order_relaxed); }
  int64_t BytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }
  void AddBytesSent(int64_t n) { m_bytesSent.fetch_add(n, std::memory_order_relaxed); }
  void AddBytesReceived(int64_t n) { m_bytesReceived.fetch_add(n, std::memory_order_relaxed); }

protected:
  CSimpleSocketCallbackBase() = default;

private:
  std::mutex m_queueLock;  // guards m_sendQueue
  CSSHBuffer m_sendQueue;
  std::atomic<bool> m_sending{false};
  std::atomic<int64_t> m_bytesSent{0};
  std::atomic<int64_t> m_bytesReceived{0};
};

// What each owner type does with the adapter's events. An owner type specialises this with the
// static functions it handles, each taking (Owner&, int, CSimpleSocketCallback<Owner>&):
// OnReceive, OnSend (after the adapter's own flush), OnAccept, OnConnect, OnClose and
// OnDataPending. Events without a function do nothing beyond the adapter's own part.
template <typename Owner>
struct SocketCallbackEvents {};

// The socket adapter of an SSH session, listener or forwarding channel: passes the socket's
// events to its owner (not owned; SetOwner(nullptr) detaches it). OnSend first sets the sending
// flag and flushes the queue, and tells the owner only while the flag stays set.
template <typename Owner>
class CSimpleSocketCallback final : public CSimpleSocketCallbackBase {
public:
  using Events = SocketCallbackEvents<Owner>;

  explicit CSimpleSocketCallback(Owner* owner) : m_owner(owner) {}

  void SetOwner(Owner* owner) { m_owner = owner; }

  void OnReceive(int error) override {
    if constexpr (requires(Owner& o, int e, CSimpleSocketCallback& s) { Events::OnReceive(o, e, s); }) {
      if (m_owner != nullptr) Events::OnReceive(*m_owner, error, *this);
    }
  }

  void OnSend(int error) override {
    SetSending(true);
    FlushSendBuffer();
    if constexpr (requires(Owner& o, int e, CSimpleSocketCallback& s) { Events::OnSend(o, e, s); }) {
      if (m_owner != nullptr && IsSending()) Events::OnSend(*m_owner, error, *this);
    }
  }

  void OnAccept(int error) override {
    if constexpr (requires(Owner& o, int e, CSimpleSocketCallback& s) { Events::OnAccept(o, e, s); }) {
      if (m_owner != nullptr) Events::OnAccept(*m_owner, error, *this);
    }
  }

  void OnConnect(int error) override {
    if constexpr (requires(Owner& o, int e, CSimpleSocketCallback& s) { Events::OnConnect(o, e, s); }) {
      if (m_owner != nullptr) Events::OnConnect(*m_owner, error, *this);
    }
  }

  void OnClose(int error) override {
    if constexpr (requires(Owner& o, int e, CSimpleSocketCallback& s) { Events::OnClose(o, e, s); }) {
      if (m_owner != nullptr) Events::OnClose(*m_owner, error, *this);
    }
  }

  void OnDataPending(int channelId) override {
    if constexpr (requires(Owner& o, int e, CSimpleSocketCallback& s) { Events::OnDataPending(o, e, s); }) {
      if (m_owner != nullptr) Events::OnDataPending(*m_owner, channelId, *this);
    }
  }

private:
  Owner* m_owner;
};

}  // namespace ssh
