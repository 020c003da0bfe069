/*
 * Holds an FTP domain's settings, creates its sessions and leads their lines to the logs. The root
 * folder and the time limits sit behind one lock, the passive port counter behind another. Domain
 * records are loaded from the store on each use, and a failed load ends the operation there.
 * Destruction saves the log time first, then asks the sessions to stop, waits a bounded time and
 * shuts down what remains.
 */
#include "ftp/CUT_FTPServer.h"

#include <thread>

#include "common/AddressFailures.h"
#include "common/AppFlags.h"
#include "common/CLogMsg.h"
#include "common/CrashNotifier.h"
#include "common/LogSink.h"
#include "common/ReverseDns.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/FtpCommands.h"
#include "net/CUT_ERR.h"
#include "net/TlsConstants.h"
#include "session/LoginStep.h"
#include "store/CRegFuncSrvr.h"
#include "store/ServerLogRouting.h"
#include "store/records/CSDomain.h"
#include "text/TextConvert.h"

namespace {

using namespace net;

// Protocol mask of the four version switches; nullopt keeps the mask the application set.
std::optional<uint32_t> MaskOfSwitches(bool tls10, bool tls11, bool tls12, bool tls13) {
  if (tls10 && !tls11 && !tls12) return SP_PROT_TLS1_SERVER;
  // No mask is made for a gap between 1.0 and 1.2; the caller's value_or keeps the present one.
  if (tls10 && !tls11 && tls12) return std::nullopt;
  if (tls10 && tls11 && !tls12) return SP_PROT_TLS1_SERVER | SP_PROT_TLS1_1_SERVER;
  if (tls10 && tls11 && tls12 && !tls13) {
    return SP_PROT_TLS1_SERVER | SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_2_SERVER;
  }
  if (tls10 && tls11 && tls12 && tls13) {
    return SP_PROT_TLS1_SERVER | SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_2_SERVER |
           SP_PROT_TLS1_3_SERVER;
  }
  // With tls10 on, each pairing of tls11 and tls12 has returned above, so tls10 is off from here
  // on.
  if (tls11 && !tls12) return SP_PROT_TLS1_1_SERVER;
  if (tls11 && tls12) return SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_2_SERVER;
  if (tls12) return SP_PROT_TLS1_2_SERVER;
  if (tls13) return SP_PROT_TLS1_3_SERVER;
  return std::nullopt;
}

}  // namespace

CUT_FTPServer::CUT_FTPServer(CRegFuncSrvr& store, AddressFailures* failures)
    : store_(store), failures_(failures) {
  // The error_code form does not throw; on failure the path is empty and the root becomes "/".
  std::error_code error;
  std::string current = std::filesystem::current_path(error).string();
  if (current.empty() || current.back() != '/') current += '/';
  rootFolder_ = current;
}

CUT_FTPServer::~CUT_FTPServer() {
  StoreLogTime();
  SetStopping(true);
  // The wait ends early once no connection is left, and after kStopWaitSteps rounds at the latest.
  for (int step = 0; step < kStopWaitSteps && ConnectionCount() > 0; ++step) {
    std::this_thread::sleep_for(kStopWaitStep);
  }
  // Sessions that did not end in time are aborted; no connection thread outlives the server.
  Shutdown();
}

// Loads the whole record before changing one field, so the save writes the other values back as
// they were loaded.
void CUT_FTPServer::StoreLogTime() {
  CSDomain domain;
  domain.id = static_cast<uint32_t>(DomainNumber());
  if (!store_.LoadDomain(domain)) {
    (void)WriteLog(kLogStatus, "Can't update domain");
    return;
  }
  domain.reservedLg3 = activityLogFlag_ ? activityLog_.StartTime() : 0;
  (void)store_.SaveDomain(domain);
}

// ---- Settings ------------------------------------------------------------------------------

int CUT_FTPServer::SetRootFolder(std::string_view folder) {
  if (folder.empty() || folder.size() > kMaxRootFolder) {
    return ReturnErrorCode(CUT_ERR::kInvalidParameter);
  }
  std::string root(folder);
  // The check above keeps the text non-empty, which back() needs. The slash is added after the
  // length test, so the stored root can be one byte longer than kMaxRootFolder.
  if (root.back() != '/') root += '/';
  {
    std::scoped_lock guard(settingsLock_);
    rootFolder_ = std::move(root);
  }
  return ReturnErrorCode(CUT_ERR::kSuccess);
}

std::string CUT_FTPServer::RootFolder() const {
  std::scoped_lock guard(settingsLock_);
  return rootFolder_;
}

// Sessions without a timeout of their own ask for this value on every poll, so a change reaches
// running sessions.
void CUT_FTPServer::SetIdleTimeout(int seconds) {
  std::scoped_lock guard(settingsLock_);
  idleTimeout_ = seconds;
}

