#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/admin/CUService.h"
#include "app/admin/CommandLine.h"
#include "app/admin/Prompter.h"
#include "app/admin/UserOperations.h"
#include "app/service/DomainSlot.h"
#include "common/AddressFailures.h"
#include "common/AppFlags.h"
#include "common/CrashNotifier.h"
#include "common/LogSink.h"
#include "common/ServerAccess.h"
#include "platform/SharedMemory.h"
#include "store/CRegFuncSrvr.h"

class CrashNoticeWindow;
class InstanceBus;
struct BridgeCommand;
struct CSDomain;
namespace session {
struct DomainStartContext;
}
namespace platform {
class StopSignal;
}

// The service mode's waits; the defaults are the production values.
struct ServiceTimes {
  std::chrono::milliseconds passLength{2000};
  // Passes before the first retry of failed listeners, added after each retry, and the most.
  int firstRetryPasses = 30;
  int retryStepPasses = 30;
  int maxRetryPasses = 300;
  // Before the domains stop.
  std::chrono::milliseconds stopPause{2000};
  // After each server a domain start launched.
  std::chrono::milliseconds launchPause{1000};

  // Every wait scaled to `percent` of its production value; the counts of passes stay.
  [[nodiscard]] static ServiceTimes Scaled(int percent);
};

// The application object of kestftpserver: one per process, made by main. It owns the
// configuration store, the failure and ban lists of client addresses, the process flags the
// other layers read and, in the service mode, the table of started domains. Run decides from the
// first argument whether the process carries out a command-line user operation, uninstalls, runs
// headless as the service's process or shows the main window.
class CserverApp final : public CrashNotifier {
public:
  static constexpr size_t kMaxDomainSlots = 1000;
  static constexpr int kDefaultSftpExistsStatus = 4;
  static constexpr int kReloadEvery = 6;  // the reload check runs when the counter was above this - 1
  static constexpr auto kPassSlice = std::chrono::milliseconds(100);

  static constexpr int kBackupCheckSeconds = 60;
  static constexpr int kDefaultBackupDays = 30;

  explicit CserverApp(CommandLine line, ConsoleIo io = {}, ServiceTimes times = {});
  ~CserverApp();
  CserverApp(const CserverApp&) = delete;
  CserverApp& operator=(const CserverApp&) = delete;

  // InitInstance, then ExitInstance: the process exit code.
  [[nodiscard]] int Run();
  // The start-up; always false, as the process ends after it.
  bool InitInstance();
  [[nodiscard]] int ExitInstance();
  // The start-up steps every mode shares: the store opened with its log settings, the first
  // start's values, the certificate folder and the SFTP status.
  void OpenSite();

  [[nodiscard]] CRegFuncSrvr& Store() { return store_; }
  [[nodiscard]] AppFlags& Flags() { return flags_; }
  [[nodiscard]] AddressFailures& Failures() { return failures_; }
  // Control of the service "KestSrvr".
  [[nodiscard]] CUService& Service() { return service_; }
  // The SFTP status for a target that exists already ("sftpfe" of "Global" when 1 or more).
  [[nodiscard]] int SftpExistsStatus() const { return sftpExistsStatus_; }

  // The folder of host keys and certificate files: "Certs" of the machine-wide key, else
  // "certs"; a relative folder lies in the data folder.
  [[nodiscard]] const std::filesystem::path& CertFolder() const { return certFolder_; }
  [[nodiscard]] static std::filesystem::path DefaultCertFolder();
  // Sets the folder and stores it as the machine-wide "Certs".
  void SetCertDirectory(const std::filesystem::path& folder);
  // The window EnsureCertDirectory asks over: its question, and CDlgCertPath on the current
  // folder (the chosen folder; nullopt when cancelled).
  struct CertPathAsker {
    Prompter& prompter;
    std::function<std::optional<std::string>(const std::string& current)> choose;
  };
  // Creates the folder. When it cannot be made: in service mode or without a window, logged;
  // else the window asks whether to choose another folder, which is then set (SetCertDirectory)
  // and made in turn. False when no folder could be made.
  bool EnsureCertDirectory(const CertPathAsker* window = nullptr);

  // Copies the configuration file to its ".bk" copy every "bkcfgcnt" days (30 when not set)
  // while backups are on ("bkcfgdt" above 1); looks at most once a minute.
  void BackupConfig();

  // The window the GUI shows the crash notice in (none in service mode and command-line use).
  void SetCrashNoticeWindow(CrashNoticeWindow* window) { crashNoticeWindow_ = window; }

  // The GUI mode: opens the site (OpenSite) once the prompts are routed to the window's message
  // boxes, runs the main window (the servers started at once with "-start"), or the crash notice
  // of "-crashnotice", and returns the exit code. Set by the program; without it the GUI mode is
  // refused.
  using MainWindowRunner = std::function<int(CserverApp& app, AppSwitch mode)>;
  void SetMainWindowRunner(MainWindowRunner runner) { mainWindowRunner_ = std::move(runner); }
  // Where the application's messages and questions go: the console, unless routed elsewhere
  // (the GUI's message boxes; null routes them back).
  void RoutePrompts(Prompter* target) { prompter_.Route(target); }
  // After a crash report: nothing in service mode or without a window; else the notice titled
  // `title` goes to the window, naming the report's folder. The servers' session loops reach it
  // through the application flags.
  void ShowCrashNotice(std::string_view title) override;

