#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/window/BridgeViews.h"
#include "app/window/MainWindowObserver.h"
#include "common/LogSink.h"

class CserverApp;
class DomainServer;
class CThreadLoop;
class Prompter;

// The main window's waits; the defaults are the production values.
struct MainWindowTimes {
  // A pass of the in-process worker: steps of a slice.
  std::chrono::milliseconds passSlice{10};
  int passSteps = 100;
  // A pass of the watching worker.
  std::chrono::milliseconds watchSlice{100};
  int watchSteps = 20;
  // After each domain of an in-process start.
  std::chrono::milliseconds domainPause{1000};
  // Before the servers of an in-process stop go.
  std::chrono::milliseconds stopPause{100};
  // A session asked to end that is still listed this long after its last activity has its
  // socket shut down.
  std::chrono::seconds staleSshAge{3600};
  // The service button's wait for a started service: polls, the pause between them, and the
  // pause before watching.
  int serviceStartPolls = 10;
  std::chrono::milliseconds servicePollPause{1000};
  std::chrono::milliseconds serviceSettlePause{2000};
  // After the service button.
  std::chrono::milliseconds serviceButtonPause{100};
};

// The window's mode, as its controls show it.
enum class MainWindowMode { kIdle, kInProcess, kWatching };

// The Qt-free heart of the main window: runs every domain's FTP, web and SSH servers in this
// process or watches the service that runs them, keeps the activity list, kicks sessions and
// drives the service button. Its one worker (CThreadLoop) runs the in-process or the watching
// loop and reports through the observer; log lines of the servers and the user database reach
// the observer as they are posted.
//
// Called from one thread (the window's); the observer is told from that thread, the worker and
// the servers' threads (see MainWindowObserver).
class MainWindowCore {
public:
  // `prompter` and `observer` outlive the object.
  MainWindowCore(CserverApp& app, Prompter& prompter, MainWindowObserver& observer,
                 MainWindowTimes times = {});
  // Stops the servers of this process and joins the worker.
  ~MainWindowCore();
  MainWindowCore(const MainWindowCore&) = delete;
  MainWindowCore& operator=(const MainWindowCore&) = delete;

  // The window opened: sets the service options and, when the service runs, the service host
  // wants it ("run") or a service publishes its rows, opens the bridge views and starts watching.
  // Reports the buttons.
  void OnInitDialog();

  // "&Start"/"&Stop": starts every enabled domain's servers here, or stops them.
  void StartStopServers();
  // Stops the servers of this process when they run and ends the worker ("&Quit", a broadcast
  // quit, SIGTERM); the window then goes.
  void Quit();

  [[nodiscard]] MainWindowMode Mode() const;
  [[nodiscard]] bool RunningInProcess() const { return runningInProcess_.load(); }

  // "View by domain": the entry's index and domain id (index 0: every domain). The list is
  // emptied at once; the next pass fills it again.
  void SetDomainFilter(int index, long domainId);
  // "View Activity": server log lines are shown while it is on (stored as "Logv" when changed).
  void SetViewActivity(bool on);

  // "Kick" on a row: a watched service's row goes to the service as a command; a row of this
  // process's servers asks that session to end. False when nothing was asked.
  bool Kick(const ActivityRow& row);

  // The service button: stops a running service, starts and watches a stopped one, or offers to
  // install it. `serviceDialog` runs the service settings dialog (true for OK); none: not offered.
  void OnServiceButton();
  void SetServiceDialog(std::function<bool()> serviceDialog) {
    serviceDialog_ = std::move(serviceDialog);
  }
  // The window closes: applies "Auto start (service)" to the service (creating it when asked
  // for), as when `autoStart` or `force` is set.
  void ApplyServiceConfig(bool autoStart, bool force);
  // Reports the buttons with the service's current state ("Auto start" decides the hidden
  // account fields).
  void UpdateServiceControls(bool autoStart);
  // Whether the service exists, and whether its start type is automatic.
  [[nodiscard]] bool ServiceInstalled() const;
  [[nodiscard]] bool ServiceStartsAutomatically() const;

  // "Se&tup" first: reloads the configuration when "dbr" was set or the file changed on disk.
  void ReloadChangedConfig();

  // The window's log sink: server lines while "View Activity" is on and user-database lines.
  [[nodiscard]] LogSink& WindowLogSink() { return logSink_; }

private:
  friend class CThreadLoop;

  // Calls the observer, one call at a time.
  template <class Call>
  void Tell(Call&& call) {
    const std::scoped_lock lock(observerLock_);
    call();
  }
  void Log(long domainNumber, const std::string& text);
  void DeliverLogLines();
  void ReportButtons();

  void CheckConfigChanged();
  // Checks that the system log file can be written ("Logf"), naming a new one when none is set.
  void OpenLogFile();
  void RunStartupCommand();
  void StartServers();
  void StopServers();
  void NumberServers();

  void StartWorker(bool watch);
  void StopWorker();
  void StartWatching();
  void StopWatching();
  // Waits `length`; false when a stop was asked for.
  [[nodiscard]] static bool Pause(std::stop_token stop, std::chrono::milliseconds length);
  void InProcessMonitorLoop(std::stop_token stop);
  void ServiceMonitorLoop(std::stop_token stop);
  [[nodiscard]] std::vector<ActivityRow> InProcessRows(int& count);
  [[nodiscard]] static std::vector<ActivityRow> ServiceRows(
      const std::vector<ActivityRecord>& records);

  void StartServiceAndWatch();
  void InstallService();
  int CreateService();

  CserverApp& app_;
  Prompter& prompter_;
  MainWindowObserver& observer_;
  const MainWindowTimes times_;
  std::function<bool()> serviceDialog_;

  LogSink logSink_;
  std::mutex observerLock_;
  std::mutex deliverLock_;  // keeps posted log lines in order on their way to the observer
  BridgeViews bridge_;
  std::mutex bridgeLock_;  // guards bridge_ between the worker and the window's thread

  std::atomic<bool> runningInProcess_{false};
  std::atomic<bool> watching_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> viewActivity_{false};
  std::atomic<bool> autoStart_{false};

  std::mutex rowsLock_;
  int filterIndex_ = 0;                                        // guarded by rowsLock_
  long filterId_ = 0;                                          // guarded by rowsLock_
  std::vector<std::pair<DomainServer*, uint32_t>> serverIds_;  // guarded by rowsLock_
  uint32_t lastServerId_ = 0;                                  // guarded by rowsLock_

  // Last: joined before the members its loop uses go.
  std::unique_ptr<CThreadLoop> worker_;
};
