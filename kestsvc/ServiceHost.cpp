/*
 * Keeps one server process running for a site until a stop is requested. Run takes the host's pid
 * file, ends a server left by an earlier host, finds the program and starts it; Supervise then
 * polls the child and starts it again when it has ended. Waits go through Pause, so a stop request
 * cuts them short and control falls back to Run, which ends the server. Progress is published
 * through Report, while the settings that steer restarts are read from the machine registry each
 * time they are needed.
 */
#include "kestsvc/ServiceHost.h"

#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/TimeScale.h"
#include "kestsvc/ServerProgram.h"
#include "platform/PidFile.h"
#include "platform/Registry.h"
#include "platform/StopSignal.h"
#include "store/MachineRegistry.h"

namespace {

// Values of the machine key "Global": nonzero "rbt" holds back a restart, "rscnt" is the number of
// starts in a series, and "sttm" is the start time that WaitUntilStarted compares.
constexpr std::string_view kRebootOption = "rbt";
constexpr std::string_view kRestartAttempts = "rscnt";
constexpr std::string_view kStartedTime = "sttm";
constexpr auto kOrphanPoll = std::chrono::milliseconds(100);
// How long the end of a killed process may take to show.
constexpr auto kOrphanKillWait = std::chrono::milliseconds(5000);

// One line on standard error, with the local time.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "[%s] kestsvc: %s\n", stamp, text);
  std::fflush(stderr);
}

std::string DescribeExit(int code) {
  // Codes above 128 are read as 128 plus a signal number: 137 becomes "signal 9", while 128 stays
  // an exit code.
  if (code > 128) return std::string("signal ") + std::to_string(code - 128);
  return std::string("exit code ") + std::to_string(code);
}

uint32_t NowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// Whole seconds of a wait, for log lines.
long long Seconds(std::chrono::milliseconds wait) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

}  // namespace

ServiceHostTimes ServiceHostTimes::Scaled(int percent) {
  using T = ServiceHostTimes;
  ServiceHostTimes times;
  // The restart pause stays: it keeps a restarted server's "sttm", in whole seconds, after the
  // moment the attempt began.
  for (auto member :
       {&T::runSettle, &T::startRetryPause, &T::pass, &T::restartDelay, &T::startedWait,
        &T::failedRestartStep, &T::rebootOptionHold, &T::stopGrace}) {
    times.*member = ScaledWait(times.*member, percent);
  }
  return times;
}

ServiceHost::ServiceHost(const platform::StopSignal& stop, std::filesystem::path currentFolder,
                         ServiceHostTimes times)
    : stop_(stop), currentFolder_(std::move(currentFolder)), times_(times) {}

// True means that a stop was requested, and callers then leave their loop at once; false means the
// time simply passed.
bool ServiceHost::Pause(std::chrono::milliseconds duration) const { return stop_.Wait(duration); }

void ServiceHost::Report(ServiceState state, uint32_t error) {
  ServiceHostStatus status;
  status.state = state;
  status.serviceError = error;
  status.hostPid = ::getpid();
  // 0 stands for no server, as between its end and the next start.
  status.serverPid = server_.Running() ? server_.Pid() : 0;
  if (const int err = WriteServiceHostStatus(status); err != 0) {
    Log("cannot write the state file: %s", std::strerror(err));
  }
}

int ServiceHost::Run() {
  const std::filesystem::path pidFile = ServiceHostPidFile();
  const platform::PidFile hostPid(pidFile);
  // Tested before the first Report, so a second host leaves the state file of the running one
  // alone.
  if (!hostPid.Held()) {
    Log("another service host runs for this site (%s)", pidFile.c_str());
    return 1;
  }
  Report(ServiceState::kStartPending);
  // Has to precede the first start, or two servers of the site would run side by side.
  StopOrphanServer();

  program_ = FindServerProgram(currentFolder_);
  // Preset for the case of no program: the check is then skipped and this text is logged. A
  // failing check replaces it with its own reason.
  std::string reason = NoServerProgramText(platform::Registry().file());
  if (program_.empty() || !CheckServerProgram(program_, ::geteuid(), reason)) {
    Log("Can't find Kest FTP Server: %s", reason.c_str());
    Report(ServiceState::kStopped, kErrorNoServer);
    return 1;
  }

  SetServiceHostRunning(true);
  const bool stopping = Pause(times_.runSettle);
  // StartWithRetries also gives false when a stop cuts it short. That is no start failure, so Run
  // goes on to the normal stop below.
  if (!stopping && !StartWithRetries() && !stop_.Requested()) {
    Log("the server could not be started; the service stops");
    SetServiceHostRunning(false);
    Report(ServiceState::kStopped, kErrorStartFailed);
    return 1;
  }
  Report(ServiceState::kRunning);
  if (supervising_) supervising_(true);
  Supervise();
  if (supervising_) supervising_(false);

  Log("stopping");
  // Reported before StopServer, which may take the whole stopGrace.
  Report(ServiceState::kStopPending);
  SetServiceHostRunning(false);
  StopServer();
  Report(ServiceState::kStopped);
  Log("stopped");
  return 0;
}

// Checks the program again at each start, because the file may have changed since Run looked at
// it.
bool ServiceHost::StartServer() {
  std::string reason;
  if (!CheckServerProgram(program_, ::geteuid(), reason)) {
    Log("the server program is refused: %s", reason.c_str());
    return false;
  }
  if (const int err = server_.Start({program_, "-service"}); err != 0) {
    Log("cannot start %s: %s", program_.c_str(), std::strerror(err));
    return false;
  }
  // The next end of the server gets a full hold of its own if "rbt" is set then.
  heldSince_.reset();
  Log("started %s -service (pid %ld)", program_.c_str(), static_cast<long>(server_.Pid()));
  Report(ServiceState::kRunning);
  return true;
}

