/*
 * Drives the main window: it either runs the domains' servers inside this process or watches the
 * service that runs them, and reports rows, log lines and button states to an observer. One worker
 * thread serves both modes, collecting rows from the servers directly or through the shared memory
 * bridge. rowsLock_ guards the server numbers and the domain filter, and bridgeLock_ guards the
 * bridge views. The worker takes both locks and is joined when it is replaced or stopped, so it
 * has to be stopped before the servers it reads and without either lock held.
 */
#include "app/window/MainWindowCore.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/admin/CUService.h"
#include "app/admin/Prompter.h"
#include "app/service/CserverApp.h"
#include "app/window/CThreadLoop.h"
#include "common/ExternalCommand.h"
#include "common/SystemInfo.h"
#include "net/CUT_ERR.h"
#include "platform/SiteFolders.h"
#include "records/CSDomain.h"
#include "store/CLogMsgDB.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobal = "Global";
// Rows beyond this number are left out of the list while watching.
constexpr size_t kMostServiceRows = 1000;

// The text an empty field of a watched service's row shows.
std::string Shown(std::string text) {
  return text.empty() ? std::string("-") : text;
}

// Gives local time, or an empty text when the formatted time does not fit the buffer.
std::string TimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  (void)localtime_r(&t, &local);
  char text[64];
  return std::strftime(text, sizeof text, "%a %Y-%m-%d %H:%M:%S", &local) > 0 ? text : "";
}

// The name a protocol has in the stop's log lines.
std::string_view StopSuffix(std::string_view protocol) {
  // The closing bracket pairs with the one StopServers opens before the domain name, as in
  // "(example -http/s)".
  if (protocol == "web") return " -http/s)";
  if (protocol == "SSH") return " -ssh)";
  return " -ftp)";
}

ActivityRowSource SourceOf(std::string_view protocol) {
  if (protocol == "web") return ActivityRowSource::kWeb;
  if (protocol == "SSH") return ActivityRowSource::kSsh;
  return ActivityRowSource::kFtp;
}

}  // namespace

// The notify callback is set before the store is given the sink, so a line logged straight away
// already has somewhere to go.
MainWindowCore::MainWindowCore(CserverApp& app, Prompter& prompter, MainWindowObserver& observer,
                               MainWindowTimes times)
    : app_(app), prompter_(prompter), observer_(observer), times_(times) {
  logSink_.SetNotify([this] { DeliverLogLines(); });
  app_.Store().SetDatabaseLogSink(&logSink_);
}

// Servers and worker are stopped first, while the sink can still take what they log. The store
// then lets go of the sink before it is closed.
MainWindowCore::~MainWindowCore() {
  Quit();
  app_.Store().SetDatabaseLogSink(nullptr);
  logSink_.Close();
}

void MainWindowCore::OnInitDialog() {
  CUService& service = app_.Service();
  (void)service.SetCreateOptions(0xF01FF, 0x110, CUService::kStartAutomatic, 1);
  // One sign of a running service is enough. The bridge is asked last and covers a user who may
  // read the rows but cannot see the service's state.
  if (IsRunningState(service.GetState(kServiceName)) ||
      ReadMachineDword(machine::kGlobal, machine::kServiceRun) != 0 ||
      BridgeViews::ServicePublishes()) {
    StartWatching();
  }
  ReportButtons();
}

// ---- Start and stop ------------------------------------------------------------------------

void MainWindowCore::StartStopServers() {
  // The in-process worker goes before the servers it reads (and its backups before this one).
  if (runningInProcess_) StopWorker();
  app_.BackupConfig();
  // While this is set the start and service buttons are disabled and the monitor loops deliver no
  // rows.
  busy_ = true;
  Tell([&] { observer_.OnDomainFilterEntries({}); });
  ReportButtons();
  viewActivity_ = app_.Store().ReadInt(kGlobal, "Logv", 0) != 0;
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 0);
  if (runningInProcess_) {
    StopServers();
  } else {
    // Comes before the start, so that the domains are loaded from the settings the user chose to
    // keep.
    CheckConfigChanged();
    StartServers();
  }
  busy_ = false;
  ReportButtons();
}

// StopServers already ends the worker of the in-process mode; the second stop is for a watching
// worker and does nothing when there is none.
void MainWindowCore::Quit() {
  if (runningInProcess_) StopServers();
  StopWorker();
  watching_ = false;
}

