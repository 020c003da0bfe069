// User authentication (RFC 4252): "password" with one-time codes and password changes,
// "publickey" with key queries and signatures, FAILURE lists, failure counts and bans.
#include <algorithm>
#include <array>
#include <memory>

#include "session/LoginStep.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/Base64Encode.h"
#include "ssh/transport/SshMessages.h"
#include "ssh/transport/cryptECDH.h"
#include "ssh/transport/cryptoDSS.h"
#include "ssh/transport/cryptoED25519.h"
#include "ssh/transport/cryptoRSA.h"

namespace ssh {
namespace {

constexpr uint8_t SSH_MSG_USERAUTH_PK_OK = 60;
// Shares the number 60 with PK_OK: RFC 4252 reserves 60 to 79 for method-specific messages, and
// the client tells them apart by the method it last asked for.
constexpr uint8_t SSH_MSG_USERAUTH_PASSWD_CHANGEREQ = 60;
// Both limits are compared with the same m_authFailures. After two failed passwords and one
// refused key the count is 3; another refused key makes 4 and may go on, but another failed
// password makes 4 as well and ends the session.
constexpr int kMaxPasswordFailures = 3;
constexpr int kMaxKeyFailures = 5;

using Kind = CSSHDCom::LoginAnswer::Kind;

// The key object of a signature algorithm, with the key type of its one-line form.
struct KeyAlgorithm {
  const char* name;
  const char* keyType;
  std::unique_ptr<cryptoKEX> (*make)();
};

// Returns the base pointer, so that every table row can hold the same function type whatever class
// it creates.
template <typename T>
std::unique_ptr<cryptoKEX> Make() {
  return std::make_unique<T>();
}

// The three RSA rows differ in the signature's hash but use the same kind of key, hence one key
// type for all of them.
constexpr std::array<KeyAlgorithm, 8> kKeyAlgorithms{{
    {"ssh-rsa", "ssh-rsa", &Make<cryptoRSA>},
    {"rsa-sha2-256", "ssh-rsa", &Make<cryptoRSA_SHA2_256>},
    {"rsa-sha2-512", "ssh-rsa", &Make<cryptoRSA_SHA2_512>},
    {"ssh-dss", "ssh-dss", &Make<cryptoDSS>},
    {"ssh-ed25519", "ssh-ed25519", &Make<cryptoED25519>},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256", &Make<cryptECDH256>},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384", &Make<cryptECDH384>},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521", &Make<cryptECDH521>},
}};

// Matches the whole name, case included. The result points into the constant table, so it stays
// valid; null means the algorithm is not supported.
const KeyAlgorithm* FindKeyAlgorithm(std::string_view name) {
  const auto found = std::find_if(kKeyAlgorithms.begin(), kKeyAlgorithms.end(),
                                  [name](const KeyAlgorithm& a) { return name == a.name; });
  return found == kKeyAlgorithms.end() ? nullptr : &*found;
}

// The limit is inclusive: a text of exactly `limit` bytes passes, one byte more or an embedded NUL
// does not.
bool Takeable(std::string_view text, size_t limit) {
  return text.size() <= limit && text.find('\0') == std::string_view::npos;
}

}  // namespace

// Reads the three fields common to all methods and leaves the packet positioned at the method's
// own fields, which PasswordAuth and PublicKeyAuth read next. No handler may skip or reorder these
// reads.
int CSSHUser::UserAuthRequest() {
  const SecureBytes user = m_packets.GetString();
  const SecureBytes service = m_packets.GetString();
  const SecureBytes method = m_packets.GetString();
  // A logged-in session stays as it is (RFC 4252 section 5.1).
  if (m_authenticated) return 1;
  if (m_packets.Incoming().Truncated()) {
    SessionLog(5, "null login/serv in auth request");
    return ProtocolDisconnect("");
  }
  if (service.view() != "ssh-connection") {
    SessionLog(5, "ssh-connection was expected");
    return ProtocolDisconnect("ssh-connection was expected");
  }
  const std::string name(user.view());
  const CSSHDCom::AuthMethods methods = m_server.GetSettings().authMethods;
  // In key-only mode a "password" request falls through to MethodNotOffered, which may still
  // accept it, so that call is not always a refusal.
  if (method.view() == "password" && methods != CSSHDCom::AuthMethods::kPublicKey)
    return PasswordAuth(name, false);
  if (method.view() == "publickey" && methods != CSSHDCom::AuthMethods::kPassword)
    return PublicKeyAuth(name);
  return MethodNotOffered(name, method.view());
}

