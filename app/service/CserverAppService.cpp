// The service mode of the application object: the headless process that the service host runs.
#include <poll.h>

#include <chrono>
#include <exception>
#include <thread>

#include "app/admin/InstanceBus.h"
#include "app/service/CserverApp.h"
#include "app/service/DescriptorReserve.h"
#include "common/ExternalCommand.h"
#include "common/ServiceHostStatus.h"
#include "common/SystemInfo.h"
#include "platform/Allocator.h"
#include "platform/CrashReport.h"
#include "platform/DescriptorLimit.h"
#include "platform/FolderFd.h"
#include "platform/PidFile.h"
#include "platform/StopSignal.h"
#include "records/CSDomain.h"
#include "session/ReservedNotes.h"
#include "store/CLogMsgDB.h"
#include "store/MachineRegistry.h"
#include "text/SystemLogText.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr std::string_view kStartedTime = "sttm";
constexpr const char* kMainLocation = "Exception - CMain";

// True when the signal was set; it is cleared in the same step, so one reader acts on it.
bool ConsumeSignal(std::string_view name) {
  uint32_t previous = 0;
  return ExchangeMachineDword(machine::kGlobal, name, 0, previous) == 0 && previous != 0;
}

}  // namespace

void CserverApp::RunService() {
  const platform::StopSignal stop;
  const platform::PidFile pidFile(ServerPidFile());
  InstanceBus bus;
  store_.SetDatabaseLogSink(&logSink_);
  (void)store_.InitUserDatabase();
  store_.LoadLogSettings();
  store_.WriteServerLog(0, "Starting service...");
  RaiseDescriptorLimit();
  if (!pidFile.Held())
    store_.WriteServerLog(0,
                          "Another server process of this site holds " + ServerPidFile().string());
  if (!bus.IsOpen()) store_.WriteServerLog(0, "Can't open the instance bus...");

  if (const std::string command = store_.ReadString(kGlobal, "cmd"); !command.empty()) {
    store_.WriteServerLog(0, "Sending startup cmd");
    store_.WriteServerLog(0, command);
    std::string result;
    int exitCode = 0;
    (void)RunExternal(command, -1, result, exitCode, 0, flags_);
    if (!result.empty()) store_.WriteServerLog(0, result);
  }

  try {
    const platform::CrashGuard guard(kMainLocation);
    RunDomainsLoop(bus, stop);
  } catch (const std::exception& e) {
    (void)platform::WriteCrashReport(kMainLocation, e.what());
    ShowCrashNotice("Critical Error - Main");
    StopDomains();
  }
  activityRegion_.Reset();
  commandRegion_.Reset();
  DrainLogSink();
  store_.WriteServerLog(0, "Stopped service...");
  store_.SetDatabaseLogSink(nullptr);
}

void CserverApp::RaiseDescriptorLimit() {
  const platform::DescriptorLimit limit = platform::RaiseDescriptorLimit();
  std::string line = "Open file limit " + std::to_string(limit.soft) + " (hard limit " +
                     std::to_string(limit.hard) + ")";
  if (limit.soft != limit.softBefore) line += ", raised from " + std::to_string(limit.softBefore);
  if (limit.error != 0) line += ", can't be raised: " + GetErrorText(limit.error);
  store_.WriteServerLog(0, line);
}

void CserverApp::SettleUnfinishedChanges() {
  const session::SettledNotes settled = session::SettleReservedNotes();
  if (settled.removed != 0) {
    store_.WriteServerLog(0, "Removed " + std::to_string(settled.removed) +
                                 " unfinished upload(s) of an earlier run");
  }
  if (settled.replaced != 0) {
    store_.WriteServerLog(0, "Removed " + std::to_string(settled.replaced) +
                                 " file(s) that uploads of an earlier run replaced");
  }
  if (settled.claims != 0) {
    store_.WriteServerLog(0, "Removed " + std::to_string(settled.claims) +
                                 " empty entr(y/ies) that unfinished changes of an earlier run "
                                 "made to claim a name");
  }
  if (settled.putBack != 0) {
    store_.WriteServerLog(0, "Put back " + std::to_string(settled.putBack) +
                                 " entr(y/ies) an unfinished change of an earlier run set aside");
  }
  for (const session::SettledNotes::Unsettled& note : settled.unsettled)
    store_.WriteServerLog(0, session::UnsettledLine(note));
  for (const std::string& line : platform::TakeFileSystemReports()) store_.WriteServerLog(0, line);
}

void CserverApp::StartDomains(InstanceBus& bus, const platform::StopSignal& stop) {
  store_.WriteServerLog(0, "Starting domain(s)...");
  SettleUnfinishedChanges();
  for (const long id : store_.RecordIds("Domains")) {
    if (slots_.size() >= kMaxDomainSlots) break;
    CSDomain domain;
    domain.id = static_cast<uint32_t>(id);
    if (!store_.LoadDomain(domain) || domain.disabled == 1) continue;
    if (!DomainListenersFit(domain)) {
      leftOutDomains_.push_back(domain.id);
      continue;
    }
    const size_t started = StartDomain(domain);
    if (WaitOrStop(started * times_.launchPause, bus, stop)) return;
  }
  if (!leftOutDomains_.empty())
    store_.WriteServerLog(0,
                          LeftOutDomainsLine(leftOutDomains_, platform::CurrentDescriptorLimit()));
}

