// Logins of the FTP session: USER, PASS, SITE, PSWD and the FTP answers to the outcomes of the
// domain's login step.

#include <algorithm>
#include <string>

#include "common/CActivityLog.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/FtpCommands.h"
#include "ftp/FtpText.h"
#include "session/LoginStep.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

using namespace ftp;

// Takes the name only; the password is judged later by OnPass. A USER without TLS on a domain that
// requires it puts the state back to kNotLoggedIn, so a following PASS is refused, while an empty
// USER leaves the state as it was.
void CUT_FTPThread::OnUser() {
  if (ftpServer_->Settings().tlsRequired && !IsTlsEnabled()) {
    Refuse("504 SSL connections required...\r\n");
    loginState_.store(kNotLoggedIn);
    return;
  }
  if (argument_.empty()) {
    Refuse("500 USER: command not understood\r\n");
    return;
  }
  const std::string name = argument_.substr(0, kMaxUserName);
  SetUserName(AnsiToText(name));
  loginState_.store(kUserGiven);
  Reply("331 password required for " + NeutralizeClientText(name) + "\r\n");
  // From here on the stored command line holds the shortened name, not the full text the client
  // sent.
  SetCommandLine("USER " + name);
}

void CUT_FTPThread::OnPass() {
  if (loginState_.load() == kNotLoggedIn) {
    Refuse("500 PASS: USER must be sent first\r\n");
    return;
  }
  const std::string_view given = RestOfLine(commandLine_);
  if (given.empty()) {
    Refuse("500 PASS: command not understood\r\n");
    return;
  }
  std::string password = AnsiToText(given);
  // The line still holds the password in clear. `given` is a view into it, so the copy above has
  // to be made before the line is emptied.
  SetCommandLine({});
  std::string name;
  {
    // The name is copied under the lock in a scope of its own, so the lock is not held while the
    // login step runs.
    std::scoped_lock guard(shownLock_);
    name = userName_;
  }
  session::SessionUser user;
  const session::LoginResult result = RunLoginStep(name, password, user);
  // Overwritten before AnswerLogin, which may pause before it returns.
  std::fill(password.begin(), password.end(), '\0');
  AnswerLogin(result, user);
  argument_.clear();
}

void CUT_FTPThread::TakeSessionUser(const session::SessionUser& user) {
  DomainConnection::TakeSessionUser(user);
  // A limit of 0 means the user has none of their own, and the session keeps the one it already
  // had.
  if (user.sessionTimeLimit != 0) sessionTimeLimit_ = user.sessionTimeLimit;
}

// Turns an outcome into a reply, a login state and the decision whether the session goes on. There
// is no default case: an outcome added to the enum needs its own, or the client gets no answer to
// PASS.
void CUT_FTPThread::AnswerLogin(const session::LoginResult& result,
                                const session::SessionUser& user) {
  using session::LoginOutcome;
  switch (result.outcome) {
    case LoginOutcome::kAccepted:
      TakeSessionUser(user);
      Reply("230-Logged on\r\n230 \r\n");
      loginState_.store(kLoggedIn);
      // The recount follows the reply, so the client's 230 does not wait for it, and it is skipped
      // when the session is already ending.
      if (lastResult_ == 1 && !EndRequested()) area_.RecountQuota(user_);
      return;
    case LoginOutcome::kPasswordExpired:
      // Logged on only to change the password with SITE PSWD.
      TakeSessionUser(user);
      Reply(session::LoginRefusalReply(result));
      lastResult_ = 0;
      loginState_.store(kNotLoggedIn);
      // Together with kNotLoggedIn this opens just one door in OnSite: SITE PSWD is let through
      // and SITE CHMOD is not.
      passwordChangeState_ = 1;
      return;
    case LoginOutcome::kLockedOut:
      Refuse(session::LoginRefusalReply(result));
      loginState_.store(kNotLoggedIn);
      // Unlike the refusals below, a lockout leaves endSession_ alone, so the client may send USER
      // again after the pause.
      Pause(session::LoginRefusalPauseMs(result.outcome));
      return;
    case LoginOutcome::kRefused:
    case LoginOutcome::kWrongCode:
    case LoginOutcome::kCodeMailed:
    case LoginOutcome::kDisabled:
    case LoginOutcome::kOverAddressLimit:
    case LoginOutcome::kAddressRefused:
    case LoginOutcome::kBanned:
      Refuse(session::LoginRefusalReply(result));
      loginState_.store(kNotLoggedIn);
      Pause(session::LoginRefusalPauseMs(result.outcome));
      // Set after the reply and the pause, so the client is told the reason before the session
      // ends.
      endSession_.store(1);
      return;
  }
}