// The argument matters only in key-only mode, since the other modes return from the switch. There,
// an accepted key leaves "password" as the method to continue with.
std::string_view CSSHUser::MethodList(bool mayUsePassword) const {
  switch (m_server.GetSettings().authMethods) {
    case CSSHDCom::AuthMethods::kPasswordAndKey:
      return "password,publickey";
    case CSSHDCom::AuthMethods::kPassword:
      return "password";
    case CSSHDCom::AuthMethods::kPublicKey:
      break;
  }
  if (mayUsePassword) return "password,publickey";
  return m_keyAccepted ? "password" : "publickey";
}

int CSSHUser::MethodNotOffered(const std::string& name, std::string_view method) {
  const CSSHDCom::Settings& settings = m_server.GetSettings();
  const bool keysOnly = settings.authMethods == CSSHDCom::AuthMethods::kPublicKey;
  bool mayUsePassword = false;
  if (keysOnly && method == "none") {
    // A "none" request starts over: a key accepted earlier no longer counts.
    m_keyAccepted = false;
    mayUsePassword = m_server.OnUserLookup(*this, name);
  } else if (keysOnly && method == "password") {
    if (m_keyAccepted) {
      // The password that must follow the key, of the same user.
      if (settings.passwordAfterKey && name == m_keyUser) return PasswordAuth(name, true);
    } else {
      // Without an accepted key, the server's user lookup decides whether this user may try a
      // password at all; otherwise the client is pointed back to "publickey".
      if (!m_server.OnUserLookup(*this, name)) return AuthFailure("publickey", false);
      return PasswordAuth(name, false);
    }
  }
  // The send result is dropped so that the failure is counted against the address even when the
  // reply cannot go out.
  static_cast<void>(AuthFailure(MethodList(mayUsePassword), false));
  if (settings.autoBansOff) return m_closeRequested ? 0 : 1;
  // Settings out of range fall back to 3, though a per-address maximum of 0 is kept. The threshold
  // is twice the larger value: 5 and 3 give 10, while 0 and -1 become 3 and 3 and give 6.
  const int failures = settings.failuresBeforeBan < 1 ? 3 : settings.failuresBeforeBan;
  const int perAddress = settings.maxPerAddress < 0 ? 3 : settings.maxPerAddress;
  const auto* peer = reinterpret_cast<const sockaddr*>(&m_peer);
  int level = 0;
  if (m_server.CountAddressFailure(peer, 2 * std::max(failures, perAddress), level)) {
    m_server.AccessControl().AddTemporaryBanSockaddr(peer, settings.banSeconds, level);
  }
  return m_closeRequested ? 0 : 1;
}