void CserverApp::RunDomainsLoop(InstanceBus& bus, const platform::StopSignal& stop) {
  CreateBridgeRegions(bus);
  (void)WriteMachineDword(machine::kGlobal, machine::kReload, 0);
  listenFailed_ = false;
  flags_.serversRunning = 1;
  StartDomains(bus, stop);
  (void)WriteMachineDword(machine::kGlobal, kStartedTime, static_cast<uint32_t>(std::time(nullptr)));

  int reloadCounter = 0;
  int retryCounter = 0;
  int retryInterval = times_.firstRetryPasses;
  while (flags_.serversRunning != 0 && !stopService_) {
    ServicePass(reloadCounter);
    if (retryCounter++ > retryInterval && (listenFailed_ || !leftOutDomains_.empty())) {
      (void)RetryListen();
      retryCounter = 0;
      if (retryInterval < times_.maxRetryPasses) retryInterval += times_.retryStepPasses;
    }
    ExportActivity();
    RunBridgeCommand();
    if (WaitOrStop(times_.passLength, bus, stop)) break;
  }

  store_.WriteServerLog(0, "Stopping service...");
  std::this_thread::sleep_for(times_.stopPause);
  (void)store_.SaveStats();
  StopDomains();
  flags_.serversRunning = 0;
}

bool CserverApp::WaitOrStop(std::chrono::milliseconds length, InstanceBus& bus,
                            const platform::StopSignal& stop) {
  WaitPass(length, bus, stop);
  HandleMessages(bus);
  if (!stopService_) flags_.serversRunning = ServiceShouldRun() ? 1 : 0;
  return stopService_ || flags_.serversRunning == 0;
}

void CserverApp::ServicePass(int& reloadCounter) {
  // A command-line process waits for the saved files; the request is cleared once they are written.
  if (ReadMachineDword(machine::kGlobal, machine::kFlushRequest) != 0) {
    (void)store_.SaveConfig();
    reloadCounter = 0;
    (void)ConsumeSignal(machine::kFlushRequest);
  }
  if (reloadCounter++ > kReloadEvery - 1) {
    ReloadIfChanged();
    // What the sessions ended since left free goes back to the system.
    platform::ReturnFreeMemory();
    reloadCounter = 0;
  }
}

void CserverApp::ReloadIfChanged() {
  const bool reloadAsked = ConsumeSignal(machine::kReload);
  if (reloadAsked || store_.ConfigChangedOnDisk()) {
    (void)store_.ReloadConfig();
    if (ConsumeSignal(machine::kUserReload)) ReloadAllAccessRules();
  }
  if (reloadAsked || store_.StatsChangedOnDisk()) (void)store_.ReloadStats();
  if (!reloadAsked && store_.ConfigModified()) store_.FlushIfDue();
  BackupConfig();
}

void CserverApp::WaitPass(std::chrono::milliseconds length, InstanceBus& bus,
                          const platform::StopSignal& stop) {
  const auto end = std::chrono::steady_clock::now() + length;
  if (stop.Requested()) stopService_ = true;
  while (std::chrono::steady_clock::now() < end && !stopService_) {
    pollfd fds[2] = {{bus.Fd(), POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
    (void)::poll(fds, 2, static_cast<int>(kPassSlice.count()));
    if (stop.Requested()) stopService_ = true;
    DrainLogSink();
    if ((fds[0].revents & POLLIN) != 0) HandleMessages(bus);
  }
}

void CserverApp::HandleMessages(InstanceBus& bus) {
  while (const std::optional<InstanceMessage> message = bus.Receive()) {
    switch (*message) {
      case InstanceMessage::kQuit:
        stopService_ = true;
        break;
      case InstanceMessage::kServerRestarted:
        store_.WriteServerLog(0, "[" + FormatLogTimestamp(true) + "] Server restarted...");
        break;
      case InstanceMessage::kShow:
        break;
    }
  }
}

void CserverApp::DrainLogSink() {
  while (std::optional<LogMessage> message = logSink_.TryTake()) {
    if (message->message == WM_SERVER_LOG && message->msg) store_.WriteServerLog(message->wParam, message->msg->Text());
  }
}

bool CserverApp::ServiceShouldRun() {
  uint32_t run = 0;
  if (const int err = ReadMachineDwordChecked(machine::kGlobal, machine::kServiceRun, run);
      err != 0) {
    // Not a stop request: the service goes on as it was.
    if (!runUnreadable_) {
      store_.WriteServerLog(
          0, "Can't read the value \"run\" of the registry file: " + GetErrorText(err));
    }
    runUnreadable_ = true;
    return flags_.serversRunning != 0;
  }
  runUnreadable_ = false;
  return run != 0 || IsRunningState(service_.GetState(kServiceName));
}