// SetUpSession copies this limit, so a change counts for sessions set up afterwards.
void CUT_FTPServer::SetSessionTimeLimit(int minutes) {
  std::scoped_lock guard(settingsLock_);
  sessionTimeLimit_ = minutes;
}

void CUT_FTPServer::SetTransferIdleLimit(int minutes) {
  std::scoped_lock guard(settingsLock_);
  transferIdleLimit_ = minutes;
}

void CUT_FTPServer::SetSrtyValue(int count) {
  std::scoped_lock guard(settingsLock_);
  srtyValue_ = count;
}

int CUT_FTPServer::GetIdleTimeout() const {
  std::scoped_lock guard(settingsLock_);
  return idleTimeout_;
}

int CUT_FTPServer::GetSessionTimeLimit() const {
  std::scoped_lock guard(settingsLock_);
  return sessionTimeLimit_;
}

int CUT_FTPServer::GetTransferIdleLimit() const {
  std::scoped_lock guard(settingsLock_);
  return transferIdleLimit_;
}

void CUT_FTPServer::ApplyTlsVersionSwitches(bool tls10, bool tls11, bool tls12, bool tls13) {
  // Without a mask from the switches the present one stays; SSL 3 is added to either when it is
  // not refused.
  uint32_t mask = MaskOfSwitches(tls10, tls11, tls12, tls13).value_or(ProtocolMask());
  if (!settings_.refuseSsl3) mask |= SP_PROT_SSL3_SERVER;
  SetProtocolMask(mask);
}

void CUT_FTPServer::SetupDomainLog(bool activityLogOn, const char* /*folder*/) {
  activityLogFlag_ = activityLogOn;
  CSDomain domain;
  domain.id = static_cast<uint32_t>(DomainNumber());
  if (!store_.LoadDomain(domain)) {
    PostLogText(logWindow_, WM_SERVER_LOG, DomainNumber(), "Can't load domain");
    return;
  }
  if (domain.activityLogOn != 0) activityLog_.Configure(domain);
}

std::string_view CUT_FTPServer::CommandName(int id) { return ftp::CommandName(id); }

// ---- Logging -------------------------------------------------------------------------------

int CUT_FTPServer::WriteLog(int level, std::string_view text, const std::string* userLogFile) {
  // A log window that writes the system log itself gets the line only once.
  const bool windowWritesSystemLog = logWindow_ != nullptr && settings_.logWindowWritesSystemLog;
  RouteServerLogLine(logWindow_, windowWritesSystemLog ? nullptr : &store_, DomainNumber(),
                     &activityLog_, level, text, userLogFile);
  return 0;
}

int CUT_FTPServer::ReportStatus(std::string_view text) { return WriteLog(kLogStatus, text); }

void CUT_FTPServer::ShowCrashNotice(std::string_view title) {
  if (appFlags_ != nullptr && appFlags_->crashNotifier != nullptr)
    appFlags_->crashNotifier->ShowCrashNotice(title);
}

void CUT_FTPServer::WriteServerLog(std::string_view text) {
  store_.WriteServerLog(DomainNumber(), text);
}

void CUT_FTPServer::WriteActivityLog(int level, std::string_view text) {
  activityLog_.Write(level, text);
}

bool CUT_FTPServer::CountFailureAndBan(const sockaddr* peer, int threshold) {
  return session::CountFailureAndBan(failures_, AccessList(), loginSettings_, peer, threshold);
}

// ---- Hooks ---------------------------------------------------------------------------------

std::unique_ptr<CUT_WSThread> CUT_FTPServer::CreateConnectionObject() {
  return std::make_unique<CUT_FTPThread>(this);
}

bool CUT_FTPServer::LoadDomainValue(std::string_view name, std::string& value) {
  CSDomain domain;
  domain.id = static_cast<uint32_t>(DomainNumber());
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

// Tries the strictest reading first: valid UTF-8 stays as it is, then the system charset is tried.
// Latin-1 comes last because it has a character for each byte and so cannot reject input.
std::string CUT_FTPServer::DecodeFileText(std::string bytes) {
  if (IsValidUtf8(bytes)) return bytes;
  std::optional<std::string> text = ConvertToUtf8(bytes, kCharsetSystem);
  return text ? *text : Latin1ToUtf8(bytes);
}

bool CUT_FTPServer::HasReverseDnsRecord(const sockaddr* address) {
  // The leading :: picks the free function; without it the method would call itself.
  return ::HasReverseDnsRecord(address);
}

int CUT_FTPServer::NextPassivePort() {
  std::scoped_lock guard(passivePortLock_);
  // With a range of 50000 to 50002, a counter of 0 is set to 49999 and 50000 is returned; after
  // 50002 it starts at 50000 again. With both ends 0, each call gives 0.
  if (passivePortCounter_ >= settings_.passivePortHigh || passivePortCounter_ < settings_.passivePortLow) {
    passivePortCounter_ = settings_.passivePortLow - 1;
  }
  return ++passivePortCounter_;
}
