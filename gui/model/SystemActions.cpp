/*
 * Carries out program starts, reboots and the ending of instances through child processes, the
 * instance bus and a callback. Each failure of a reboot has its own text, so only an empty string
 * means success.
 */
#include "gui/model/SystemActions.h"

#include "app/admin/InstanceBus.h"
#include "common/SystemInfo.h"
#include "platform/ChildProcess.h"

namespace {

constexpr int kRebootAnswerMs = 30000;

}  // namespace

int LocalSystemActions::StartProgram(const std::vector<std::string>& argv) {
  return platform::ChildProcess::StartDetached(argv);
}

std::string LocalSystemActions::Reboot() {
  platform::ChildProcess reboot;
  if (const int err = reboot.Start({"systemctl", "reboot"}); err != 0) {
    return "systemctl reboot: " + GetErrorText(err);
  }
  int exitCode = 0;
  if (reboot.Wait(kRebootAnswerMs, exitCode) != platform::ChildProcess::WaitResult::kExited) {
    // Reached when the command has not exited within 30 seconds; its process group is ended before
    // `reboot` goes out of scope.
    reboot.KillGroupAndReap();
    return "systemctl reboot did not answer";
  }
  if (exitCode != 0)
    return "systemctl reboot failed (exit status " + std::to_string(exitCode) + ")";
  return {};
}

int LocalSystemActions::BroadcastQuit() {
  return InstanceBus::BroadcastFrom(InstanceBus::OwnSocketPath(), InstanceMessage::kQuit);
}

void LocalSystemActions::EndInstance() {
  if (endInstance_) endInstance_();
}
