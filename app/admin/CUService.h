#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CRegFuncSrvr;
class Prompter;

// The service of this system and its display name.
inline constexpr std::string_view kServiceName = "KestSrvr";
inline constexpr std::string_view kServiceDisplayName = "Kest FTP Server";

// A state with this bit (running and above) counts as running; 0 is "no such service".
[[nodiscard]] constexpr bool IsRunningState(uint32_t state) {
  return (state & 4) != 0;
}

// Service control over the local service backend: a record per service in the data folder
// (ServiceRecord.h) and the site's one service host, kestsvc, which a start launches as a daemon
// and which reports its state through its pid and state files (common/ServiceHostStatus.h). A
// kestsvc that holds its pid-file lock is the running service, however it was started (by
// Start, by systemd or by hand). The service runs as the account that installs it; no password
// exists. Its systemd unit (ServiceUnit.h) follows the record and starts it at boot while its
// start type is automatic.
class CUService {
public:
  // Results of the changes.
  static constexpr int kDone = 0;
  static constexpr int kNoManager = 1;     // the "services" folder cannot be made or read
  static constexpr int kNoService = 2;     // Create: the service exists or cannot be written
  static constexpr int kDeleteFailed = 3;  // Remove, Reconfigure: the record cannot be changed

  static constexpr uint32_t kControlStop = 1;
  static constexpr uint32_t kControlShutdown = 5;
  static constexpr uint32_t kStartAutomatic = 2;
  static constexpr uint32_t kStartOnDemand = 3;
  // GetStartType of a service that does not exist: the system's error number.
  static constexpr uint32_t kErrorServiceDoesNotExist = 1060;

  // Messages go to `prompter`, failed controls to the system log of `store`.
  CUService(Prompter& prompter, CRegFuncSrvr& store);

  // Stores the options of Create and Reconfigure; the access has no meaning here. Returns 1.
  int SetCreateOptions(uint32_t desiredAccess, uint32_t serviceType, uint32_t startType,
                       uint32_t errorControl);
  // Writes the record with the stored options, then its unit, enabled for an automatic start
  // (a unit that cannot be written or enabled is told, and the service stays). 0; 1 no
  // "services" folder; 2 after a message with the reason: the name is not a plain file name, the
  // service exists, `account` (empty: the caller's) names another account, or the record cannot
  // be written.
  [[nodiscard]] int Create(std::string_view name, std::string_view displayName,
                           const std::vector<std::string>& program, std::string_view account);
  // 1 when the record reads or the service host runs, else 0.
  [[nodiscard]] int Exists(std::string_view name) const;
  // Stops the running host, then disables and deletes the unit and deletes the record: 0; 3 when
  // either cannot be deleted (see LastErrorText); 2 no record; 1 no "services" folder.
  [[nodiscard]] int Remove(std::string_view name);
  // Start type automatic (2) or on demand (3), the stored type and error control, and the program;
  // the unit is written again and enabled or disabled to match. 0, or the results of Remove.
  [[nodiscard]] int Reconfigure(bool automatic, std::string_view name,
                                const std::vector<std::string>& program);
  // Stop (1) and shutdown (5) send SIGTERM to the running host; other codes only read the state.
  // Returns the code whatever the outcome, a failure going to the system log; 2 no such service,
  // 1 no "services" folder.
  uint32_t Control(std::string_view name, uint32_t code);
  // The running host's state (2 start pending, 3 stop pending, 4 running), else 1 (stopped)
  // when the record exists, else 0.
  [[nodiscard]] uint32_t GetState(std::string_view name) const;
  // Launches the record's program as a daemon with this process's environment and waits until
  // it holds the host's pid-file lock: 1. 0 after a message: "Failed to locate service" without
  // a record, or the reason (the service runs already, the program cannot start, it did not
  // answer).
  [[nodiscard]] int Start(std::string_view name);
  // The record's start type; 0 when the "services" folder cannot be read or the record is
  // malformed; 1060 when there is no record.
  [[nodiscard]] uint32_t GetStartType(std::string_view name) const;

  // Empty when the service may run as `account` (empty: the caller's), else why not.
  [[nodiscard]] static std::string AccountRefusal(std::string_view account);

  // The reason of the last failed Remove or Reconfigure.
  [[nodiscard]] const std::string& LastErrorText() const { return lastError_; }

private:
  void Say(const std::string& text);

  Prompter& prompter_;
  CRegFuncSrvr& store_;
  uint32_t serviceType_ = 16;
  uint32_t startType_ = kStartAutomatic;
  uint32_t errorControl_ = 1;
  std::string lastError_;
};