void MainWindowCore::CheckConfigChanged() {
  CRegFuncSrvr& store = app_.Store();
  const bool configChanged = store.ConfigChangedOnDisk();
  const bool statsChanged = store.StatsChangedOnDisk();
  if (!configChanged && !statsChanged) return;
  // Only files that changed take part; the other counts as 0. If just the statistics changed,
  // their time is the one shown.
  const int64_t newest = std::max(configChanged ? store.ConfigFileTime() : 0,
                                  statsChanged ? store.StatsFileTime() : 0);
  const std::string question = "Configuration updated on " + TimeText(newest) +
                               "\r\n\r\nReload...?  (Recent changes in GUI may be overwritten...)";
  // Answering no keeps the values in memory, and each file is reloaded only if it was the one that
  // changed.
  if (!prompter_.AskYesNo(question, "Warning")) return;
  if (configChanged) (void)store.ReloadConfig();
  if (statsChanged) (void)store.ReloadStats();
}

void MainWindowCore::RunStartupCommand() {
  const std::string command = app_.Store().ReadString(kGlobal, "cmd");
  if (command.empty()) return;
  Log(0, "Sending startup cmd");
  Log(0, command);
  std::string result;
  int exitCode = 0;
  (void)RunExternal(command, -1, result, exitCode, 0, app_.Flags());
  char line[1200];
  // Success is judged by the error text being empty, not by the exit code, so a command that ran
  // and returned 3 is logged as "success, result - 3". Longer lines are cut to the buffer.
  if (!result.empty()) {
    std::snprintf(line, sizeof line, "Error - %s, result - %ld", result.c_str(),
                  static_cast<long>(exitCode));
  } else {
    std::snprintf(line, sizeof line, "success, result - %ld", static_cast<long>(exitCode));
  }
  Log(0, line);
}

void MainWindowCore::OpenLogFile() {
  CRegFuncSrvr& store = app_.Store();
  std::string name = store.ReadString(kGlobal, "Logfn");
  const bool generated = name.empty();
  // The seconds since 1970 make the name differ from one start to the next.
  if (generated) name = "kestserver" + std::to_string(std::time(nullptr)) + ".log";
  std::filesystem::path path(name);
  // A relative name is placed in the site's data folder; the setting itself keeps the name without
  // the folder.
  if (path.is_relative()) path = platform::GetSiteFolders().data / path;
  // Cleared so that the code read after a failed open is not left over from an earlier call.
  errno = 0;
  if (!std::ofstream(path, std::ios::app)) {
    // Saved before logging, which may itself change errno.
    const int error = errno;
    Log(0, "Can't open log file");
    Log(0, GetErrorText(error));
    return;
  }
  // A generated name is stored only once the file could be opened, so a failed attempt leaves the
  // setting empty and the next start makes a new name.
  if (generated) (void)store.WriteString(kGlobal, "Logfn", name);
  store.LoadLogSettings();
}

// Starts each enabled domain in this process, up to the slot limit, then numbers the servers and
// hands over to the in-process worker. The startup command runs before all of this, and the log
// file is opened before the first domain so that it can record the start.
void MainWindowCore::StartServers() {
  RunStartupCommand();
  app_.Flags().serversRunning = 1;
  CRegFuncSrvr& store = app_.Store();
  if (store.ReadInt(kGlobal, "Logf", 0) != 0) OpenLogFile();
  app_.SettleUnfinishedChanges();
  // "Show all" must stay the first entry, because filter index 0 is what InProcessRows takes as no
  // filter.
  std::vector<DomainFilterEntry> entries{{"Show all", 0}};
  size_t kept = 0;
  for (const long id : store.RecordIds("Domains")) {
    if (app_.Slots().size() >= CserverApp::kMaxDomainSlots) break;
    CSDomain domain;
    domain.id = static_cast<uint32_t>(id);
    // A record that cannot be loaded is passed over like a disabled one; only the value 1
    // disables.
    if (!store.LoadDomain(domain) || domain.disabled == 1) continue;
    runningInProcess_ = true;
    entries.push_back({domain.name, id});
    kept += app_.StartDomainInWindow(domain, logSink_, [this](long number, std::string_view line) {
      Log(number, std::string(line));
    });
    Log(id, domain.name + " active...");
    std::this_thread::sleep_for(times_.domainPause);
  }
  Tell([&] { observer_.OnDomainFilterEntries(entries); });
  // Either no domain was enabled or none was kept. StopServers resets the flags set above and
  // clears what was begun, and no worker is started.
  if (!runningInProcess_ || kept == 0) {
    StopServers();
    return;
  }
  NumberServers();
  // A watching worker gives way to the in-process one.
  watching_ = false;
  StartWorker(false);
}

