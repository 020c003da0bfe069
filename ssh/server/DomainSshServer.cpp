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

CSSHDCom::LoginAnswer Ended(const char* text) {
  return {Kind::kEnd, text, {}};
}

}  // namespace

DomainSshServer::DomainSshServer(Domain domain) : m_domain(std::move(domain)) {
  Settings& s = GetSettings();
  s.autoBansOff = m_domain.login.autoBansOff;
  s.banSeconds = m_domain.login.banSeconds;
  s.failuresBeforeBan = m_domain.login.failuresBeforeBan;
}

// Connection threads call the events: none may outlive this part of the object.
DomainSshServer::~DomainSshServer() {
  WaitForSessionThreads();
}

void DomainSshServer::Log(int level, std::string_view line, const std::string* userLogFile) {
  if (m_domain.log) m_domain.log(level, line);
  // A log window that writes the system log itself gets the line only once.
  const bool windowWritesSystemLog =
      m_domain.logWindow != nullptr && m_domain.logWindowWritesSystemLog;
  RouteServerLogLine(m_domain.logWindow, windowWritesSystemLog ? nullptr : &m_domain.store,
                     m_domain.number, &m_activityLog, level, line, userLogFile);
}

void DomainSshServer::WriteSessionLog(int level, const std::string& line,
                                      const std::string* userLogFile) {
  // Login lines stay in the domain's log, as the FTP sessions' do.
  Log(level, line, level == kLogLogins ? nullptr : userLogFile);
}

std::string DomainSshServer::UserLogFileOf(const CSUser& user) const {
  return SessionUserLogFile(m_activityLog, user.userLog, user.name, std::time(nullptr));
}

std::chrono::milliseconds DomainSshServer::EndPause() const {
  const int32_t pause = m_domain.store.ReadInt("Global", "rlstm", 0);
  return pause > 0 ? std::chrono::milliseconds(pause) : GetSettings().endPause;
}

void DomainSshServer::WriteServerLog(const std::string& line) {
  Log(kLogStatus, line);
}

void DomainSshServer::ShowCrashNotice(std::string_view title) {
  if (m_appFlags != nullptr && m_appFlags->crashNotifier != nullptr)
    m_appFlags->crashNotifier->ShowCrashNotice(title);
}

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

bool DomainSshServer::CountAddressFailure(const sockaddr* peer, int threshold, int& banLevel) {
  banLevel = 0;
  if (m_domain.failures == nullptr) return false;
  return m_domain.failures->CountFailureBySockaddr(peer, threshold, &banLevel) != 0;
}

session::LoginDomain DomainSshServer::LoginDomainOf(CSSHUser& session) {
  session::LoginLog log{
      [&session](int level, std::string_view text) { session.SessionLog(level, text); },
      [this](int level, std::string_view text) { Log(level, text); }};
  return {m_domain.store, m_domain.login, m_logins, m_domain.failures, std::move(log)};
}

