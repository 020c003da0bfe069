/*
 * Drives the countdown after a crash as a state machine: a timer calls Step and uses the returned
 * time as the wait before the next call. Counting leads to a quit broadcast and then to a reboot,
 * to a direct start of the program, or to stopping, starting and polling the service. A nullopt
 * ends the sequence.
 */
#include "gui/model/CDlgServerDump.h"

#include "app/admin/CUService.h"
#include "gui/model/CDlgServerRestart.h"
#include "gui/model/DialogPrompter.h"
#include "gui/model/SystemActions.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kMode = "rbt";
constexpr std::string_view kRebootCaption = "Kest FTP Server";

}  // namespace

CDlgServerDump::CDlgServerDump(CRegFuncSrvr& store, DialogPrompter& prompter, CUService& service,
                               SystemActions& actions)
    : store_(store), prompter_(prompter), service_(service), actions_(actions) {}

void CDlgServerDump::OnInitDialog() {
  phase_ = Phase::kCounting;
  counter_ = 0;
}

std::optional<std::chrono::milliseconds> CDlgServerDump::Step() {
  switch (phase_) {
    case Phase::kCounting:
      return Count();
    case Phase::kActing:
      return Act();
    case Phase::kStartProgram:
      (void)actions_.StartProgram({CRegFuncSrvr::GetModuleFilePath(), "-start"});
      actions_.EndInstance();
      return std::nullopt;
    case Phase::kStartService:
      (void)service_.Start(kServiceName);
      // The result of the start is ignored, since the polls that follow look at the state itself.
      phase_ = Phase::kPolling;
      return kTick;
    case Phase::kPolling:
      // A running state ends the polling at once; otherwise the 15th poll gives up, about 14
      // seconds after the first.
      if (IsRunningState(service_.GetState(kServiceName)) || ++polls_ >= kServicePolls)
        return std::nullopt;
      return kTick;
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> CDlgServerDump::Count() {
  ++counter_;
  mode_ = store_.ReadInt("Global", kMode, 0);
  (void)WriteMachineDword(machine::kGlobal, kMode, static_cast<uint32_t>(mode_));
  if (mode_ <= 0) return kTick;
  // The counter has already risen by one, so the line runs from 29 down to 0 and the 31st step is
  // the first that can act.
  if (counter_ <= kCountdownSeconds) {
    const std::string left = std::to_string(kCountdownSeconds - counter_);
    if (mode_ == CDlgServerRestart::kReboot) {
      countdownLine = "Rebooting in " + left + " seconds";
    } else if (mode_ == CDlgServerRestart::kRestart) {
      countdownLine = "Restarting server in " + left + " seconds";
    } else {
      countdownLine.clear();
    }
    return kTick;
  }
  // A positive mode other than 1 or 2 has no action, so the ticks go on until the mode changes.
  if (mode_ != CDlgServerRestart::kReboot && mode_ != CDlgServerRestart::kRestart) return kTick;
  // Kept from before the broadcast, so Act decides by the state that held before other instances
  // were told to quit.
  serviceRuns_ = ReadMachineDword(machine::kGlobal, machine::kServiceRun) != 0;
  const int reached = actions_.BroadcastQuit();
  phase_ = Phase::kActing;
  // With nobody reached there is nothing to wait for, so the next step may follow at once.
  return reached > 0 ? kAfterBroadcast : std::chrono::milliseconds(0);
}

std::optional<std::chrono::milliseconds> CDlgServerDump::Act() {
  if (mode_ == CDlgServerRestart::kReboot) {
    if (const std::string failure = actions_.Reboot(); !failure.empty()) {
      prompter_.Message(failure, kRebootCaption);
    }
    return std::nullopt;
  }
  if (!serviceRuns_) {
    phase_ = Phase::kStartProgram;
    return kBeforeProgramStart;
  }
  (void)service_.Control(kServiceName, CUService::kControlStop);
  phase_ = Phase::kStartService;
  polls_ = 0;
  // The wait gives the service 10 seconds to end before it is started again.
  return kAfterServiceStop;
}