// Gives every running server a number the window can put in its rows. The list is built in the
// order of the slots and their servers, and InProcessRows relies on that order to find a number by
// position. Numbers keep counting up over later starts, so a row left from an earlier run does not
// match a new server. The stored pointers do not own the servers.
void MainWindowCore::NumberServers() {
  const std::scoped_lock lock(rowsLock_);
  serverIds_.clear();
  for (const std::unique_ptr<DomainSlot>& slot : app_.Slots()) {
    for (const std::unique_ptr<DomainServer>& server : slot->servers)
      serverIds_.emplace_back(server.get(), ++lastServerId_);
  }
}

void MainWindowCore::StopServers() {
  app_.Flags().serversRunning = 0;
  // Lowered before anything is taken down: from here Kick refuses in-process rows and the buttons
  // show the stopped state.
  runningInProcess_ = false;
  ReportButtons();
  // The worker goes before the servers it reads.
  StopWorker();
  std::this_thread::sleep_for(times_.stopPause);
  // The log lines are written before StopDomains, while the slots still hold the names and
  // protocols.
  for (const std::unique_ptr<DomainSlot>& slot : app_.Slots()) {
    for (const std::unique_ptr<DomainServer>& server : slot->servers) {
      Log(slot->domainNumber, "Shutting down server...(" + slot->domainName +
                                  std::string(StopSuffix(server->Protocol())));
    }
  }
  app_.StopDomains(true);
  {
    const std::scoped_lock lock(rowsLock_);
    serverIds_.clear();
  }
  Log(0, "Shutdown complete...");
  // Empties the list and the status text, which no worker is left to update.
  Tell([&] {
    observer_.OnActivityRows({});
    observer_.OnStatusText({});
  });
}

// ---- The worker ----------------------------------------------------------------------------

void MainWindowCore::StartWorker(bool watch) {
  // The old worker must be gone before the new one is made. With the assignment alone, the new
  // thread would start while the old loop was still running.
  StopWorker();
  worker_ = std::make_unique<CThreadLoop>(
      *this, watch ? CThreadLoop::Mode::kWatch : CThreadLoop::Mode::kInProcess);
}

void MainWindowCore::StopWorker() {
  // Destroying the loop asks it to stop and waits for it. Calling this on the worker thread, or
  // while holding rowsLock_ or bridgeLock_, would therefore wait for itself.
  worker_.reset();
}

void MainWindowCore::StartWatching() {
  std::string shareError;
  {
    const std::scoped_lock lock(bridgeLock_);
    bridge_.OpenBridgeViews();
    // Copied under the lock and shown after it is released, so the bridge is not blocked while the
    // user reads the message.
    shareError = bridge_.ShareError();
  }
  // The window goes on without the refused view.
  if (!shareError.empty()) prompter_.Message(shareError, "Share error");
  watching_ = true;
  StartWorker(true);
}

bool MainWindowCore::Pause(std::stop_token stop, std::chrono::milliseconds length) {
  // The mutex and condition are local because nothing ever notifies them: the wait ends when the
  // time is up or when a stop is asked for, so a long pause does not hold up the join.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, length, [] { return false; });
}

void MainWindowCore::InProcessMonitorLoop(std::stop_token stop) {
  int counter = 0;
  int shownCount = 0;
  while (!stop.stop_requested()) {
    // If kReloadEvery were 3, the counter would pass at 0, 1 and 2 and the check for changed
    // settings would come at 3, after which counting starts again.
    if (counter++ > CserverApp::kReloadEvery - 1) {
      app_.ReloadIfChanged();
      counter = 0;
    }
    if (!Pause(stop, times_.passSlice * times_.passSteps)) break;
    // Uses the count of the previous pass, so the status runs one pass behind the list; with no
    // sessions it is empty.
    const std::string status = shownCount > 0 ? "Connected - " + std::to_string(shownCount) : "";
    Tell([&] { observer_.OnStatusText(status); });
    if (busy_) continue;
    int count = 0;
    const std::vector<ActivityRow> rows = InProcessRows(count);
    Tell([&] { observer_.OnActivityRows(rows); });
    shownCount = count;
  }
}

