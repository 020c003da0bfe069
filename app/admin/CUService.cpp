/*
 * Manages the service through a record file, a systemd unit and signals to one host process.
 * Create, Remove and Reconfigure hold the record lock while they change the record and its unit.
 * The host's pid file tells whether the service runs, and its state file tells how far it has
 * come; GetState and Start combine the two. Create and Start report problems through the prompter,
 * Remove and Reconfigure leave the reason in lastError_, and Control writes it to the server log.
 * SetCreateOptions must come before Create or Reconfigure when the default options do not fit.
 */
#include "app/admin/CUService.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "app/admin/Prompter.h"
#include "app/admin/ServiceRecord.h"
#include "app/admin/ServiceUnit.h"
#include "common/ServiceHostStatus.h"
#include "common/SystemInfo.h"
#include "platform/AccountIdentity.h"
#include "platform/ChildProcess.h"
#include "platform/PidFile.h"
#include "platform/SiteFolders.h"
#include "store/CRegFuncSrvr.h"

namespace {

// How long a launched host may take to take its pid-file lock or write its state.
constexpr auto kStartAnswerWait = std::chrono::seconds(10);
constexpr auto kStartPoll = std::chrono::milliseconds(20);

constexpr uint32_t State(ServiceState state) {
  return static_cast<uint32_t>(state);
}

pid_t HostPid() {
  return platform::LockedPidFileOwner(ServiceHostPidFile());
}

// The pid in the state file, which may belong to a host that has already ended; 0 when there is no
// status. Start compares it before and after a launch.
pid_t LastReportingHost() {
  const std::optional<ServiceHostStatus> status = ReadServiceHostStatus();
  return status ? status->hostPid : 0;
}

bool RecordFileExists(std::string_view name) {
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling link under the record's name still counts
  // as existing: Create will not write through it, and Remove can unlink it.
  return std::filesystem::exists(std::filesystem::symlink_status(ServiceRecordFile(name), ec));
}

// The result for a service that does not exist: 1 without a "services" folder, else 2.
int MissingResult() {
  return OpenServicesFolder(false) != 0 ? CUService::kNoManager : CUService::kNoService;
}

// Where a launched program's output goes: "<program name>.log" in the data folder.
std::filesystem::path OutputFile(const std::string& program) {
  // Just the last path component is used, so a program "/opt/kest/kestsvc" writes to
  // "kestsvc.log".
  return platform::GetSiteFolders().data /
         (std::filesystem::path(program).filename().string() + ".log");
}

}  // namespace

std::string CUService::AccountRefusal(std::string_view account) {
  if (account.empty()) return {};
  platform::AccountIds ids;
  if (!platform::LookupAccount(account, ids)) {
    return "The account name is invalid or does not exist: " + std::string(account);
  }
  // User ids are compared, not names, so a second account name with the caller's id is accepted.
  if (ids.uid == ::geteuid()) return {};
  return "The service runs as the account that installs it (user id " +
         std::to_string(::geteuid()) + "); to run it as " + std::string(account) +
         ", install the systemd unit kestsvc.service with User=" + std::string(account);
}

CUService::CUService(Prompter& prompter, CRegFuncSrvr& store)
    : prompter_(prompter), store_(store) {}

void CUService::Say(const std::string& text) {
  prompter_.Message(text);
}

int CUService::SetCreateOptions(uint32_t /*desiredAccess*/, uint32_t serviceType,
                                uint32_t startType, uint32_t errorControl) {
  // The values stay for later calls. Reconfigure uses the service type and error control but takes
  // the start type from its own argument.
  serviceType_ = serviceType;
  startType_ = startType;
  errorControl_ = errorControl;
  return 1;
}

int CUService::Create(std::string_view name, std::string_view displayName,
                      const std::vector<std::string>& program, std::string_view account) {
  if (OpenServicesFolder(true) != 0) return kNoManager;
  if (!IsServiceName(name)) {
    Say("The service name is invalid: it must be one plain file name.");
    return kNoService;
  }
  if (const std::string refusal = AccountRefusal(account); !refusal.empty()) {
    Say(refusal);
    return kNoService;
  }
  // Held from the existence test to the end of the unit's installation, so two callers that
  // respect the lock cannot both find the name free.
  const platform::FileLock lock = LockServiceRecords();
  if (RecordFileExists(name)) {
    Say("The specified service already exists.");
    return kNoService;
  }
  // Filled by position, so the order must follow the fields of ServiceRecord. The last three
  // values are all uint32_t, and swapping them would still compile.
  const ServiceRecord record{std::string(displayName), program, serviceType_, startType_,
                             errorControl_};
  if (const int err = WriteServiceRecord(name, record); err != 0) {
    Say("Can't write " + ServiceRecordFile(name).string() + ": " + GetErrorText(err));
    return kNoService;
  }
  // The service is there and starts by hand; only the start at boot is missing.
  if (const std::string failure = InstallServiceUnit(name, record, startType_ == kStartAutomatic);
      !failure.empty()) {
    Say("The service will not start at boot: " + failure);
  }
  return kDone;
}

int CUService::Exists(std::string_view name) const {
  if (!IsServiceName(name)) return 0;
  ServiceRecord record;
  // The site has one host, so while it runs, any valid service name counts as existing, even
  // without a record.
  return HostPid() != 0 || ReadServiceRecord(name, record) == 0 ? 1 : 0;
}