  [[nodiscard]] static std::string GetExePath();
  [[nodiscard]] static std::string GetVersionText();
  [[nodiscard]] static std::string GetServerIdentText();
  [[nodiscard]] static std::string GetCopyrightLine();

  // ---- Service mode (files CserverAppService.cpp and CserverAppDomains.cpp)

  // The service process: start-up command, domains, the loop until it is told to stop, stop.
  void RunService();
  // Settles the changes an earlier run of the site left unfinished, before any domain starts: it
  // removes the uploads' files and puts the entries it set aside back under their names.
  void SettleUnfinishedChanges();
  // Starts the servers of one loaded domain into a new slot; the number of servers started.
  size_t StartDomain(const CSDomain& domain);
  // The main window's start of a domain: its start lines and listener failures go to
  // `windowLog`, every server log line is posted to `logWindow` too.
  size_t StartDomainInWindow(const CSDomain& domain, LogSink& logWindow,
                             std::function<void(long domain, std::string_view line)> windowLog);
  // Opens the listeners that failed, for every slot; true when one opened.
  bool RetryListen();
  // Makes every running server load the access rules again.
  void ReloadAllAccessRules();
  // Stops and deletes every domain's servers; with `goodbye` each session says goodbye itself.
  void StopDomains(bool goodbye = false);
  // The reload step of every seventh pass: reloads a changed configuration ("dbr", the files),
  // flushes a due save and makes a due backup.
  void ReloadIfChanged();
  // ---- The service's side of the bridge to GUI processes (file CserverAppBridge.cpp)

  // Makes both regions anew (an old one of the same name is removed); a failure is logged. With
  // the administrators' group ("AdminGroup" of "Global") the runtime folder, the regions, their
  // locks and the service's bus socket are given to that group, so its members' windows can
  // watch and command the service.
  void CreateBridgeRegions(InstanceBus& bus);
  // Rewrites the activity region with a row for every running session.
  void ExportActivity();
  // Takes the command a GUI process left, if any, and carries it out.
  void RunBridgeCommand();
  // Asks the first session of that client address and user name to end.
  void KickConnection(std::string_view address, std::string_view user);
  [[nodiscard]] const std::vector<std::unique_ptr<DomainSlot>>& Slots() const { return slots_; }
  // The servers of every slot, for the ban lists and rule reloads.
  [[nodiscard]] std::vector<DomainServers> SlotServers() const;

private:
  void FirstStart();
  [[nodiscard]] int RunUserOperation();
  [[nodiscard]] int ShowMainWindow();

  void RunDomainsLoop(InstanceBus& bus, const platform::StopSignal& stop);
  // Starts the enabled domains, until a stop is asked for.
  void StartDomains(InstanceBus& bus, const platform::StopSignal& stop);
  // Waits, handling messages and log lines; true when a stop was asked for.
  [[nodiscard]] bool WaitOrStop(std::chrono::milliseconds length, InstanceBus& bus,
                                const platform::StopSignal& stop);
  void RaiseDescriptorLimit();
  // Starts the domains left out while their listeners fit: true when one started.
  bool StartLeftOutDomains();
  void ServicePass(int& reloadCounter);
  size_t StartDomainWith(const CSDomain& domain, const session::DomainStartContext& context);
  // Waits out the rest of a pass, handling messages and log lines as they come.
  void WaitPass(std::chrono::milliseconds length, InstanceBus& bus,
                const platform::StopSignal& stop);
  void HandleMessages(InstanceBus& bus);
  void DrainLogSink();
  // Whether the service host still wants the service; the last answer when "run" cannot be read.
  [[nodiscard]] bool ServiceShouldRun();
  void ExecuteBridgeCommand(const BridgeCommand& command, std::string_view text);

  CommandLine line_;
  ConsoleIo io_;
  const ServiceTimes times_;
  AppFlags flags_;
  CRegFuncSrvr store_;
  ConsolePrompter console_;
  RoutedPrompter prompter_;
  CUService service_;
  AddressFailures failures_;
  // Stands for the hidden service window: log lines of the servers and the user database.
  LogSink logSink_;
  std::vector<std::unique_ptr<DomainSlot>> slots_;
  // Domains the service start left out: their listeners would have taken descriptors kept for
  // the sessions (DescriptorReserve.h).
  std::vector<uint32_t> leftOutDomains_;
  // The bridge regions, made by the service mode and removed when it ends.
  platform::SharedMemory activityRegion_;
  platform::SharedMemory commandRegion_;

  int exitCode_ = kExitDone;
  int sftpExistsStatus_ = kDefaultSftpExistsStatus;
  bool listenFailed_ = false;
  std::atomic<bool> stopService_{false};
  bool runUnreadable_ = false;
  std::time_t lastBackupCheck_ = 0;
  std::filesystem::path certFolder_;
  std::atomic<CrashNoticeWindow*> crashNoticeWindow_{nullptr};
  MainWindowRunner mainWindowRunner_;
};