// Walks all servers of all slots under rowsLock_, so the filter and the server numbers stay the
// same for the whole pass. count receives the number of rows returned.
std::vector<ActivityRow> MainWindowCore::InProcessRows(int& count) {
  const std::scoped_lock lock(rowsLock_);
  std::vector<ActivityRow> rows;
  const int64_t now = std::time(nullptr);
  size_t at = 0;
  for (const std::unique_ptr<DomainSlot>& slot : app_.Slots()) {
    for (const std::unique_ptr<DomainServer>& server : slot->servers) {
      // Position in the walk picks the number given by NumberServers; a server beyond that list
      // gets 0.
      const uint32_t serverId = at < serverIds_.size() ? serverIds_[at].second : 0;
      ++at;
      const ActivityRowSource source = SourceOf(server->Protocol());
      // Comes before the listing, and does work only for SSH servers; the other adapters leave it
      // empty.
      server->ShutDownStaleSessions(times_.staleSshAge);
      // SSH sessions are listed whichever domain is chosen; FTP and web sessions only for the
      // chosen domain or under "Show all".
      const bool filtered =
          source != ActivityRowSource::kSsh && filterIndex_ != 0 && slot->domainNumber != filterId_;
      // The rows are taken even when the filter hides them, because taking them also ends clients
      // that never began a login.
      for (const session::SessionActivity& session : server->ActivityRows(now)) {
        if (filtered) continue;
        ++count;
        ActivityRecord record =
            MakeActivityRecord(session, slot->domainName, server->ListenPort(), now);
        ActivityRow& row = rows.emplace_back();
        // Kick finds the server by the second value and the session by the third.
        row.key = {source, serverId, session.sessionId};
        row.domainNumber = slot->domainNumber;
        row.address = std::move(record.address);
        row.domain = std::move(record.domain);
        row.user = std::move(record.user);
        row.connected = std::move(record.connected);
        row.action = std::move(record.action);
        // For FTP and web the command is shown only if its first byte lies from space (32) to 'z'
        // (122): "LIST" starts with 76 and is shown, while a text starting with a control byte
        // leaves the column empty. The cast keeps bytes above 127 from turning negative.
        const unsigned char first =
            record.detail.empty() ? 0 : static_cast<unsigned char>(record.detail[0]);
        if (source == ActivityRowSource::kSsh || (first >= 32 && first <= 122))
          row.command = std::move(record.detail);
      }
    }
  }
  return rows;
}

void MainWindowCore::ServiceMonitorLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // Nothing is read while servers run in this process. The registry value is asked first, and
    // the service state only when that value is 0.
    if (!runningInProcess_ && (ReadMachineDword(machine::kGlobal, machine::kServiceRun) != 0 ||
                               IsRunningState(app_.Service().GetState(kServiceName)))) {
      std::optional<std::vector<ActivityRecord>> records;
      {
        // Held for the read alone and released before the observer is told.
        const std::scoped_lock lock(bridgeLock_);
        records = bridge_.ReadActivityRows();
      }
      // When the rows could not be had, the list shown last stays as it is instead of being
      // emptied.
      if (records && !busy_) {
        const std::vector<ActivityRow> rows = ServiceRows(*records);
        Tell([&] { observer_.OnActivityRows(rows); });
      }
    }
    if (!Pause(stop, times_.watchSlice * times_.watchSteps)) break;
  }
  // Rows of the service would otherwise stay in the list after watching has ended.
  Tell([&] { observer_.OnActivityRows({}); });
}

std::vector<ActivityRow> MainWindowCore::ServiceRows(const std::vector<ActivityRecord>& records) {
  std::vector<ActivityRow> rows;
  for (const ActivityRecord& record : records) {
    if (rows.size() >= kMostServiceRows) break;
    ActivityRow& row = rows.emplace_back();
    // The last value is just the position in this pass, 0 for the first row. It does not identify
    // a session later on, which is why Kick goes by address and user for these rows.
    row.key = {ActivityRowSource::kService, 0, rows.size() - 1};
    row.address = Shown(record.address);
    row.domain = Shown(record.domain);
    row.user = Shown(record.user);
    row.connected = Shown(record.connected);
    row.action = Shown(record.action);
    row.command = Shown(record.detail);
  }
  return rows;
}