int CUService::Remove(std::string_view name) {
  lastError_.clear();
  if (OpenServicesFolder(false) != 0) return kNoManager;
  if (!IsServiceName(name)) return kNoService;
  const platform::FileLock lock = LockServiceRecords();
  if (!RecordFileExists(name)) return kNoService;
  (void)platform::SignalPidFileOwner(ServiceHostPidFile(), SIGTERM);
  // The unit goes before the record. If it cannot be removed, the record is still there and Remove
  // can be called again; with the record gone, it would stop at kNoService.
  if (std::string failure = RemoveServiceUnit(name); !failure.empty()) {
    lastError_ = std::move(failure);
    return kDeleteFailed;
  }
  const std::filesystem::path file = ServiceRecordFile(name);
  if (::unlink(file.c_str()) != 0) {
    lastError_ = "Can't delete " + file.string() + ": " + GetErrorText(errno);
    return kDeleteFailed;
  }
  return kDone;
}

int CUService::Reconfigure(bool automatic, std::string_view name,
                           const std::vector<std::string>& program) {
  lastError_.clear();
  if (OpenServicesFolder(false) != 0) return kNoManager;
  if (!IsServiceName(name)) return kNoService;
  const platform::FileLock lock = LockServiceRecords();
  ServiceRecord record;
  if (const int err = ReadServiceRecord(name, record); err != 0) {
    if (err == ENOENT) return kNoService;
    lastError_ = "Can't read " + ServiceRecordFile(name).string() + ": " + GetErrorText(err);
    return kDeleteFailed;
  }
  // The record was read first so that what is not set here, such as the display name, survives the
  // rewrite.
  record.program = program;
  record.serviceType = serviceType_;
  record.startType = automatic ? kStartAutomatic : kStartOnDemand;
  record.errorControl = errorControl_;
  if (const int err = WriteServiceRecord(name, record); err != 0) {
    lastError_ = "Can't write " + ServiceRecordFile(name).string() + ": " + GetErrorText(err);
    return kDeleteFailed;
  }
  // The record is already written at this point, so a failure here leaves the new settings in the
  // record although kDeleteFailed is returned.
  if (std::string failure = InstallServiceUnit(name, record, automatic); !failure.empty()) {
    lastError_ = std::move(failure);
    return kDeleteFailed;
  }
  return kDone;
}

uint32_t CUService::Control(std::string_view name, uint32_t code) {
  if (Exists(name) == 0) return static_cast<uint32_t>(MissingResult());
  if (code != kControlStop && code != kControlShutdown) return code;
  // The signal is sent without waiting for the host to end; callers follow the shutdown through
  // GetState.
  if (const int err = platform::SignalPidFileOwner(ServiceHostPidFile(), SIGTERM); err != 0) {
    const std::string reason =
        err == ESRCH ? "The service has not been started." : GetErrorText(err);
    store_.WriteServerLog(0, "Service control " + std::to_string(code) + " of " +
                                 std::string(name) + " failed - " + reason);
  }
  return code;
}

uint32_t CUService::GetState(std::string_view name) const {
  if (!IsServiceName(name)) return 0;
  if (const pid_t host = HostPid(); host != 0) {
    const std::optional<ServiceHostStatus> status = ReadServiceHostStatus();
    // A host that has not reported yet is starting.
    if (!status || status->hostPid != host) return State(ServiceState::kStartPending);
    return State(status->state);
  }
  ServiceRecord record;
  return ReadServiceRecord(name, record) == 0 ? State(ServiceState::kStopped) : 0;
}

int CUService::Start(std::string_view name) {
  ServiceRecord record;
  // An invalid name is treated as a missing record, so no path is built from it.
  const int readError = IsServiceName(name) ? ReadServiceRecord(name, record) : ENOENT;
  if (readError == ENOENT || OpenServicesFolder(false) != 0) {
    Say("Failed to locate service");
    return 0;
  }
  if (readError != 0) {
    Say("Can't read " + ServiceRecordFile(name).string() + ": " + GetErrorText(readError));
    return 0;
  }
  if (const pid_t host = HostPid(); host != 0) {
    Say("An instance of the service is already running (process " + std::to_string(host) + ").");
    return 0;
  }
  // Must be read before the launch, because the loop below recognises a host that has already
  // ended by the change of this pid.
  const pid_t lastHost = LastReportingHost();
  const std::filesystem::path output = OutputFile(record.program.front());
  if (const int err = platform::ChildProcess::StartDetached(record.program, output); err != 0) {
    Say("Can't start " + record.program.front() + ": " + GetErrorText(err));
    return 0;
  }
  // The steady clock keeps the wait at ten seconds even if the system time is set meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + kStartAnswerWait;
  while (std::chrono::steady_clock::now() < deadline) {
    // A host that ended at once has still written its state.
    if (HostPid() != 0 || LastReportingHost() != lastHost) return 1;
    std::this_thread::sleep_for(kStartPoll);
  }
  // The launched program is not stopped here, so it may still come up after this message; a later
  // Start then finds it running.
  Say("The service did not respond to the start request in time; see " + output.string());
  return 0;
}

uint32_t CUService::GetStartType(std::string_view name) const {
  // Tested before the record, so an unreadable folder gives 0 and is not mistaken for a service
  // that does not exist.
  if (OpenServicesFolder(false) != 0) return 0;
  if (!IsServiceName(name)) return kErrorServiceDoesNotExist;
  ServiceRecord record;
  const int err = ReadServiceRecord(name, record);
  if (err == ENOENT) return kErrorServiceDoesNotExist;
  return err == 0 ? record.startType : 0;
}
