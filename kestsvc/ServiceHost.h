#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/ServiceHostStatus.h"
#include "platform/ChildProcess.h"

namespace platform {
class StopSignal;
}

// The service host: starts the server program with "-service", keeps the machine-wide value
// "run" at 1 while it supervises it, starts it again when it ends, and stops it by setting "run"
// to 0 (with SIGTERM, and SIGKILL when it does not end in time). It runs until a stop signal and
// reports its state in the runtime folder (ServiceHostStatus.h).
class ServiceHost {
public:
  // Why the host stopped without being asked to (its service error).
  static constexpr uint32_t kErrorNoServer = 1;     // no usable server program
  static constexpr uint32_t kErrorStartFailed = 2;  // the first start failed every attempt

  static constexpr auto kRunSettle = std::chrono::milliseconds(500);
  static constexpr int kStartAttempts = 3;
  static constexpr auto kStartRetryPause = std::chrono::seconds(5);
  static constexpr auto kPass = std::chrono::seconds(1);
  static constexpr auto kRestartDelay = std::chrono::seconds(30);
  static constexpr auto kRestartPause = std::chrono::seconds(3);
  static constexpr auto kStartedWait = std::chrono::seconds(30);
  static constexpr auto kFailedRestartStep = std::chrono::seconds(60);
  static constexpr int kDefaultRestartAttempts = 3;
  // How long an ended server is left alone while "rbt" (a restart the crash dialog makes) is set.
  static constexpr auto kRebootOptionHold = std::chrono::seconds(45);
  // How long a server that was told to stop may take before it is killed.
  static constexpr auto kStopGrace = std::chrono::seconds(40);

  // `currentFolder` is where "config.dat" is looked for when "exe" is not set.
  ServiceHost(const platform::StopSignal& stop, std::filesystem::path currentFolder);

  // Runs the service until a stop signal. 0 after a clean stop, 1 when the service could not run.
  [[nodiscard]] int Run();

private:
  using Clock = std::chrono::steady_clock;

  // Waits; true when a stop was requested.
  [[nodiscard]] bool Pause(std::chrono::milliseconds duration) const;
  [[nodiscard]] bool StartServer();
  [[nodiscard]] bool StartWithRetries();
  void Supervise();
  // True while the ended server is to be left alone for the crash dialog's restart.
  [[nodiscard]] bool HoldForRebootOption();
  void RestartSeries();
  void WaitUntilStarted(uint32_t since);
  void StopServer();
  void Report(ServiceState state, uint32_t error = 0);

  const platform::StopSignal& stop_;
  const std::filesystem::path currentFolder_;
  std::string program_;
  platform::ChildProcess server_;
  std::optional<Clock::time_point> heldSince_;
};
