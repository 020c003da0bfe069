// The ends of an SSH session, each with its reason.
#include <string>

#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"

namespace ssh {

void CSSHUser::Disconnect() {
  if (m_disconnectSent || m_disconnectReceived || !m_socket->HasSocket() ||
      m_socket->IsConnectionAlive() == 0)
    return;
  static_cast<void>(ProtocolDisconnect("Disconnecting"));
}

void CSSHUser::DisconnectForLimit(SessionLimit reason, int activeThreads) {
  struct Row {
    SessionLimit reason;
    const char* text;
  };
  static constexpr Row kRows[] = {
      {SessionLimit::kTooManyUsers, "Too many users..."},
      {SessionLimit::kTooManyForAddress, "Too many users for this IP..."},
      {SessionLimit::kTooManyConnections, "Too many connections..."},
      {SessionLimit::kReverseLookup, "Reverse lookup failed..."},
  };
  std::string text;
  for (const Row& row : kRows) {
    if (row.reason == reason) text = row.text;
  }
  static_cast<void>(ProtocolDisconnect(text));
  if (reason == SessionLimit::kTooManyConnections)
    text += " (" + std::to_string(activeThreads) + ")";
  SessionLog(5, text);
}

void CSSHUser::DisconnectLowResources() {
  static_cast<void>(ProtocolDisconnect("Server resources low, disconnecting..."));
}

void CSSHUser::DisconnectIdle() {
  static_cast<void>(ProtocolDisconnect("Idle timeout..."));
}

void CSSHUser::DisconnectSessionTimeout() {
  static_cast<void>(ProtocolDisconnect("Session timeout..."));
}

int CSSHUser::DisconnectNoUser() {
  SessionLog(5, "User account not specified");
  return ProtocolDisconnect("User account not specified");
}

int CSSHUser::DisconnectNotAllowed() {
  static_cast<void>(ProtocolDisconnect("connection type not allowed"));
  const CSSHDCom::Settings& settings = m_server.GetSettings();
  if (!settings.autoBansOff) {
    m_server.AccessControl().AddTemporaryBanSockaddr(reinterpret_cast<const sockaddr*>(&m_peer),
                                                     settings.banSeconds, 0);
  }
  return 1;
}

}  // namespace ssh
