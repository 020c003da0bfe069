/*
 * Passes the service host's status between processes as one line of four numbers: state, error,
 * host pid and server pid. The writer replaces the file atomically, so a reader does not meet half
 * a line. The reader checks the text first and then the lock on the host's pid file, because a
 * host that was killed leaves its last state behind.
 */
#include "common/ServiceHostStatus.h"

#include <cstdio>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/PidFile.h"
#include "platform/SiteFolders.h"

std::filesystem::path ServiceHostPidFile() { return platform::GetSiteFolders().runtime / "kestsvc.pid"; }

std::filesystem::path ServerPidFile() {
  return platform::GetSiteFolders().runtime / "server.pid";
}

std::filesystem::path ServiceHostStateFile() {
  return platform::GetSiteFolders().runtime / "kestsvc.state";
}

int WriteServiceHostStatus(const ServiceHostStatus& status) {
  char line[96];
  // The longest line, two numbers of 10 characters and two of 20 with separators, fits the buffer,
  // so `n` is the real length.
  const int n = std::snprintf(line, sizeof line, "%u %u %ld %ld\n", static_cast<unsigned>(status.state),
                              status.serviceError, static_cast<long>(status.hostPid),
                              static_cast<long>(status.serverPid));
  return platform::WriteFileAtomically(ServiceHostStateFile(), std::string_view(line, static_cast<size_t>(n)),
                                       0644);
}

std::optional<ServiceHostStatus> ReadServiceHostStatus() {
  std::string text;
  if (platform::ReadWholeFile(ServiceHostStateFile(), text) != 0) return std::nullopt;
  unsigned state = 0;
  unsigned error = 0;
  long host = 0;
  long server = 0;
  if (std::sscanf(text.c_str(), "%u %u %ld %ld", &state, &error, &host, &server) != 4) return std::nullopt;
  // Checked before the cast, so that only named states come out.
  if (state < static_cast<unsigned>(ServiceState::kStopped) || state > static_cast<unsigned>(ServiceState::kRunning)) {
    return std::nullopt;
  }
  ServiceHostStatus status{static_cast<ServiceState>(state), error, static_cast<pid_t>(host),
                           static_cast<pid_t>(server)};
  if (status.state != ServiceState::kStopped &&
      platform::LockedPidFileOwner(ServiceHostPidFile()) == 0) {
    // The error and the host's pid stay as last written.
    status.state = ServiceState::kStopped;
    status.serverPid = 0;
  }
  return status;
}
