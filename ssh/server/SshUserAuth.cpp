// The method table of user authentication, the answers of methods not offered, FAILURE lists,
// failure counts and bans, and SUCCESS.
#include "ssh/server/SshUserAuth.h"

#include <algorithm>
#include <array>

#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"

namespace ssh {
namespace {

using AuthMethods = CSSHDCom::AuthMethods;

// For methods that are known but not offered under any setting. Their rows can leave the handler
// null, because Request calls it only when this test returns true.
bool Never(AuthMethods) {
  return false;
}
// True for passwords alone and for both methods together. With keys only, "password" goes to
// PasswordWithKeys instead of being refused outright.
bool UnlessKeysOnly(AuthMethods methods) {
  return methods != AuthMethods::kPublicKey;
}
bool UnlessPasswordsOnly(AuthMethods methods) {
  return methods != AuthMethods::kPassword;
}

}  // namespace

// A method: whether the settings offer it, its handler, and its answer when not offered.
struct SshUserAuth::MethodRow {
  std::string_view name;
  bool (*offered)(AuthMethods methods);
  // May be nullptr only where offered is Never; Request calls it without a test.
  int (SshUserAuth::*run)(const std::string& name);
  int (SshUserAuth::*notOffered)(const std::string& name);
};

// Names are compared exactly, case included. The table is static, so the returned row stays valid;
// nullptr means that the method is unknown.
const SshUserAuth::MethodRow* SshUserAuth::FindMethod(std::string_view name) {
  static constexpr std::array<MethodRow, 4> kMethods{{
      {"none", &Never, nullptr, &SshUserAuth::NoneMethod},
      {"password", &UnlessKeysOnly, &SshUserAuth::Password, &SshUserAuth::PasswordWithKeys},
      {"publickey", &UnlessPasswordsOnly, &SshUserAuth::PublicKey, &SshUserAuth::NotOffered},
      {"keyboard-interactive", &Never, nullptr, &SshUserAuth::NotOffered},
  }};
  const auto found = std::find_if(kMethods.begin(), kMethods.end(),
                                  [name](const MethodRow& row) { return row.name == name; });
  return found == kMethods.end() ? nullptr : &*found;
}

CSSHPacketLayer& SshUserAuth::Packets() const {
  return session_.Packets();
}

// The limit is inclusive and counts bytes. A NUL is refused because code that takes C strings
// would read only the part before it.
bool SshUserAuth::Takeable(std::string_view text, size_t limit) {
  return text.size() <= limit && text.find('\0') == std::string_view::npos;
}

// Reads the three fields common to all methods and leaves the rest of the message to the method's
// handler, so these reads must come first and in this order. The table then picks the handler or
// the answer for a method not offered.
int SshUserAuth::Request() {
  const SecureBytes user = Packets().GetString();
  const SecureBytes service = Packets().GetString();
  const SecureBytes method = Packets().GetString();
  // A logged-in session stays as it is (RFC 4252 section 5.1).
  if (session_.IsAuthenticated()) return 1;
  // Comes after the test for a logged-in session, which passes over even an incomplete request.
  if (Packets().Incoming().Truncated()) {
    session_.SessionLog(5, "null login/serv in auth request");
    return session_.ProtocolDisconnect("");
  }
  if (service.view() != "ssh-connection") {
    session_.SessionLog(5, "ssh-connection was expected");
    return session_.ProtocolDisconnect("ssh-connection was expected");
  }
  const std::string name(user.view());
  const MethodRow* row = FindMethod(method.view());
  if (row == nullptr) return NotOffered(name);
  if (row->offered(session_.Server().GetSettings().authMethods)) return (this->*row->run)(name);
  return (this->*row->notOffered)(name);
}

// Only the keys-only setting looks at the argument and at keyAccepted_. There the list is
// "publickey" at first, "password" once the key was accepted, and both when the user may log in by
// password. The views point to literals, so they outlive the call.
std::string_view SshUserAuth::MethodList(bool mayUsePassword) const {
  switch (session_.Server().GetSettings().authMethods) {
    case AuthMethods::kPasswordAndKey:
      return "password,publickey";
    case AuthMethods::kPassword:
      return "password";
    case AuthMethods::kPublicKey:
      break;
  }
  if (mayUsePassword) return "password,publickey";
  return keyAccepted_ ? "password" : "publickey";
}

int SshUserAuth::NoneMethod(const std::string& name) {
  if (session_.Server().GetSettings().authMethods != AuthMethods::kPublicKey) return Refuse(false);
  // Starting over with "none" drops an accepted key, so that MethodList names "publickey" again
  // and not "password".
  keyAccepted_ = false;
  return Refuse(session_.Server().OnUserLookup(session_, name));
}

// "password" while only keys are offered: the password that must follow the key, of the same
// user, or the password of a user the server lets in by password.
int SshUserAuth::PasswordWithKeys(const std::string& name) {
  CSSHDCom& server = session_.Server();
  // After an accepted key the decision is made here: another user name, or a setting that wants no
  // password, is refused and does not go on to the lookup below.
  if (keyAccepted_) {
    if (server.GetSettings().passwordAfterKey && name == keyUser_) return CheckPassword(name, true);
    return Refuse(false);
  }
  if (!server.OnUserLookup(session_, name)) return Failure("publickey", false);
  return CheckPassword(name, false);
}

int SshUserAuth::NotOffered(const std::string&) {
  return Refuse(false);
}

// Sends FAILURE first and counts afterwards. The result of the send is dropped; whether the read
// goes on depends on whether the session has been asked to close.
int SshUserAuth::Refuse(bool mayUsePassword) {
  static_cast<void>(Failure(MethodList(mayUsePassword), false));
  CSSHDCom& server = session_.Server();
  const CSSHDCom::Settings& settings = server.GetSettings();
  if (settings.autoBansOff) return session_.CloseRequested() ? 0 : 1;
  // Unusable settings fall back to 3, but a maxPerAddress of 0 is kept. With failuresBeforeBan 0
  // and maxPerAddress 5 the values are 3 and 5, so 10 is passed on.
  const int failures = settings.failuresBeforeBan < 1 ? 3 : settings.failuresBeforeBan;
  const int perAddress = settings.maxPerAddress < 0 ? 3 : settings.maxPerAddress;
  (void)server.CountFailureAndBan(reinterpret_cast<const sockaddr*>(&session_.PeerAddress()),
                                  2 * std::max(failures, perAddress));
  return session_.CloseRequested() ? 0 : 1;
}

// Only sends the answer. It counts nothing, so a caller that wants the attempt counted must use
// Refuse or raise failures_ itself.
int SshUserAuth::Failure(std::string_view methods, bool partial) {
  Packets().StartPacket(SSH_MSG_USERAUTH_FAILURE);
  Packets().PutCString(methods);
  Packets().PutByte(partial ? 1 : 0);
  return session_.SendMessage() ? 1 : 0;
}

// The banner must go out before SUCCESS, since RFC 4252 allows it only until authentication is
// complete. A failed send returns 0 before the user is handed over.
int SshUserAuth::Succeed(session::SessionUser&& user) {
  const std::string& banner = session_.Server().GetSettings().banner;
  if (!banner.empty()) {
    Packets().StartPacket(SSH_MSG_USERAUTH_BANNER);
    Packets().PutCString(banner);
    Packets().PutCString("");
    if (!session_.SendMessage()) return 0;
  }
  session_.SessionLog(5, "user (" + session_.LoginName() + ") granted access");
  Packets().StartPacket(SSH_MSG_USERAUTH_SUCCESS);
  if (!session_.SendMessage()) return 0;
  // Must follow the send: delayed compression begins after SUCCESS, which itself still goes out
  // uncompressed.
  Packets().StartDelayedCompression();
  passwordChangePending_ = false;
  // Moves the user into the session; the caller's object must not be used after this.
  session_.TakeUser(std::move(user));
  return 1;
}

// Always returns 0, so that callers can end the read with "return End(...)".
int SshUserAuth::End(std::string_view text) {
  static_cast<void>(session_.ProtocolDisconnect(text));
  session_.SessionLog(5, text);
  return 0;
}

}  // namespace ssh
