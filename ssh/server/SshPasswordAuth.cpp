// The "password" method: one-time codes, expired passwords and their change, and the attempts a
// session may make.
#include "ssh/server/SshUserAuth.h"

#include "session/LoginStep.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"

namespace ssh {
namespace {

constexpr uint8_t SSH_MSG_USERAUTH_PASSWD_CHANGEREQ = 60;
constexpr int kMaxPasswordFailures = 3;

using Kind = CSSHDCom::LoginAnswer::Kind;

}  // namespace

int SshUserAuth::CheckPassword(const std::string& name, bool keyFirst) {
  // All fields are read before the one Truncated test, so nothing is acted on until the whole
  // request has proved complete.
  const bool changing = Packets().GetByte() != 0;
  const SecureBytes password = Packets().GetString();
  const SecureBytes newPassword = changing ? Packets().GetString() : SecureBytes();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("");
  session_.SetLoginName(name);
  session_.SetCurrentAction(SessionAction::kLogin);
  // Unusable text is not refused here: the flag goes to the login event, so the server still sees
  // the attempt and chooses the answer.
  const bool takeable =
      Takeable(name, session::kMaxUserName) && Takeable(password.view(), session::kMaxPassword);
  CSSHDCom::LoginAnswer answer =
      session_.Server().OnLoginAttempt(session_, name, password.view(), takeable);
  if (answer.kind == Kind::kEnd) return End(answer.text);
  // failures_ does not yet include this attempt: with two counted before it, a third wrong code
  // ends the session here.
  if (answer.kind == Kind::kWrongCode && failures_ >= 2)
    return End("One Time Password (OTP) failed...");
  // A new password is taken only after this session has sent a change request; one that comes
  // unasked falls through to PasswordChangeRequest below.
  if (answer.kind == Kind::kChangePassword && passwordChangePending_ && changing) {
    std::string error;
    if (session_.Server().OnPasswordChange(session_, name, newPassword.view(), error)) {
      passwordChangePending_ = false;
      answer.kind = Kind::kAccepted;
    } else {
      changeError_ = error;
      session_.SessionLog(5, error);
    }
  }
  // Counts accepted attempts and change requests too. PublicKey shares the counter, so after one
  // failed key check the second wrong password already reaches the limit of three.
  ++failures_;
  if (answer.kind == Kind::kChangePassword) return PasswordChangeRequest();
  if (answer.kind == Kind::kAccepted && (!keyFirst || name == keyUser_))
    return Succeed(std::move(answer.user));
  if (failures_ >= kMaxPasswordFailures) {
    static_cast<void>(session_.ProtocolDisconnect("Too many logon attempts."));
    session_.SessionLog(5, "password failure (" + name + ")");
    return 0;
  }
  return Failure(MethodList(false), false);
}

int SshUserAuth::PasswordChangeRequest() {
  Packets().StartPacket(SSH_MSG_USERAUTH_PASSWD_CHANGEREQ);
  // The prompt is the reason the last change failed, if one is kept, and otherwise the login name.
  Packets().PutCString(passwordChangePending_ && !changeError_.empty() ? changeError_
                                                                       : session_.LoginName());
  Packets().PutCString("");
  passwordChangePending_ = true;
  return session_.SendMessage() ? 1 : 0;
}

}  // namespace ssh
