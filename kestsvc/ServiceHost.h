#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/ServiceHostStatus.h"
#include "platform/ChildProcess.h"

namespace platform {
class StopSignal;
}

// The service host's waits; the defaults are the production values.
struct ServiceHostTimes {
  std::chrono::milliseconds runSettle{500};
  std::chrono::milliseconds startRetryPause{5000};
  std::chrono::milliseconds pass{1000};
  // From the end of a server to the first restart attempt.
  std::chrono::milliseconds restartDelay{30000};
  std::chrono::milliseconds restartPause{3000};
  // How long a restarted server has to report its start ("sttm").
  std::chrono::milliseconds startedWait{30000};
  // Added to the pause after each failed restart attempt.
  std::chrono::milliseconds failedRestartStep{60000};
  // How long an ended server is left alone while "rbt" (a restart the crash dialog makes) is set.
  std::chrono::milliseconds rebootOptionHold{45000};
  // How long a server that was told to stop may take before it is killed.
  std::chrono::milliseconds stopGrace{40000};

  // Every wait but the restart pause scaled to `percent` of its production value.
  [[nodiscard]] static ServiceHostTimes Scaled(int percent);
};

// The service host: starts the server program with "-service", keeps the machine-wide value
// "run" at 1 while it supervises it, starts it again when it ends, and stops it by setting "run"
// to 0 (with SIGTERM, and SIGKILL when it does not end in time). It runs until a stop signal and
// reports its state in the runtime folder (ServiceHostStatus.h).
class ServiceHost {
public:
  // Why the host stopped without being asked to (its service error).
  static constexpr uint32_t kErrorNoServer = 1;     // no usable server program
  static constexpr uint32_t kErrorStartFailed = 2;  // the first start failed every attempt

  static constexpr int kStartAttempts = 3;
  static constexpr int kDefaultRestartAttempts = 3;

  // `currentFolder` is where "config.dat" is looked for when "exe" is not set.
  ServiceHost(const platform::StopSignal& stop, std::filesystem::path currentFolder,
              ServiceHostTimes times = {});

  // Runs the service until a stop signal. 0 after a clean stop, 1 when the service could not run.
  [[nodiscard]] int Run();

  // Called on the host's thread with true once the server was started and with false when the
  // supervision ends (the tray shows its icon in between). Set before Run.
  void SetSupervisingHook(std::function<void(bool)> hook) { supervising_ = std::move(hook); }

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
  // Stops a server of the site that no host supervises (its host was killed): SIGTERM, then
  // SIGKILL after the stop grace.
  void StopOrphanServer();
  void Report(ServiceState state, uint32_t error = 0);

  const platform::StopSignal& stop_;
  const std::filesystem::path currentFolder_;
  const ServiceHostTimes times_;
  std::string program_;
  platform::ChildProcess server_;
  std::optional<Clock::time_point> heldSince_;
  std::function<void(bool)> supervising_;
};