// `keyFirst` marks a password that completes an accepted key; success then also requires the name
// the key was accepted for.
int CSSHUser::PasswordAuth(const std::string& name, bool keyFirst) {
  const bool changing = m_packets.GetByte() != 0;
  const SecureBytes password = m_packets.GetString();
  // The new password is on the wire only when the change flag is set; reading it otherwise would
  // mark the packet as truncated.
  const SecureBytes newPassword = changing ? m_packets.GetString() : SecureBytes();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("");
  SetLoginName(name);
  SetCurrentAction(SessionAction::kLogin);
  // An oversized name or password is not refused here: the server object is told through
  // `takeable` and gives the answer.
  const bool takeable =
      Takeable(name, session::kMaxUserName) && Takeable(password.view(), session::kMaxPassword);
  CSSHDCom::LoginAnswer answer = m_server.OnLoginAttempt(*this, name, password.view(), takeable);
  if (answer.kind == Kind::kEnd) return AuthEnd(answer.text);
  // The counter still holds earlier attempts only, as it is raised further down. With 0 or 1 a
  // wrong code gets an ordinary failure; with 2, the third attempt, the session ends.
  if (answer.kind == Kind::kWrongCode && m_authFailures >= 2)
    return AuthEnd("One Time Password (OTP) failed...");
  // A change is taken only after this session has asked for one. On success the answer becomes
  // kAccepted and continues as a normal login with the user it already carries.
  if (answer.kind == Kind::kChangePassword && m_passwordChangePending && changing) {
    std::string error;
    if (m_server.OnPasswordChange(*this, name, newPassword.view(), error)) {
      m_passwordChangePending = false;
      answer.kind = Kind::kAccepted;
    } else {
      // Kept for PasswordChangeRequest, which shows it as the next prompt.
      m_changeError = error;
      SessionLog(5, error);
    }
  }
  // Counts every attempt that gets this far, whatever its answer. A change request returns before
  // the limit is checked.
  ++m_authFailures;
  if (answer.kind == Kind::kChangePassword) return PasswordChangeRequest();
  if (answer.kind == Kind::kAccepted && (!keyFirst || name == m_keyUser))
    return AuthSuccess(std::move(answer.user));
  if (m_authFailures >= kMaxPasswordFailures) {
    static_cast<void>(ProtocolDisconnect("Too many logon attempts."));
    SessionLog(5, "password failure (" + name + ")");
    return 0;
  }
  return AuthFailure(MethodList(false), false);
}

int CSSHUser::PublicKeyAuth(const std::string& name) {
  // Each publickey request, even a mere query, cancels an earlier accepted key.
  m_keyAccepted = false;
  const bool signature = m_packets.GetByte() != 0;
  const SecureBytes algorithm = m_packets.GetString();
  const SecureBytes blob = m_packets.GetString();
  const SecureBytes signed_ = signature ? m_packets.GetString() : SecureBytes();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("");
  const KeyAlgorithm* kind = FindKeyAlgorithm(algorithm.view());
  if (kind == nullptr) return AuthFailure("", false);
  std::unique_ptr<cryptoKEX> key = kind->make();
  CSSHBuffer blobBuffer;
  blobBuffer.Append(blob.data(), blob.size());
  if (key->SetPublicBlob(blobBuffer) != 1) return AuthFailure("", false);
  // Without a signature this is only a query. PK_OK says that the algorithm is known and the blob
  // parses; whether the user may log in with the key is decided on the signed request.
  if (!signature) {
    m_packets.StartPacket(SSH_MSG_USERAUTH_PK_OK);
    m_packets.PutString(algorithm.data(), static_cast<uint32_t>(algorithm.size()));
    m_packets.PutString(blob.data(), static_cast<uint32_t>(blob.size()));
    return SendMessage() ? 1 : 0;
  }
  // Rebuilds the bytes the client signed (RFC 4252 section 7). Order and encoding must match
  // exactly or every signature fails; the session id ties the signature to this connection. The
  // service can be a constant because UserAuthRequest accepts no other, and the byte 1 is the
  // signature flag.
  CSSHBuffer data;
  data.PutString(m_sessionId.span());
  data.PutByte(SSH_MSG_USERAUTH_REQUEST);
  data.PutCString(name);
  data.PutCString("ssh-connection");
  data.PutCString("publickey");
  data.PutByte(1);
  data.PutString(algorithm.span());
  data.PutString(blob.span());
  const std::span<const uint8_t> sig(signed_.data(), signed_.size());
  // Checked before the server is asked about the key, so OnPublicKey sees only keys whose private
  // half the client has proved to hold.
  if (key->Verify(sig, std::span<const uint8_t>(data.GetData(), data.GetLength())) != 1) {
    SessionLog(5, "pub key failure...");
    return AuthFailure("", false);
  }
  SetLoginName(name);
  SetCurrentAction(SessionAction::kLogin);
  CSSHDCom::LoginAnswer answer;
  if (Takeable(name, session::kMaxUserName))
    answer = m_server.OnPublicKey(*this, name, std::span(blob.data(), blob.size()));
  if (answer.kind == Kind::kEnd) return AuthEnd(answer.text);
  if (answer.kind == Kind::kAccepted) {
    m_keyAccepted = true;
    m_keyUser = name;
    // Partial success: the key was right but a password is still wanted. The user in this answer
    // is dropped, as the password login brings its own.
    if (m_server.GetSettings().passwordAfterKey) return AuthFailure("password", true);
    return AuthSuccess(std::move(answer.user));
  }
  if (m_server.GetSettings().authMethods != CSSHDCom::AuthMethods::kPassword) {
    const bool keysOnly = m_server.GetSettings().authMethods == CSSHDCom::AuthMethods::kPublicKey;
    // A user who may log in by password is sent there without raising the failure count. In
    // key-only mode the user lookup must agree first.
    if ((!keysOnly || m_server.OnUserLookup(*this, name)) && m_server.OnPasswordCheck(name)) {
      return AuthFailure("password", false);
    }
  }
  SessionLog(5, "key check failure (" + name + ")");
  // Raised before the comparison, so the attempt that brings the count to 5 is the one that ends
  // the session.
  if (++m_authFailures >= kMaxKeyFailures) return AuthEnd("key check failed (max fails)");
  return AuthFailure("publickey", false);
}

