/*
 * Ties the events of the SSH server to the domain's store, its login step and its logs. A password
 * login runs the login step and has AnswerOf turn the outcome into an answer, while a key login
 * first looks up the account, searches its key file and then runs the step without a password.
 * Both build their LoginDomain in LoginDomainOf, so they share the same failures, access list and
 * log routes. Password changes end in SignalPasswordChanged. Connection threads make these calls,
 * so the settings must be in place before the server starts.
 */
#include "ssh/server/DomainSshServer.h"

#include <ctime>

#include "accounts/PathRights.h"
#include "common/AddressFailures.h"
#include "common/AppFlags.h"
#include "common/CActivityLog.h"
#include "common/CrashNotifier.h"
#include "net/SocketAddress.h"
#include "ssh/server/DomainPorts.h"
#include "ssh/server/SftpServerEvents.h"
#include "ssh/server/UserKeyFile.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"
#include "store/ServerLogRouting.h"

namespace ssh {
namespace {

using Kind = CSSHDCom::LoginAnswer::Kind;

// The text goes to the client as the reason for the end; the answer carries no user.
CSSHDCom::LoginAnswer Ended(const char* text) {
  return {Kind::kEnd, text, {}};
}

// A disabled account's refused password login is logged, and so is the ban it starts.
void LogDisabledLogin(CSSHUser& session, std::string_view name,
                      const session::LoginResult& result) {
  using session::LoginOutcome;
  // A ban replaces the outcome that led to it, which is then found in bannedFor. A ban for
  // kDisabled logs both lines, a ban for another outcome logs none here, and a plain kDisabled
  // logs only the first.
  const bool banned = result.outcome == LoginOutcome::kBanned;
  if ((banned ? result.bannedFor : result.outcome) != LoginOutcome::kDisabled) return;
  session.SessionLog(kLogLogins, "user '" + std::string(name) + "' is disabled...");
  if (banned) session.SessionLog(kLogLogins, "ip is temporarily banned...");
}

}  // namespace

DomainSshServer::DomainSshServer(Domain domain) : domain_(std::move(domain)) {
  // The ban limits are copied once, so a later change to domain_.login would not reach these
  // settings.
  Settings& s = GetSettings();
  s.autoBansOff = domain_.login.autoBansOff;
  s.banSeconds = domain_.login.banSeconds;
  s.failuresBeforeBan = domain_.login.failuresBeforeBan;
}

// Connection threads call the events: none may outlive this part of the object.
DomainSshServer::~DomainSshServer() {
  // The base class destructor would be too late for this wait: by then domain_ and logins_ are
  // destroyed and virtual calls no longer reach the overrides of this class.
  WaitForSessionThreads();
}

// The callback gets every line with its level first, whether or not there is a log window.
void DomainSshServer::Log(int level, std::string_view line, const std::string* userLogFile) {
  if (domain_.log) domain_.log(level, line);
  // A log window that writes the system log itself gets the line only once.
  const bool windowWritesSystemLog =
      domain_.logWindow != nullptr && domain_.logWindowWritesSystemLog;
  RouteServerLogLine(domain_.logWindow, windowWritesSystemLog ? nullptr : &domain_.store,
                     domain_.number, &activityLog_, level, line, userLogFile);
}

void DomainSshServer::WriteSessionLog(int level, const std::string& line,
                                      const std::string* userLogFile) {
  // Login lines stay in the domain's log, as the FTP sessions' do.
  Log(level, line, level == kLogLogins ? nullptr : userLogFile);
}

// Works the path out for the current time on each call, so the result should not be kept for later
// lines.
std::string DomainSshServer::UserLogFileOf(const CSUser& user) const {
  return SessionUserLogFile(activityLog_, user.userLog, user.name, std::time(nullptr));
}

// Read from the store on each call. A value of 250 gives 250 milliseconds; a missing, zero or
// negative one leaves the pause to the settings.
std::chrono::milliseconds DomainSshServer::EndPause() const {
  const int32_t pause = domain_.store.ReadInt("Global", "rlstm", 0);
  return pause > 0 ? std::chrono::milliseconds(pause) : GetSettings().endPause;
}

void DomainSshServer::WriteServerLog(const std::string& line) {
  Log(kLogStatus, line);
}

// Without application flags or a notifier in them, the notice is dropped.
void DomainSshServer::ShowCrashNotice(std::string_view title) {
  if (appFlags_ != nullptr && appFlags_->crashNotifier != nullptr)
    appFlags_->crashNotifier->ShowCrashNotice(title);
}

// The base class decides; this only puts a log line before and after, so that a refused client
// shows up as well.
bool DomainSshServer::OnConnecting(const sockaddr* peer) {
  const std::string address = "[" + net::FormatSockaddr(peer) + "]";
  Log(kLogLogins, address + " connecting");
  const bool allowed = CSSHDCom::OnConnecting(peer);
  Log(kLogLogins, address + (allowed ? " connected" : " denied"));
  return allowed;
}

void DomainSshServer::OnDisconnected(CSSHUser& session) {
  const std::string& name = session.LoginName();
  Log(kLogLogins, "[" + session.PeerText() + "] [" + name + "] disconnected (" + name + ")");
}

// Counts in the same domain_.failures and access list that LoginDomainOf gives the login step, so
// failures noted on either way add up for an address.
bool DomainSshServer::CountFailureAndBan(const sockaddr* peer, int threshold) {
  return session::CountFailureAndBan(domain_.failures, AccessControl(), domain_.login, peer,
                                     threshold);
}

// The first log route writes through the session, the second straight to the domain's log. Both
// hold references, to the session and to this server, so the result must not outlive either; the
// callers keep it as a local.
session::LoginDomain DomainSshServer::LoginDomainOf(CSSHUser& session) {
  session::LoginLog log{
      [&session](int level, std::string_view text) { session.SessionLog(level, text); },
      [this](int level, std::string_view text) { Log(level, text); }};
  return {domain_.store, domain_.login, logins_, domain_.failures, std::move(log)};
}

// The user is moved on only for an accepted login or an expired password. For the other outcomes
// it is dropped, so no half-filled user reaches the session.
CSSHDCom::LoginAnswer DomainSshServer::AnswerOf(const session::LoginResult& result,
                                                session::SessionUser&& user) const {
  using session::LoginOutcome;
  switch (result.outcome) {
    case LoginOutcome::kAccepted:
      return {Kind::kAccepted, {}, std::move(user)};
    case LoginOutcome::kPasswordExpired:
      // The user goes along although the login is not complete, because the password change that
      // follows concerns this account.
      return {Kind::kChangePassword, {}, std::move(user)};
    case LoginOutcome::kWrongCode:
      return {Kind::kWrongCode, {}, {}};
    case LoginOutcome::kRefused:
    case LoginOutcome::kDisabled:
    case LoginOutcome::kLockedOut:
      // These three outcomes share the default answer, so the reply does not tell the client which
      // of them it was.
      return {};
    case LoginOutcome::kCodeMailed:
      return Ended("One Time Password (OTP) sent, please logon with OTP...");
    case LoginOutcome::kAddressRefused:
      return Ended("IP not allowed for this user...");
    case LoginOutcome::kOverAddressLimit:
      return Ended("Too many users for this IP...");
    case LoginOutcome::kBanned:
      return Ended("Access denied...");
  }
  // Reached only by a value outside the cases above, which is answered like a refusal.
  return {};
}

CSSHDCom::LoginAnswer DomainSshServer::OnLoginAttempt(CSSHUser& session, std::string_view name,
                                                      std::string_view password, bool takeable) {
  // Written before the login step runs, so the name is in the log whatever the outcome.
  Log(kLogLogins, "[" + session.PeerText() + "] [" + std::string(name) + "] user '" +
                      std::string(name) + "' sent");
  const session::LoginDomain domain = LoginDomainOf(session);
  session::SessionUser user;
  // Both folders start at the domain's root, before the login step fills in the user.
  user.root = user.current = domain_.root;
  const auto* peer = reinterpret_cast<const sockaddr*>(&session.PeerAddress());
  const session::LoginResult result =
      session::LoginStep(domain).Run({name, password, peer, true, !takeable}, user);
  LogDisabledLogin(session, name, result);
  return AnswerOf(result, std::move(user));
}

// The id and the domain number must be in the record before the store loads it. An id of 0 or less
// means that no user was found.
bool DomainSshServer::LoadUser(std::string_view name, CSUser& record) {
  const long id = domain_.store.FindUserId(static_cast<uint32_t>(domain_.number), name,
                                           domain_.login.userNameCaseIgnored);
  if (id <= 0) return false;
  record.id = static_cast<int32_t>(id);
  record.domainId = domain_.number;
  return domain_.store.LoadUser(record);
}

// Each check that fails before KeyLogin gives the default answer, so the client may go on to
// another method. Once the key is found in the file, KeyLogin decides, and its refusals end the
// session.
CSSHDCom::LoginAnswer DomainSshServer::OnPublicKey(CSSHUser& session, std::string_view name,
                                                   std::span<const uint8_t> blob) {
  CSUser record;
  // A disabled account is no usable account: the look-up logs it as not found, and its key is
  // not listed.
  if (!LookUpAccount(session, name, record).loaded) return {};
  // An account without a key file is ordinary, so it returns before the read that would log a file
  // it could not open.
  if (record.keyFile.empty()) return {};
  std::string keys;
  if (!ReadUserKeyFile(record.keyFile, keys)) {
    Log(kLogLogins, "[" + session.PeerText() + "] could not open " + record.keyFile);
    return {};
  }
  if (!KeyFileLists(keys, blob)) return {};
  return KeyLogin(session, name);
}

// Call this only after the key has been matched to the account: RunVerified gets an empty password
// and checks none. An accepted login carries the user, and any other outcome ends the session.
CSSHDCom::LoginAnswer DomainSshServer::KeyLogin(CSSHUser& session, std::string_view name) {
  const session::LoginDomain domain = LoginDomainOf(session);
  session::SessionUser user;
  user.root = user.current = domain_.root;
  const auto* peer = reinterpret_cast<const sockaddr*>(&session.PeerAddress());
  const session::LoginResult result =
      session::LoginStep(domain).RunVerified({name, {}, peer}, user);
  if (result.outcome == session::LoginOutcome::kAccepted)
    return {Kind::kAccepted, {}, std::move(user)};
  if (result.outcome == session::LoginOutcome::kBanned) return Ended("Access denied...");
  // An account that may not log in ends the session, whatever else the client would try.
  return Ended("Account disabled...");
}

// An unknown or disabled name gives false and is logged by LookUpAccount; a loaded account needs
// noKeyNeeded to be exactly 1.
bool DomainSshServer::OnUserLookup(CSSHUser& session, std::string_view name) {
  CSUser record;
  return LookUpAccount(session, name, record).loaded && record.noKeyNeeded == 1;
}

session::AccountLookUp DomainSshServer::LookUpAccount(CSSHUser& session, std::string_view name,
                                                      CSUser& record) {
  const session::LoginDomain domain = LoginDomainOf(session);
  session::AccountLookUp account = session::LoginStep(domain).LookUpAccount(name, record);
  // Only these two ids count as not found and are logged. A directory error is written first, so
  // that the log shows it ahead of the missing user.
  if (account.id != CRegFuncSrvr::kLoginRefused && account.id != CRegFuncSrvr::kLoginDisabled)
    return account;
  if (!account.directoryError.empty()) Log(kLogLogins, account.directoryError);
  Log(kLogLogins, "[" + session.PeerText() + "] could not find user " + std::string(name));
  return account;
}

// Asks the store alone, without the directory look-up and the log lines of LookUpAccount. A record
// with an empty password gives false.
bool DomainSshServer::OnPasswordCheck(std::string_view name) {
  CSUser record;
  return LoadUser(name, record) && !record.password.empty();
}

// Only a result of 1 from the store counts as changed. On failure the error text is left for the
// caller and no reload is signalled.
bool DomainSshServer::OnPasswordChange(CSSHUser& session, std::string_view name,
                                       std::string_view password, std::string& error) {
  const bool changed =
      domain_.store.ChangePassword(static_cast<uint32_t>(domain_.number), name, password,
                                   domain_.login.passwordLevel, error, false) == 1;
  const std::string who =
      "[" + session.PeerText() + "] [" + std::string(name) + "] user '" + std::string(name) + "'";
  Log(kLogLogins, who + (changed ? " changed password" : " password change failed"));
  if (changed) SignalPasswordChanged();
  return changed;
}

// Saving comes before the signal, since a process that reloaded earlier could read the
// configuration without the new password.
void DomainSshServer::SignalPasswordChanged() {
  (void)domain_.store.SaveConfig();
  // Other processes of the site reload the configuration.
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
}

// The password must lead to the very account the session is logged in with. The test for a
// positive id comes first, so that a session without a store record cannot match a result that
// stands for no user.
bool DomainSshServer::OnCurrentPassword(CSSHUser& session, std::string_view password) {
  const CSUser& record = session.User().record;
  return record.id > 0 &&
         domain_.store.CheckUserLogin(static_cast<uint32_t>(domain_.number), record.name, password,
                                      domain_.login.userNameCaseIgnored) == record.id;
}

// Returns false with an empty refusal when the user may not change the password or has no store
// record; otherwise a failure leaves the store's text in refusal.
bool DomainSshServer::OnPasswordCommand(CSSHUser& session, std::string_view password,
                                        std::string& refusal) {
  refusal.clear();
  // Loads the record afresh instead of using the session's copy, so a right withdrawn since the
  // login counts at once.
  CSUser record;
  record.id = session.User().record.id;
  record.domainId = domain_.number;
  if (record.id <= 0 || !domain_.store.LoadUser(record) || record.mayChangePassword != 1)
    return false;
  // A user with a change interval gets the next change date scheduled.
  const bool force = record.firstPasswordChange == 0 && record.passwordInterval == 0;
  const bool changed =
      domain_.store.ChangePassword(static_cast<uint32_t>(domain_.number), record.name, password,
                                   domain_.login.passwordLevel, refusal, force) == 1;
  const std::string who =
      "[" + session.PeerText() + "] [" + record.name + "] user '" + record.name + "'";
  Log(kLogLogins, who + (changed ? " changed password" : " password change failed"));
  if (!changed) return false;
  SignalPasswordChanged();
  // The session holds its own copy of the record, which must follow the store after the change.
  session.UserRecord().password = std::string(password);
  return true;
}

// The result is the store's own. The reason for a refusal is split into lines and logged in the
// session under a kind that depends on the access asked for.
int DomainSshServer::CheckPathAccess(CSSHUser& session, const std::string& path, int kind,
                                     int openedFolder) {
  const session::SessionUser& user = session.User();
  // Null for a user without a system account; otherwise it points into the session's user and is
  // valid only as long as that is.
  const AccountToken* token = user.account ? &*user.account : nullptr;
  std::string reason;
  const int result = domain_.store.CheckPathPermission(
      user.record, path, kind, session.Area().Root(), token, &reason, openedFolder,
      &session.Area().Changes().Placements());
  for (const std::string& line : RefusalLogLines(reason))
    session.SessionLog(RefusalLogKind(kind), line);
  return result;
}

// Passes the question on with the session's record and token; unlike CheckPathAccess it logs
// nothing.
bool DomainSshServer::MoveLetsRead(CSSHUser& session, const std::string& from,
                                   const std::string& to, bool folder) {
  const session::SessionUser& user = session.User();
  const AccountToken* token = user.account ? &*user.account : nullptr;
  return domain_.store.MoveLetsRead(user.record, from, to, folder, token);
}

SftpSettings DomainSshServer::SftpSettingsFor(const CSUser& user) const {
  SftpSettings settings = SftpSettingsOf(sftp_, user);
  // Passed by pointer, so the settings must not outlive the server's folder list.
  settings.virtualFolders = &VirtualFolders();
  settings.charsetMode = GetSettings().charsetMode;
  return settings;
}

// The base class is asked first, so the store's domains are loaded only when it does not claim the
// port.
bool DomainSshServer::IsServerPort(uint16_t port) const {
  return CSSHDCom::IsServerPort(port) || AnyDomainUsesPort(domain_.store, port);
}

// The caller owns the result. The SFTP settings and application flags given to it are the
// server's, shared by all its sessions, while the record and area belong to this session.
std::unique_ptr<SftpEvents> DomainSshServer::MakeSftpEvents(CSSHUser& session) {
  return std::make_unique<SftpServerEvents>(session, domain_.store, sftp_, session.User().record,
                                            session.Area(), appFlags_);
}

}  // namespace ssh
