// The connection protocol before channels exist: every channel open and global request is
// refused.
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"

namespace ssh {
namespace {

constexpr uint32_t kOpenConnectFailed = 2;

}  // namespace

int CSSHUser::GlobalRequest() {
  static_cast<void>(m_packets.GetString());
  const uint8_t wantReply = m_packets.GetByte();
  if (m_packets.Incoming().Truncated()) return 0;
  if (wantReply == 0) return 1;
  m_packets.StartPacket(SSH_MSG_REQUEST_FAILURE);
  return SendMessage() ? 1 : 0;
}

int CSSHUser::ChannelOpen() {
  static_cast<void>(m_packets.GetString());
  const uint32_t sender = m_packets.GetInt();
  if (m_packets.Incoming().Truncated()) return 0;
  if (m_loginName.empty()) return DisconnectNoUser();
  m_packets.StartPacket(SSH_MSG_CHANNEL_OPEN_FAILURE);
  m_packets.PutInt(sender);
  m_packets.PutInt(kOpenConnectFailed);
  m_packets.PutCString("");
  m_packets.PutCString("");
  return SendMessage() ? 1 : 0;
}

}  // namespace ssh
