#pragma once

#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "common/CActivityLog.h"
#include "common/ServerAccess.h"
#include "net/CUT_WSServer.h"
#include "session/LoginSettings.h"

class AddressFailures;
struct AppFlags;
class CRegFuncSrvr;
class LogSink;

namespace session {

// Domain values the sessions of every domain listener read besides the login values, fixed
// while it runs. Comments give the domain value names.
struct ListenerSettings {
  bool refuseSsl2 = false;  // DL
  bool refuseSsl3 = false;  // DLS
  int charsetMode = 0;      // UTF8
  // The log window passes every line to the system log (the service's window): lines are then
  // not written to the system log a second time.
  bool logWindowWritesSystemLog = false;
};

// A domain's listening server whose connections are DomainConnection sessions (the FTP server,
// the web server): the domain's root folder, idle time-out, login settings and TLS versions,
// the routing of its log lines (log window, system log, the domain's activity log), its bans.
// The derived class calls StopAndWait in its destructor, before its own members go.
class DomainListener : public CUT_WSServer, public ServerAccess {
public:
  static constexpr int kDefaultIdleTimeout = 600;
  static constexpr int kStopWaitSteps = 60;
  static constexpr auto kStopWaitStep = std::chrono::milliseconds(500);
  static constexpr size_t kMaxRootFolder = 260;

  // `store` and `failures` outlive the server; `failures` may be null (nothing is counted).
  DomainListener(CRegFuncSrvr& store, AddressFailures* failures);
  ~DomainListener() override;
  DomainListener(const DomainListener&) = delete;
  DomainListener& operator=(const DomainListener&) = delete;

  [[nodiscard]] virtual ListenerSettings& MutableListenerSettings() = 0;
  [[nodiscard]] virtual const ListenerSettings& GetListenerSettings() const = 0;
  [[nodiscard]] session::LoginSettings& MutableLoginSettings() { return loginSettings_; }
  [[nodiscard]] const session::LoginSettings& LoginSettings() const { return loginSettings_; }

  // 0, or 106 for a missing or over-long folder (the old root stays). A "/" is appended when
  // missing.
  int SetRootFolder(std::string_view folder);
  [[nodiscard]] std::string RootFolder() const;
  void SetIdleTimeout(int seconds);
  [[nodiscard]] int GetIdleTimeout() const;
  // Sets the protocol mask from the four version switches; the application sets the mask and
  // "DLS" first.
  void ApplyTlsVersionSwitches(bool tls10, bool tls11, bool tls12, bool tls13);
  // Opens the domain's activity log when the domain record enables it. `activityLogOn` is kept:
  // it decides what the destructor stores.
  void SetupDomainLog(bool activityLogOn);
  void SetLogWindow(LogSink* window) { logWindow_ = window; }
  [[nodiscard]] LogSink* LogWindow() const { return logWindow_; }

  // One log line: to the log window, to the system log (when on, unless the domain keeps its own
  // activity log), and to the activity log at `level` (with `userLogFile` when given).
  virtual int WriteLog(int level, std::string_view text, const std::string* userLogFile = nullptr);
  int ReportStatus(std::string_view text) override;
  // Through the application's crash notifier (the application flags).
  void ShowCrashNotice(std::string_view title) override;

  // The application's flags: post-transfer commands are waited for while its servers run.
  void SetAppFlags(const AppFlags* flags) { appFlags_ = flags; }
  [[nodiscard]] const AppFlags* GetAppFlags() const { return appFlags_; }

  [[nodiscard]] CRegFuncSrvr& Store() const { return store_; }
  [[nodiscard]] AddressFailures* Failures() const { return failures_; }
  [[nodiscard]] CActivityLog& ActivityLog() { return activityLog_; }

  // Counts a failed login of `peer` and, when that starts a ban, bans the address here for the
  // domain's ban time. True when a ban started.
  bool CountFailureAndBan(const sockaddr* peer, int threshold);

  // The lists the ban dumps, unbans and rule reloads work on; active until the server stops.
  [[nodiscard]] CUT_AccessControl& AccessLists() override { return AccessList(); }
  [[nodiscard]] bool AccessListsActive() override { return !IsStopping(); }

protected:
  // Stores the activity log's file time in the domain record, gives the sessions time to end
  // and aborts those that did not: no connection thread outlives the server.
  void StopAndWait();

  void WriteServerLog(std::string_view text) override;
  void WriteActivityLog(int level, std::string_view text) override;
  [[nodiscard]] bool LoadDomainValue(std::string_view name, std::string& value) override;
  [[nodiscard]] std::string DecodeFileText(std::string bytes) override;
  [[nodiscard]] bool HasReverseDnsRecord(const sockaddr* address) override;

private:
  void StoreLogTime();

  CRegFuncSrvr& store_;
  AddressFailures* const failures_;
  LogSink* logWindow_ = nullptr;
  session::LoginSettings loginSettings_;
  CActivityLog activityLog_;
  bool activityLogFlag_ = false;

  mutable std::mutex settingsLock_;
  std::string rootFolder_;                 // guarded by settingsLock_
  int idleTimeout_ = kDefaultIdleTimeout;  // guarded by settingsLock_
  const AppFlags* appFlags_ = nullptr;
};

}  // namespace session
