/*
 * Keeps outgoing bytes in order by appending and sending under one lock and by removing only the
 * count each send accepted.
 */
#include "ssh/transport/CSimpleSocketCallback.h"

#include <algorithm>

namespace ssh {

void CSimpleSocketCallbackBase::FlushSendBuffer() {
  std::scoped_lock lock(m_queueLock);
  while (IsSending() && m_sendQueue.GetLength() != 0) {
    const uint32_t piece = std::min(m_sendQueue.GetLength(), kMaxSendPiece);
    const int sent = Send(m_sendQueue.GetData(), piece);
    if (sent <= 0) {
      SetSending(false);
      return;
    }
    m_sendQueue.Consume(static_cast<uint32_t>(sent));
    AddBytesSent(sent);
  }
}

void CSimpleSocketCallbackBase::QueueText(std::string_view text) {
  {
    std::scoped_lock lock(m_queueLock);
    m_sendQueue.Append(text.data(), static_cast<uint32_t>(text.size()));
  }
  // Called after the block above has released m_queueLock, because FlushSendBuffer takes the same
  // non-recursive mutex.
  FlushSendBuffer();
}

uint32_t CSimpleSocketCallbackBase::QueuedBytes() {
  std::scoped_lock lock(m_queueLock);
  return m_sendQueue.GetLength();
}

}  // namespace ssh
