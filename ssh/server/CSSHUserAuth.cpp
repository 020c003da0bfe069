// User authentication (RFC 4252).
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"

namespace ssh {

int CSSHUser::UserAuthRequest() {
  static_cast<void>(m_packets.GetString());
  static_cast<void>(m_packets.GetString());
  static_cast<void>(m_packets.GetString());
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("");
  m_packets.StartPacket(SSH_MSG_USERAUTH_FAILURE);
  m_packets.PutCString("publickey,password");
  m_packets.PutByte(0);
  return SendMessage() ? 1 : 0;
}

}  // namespace ssh
