#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

// What the service host (kestsvc) tells the service control about itself, through two files in
// the runtime folder: "kestsvc.pid", which the running host keeps locked (flock) and which holds
// its process id, and "kestsvc.state", which holds its state.

// Service states, numbered as the service control reports them.
enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

struct ServiceHostStatus {
  ServiceState state = ServiceState::kStopped;
  // The host's own error code (0 none); set when it stopped because of a failure.
  uint32_t serviceError = 0;
  pid_t hostPid = 0;
  // The supervised server process, 0 while none runs.
  pid_t serverPid = 0;
};

[[nodiscard]] std::filesystem::path ServiceHostPidFile();
// "server.pid": the pid file (platform/PidFile.h) of the server process the host started.
[[nodiscard]] std::filesystem::path ServerPidFile();
[[nodiscard]] std::filesystem::path ServiceHostStateFile();

// Replaces the state file. 0 or the errno of the failure.
[[nodiscard]] int WriteServiceHostStatus(const ServiceHostStatus& status);
// The status last written; nothing when the file is missing or malformed. A host that no longer
// holds its pid file's lock is reported as stopped.
[[nodiscard]] std::optional<ServiceHostStatus> ReadServiceHostStatus();
