/*
 * Holds what the sessions of one domain share: root folder, idle time-out, login settings, TLS
 * versions, bans and the routing of log lines. Root folder and time-out are guarded by
 * settingsLock_, because sessions read them on their own threads; the other settings are put in
 * place by the application before sessions depend on them. Log lines from sessions and from the
 * listener itself meet in WriteLog, which passes them to the log window, system log and activity
 * log. At the end StopAndWait stores the log time, waits for the sessions and then shuts down.
 */
#include "session/DomainListener.h"

#include <filesystem>
#include <optional>
#include <thread>

#include "common/AddressFailures.h"
#include "common/AppFlags.h"
#include "common/CLogMsg.h"
#include "common/CrashNotifier.h"
#include "common/LogSink.h"
#include "common/ReverseDns.h"
#include "net/CUT_ERR.h"
#include "net/TlsConstants.h"
#include "records/CSDomain.h"
#include "session/LoginStep.h"
#include "store/CRegFuncSrvr.h"
#include "store/ServerLogRouting.h"
#include "text/TextConvert.h"

namespace session {

namespace {

using namespace net;

// Protocol mask of the four version switches; nullopt keeps the mask the application set.
std::optional<uint32_t> MaskOfSwitches(bool tls10, bool tls11, bool tls12, bool tls13) {
  if (tls10 && !tls11 && !tls12) return SP_PROT_TLS1_SERVER;
  // TLS 1.0 and 1.2 with 1.1 left out has no mask of its own, so the caller keeps the present one.
  if (tls10 && !tls11 && tls12) return std::nullopt;
  if (tls10 && tls11 && !tls12) return SP_PROT_TLS1_SERVER | SP_PROT_TLS1_1_SERVER;
  if (tls10 && tls11 && tls12 && !tls13) {
    return SP_PROT_TLS1_SERVER | SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_2_SERVER;
  }
  if (tls10 && tls11 && tls12 && tls13) {
    return SP_PROT_TLS1_SERVER | SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_2_SERVER |
           SP_PROT_TLS1_3_SERVER;
  }
  // The rows above have dealt with every case that has TLS 1.0 on, so from here on it is off. The
  // order of the tests matters for that reason.
  if (tls11 && !tls12) return SP_PROT_TLS1_1_SERVER;
  if (tls11 && tls12) return SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_2_SERVER;
  if (tls12) return SP_PROT_TLS1_2_SERVER;
  if (tls13) return SP_PROT_TLS1_3_SERVER;
  return std::nullopt;
}

}  // namespace

DomainListener::DomainListener(CRegFuncSrvr& store, AddressFailures* failures)
    : store_(store), failures_(failures) {
  // The error code overload does not throw when the working folder can't be read; the path is then
  // empty and the root becomes "/". Otherwise "/srv/data" becomes "/srv/data/".
  std::error_code error;
  std::string current = std::filesystem::current_path(error).string();
  if (current.empty() || current.back() != '/') current += '/';
  rootFolder_ = current;
}

DomainListener::~DomainListener() = default;

// Must run while the derived class still exists: sessions that are ending still call
// GetListenerSettings, which is pure virtual in this class.
void DomainListener::StopAndWait() {
  StoreLogTime();
  SetStopping(true);
  // 60 steps of 500 ms give the sessions 30 seconds at most; the loop ends early once no
  // connection is left.
  for (int step = 0; step < kStopWaitSteps && ConnectionCount() > 0; ++step) {
    std::this_thread::sleep_for(kStopWaitStep);
  }
  // Sessions that did not end in time are aborted; no connection thread outlives the server.
  Shutdown();
}

void DomainListener::StoreLogTime() {
  CSDomain domain;
  domain.id = static_cast<uint32_t>(DomainNumber());
  // The whole record is loaded before it is saved, so that the other domain values are written
  // back as they were.
  if (!store_.LoadDomain(domain)) {
    (void)WriteLog(kLogStatus, "Can't update domain");
    return;
  }
  domain.reservedLg3 = activityLogFlag_ ? activityLog_.StartTime() : 0;
  (void)store_.SaveDomain(domain);
}

// ---- Settings ------------------------------------------------------------------------------

int DomainListener::SetRootFolder(std::string_view folder) {
  // The length is checked before the "/" is added, so a folder of 260 bytes passes and is stored
  // with 261.
  if (folder.empty() || folder.size() > kMaxRootFolder) {
    return ReturnErrorCode(CUT_ERR::kInvalidParameter);
  }
  std::string root(folder);
  if (root.back() != '/') root += '/';
  {
    std::scoped_lock guard(settingsLock_);
    rootFolder_ = std::move(root);
  }
  return ReturnErrorCode(CUT_ERR::kSuccess);
}

std::string DomainListener::RootFolder() const {
  std::scoped_lock guard(settingsLock_);
  return rootFolder_;
}

// Sessions copy the value when they start, so a change applies to connections that start
// afterwards.
void DomainListener::SetIdleTimeout(int seconds) {
  std::scoped_lock guard(settingsLock_);
  idleTimeout_ = seconds;
}

int DomainListener::GetIdleTimeout() const {
  std::scoped_lock guard(settingsLock_);
  return idleTimeout_;
}

void DomainListener::ApplyTlsVersionSwitches(bool tls10, bool tls11, bool tls12, bool tls13) {
  // Without a mask from the switches the present one stays. The mask and refuseSsl3 must therefore
  // be set before this call.
  uint32_t mask = MaskOfSwitches(tls10, tls11, tls12, tls13).value_or(ProtocolMask());
  if (!GetListenerSettings().refuseSsl3) mask |= SP_PROT_SSL3_SERVER;
  SetProtocolMask(mask);
}

void DomainListener::SetupDomainLog(bool activityLogOn) {
  // Kept even when the record can't be loaded below, because StoreLogTime reads it at the end.
  // Whether the log is opened depends on the loaded record, not on this argument.
  activityLogFlag_ = activityLogOn;
  CSDomain domain;
  domain.id = static_cast<uint32_t>(DomainNumber());
  if (!store_.LoadDomain(domain)) {
    PostLogText(logWindow_, WM_SERVER_LOG, DomainNumber(), "Can't load domain");
    return;
  }
  if (domain.activityLogOn != 0) activityLog_.Configure(domain);
}

// ---- Logging -------------------------------------------------------------------------------

int DomainListener::WriteLog(int level, std::string_view text, const std::string* userLogFile) {
  // A log window that writes the system log itself gets the line only once.
  const bool windowWritesSystemLog =
      logWindow_ != nullptr && GetListenerSettings().logWindowWritesSystemLog;
  // A null store is how the system log is left out. Without a log window the store is always
  // passed, whatever the setting says.
  RouteServerLogLine(logWindow_, windowWritesSystemLog ? nullptr : &store_, DomainNumber(),
                     &activityLog_, level, text, userLogFile);
  return 0;
}

int DomainListener::ReportStatus(std::string_view text) {
  return WriteLog(kLogStatus, text);
}

void DomainListener::ShowCrashNotice(std::string_view title) {
  if (appFlags_ != nullptr && appFlags_->crashNotifier != nullptr)
    appFlags_->crashNotifier->ShowCrashNotice(title);
}

void DomainListener::WriteServerLog(std::string_view text) {
  store_.WriteServerLog(DomainNumber(), text);
}

void DomainListener::WriteActivityLog(int level, std::string_view text) {
  activityLog_.Write(level, text);
}

bool DomainListener::CountFailureAndBan(const sockaddr* peer, int threshold) {
  // The qualifier is needed: the member of the same name hides the namespace function.
  return session::CountFailureAndBan(failures_, AccessList(), loginSettings_, peer, threshold);
}

// ---- Hooks ---------------------------------------------------------------------------------

bool DomainListener::LoadDomainValue(std::string_view name, std::string& value) {
  CSDomain domain;
  domain.id = static_cast<uint32_t>(DomainNumber());
  // The record is asked for at each call. On failure or an unknown name, value keeps what the
  // caller put there.
  if (!store_.LoadDomain(domain)) return false;
  if (name == "DA") {
    value = domain.welcome;
  } else if (name == "DB") {
    value = domain.goodbye;
  } else {
    return false;
  }
  return true;
}

std::string DomainListener::DecodeFileText(std::string bytes) {
  // The strictest test comes first: plain ASCII and valid UTF-8 pass unchanged, then the system
  // charset is tried. Latin-1 comes last because it has a character for every byte; a lone byte E9
  // is not valid UTF-8 but reads there as é.
  if (IsValidUtf8(bytes)) return bytes;
  std::optional<std::string> text = ConvertToUtf8(bytes, kCharsetSystem);
  return text ? *text : Latin1ToUtf8(bytes);
}

bool DomainListener::HasReverseDnsRecord(const sockaddr* address) {
  // The leading :: calls the global function; without it the method would call itself.
  return ::HasReverseDnsRecord(address);
}

}  // namespace session
