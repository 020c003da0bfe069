#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/CActivityLog.h"
#include "common/ServerAccess.h"
#include "session/LoginServer.h"
#include "session/LoginSettings.h"
#include "session/LoginStep.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/SftpDomainSettings.h"

class AddressFailures;
class CRegFuncSrvr;
class LogSink;
struct AppFlags;

namespace ssh {

// The SSH server of a running domain: its logins go through the shared login step against the
// store (password, one-time codes, lock-outs, expiry, address rules, home folders), its key
// logins through the users' key files and the store's account-state check, its failures and
// bans through the application's address failures and the server's access lists.
class DomainSshServer final : public CSSHDCom, public ServerAccess {
public:
  struct Domain {
    CRegFuncSrvr& store;
    int number = 0;
    session::LoginSettings login;
    AddressFailures* failures = nullptr;
    std::optional<std::string> directoryServer;
    std::optional<std::string> directoryPath;
    // The folder a client's "/" names before a login (the domain's root).
    std::string root;
    // Also receives every log line with its level, beside the places below.
    std::function<void(int level, std::string_view line)> log;
    // The window that shows the log lines, or none; whether it writes them to the system log
    // itself (the service's window), so that they are not written there twice.
    LogSink* logWindow = nullptr;
    bool logWindowWritesSystemLog = false;
  };

  explicit DomainSshServer(Domain domain);
  ~DomainSshServer() override;

  int DomainNumber() const { return domain_.number; }
  CRegFuncSrvr& Store() { return domain_.store; }
  // The domain's activity log ("lg4"), set up before Start.
  CActivityLog& ActivityLog() { return activityLog_; }
  // What the domain sets for SFTP; filled before Start, fixed while the server runs.
  SftpDomainSettings& Sftp() { return sftp_; }
  const SftpDomainSettings& Sftp() const { return sftp_; }
  // The application's flags, which end the wait for post-transfer commands at shutdown.
  void SetAppFlags(const AppFlags* flags) { appFlags_ = flags; }
  const AppFlags* GetAppFlags() const { return appFlags_; }

  // ServerAccess.
  CUT_AccessControl& AccessLists() override { return AccessControl(); }
  bool AccessListsActive() override { return IsStarted(); }

  // CSSHDCom events.
  void WriteSessionLog(int level, const std::string& line, const std::string* userLogFile) override;
  std::string UserLogFileOf(const CSUser& user) const override;
  // The machine's "rlstm" (milliseconds) when set, else the settings' endPause.
  std::chrono::milliseconds EndPause() const override;
  void WriteServerLog(const std::string& line) override;
  // Through the application's crash notifier (the application flags).
  void ShowCrashNotice(std::string_view title) override;
  bool OnConnecting(const sockaddr* peer) override;
  void OnDisconnected(CSSHUser& session) override;
  bool CountFailureAndBan(const sockaddr* peer, int threshold) override;
  LoginAnswer OnLoginAttempt(CSSHUser& session, std::string_view name, std::string_view password,
                             bool takeable) override;
  LoginAnswer OnPublicKey(CSSHUser& session, std::string_view name,
                          std::span<const uint8_t> blob) override;
  bool OnUserLookup(CSSHUser& session, std::string_view name) override;
  bool OnPasswordCheck(std::string_view name) override;
  bool OnPasswordChange(CSSHUser& session, std::string_view name, std::string_view password,
                        std::string& error) override;
  bool OnCurrentPassword(CSSHUser& session, std::string_view password) override;
  bool OnPasswordCommand(CSSHUser& session, std::string_view password,
                         std::string& refusal) override;
  int CheckPathAccess(CSSHUser& session, const std::string& path, int kind,
                      int openedFolder) override;
  bool MoveLetsRead(CSSHUser& session, const std::string& from, const std::string& to,
                    bool folder) override;
  SftpSettings SftpSettingsFor(const CSUser& user) const override;
  // Also the listener ports and passive ranges of every domain of the store.
  bool IsServerPort(uint16_t port) const override;
  std::unique_ptr<SftpEvents> MakeSftpEvents(CSSHUser& session) override;

private:
  // What the login step needs of this server.
  class Logins final : public session::LoginServer {
  public:
    explicit Logins(DomainSshServer& server) : server_(server) {}
    int DomainNumber() const override { return server_.domain_.number; }
    std::optional<std::string> DirectoryServer() const override {
      return server_.domain_.directoryServer;
    }
    std::optional<std::string> DirectoryPath() const override {
      return server_.domain_.directoryPath;
    }
    int PerAddressLimit() const override { return server_.GetSettings().maxPerAddress; }
    int CountConnectionsFrom(const sockaddr* address) override {
      return server_.Users().CountByAddress(address);
    }
    CUT_AccessControl& AccessList() override { return server_.AccessControl(); }

  private:
    DomainSshServer& server_;
  };

  [[nodiscard]] LoginAnswer AnswerOf(const session::LoginResult& result,
                                     session::SessionUser&& user) const;
  // The login domain of a session's logins, with its log lines.
  [[nodiscard]] session::LoginDomain LoginDomainOf(CSSHUser& session);
  // The login of a user whose key the client proved it holds and that is listed for it.
  [[nodiscard]] LoginAnswer KeyLogin(CSSHUser& session, std::string_view name);
  // The store user of that name, loaded; false when there is none.
  [[nodiscard]] bool LoadUser(std::string_view name, CSUser& record);
  // The account of a key login or a user look-up (the store's, else the directory's with the
  // template's record), logging a name that has none.
  [[nodiscard]] session::AccountLookUp LookUpAccount(CSSHUser& session, std::string_view name,
                                                     CSUser& record);
  // Saves the configuration after a password change and signals the site's reload ("dbr").
  void SignalPasswordChanged();
  // Routes a line as every server of the domain does: window, system log, activity log (or
  // the user's own file).
  void Log(int level, std::string_view line, const std::string* userLogFile = nullptr);

  Domain domain_;
  CActivityLog activityLog_;
  Logins logins_{*this};
  SftpDomainSettings sftp_;
  const AppFlags* appFlags_ = nullptr;
};

}  // namespace ssh