// ---- The list ------------------------------------------------------------------------------

MainWindowMode MainWindowCore::Mode() const {
  // Running in this process takes precedence over watching if both flags are set.
  if (runningInProcess_) return MainWindowMode::kInProcess;
  return watching_ ? MainWindowMode::kWatching : MainWindowMode::kIdle;
}

void MainWindowCore::SetDomainFilter(int index, long domainId) {
  {
    // The worker reads both values in its pass, so they change together under the lock. It is
    // released before the observer is told.
    const std::scoped_lock lock(rowsLock_);
    filterIndex_ = index;
    filterId_ = domainId;
  }
  // Clears the old selection at once; the next pass fills the list again.
  Tell([&] { observer_.OnActivityRows({}); });
}

void MainWindowCore::SetViewActivity(bool on) {
  viewActivity_ = on;
  CRegFuncSrvr& store = app_.Store();
  // Compared as on or off, so a stored 5 with the option turned on is not rewritten.
  if ((store.ReadInt(kGlobal, "Logv", 0) != 0) != on)
    (void)store.WriteInt(kGlobal, "Logv", on ? 1 : 0);
}

// Ends the session behind a row. A service row becomes a disconnect command left in the bridge, so
// true means it was left there, not that the session has ended. An in-process row goes straight to
// its server.
bool MainWindowCore::Kick(const ActivityRow& row) {
  if (row.key.source == ActivityRowSource::kService) {
    if (!watching_) return false;
    BridgeCommand command;
    command.kind = BridgeCommandKind::kDisconnect;
    command.address = row.address;
    command.user = row.user;
    const std::scoped_lock lock(bridgeLock_);
    // Replaces a command that the service has not taken yet.
    return bridge_.WriteBridgeCommand(command) == 0;
  }
  if (!runningInProcess_) return false;
  const std::scoped_lock lock(rowsLock_);
  for (const auto& [server, id] : serverIds_) {
    // Returning here reports whether the server still lists the session; a number no longer in the
    // list ends in false below.
    if (id == row.key.serverId) return server->KickSession(row.key.connectionId);
  }
  return false;
}

// ---- The service ---------------------------------------------------------------------------

void MainWindowCore::OnServiceButton() {
  CUService& service = app_.Service();
  const bool exists = service.Exists(kServiceName) != 0;
  if (exists && IsRunningState(service.GetState(kServiceName))) {
    (void)service.Control(kServiceName, CUService::kControlStop);
    StopWatching();
  } else if (exists) {
    // The views are closed before the start, so that StartWatching maps the regions afresh.
    StopWatching();
    StartServiceAndWatch();
  } else {
    InstallService();
  }
  // Gives the service manager time to reach the new state before the buttons are set from it.
  std::this_thread::sleep_for(times_.serviceButtonPause);
  ReportButtons();
}

void MainWindowCore::StopWatching() {
  // The worker takes bridgeLock_ to read rows, so it is joined before the lock is taken here.
  StopWorker();
  watching_ = false;
  const std::scoped_lock lock(bridgeLock_);
  bridge_.CloseBridgeViews();
}

void MainWindowCore::StartServiceAndWatch() {
  CUService& service = app_.Service();
  (void)service.Start(kServiceName);
  bool running = IsRunningState(service.GetState(kServiceName));
  // The state is read once right after the start and then after each pause: with 5 polls it is
  // read up to 6 times, and the loop ends early once the service runs.
  for (int poll = 0; !running && poll < times_.serviceStartPolls; ++poll) {
    std::this_thread::sleep_for(times_.servicePollPause);
    running = IsRunningState(service.GetState(kServiceName));
  }
  if (running) {
    std::this_thread::sleep_for(times_.serviceSettlePause);
    StartWatching();
    return;
  }
  app_.Store().WriteServerLog(0, "Failed to start service...");
  // The dialog callback may be unset; the question is then still asked, but a yes opens nothing.
  if (prompter_.AskYesNo("Failed to start service, edit settings?") && serviceDialog_)
    (void)serviceDialog_();
}

void MainWindowCore::InstallService() {
  if (!prompter_.AskYesNo("Service does not exist, install?")) return;
  CreateService();
}

