#pragma once

#include <cstdint>
#include <string>

namespace session {

// One row of the activity list: what a running FTP, web or SSH session shows of itself.
struct SessionActivity {
  // 0 not logged in, 1 user name given, 2 logged in.
  int loginState = 0;
  // The server's number for the session: the connection thread's id (FTP, web) or the session's
  // id (SSH).
  uint64_t sessionId = 0;
  // Seconds since 1970 when the client connected.
  int64_t connectTime = 0;
  std::string userName;
  // The protocol's number for the command or request running, its shown name ("RETR", "List")
  // and the text shown beside it (never a password).
  int commandId = 0;
  std::string action;
  std::string commandLine;
  std::string peerAddress;
};

}  // namespace session