void CUT_FTPThread::OnSite() {
  if (argument_.empty()) {
    Refuse("501 SITE: Invalid parameter...\r\n");
    return;
  }
  const std::string word = UpperAscii(argument_);
  const bool loggedIn = loginState_.load() == kLoggedIn;
  if (loggedIn && word == "CHMOD") {
    SiteChmod();
    return;
  }
  if ((!loggedIn && passwordChangeState_ == 0) || word != "PSWD") {
    Refuse("502 Command not supported\r\n");
    return;
  }
  SitePassword();
}

void CUT_FTPThread::SitePassword() {
  // In "SITE PSWD old new" the pieces count from 0, so 2 is the old password and 3 the new one.
  const std::string oldGiven = LinePiece(commandLine_, 2);
  const std::string newGiven = LinePiece(commandLine_, 3);
  if (oldGiven.empty() || newGiven.empty()) {
    Refuse("500 command not understood...\r\n");
    return;
  }
  CRegFuncSrvr& store = ftpServer_->Store();
  const session::LoginSettings& settings = ftpServer_->LoginSettings();
  CSUser record;
  // The record is loaded afresh by id, so the name and password rules used below are the store's,
  // not the session's copy.
  record.id = user_.id;
  record.domainId = user_.domainId;
  const bool loaded = record.id > 0 && store.LoadUser(record);
  // The old password is judged by the store's own check, exactly as a login would judge it.
  const bool oldRight =
      loaded && store.CheckUserLogin(static_cast<uint32_t>(record.domainId), record.name,
                                     FromClientText(oldGiven, kMaxPassword),
                                     settings.userNameCaseIgnored) == record.id;
  // A user who may not change passwords still can after an expired login, when
  // passwordChangeState_ is 1. The old password must be right in both cases.
  if (!oldRight || (record.mayChangePassword == 0 && passwordChangeState_ == 0)) {
    Refuse("550 Access denied...\r\n");
    return;
  }
  std::string error;
  const std::string newPassword = FromClientText(newGiven, kMaxPassword);
  // A user with a change interval gets the next change date scheduled; forcing would date the
  // next change now, and the new password would be expired at the next login.
  const bool force = record.firstPasswordChange == 0 && record.passwordInterval == 0;
  if (store.ChangePassword(static_cast<uint32_t>(record.domainId), record.name, newPassword,
                           settings.passwordLevel, error, force) != 0) {
    (void)store.SaveConfig();
    (void)WriteMachineDword("Global", "dbr", 1);
    (void)LogSessionEvent(kLogLogins, "[" + NeutralizeClientText(record.name) + "] User changed password");
    Reply("230 Password changed - re-login with new credentials...\r\n");
    return;
  }
  (void)LogSessionEvent(kLogLogins, "[" + NeutralizeClientText(record.name) + "] " + error);
  // The store's own reason, when it gives one, goes to the client as a 501.
  Refuse(error.empty() ? std::string("550 Access denied...\r\n")
                       : "501 " + TextToAnsi(error) + "\r\n");
}

void CUT_FTPThread::OnPswd() {
  Refuse(passwordChangeState_ != 0 ? "502 Use SITE PSWD <old password> <new password>\r\n"
                                   : "530 Please login first\r\n");
}
