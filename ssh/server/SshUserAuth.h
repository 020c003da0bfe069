#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "session/SessionUser.h"
#include "ssh/transport/CSSHPacketLayer.h"

namespace ssh {

class CSSHUser;

// User authentication of a session (RFC 4252): one table row per method the server knows
// ("none", "password", "publickey", "keyboard-interactive"), each with the settings that offer
// it, its handler and its answer when it is not offered; a method no row names meets the
// table's one default, a FAILURE with the methods left that counts towards a ban. The login
// itself (store, system and directory accounts, one-time codes, lock-outs) is the server's
// shared login step, reached through the server's login events. The session owns it; it runs
// on the connection thread.
//
// Handlers read the rest of the message after the method name from the session's packet layer;
// each returns 1 to go on, 0 to end the current read.
class SshUserAuth {
public:
  explicit SshUserAuth(CSSHUser& session) : session_(session) {}
  SshUserAuth(const SshUserAuth&) = delete;
  SshUserAuth& operator=(const SshUserAuth&) = delete;

  // SSH_MSG_USERAUTH_REQUEST.
  int Request();
  // Sends the banner and SUCCESS and hands the user to the session.
  int Succeed(session::SessionUser&& user);

private:
  struct MethodRow;
  [[nodiscard]] static const MethodRow* FindMethod(std::string_view name);

  // The methods (SshPasswordAuth.cpp, SshPublicKeyAuth.cpp and the answers when not offered).
  int Password(const std::string& name) { return CheckPassword(name, false); }
  int CheckPassword(const std::string& name, bool keyFirst);
  int PublicKey(const std::string& name);
  int NoneMethod(const std::string& name);
  int PasswordWithKeys(const std::string& name);
  int NotOffered(const std::string& name);

  // FAILURE with the methods left; counts a failure towards a ban of the address.
  int Refuse(bool mayUsePassword);
  int Failure(std::string_view methods, bool partial);
  int PasswordChangeRequest();
  // Ends the session with the text, which is logged too; 0.
  int End(std::string_view text);
  // The methods a client may go on with.
  [[nodiscard]] std::string_view MethodList(bool mayUsePassword) const;
  [[nodiscard]] CSSHPacketLayer& Packets() const;
  // A name or password the login may take: within the length, without a NUL.
  [[nodiscard]] static bool Takeable(std::string_view text, size_t limit);

  CSSHUser& session_;
  int failures_ = 0;  // failed and other password attempts, and failed key checks
  bool keyAccepted_ = false;
  std::string keyUser_;  // the user whose key was accepted
  bool passwordChangePending_ = false;
  std::string changeError_;  // the reason the last change failed
};

}  // namespace ssh
