#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/CActivityLog.h"
#include "common/ServerAccess.h"
#include "net/CUT_WSServer.h"
#include "session/LoginSettings.h"
#include "web/WebRequest.h"

class AddressFailures;
struct AppFlags;
class CRegFuncSrvr;
class LogSink;

// Domain values the sessions of an FTP (or web) server read besides the login values. The
// application fills them at domain start, before the listeners open; they stay fixed while the
// server runs. Comments give the domain value names.
struct FtpServerSettings {
  bool nagleOff = false;          // DNN
  bool byteCountInReply = false;  // RSPB
  bool resolveAddress = false;    // DX: the bind and passive addresses are host names
  bool ipv4Only = false;          // IPV4
  bool refuseLowPorts = true;     // DM
  bool tlsRequired = false;       // DK: USER only under TLS
  bool refuseSsl2 = false;        // DL
  bool refuseSsl3 = false;        // DLS
  bool machineListings = false;   // MLSD
  int charsetMode = 0;            // UTF8
  bool dirWildcardsOff = false;   // DWC
  int listingLimit = 0;           // DLMT: 0 = no limit
  bool showHiddenFiles = false;   // SH
  bool followSymlinks = false;    // ASL
  bool clntOffered = true;        // not DCLNT
  bool modeZAllowed = true;       // not DD, and never in web mode
  bool webMode = false;           // the sessions serve HTTP
  bool localListingTimes = false;  // GMT
  int receiveBuffer = 0;          // DR: data sockets; 0 = the system's
  int sendBuffer = 0;             // DS
  int passivePortLow = 0;         // DPL: 0 = the system chooses
  int passivePortHigh = 0;        // DPH
  int uploadNotification = 0;     // exendul
  int downloadNotification = 0;   // exenddl
  int uploadCommandResult = 0;    // exeures
  int downloadCommandResult = 0;  // exedres
  std::string uploadCommand;      // exedm
  std::string downloadCommand;    // exedmd
  bool implicitTls = false;       // DF without DC; always in web mode
  // The log window passes every line to the system log (the service's window): lines are then
  // not written to the system log a second time.
  bool logWindowWritesSystemLog = false;
  // Web mode: the time the whole request head may take to arrive.
  std::chrono::milliseconds webHeadTime = web::WebRequest::kHeadTime;
  // The unit of the session time limit and the transfer idle limit.
  std::chrono::seconds minute{60};
};

// The FTP server of a domain, or its web server (web mode): a listening server whose
// connections are CUT_FTPThread sessions. Carries the domain's settings for the sessions,
// routes their log lines (log window, system log, the domain's activity log) and, when
// destroyed, stores the activity log's file time in the domain record and gives its sessions
// time to end.
class CUT_FTPServer : public CUT_WSServer, public ServerAccess {
public:
  static constexpr int kDefaultIdleTimeout = 600;
  static constexpr int kStopWaitSteps = 60;
  static constexpr auto kStopWaitStep = std::chrono::milliseconds(500);
  static constexpr size_t kMaxRootFolder = 260;

  // `store` and `failures` outlive the server; `failures` may be null (nothing is counted).
  CUT_FTPServer(CRegFuncSrvr& store, AddressFailures* failures);
  ~CUT_FTPServer() override;
  CUT_FTPServer(const CUT_FTPServer&) = delete;
  CUT_FTPServer& operator=(const CUT_FTPServer&) = delete;

  // Settings before the server starts; read-only afterwards.
  [[nodiscard]] FtpServerSettings& MutableSettings() { return settings_; }
  [[nodiscard]] const FtpServerSettings& Settings() const { return settings_; }
  [[nodiscard]] session::LoginSettings& MutableLoginSettings() { return loginSettings_; }
  [[nodiscard]] const session::LoginSettings& LoginSettings() const { return loginSettings_; }

  // 0, or 106 for a missing or over-long folder (the old root stays). A "/" is appended when
  // missing.
  int SetRootFolder(std::string_view folder);
  [[nodiscard]] std::string RootFolder() const;
  void SetIdleTimeout(int seconds);
  void SetSessionTimeLimit(int minutes);
  void SetTransferIdleLimit(int minutes);
  void SetSrtyValue(int count);
  [[nodiscard]] int GetIdleTimeout() const;
  [[nodiscard]] int GetSessionTimeLimit() const;
  [[nodiscard]] int GetTransferIdleLimit() const;
  void SetRefuseLowPorts(bool refuse) { settings_.refuseLowPorts = refuse; }
  // Sets the protocol mask from the four version switches; the application sets the mask and
  // "DLS" first.
  void ApplyTlsVersionSwitches(bool tls10, bool tls11, bool tls12, bool tls13);
  // Opens the domain's activity log when the domain record enables it. `activityLogOn` is kept:
  // it decides what the destructor stores.
  void SetupDomainLog(bool activityLogOn, const char* folder = nullptr);
  void SetLogWindow(LogSink* window) { logWindow_ = window; }
  [[nodiscard]] LogSink* LogWindow() const { return logWindow_; }

  // The name of a command id 1 to 51, "Unknown command" for any other id.
  [[nodiscard]] static std::string_view CommandName(int id);

  // One log line: to the log window, to the system log (when on, unless the domain keeps its own
  // activity log), and to the activity log at `level` (with `userLogFile` when given).
  virtual int WriteLog(int level, std::string_view text, const std::string* userLogFile = nullptr);
  int ReportStatus(std::string_view text) override;
  // Through the application's crash notifier (the application flags).
  void ShowCrashNotice(std::string_view title) override;

  // The next port of the passive range, low to high and round again (ports of one domain are
  // handed out in turn to its sessions).
  [[nodiscard]] int NextPassivePort();
  // The application's flags: post-transfer commands are waited for while its servers run.
  void SetAppFlags(const AppFlags* flags) { appFlags_ = flags; }
  [[nodiscard]] const AppFlags* GetAppFlags() const { return appFlags_; }

  [[nodiscard]] CRegFuncSrvr& Store() const { return store_; }
  [[nodiscard]] AddressFailures* Failures() const { return failures_; }
  [[nodiscard]] CActivityLog& ActivityLog() { return activityLog_; }

  // Counts a failed login of `peer` and, when that starts a ban, bans the address here for the
  // domain's ban time. True when a ban started.
  bool CountFailureAndBan(const sockaddr* peer, int threshold);

  std::unique_ptr<CUT_WSThread> CreateConnectionObject() override;

  // The lists the ban dumps, unbans and rule reloads work on; active until the server stops.
  [[nodiscard]] CUT_AccessControl& AccessLists() override { return AccessList(); }
  [[nodiscard]] bool AccessListsActive() override { return !IsStopping(); }

protected:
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
  FtpServerSettings settings_;
  session::LoginSettings loginSettings_;
  CActivityLog activityLog_;
  bool activityLogFlag_ = false;

  mutable std::mutex settingsLock_;
  std::string rootFolder_;          // guarded by settingsLock_
  int idleTimeout_ = kDefaultIdleTimeout;  // guarded by settingsLock_
  int sessionTimeLimit_ = 0;        // guarded by settingsLock_
  int transferIdleLimit_ = 0;       // guarded by settingsLock_
  int srtyValue_ = 0;               // guarded by settingsLock_
  const AppFlags* appFlags_ = nullptr;
  std::mutex passivePortLock_;
  int passivePortCounter_ = 0;      // guarded by passivePortLock_
};