bool ServiceHost::StartWithRetries() {
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    if (StartServer()) return true;
    // No pause follows the last attempt: kStartAttempts tries have one pause fewer between them.
    if (attempt < kStartAttempts && Pause(times_.startRetryPause)) return false;
  }
  return false;
}

// Each pass polls the child without blocking. Once it has ended, a pass either holds or runs one
// restart series; if that series fails, the next pass begins another, so the host does not give up
// before a stop.
void ServiceHost::Supervise() {
  while (!Pause(times_.pass)) {
    if (server_.Running()) {
      int code = 0;
      const platform::ChildProcess::WaitResult result = server_.Wait(0, code);
      if (result == platform::ChildProcess::WaitResult::kTimedOut) continue;
      if (result == platform::ChildProcess::WaitResult::kExited) {
        Log("the server ended (%s)", DescribeExit(code).c_str());
      }
      Report(ServiceState::kRunning);
    }
    if (HoldForRebootOption()) continue;
    RestartSeries();
  }
}

// True tells Supervise to leave the ended server alone in this pass. The hold starts when "rbt" is
// first seen and lasts rebootOptionHold. After that heldSince_ is kept until a start succeeds or
// "rbt" is cleared, so failed restarts do not begin a new hold.
bool ServiceHost::HoldForRebootOption() {
  if (ReadMachineDword(machine::kGlobal, kRebootOption) == 0) {
    heldSince_.reset();
    return false;
  }
  const Clock::time_point now = Clock::now();
  if (!heldSince_) {
    heldSince_ = now;
    Log("a restart option is set (\"rbt\"): the ended server is left alone for now");
  }
  if (now - *heldSince_ < times_.rebootOptionHold) return true;
  Log("\"rbt\" is still set: the server is started again");
  return false;
}

void ServiceHost::RestartSeries() {
  // Read as signed, so 0xFFFFFFFF counts as -1 and, like 0, selects the default.
  const int32_t configured = static_cast<int32_t>(ReadMachineDword(machine::kGlobal, kRestartAttempts));
  const int attempts = configured > 0 ? configured : kDefaultRestartAttempts;
  if (Pause(times_.restartDelay)) return;
  for (int failed = 0; failed < attempts;) {
    // Taken before the pause because WaitUntilStarted wants a strictly later second: with 1000
    // here, a server that starts at 1000 would not count, one at 1001 does.
    const uint32_t since = NowSeconds();
    if (Pause(times_.restartPause)) return;
    if (StartServer()) {
      WaitUntilStarted(since);
      return;
    }
    ++failed;
    // The wait grows with each failure: one step after the first, two after the second, three
    // after the third.
    if (Pause(failed * times_.failedRestartStep)) return;
  }
}

// Only watches for the server's report. Running out of time is logged and nothing more: the server
// is left running and Supervise takes over again.
void ServiceHost::WaitUntilStarted(uint32_t since) {
  const Clock::time_point deadline = Clock::now() + times_.startedWait;
  while (Clock::now() < deadline) {
    if (ReadMachineDword(machine::kGlobal, kStartedTime) > since) {
      Log("the server is up again");
      return;
    }
    if (Pause(times_.pass)) return;
  }
  Log("the server did not report its start within %lld seconds", Seconds(times_.startedWait));
}

void ServiceHost::StopServer() {
  if (!server_.Running()) return;
  ::kill(server_.Pid(), SIGTERM);
  int code = 0;
  // The server gets stopGrace to end by itself after SIGTERM; only then is its whole process group
  // killed.
  if (server_.Wait(static_cast<int>(times_.stopGrace.count()), code) ==
      platform::ChildProcess::WaitResult::kExited) {
    Log("the server ended (%s)", DescribeExit(code).c_str());
    return;
  }
  Log("the server did not stop within %lld seconds: killed", Seconds(times_.stopGrace));
  server_.KillGroupAndReap();
}

void ServiceHost::StopOrphanServer() {
  const std::filesystem::path pidFile = ServerPidFile();
  const pid_t orphan = platform::LockedPidFileOwner(pidFile);
  if (orphan == 0) return;
  Log("a server of this site still runs without its host (pid %ld): stopping it",
      static_cast<long>(orphan));
  (void)platform::SignalPidFileOwner(pidFile, SIGTERM);
  // A pid file held by nobody or by another process both count as the end of this one.
  const auto ended = [&] { return platform::LockedPidFileOwner(pidFile) != orphan; };
  const Clock::time_point deadline = Clock::now() + times_.stopGrace;
  while (!ended() && Clock::now() < deadline) (void)Pause(kOrphanPoll);
  if (ended()) {
    Log("the earlier server ended");
    return;
  }
  Log("the earlier server did not stop within %lld seconds: killed", Seconds(times_.stopGrace));
  // The server leads its process group (the host starts it so), with the commands it runs.
  ::kill(-orphan, SIGKILL);
  ::kill(orphan, SIGKILL);
  // SIGKILL takes effect only after a moment, so the lock is watched a little longer before Run
  // goes on to start a new server.
  const Clock::time_point killDeadline = Clock::now() + kOrphanKillWait;
  while (!ended() && Clock::now() < killDeadline) (void)Pause(kOrphanPoll);
}