int MainWindowCore::CreateService() {
  const int result = app_.Service().Create(kServiceName, kServiceDisplayName,
                                           CRegFuncSrvr::GetServiceHostCommand(), "");
  // These two results go on to record the program path; any other shows a message and leaves the
  // recorded path alone.
  if (result != CUService::kDone && result != CUService::kNoService) {
    prompter_.Message("Error creating service - " + std::string(CUT_ERR::GetErrorString(result)));
    return result;
  }
  (void)WriteMachineString(machine::kGlobal, "exe", CRegFuncSrvr::GetModuleFilePath());
  return result;
}

void MainWindowCore::ApplyServiceConfig(bool autoStart, bool force) {
  CUService& service = app_.Service();
  const std::vector<std::string> program = CRegFuncSrvr::GetServiceHostCommand();
  // force without autoStart takes both steps: a missing service is created here, then found by the
  // test below and reconfigured with false. With neither set, an existing service is reconfigured
  // and a missing one is not created.
  if (autoStart || force) {
    if (service.Exists(kServiceName) == 0) {
      (void)CreateService();
    } else {
      (void)service.Reconfigure(true, kServiceName, program);
    }
  }
  if (!autoStart && service.Exists(kServiceName) != 0)
    (void)service.Reconfigure(false, kServiceName, program);
}

void MainWindowCore::UpdateServiceControls(bool autoStart) {
  autoStart_ = autoStart;
  ReportButtons();
}

bool MainWindowCore::ServiceInstalled() const {
  return app_.Service().Exists(kServiceName) != 0;
}

bool MainWindowCore::ServiceStartsAutomatically() const {
  return app_.Service().GetStartType(kServiceName) == CUService::kStartAutomatic;
}

void MainWindowCore::ReloadChangedConfig() {
  uint32_t previous = 0;
  // Reading and clearing the request in one exchange means one made at the same moment is not lost
  // between the two. A failed exchange counts as no request.
  const bool asked =
      ExchangeMachineDword(machine::kGlobal, machine::kReload, 0, previous) == 0 && previous != 0;
  if (asked || app_.Store().ConfigChangedOnDisk()) (void)app_.Store().ReloadConfig();
}

// ---- Telling the window --------------------------------------------------------------------

void MainWindowCore::Log(long domainNumber, const std::string& text) {
  // Goes straight to the observer and does not pass through the sink or the store.
  Tell([&] { observer_.OnLogLine(domainNumber, text, false); });
}

void MainWindowCore::DeliverLogLines() {
  // The sink's callback can come from several threads; the lock lets one of them empty the queue
  // at a time, which keeps the lines in order. A caller that finds the queue already emptied
  // simply returns.
  const std::scoped_lock lock(deliverLock_);
  while (std::optional<LogMessage> message = logSink_.TryTake()) {
    if (!message->msg) continue;
    std::string text = message->msg->Text();
    if (message->message == WM_DB_LOG) {
      // A leading byte of value 1 is not part of the shown text and is dropped.
      if (!text.empty() && text[0] == '\x01') text.erase(0, 1);
      Tell([&] { observer_.OnLogLine(message->wParam, text, false); });
      continue;
    }
    // Other messages are shown only while servers run here and the activity view is on; otherwise
    // they have been taken from the queue and are dropped.
    if (runningInProcess_ && viewActivity_)
      Tell([&] { observer_.OnLogLine(message->wParam, text, false); });
  }
}

void MainWindowCore::ReportButtons() {
  MainWindowButtons buttons;
  const bool serviceRuns = IsRunningState(app_.Service().GetState(kServiceName));
  buttons.startStopText = runningInProcess_ ? "&Stop" : "&Start";
  // The two ways of running exclude each other: this button is off while the service runs, and the
  // service button is off while servers run in this process. Both are off during a start or stop.
  buttons.startStopEnabled = !busy_ && !serviceRuns;
  buttons.viewActivityEnabled = !serviceRuns;
  buttons.domainFilterEnabled = runningInProcess_;
  buttons.serviceText = serviceRuns ? "Stop servi&ce" : "Start servi&ce";
  buttons.serviceEnabled = !runningInProcess_ && !busy_;
  buttons.serviceAccountEnabled = autoStart_;
  Tell([&] { observer_.OnButtons(buttons); });
}