// `partial` tells the client that its request succeeded but more methods are needed. The result
// follows the handler convention: 1 to go on, 0 when nothing more can be sent.
int CSSHUser::AuthFailure(std::string_view methods, bool partial) {
  m_packets.StartPacket(SSH_MSG_USERAUTH_FAILURE);
  m_packets.PutCString(methods);
  m_packets.PutByte(partial ? 1 : 0);
  return SendMessage() ? 1 : 0;
}

int CSSHUser::PasswordChangeRequest() {
  m_packets.StartPacket(SSH_MSG_USERAUTH_PASSWD_CHANGEREQ);
  // The first prompt is the login name; after a refused change it is the reason. The pending flag
  // is therefore set only after the prompt has been chosen.
  m_packets.PutCString(m_passwordChangePending && !m_changeError.empty() ? m_changeError
                                                                         : m_loginName);
  m_packets.PutCString("");
  m_passwordChangePending = true;
  return SendMessage() ? 1 : 0;
}

int CSSHUser::AuthSuccess(session::SessionUser&& user) {
  const std::string& banner = m_server.GetSettings().banner;
  // The banner has to precede SUCCESS, after which the protocol allows no authentication messages
  // from the server.
  if (!banner.empty()) {
    m_packets.StartPacket(SSH_MSG_USERAUTH_BANNER);
    m_packets.PutCString(banner);
    m_packets.PutCString("");
    if (!SendMessage()) return 0;
  }
  SessionLog(5, "user (" + m_loginName + ") granted access");
  m_packets.StartPacket(SSH_MSG_USERAUTH_SUCCESS);
  if (!SendMessage()) return 0;
  // Delayed compression starts with the packet after SUCCESS, so SUCCESS itself must already be
  // framed uncompressed. A failed send returns earlier and leaves the session without a user.
  m_packets.StartDelayedCompression();
  m_user = std::move(user);
  m_userLogFile = m_server.UserLogFileOf(m_user.record);
  m_passwordChangePending = false;
  // Reads m_user, so it follows the move; the session is marked authenticated only once the area
  // is ready.
  SetUpArea();
  MarkAuthenticated();
  return 1;
}

int CSSHUser::AuthEnd(std::string_view text) {
  static_cast<void>(ProtocolDisconnect(text));
  SessionLog(5, text);
  return 0;
}

}  // namespace ssh
