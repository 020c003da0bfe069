// The ends of an SSH session, each with its reason.
#include <string>

#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"

namespace ssh {

// Does nothing if either side has already sent a disconnect or the connection is gone, so the
// client gets at most one from here.
void CSSHUser::Disconnect() {
  if (disconnectSent_ || disconnectReceived_ || !socket_->HasSocket() ||
      socket_->IsConnectionAlive() == 0)
    return;
  static_cast<void>(ProtocolDisconnect("Disconnecting"));
}

// Looks the reason up in the table; one without a row leaves the text empty.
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
  // Added after the send, so the thread count reaches the log but not the client.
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

// Returns the result of ProtocolDisconnect, so that a message handler can return it as its own.
int CSSHUser::DisconnectNoUser() {
  SessionLog(5, "User account not specified");
  return ProtocolDisconnect("User account not specified");
}

int CSSHUser::DisconnectNotAllowed() {
  static_cast<void>(ProtocolDisconnect("connection type not allowed"));
  if (!server_.GetSettings().autoBansOff)
    server_.BanAddress(reinterpret_cast<const sockaddr*>(&peer_));
  return 1;
}

// Meant to be called repeatedly with the current time. The limit itself already counts as
// exceeded: with 60 seconds, a session 59 seconds old goes on and one exactly 60 seconds old ends.
void CSSHUser::CheckLoginTime(std::chrono::steady_clock::time_point now) {
  if (IsAuthenticated() || closeRequested_) return;
  if (now - created_ < server_.GetSettings().loginTimeLimit) return;
  SessionLog(5, "Login time limit exceeded...");
  static_cast<void>(ProtocolDisconnect("Login time limit exceeded..."));
}

}  // namespace ssh