CSSHDCom::LoginAnswer DomainSshServer::AnswerOf(const session::LoginResult& result,
                                                session::SessionUser&& user) const {
  using session::LoginOutcome;
  switch (result.outcome) {
    case LoginOutcome::kAccepted:
      return {Kind::kAccepted, {}, std::move(user)};
    case LoginOutcome::kPasswordExpired:
      return {Kind::kChangePassword, {}, std::move(user)};
    case LoginOutcome::kWrongCode:
      return {Kind::kWrongCode, {}, {}};
    case LoginOutcome::kRefused:
    case LoginOutcome::kDisabled:
    case LoginOutcome::kLockedOut:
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
  return {};
}

CSSHDCom::LoginAnswer DomainSshServer::OnLoginAttempt(CSSHUser& session, std::string_view name,
                                                      std::string_view password, bool takeable) {
  Log(kLogLogins, "[" + session.PeerText() + "] [" + std::string(name) + "] user '" +
                      std::string(name) + "' sent");
  const session::LoginDomain domain = LoginDomainOf(session);
  session::SessionUser user;
  user.root = user.current = m_domain.root;
  const auto* peer = reinterpret_cast<const sockaddr*>(&session.PeerAddress());
  const session::LoginResult result =
      session::LoginStep(domain).Run({name, password, peer, true, !takeable}, user);
  return AnswerOf(result, std::move(user));
}

bool DomainSshServer::LoadUser(std::string_view name, CSUser& record) {
  const long id = m_domain.store.FindUserId(static_cast<uint32_t>(m_domain.number), name,
                                            m_domain.login.userNameCaseIgnored);
  if (id <= 0) return false;
  record.id = static_cast<int32_t>(id);
  record.domainId = m_domain.number;
  return m_domain.store.LoadUser(record);
}

CSSHDCom::LoginAnswer DomainSshServer::OnPublicKey(CSSHUser& session, std::string_view name,
                                                   std::span<const uint8_t> blob) {
  CSUser record;
  const session::AccountLookUp account = LookUpAccount(session, name, record);
  // A disabled account is refused (and counted) as its password login would be.
  if (account.id == CRegFuncSrvr::kLoginDisabled) return KeyLogin(session, name);
  if (!account.loaded) return {};
  if (record.keyFile.empty()) return {};
  std::string keys;
  if (!ReadUserKeyFile(record.keyFile, keys)) {
    Log(kLogLogins, "[" + session.PeerText() + "] could not open " + record.keyFile);
    return {};
  }
  if (!KeyFileLists(keys, blob)) return {};
  return KeyLogin(session, name);
}

CSSHDCom::LoginAnswer DomainSshServer::KeyLogin(CSSHUser& session, std::string_view name) {
  const session::LoginDomain domain = LoginDomainOf(session);
  session::SessionUser user;
  user.root = user.current = m_domain.root;
  const auto* peer = reinterpret_cast<const sockaddr*>(&session.PeerAddress());
  const session::LoginResult result =
      session::LoginStep(domain).RunVerified({name, {}, peer}, user);
  if (result.outcome == session::LoginOutcome::kAccepted)
    return {Kind::kAccepted, {}, std::move(user)};
  if (result.outcome == session::LoginOutcome::kBanned) return Ended("Access denied...");
  // An account that may not log in ends the session, whatever else the client would try.
  return Ended("Account disabled...");
}

bool DomainSshServer::OnUserLookup(CSSHUser& session, std::string_view name) {
  CSUser record;
  return LookUpAccount(session, name, record).loaded && record.noKeyNeeded == 1;
}

session::AccountLookUp DomainSshServer::LookUpAccount(CSSHUser& session, std::string_view name,
                                                      CSUser& record) {
  const session::LoginDomain domain = LoginDomainOf(session);
  session::AccountLookUp account = session::LoginStep(domain).LookUpAccount(name, record);
  if (account.id != CRegFuncSrvr::kLoginRefused && account.id != CRegFuncSrvr::kLoginDisabled)
    return account;
  if (!account.directoryError.empty()) Log(kLogLogins, account.directoryError);
  Log(kLogLogins, "[" + session.PeerText() + "] could not find user " + std::string(name));
  return account;
}

bool DomainSshServer::OnPasswordCheck(std::string_view name) {
  CSUser record;
  return LoadUser(name, record) && !record.password.empty();
}

bool DomainSshServer::OnPasswordChange(CSSHUser& session, std::string_view name,
                                       std::string_view password, std::string& error) {
  const bool changed =
      m_domain.store.ChangePassword(static_cast<uint32_t>(m_domain.number), name, password,
                                    m_domain.login.passwordLevel, error, false) == 1;
  const std::string who =
      "[" + session.PeerText() + "] [" + std::string(name) + "] user '" + std::string(name) + "'";
  Log(kLogLogins, who + (changed ? " changed password" : " password change failed"));
  if (changed) SignalPasswordChanged();
  return changed;
}

void DomainSshServer::SignalPasswordChanged() {
  (void)m_domain.store.SaveConfig();
  // Other processes of the site reload the configuration.
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
}

bool DomainSshServer::OnCurrentPassword(CSSHUser& session, std::string_view password) {
  const CSUser& record = session.User().record;
  return record.id > 0 &&
         m_domain.store.CheckUserLogin(static_cast<uint32_t>(m_domain.number), record.name,
                                       password, m_domain.login.userNameCaseIgnored) == record.id;
}

bool DomainSshServer::OnPasswordCommand(CSSHUser& session, std::string_view password,
                                        std::string& refusal) {
  refusal.clear();
  CSUser record;
  record.id = session.User().record.id;
  record.domainId = m_domain.number;
  if (record.id <= 0 || !m_domain.store.LoadUser(record) || record.mayChangePassword != 1)
    return false;
  // A user with a change interval gets the next change date scheduled.
  const bool force = record.firstPasswordChange == 0 && record.passwordInterval == 0;
  const bool changed =
      m_domain.store.ChangePassword(static_cast<uint32_t>(m_domain.number), record.name, password,
                                    m_domain.login.passwordLevel, refusal, force) == 1;
  const std::string who =
      "[" + session.PeerText() + "] [" + record.name + "] user '" + record.name + "'";
  Log(kLogLogins, who + (changed ? " changed password" : " password change failed"));
  if (!changed) return false;
  SignalPasswordChanged();
  session.UserRecord().password = std::string(password);
  return true;
}

int DomainSshServer::CheckPathAccess(CSSHUser& session, const std::string& path, int kind,
                                     int openedFolder) {
  const session::SessionUser& user = session.User();
  const AccountToken* token = user.account ? &*user.account : nullptr;
  std::string reason;
  const int result = m_domain.store.CheckPathPermission(
      user.record, path, kind, session.Area().Root(), token, &reason, openedFolder);
  for (const std::string& line : RefusalLogLines(reason))
    session.SessionLog(RefusalLogKind(kind), line);
  return result;
}

SftpSettings DomainSshServer::SftpSettingsFor(const CSUser& user) const {
  SftpSettings settings = SftpSettingsOf(m_sftp, user);
  settings.virtualFolders = &VirtualFolders();
  settings.charsetMode = GetSettings().charsetMode;
  return settings;
}

bool DomainSshServer::IsServerPort(uint16_t port) const {
  return CSSHDCom::IsServerPort(port) || AnyDomainUsesPort(m_domain.store, port);
}

std::unique_ptr<SftpEvents> DomainSshServer::MakeSftpEvents(CSSHUser& session) {
  return std::make_unique<SftpServerEvents>(session, m_domain.store, m_sftp, session.User().record,
                                            session.Area(), m_appFlags);
}

}  // namespace ssh
