/*
 * Turns a domain record into a listening SSH server. The constructor arguments are settled first,
 * then the server is created, filled with network, login, algorithm and SFTP settings, given its
 * host keys and started. The helpers write straight into the server's own settings, so they all
 * run before Start. A failed listen undoes none of this: the server is handed back with a flag
 * set, and a later retry calls Start again on the same object.
 */
#include "ssh/server/SshDomainStart.h"

#include "common/CActivityLog.h"
#include "records/CSDomain.h"
#include "ssh/server/SshHostKeys.h"
#include "ssh/transport/ErrorTextLookup.h"
#include "store/AccessRules.h"
#include "store/CRegFuncSrvr.h"

namespace ssh {
namespace {

// Counts characters of the address text, not addresses; longer text is cut at this length.
constexpr size_t kMaxBindAddresses = 4095;

session::LoginSettings LoginSettingsOf(const CSDomain& domain) {
  session::LoginSettings login;
  login.templateUser = domain.templateUser;
  login.windowsLogins = domain.windowsLogins != 0;
  login.directoryLogins = domain.directoryLogins != 0;
  login.keepDomainFolders = domain.keepDomainFolders != 0;
  login.createHomeFolders = domain.homeFromUserName != 0;
  login.userNameCaseIgnored = domain.userNameCaseIgnored != 0;
  login.autoBansOff = domain.autoBansOff != 0;
  login.banSeconds = domain.banSeconds;
  login.failuresBeforeBan = domain.failuresBeforeBan;
  login.passwordLevel = domain.passwordLevel;
  // Zero means "not set" for these two and keeps the default LoginSettings starts with; the fields
  // above are copied even when they are zero.
  if (domain.otpComplexity != 0) login.otpComplexity = domain.otpComplexity;
  if (domain.otpLength != 0) login.otpLength = domain.otpLength;
  return login;
}

// Needs a constructed server, because the FIPS lines below go to its log, whose window is a
// constructor argument. The results of loading access rules and virtual paths are dropped, so a
// failure there does not stop the start.
void Configure(DomainSshServer& server, const CSDomain& domain, CRegFuncSrvr& store) {
  CSSHDCom::Settings& s = server.GetSettings();
  s.bindAddresses = domain.address.substr(0, kMaxBindAddresses);
  server.SetBannerFile(domain.welcome);
  s.port = static_cast<uint16_t>(domain.sshPort);
  s.portList = domain.sshPorts.empty() ? domain.ftpPorts : domain.sshPorts;
  s.idleTimeout = static_cast<uint16_t>(domain.idleTimeout);
  s.sessionLimit = static_cast<uint16_t>(domain.sessionLimit);
  s.noTransferLimit = static_cast<uint16_t>(domain.transferIdleLimit);
  // Read from the store's "Global" section rather than the domain record, so domains sharing a
  // store share this setting.
  s.reverseLookupRequired = store.ReadInt("Global", "revlkup", 0) != 0;
  s.noDelay = domain.nagleOff != 0;
  s.preferIPv4 = domain.ipv4Only != 0;
  // A zero size keeps the default already in the settings.
  if (domain.sendBuffer != 0) s.sendBuffer = domain.sendBuffer;
  if (domain.receiveBuffer != 0) s.receiveBuffer = domain.receiveBuffer;
  s.maxSessions = domain.connectionLimit;
  s.maxPerAddress = domain.perAddressLimit;
  (void)LoadAccessRules(store, server.AccessControl());
  s.compression = domain.sshCompression != 0;
  s.fipsMode = domain.fipsMode != 0;
  s.fipsSha2Only = domain.fipsVariant != 0;
  s.compatibility = domain.hideSshVersion != 0;
  s.backlog = domain.listenBacklog;
  s.kexCodes = domain.kexList;
  s.hostKeyCodes = domain.hostKeyList;
  s.cipherCodes = domain.cipherList;
  s.macCodes = domain.macList;
  // Only logs: a line appears for each of these lists the record fills in, and the lists copied
  // above stay in the settings.
  if (s.fipsMode) {
    if (!s.kexCodes.empty()) server.WriteServerLog("FIPS DH overridden...");
    if (!s.hostKeyCodes.empty()) server.WriteServerLog("FIPS hostkeys overridden...");
    if (!s.cipherCodes.empty()) server.WriteServerLog("FIPS mode overridden...");
  }
  // Values other than 1 and 2 leave the default methods in place.
  if (domain.keyAuthentication == 1) s.authMethods = CSSHDCom::AuthMethods::kPasswordAndKey;
  if (domain.keyAuthentication == 2) s.authMethods = CSSHDCom::AuthMethods::kPublicKey;
  s.passwordAfterKey = domain.passwordWithKeys != 0;
  s.scpAllowed = domain.scpOn != 0;
  s.charsetMode = domain.sshCharsetMode;
  (void)store.LoadVirtualPaths(server.VirtualFolders(), domain.id);
}

// `existsStatus` comes from the application's context, not the record, so it is passed in
// separately.
void ConfigureSftp(SftpDomainSettings& sftp, const CSDomain& domain, uint32_t existsStatus) {
  sftp.allowVersion4 = domain.sftpV4 != 0;
  sftp.existsStatus = existsStatus;
  sftp.showHidden = domain.showHiddenFiles != 0;
  sftp.allowLinks = domain.followSymlinks != 0;
  sftp.listingLimit = domain.listingLimit;
  sftp.openRetries = domain.storageRetries;
  sftp.uploadCommand = domain.postUploadCommand;
  sftp.downloadCommand = domain.postDownloadCommand;
  sftp.uploadCommandResult = domain.uploadCommandResult;
  sftp.downloadCommandResult = domain.downloadCommandResult;
  sftp.uploadNotification = domain.uploadNotification;
  sftp.downloadNotification = domain.downloadNotification;
}

// Positive codes are looked up as error texts; zero, negative and unknown codes fall back to the
// number. For example, -1 on port 22 gives "Error - -1 (port 22)".
std::string StartFailureText(int result, const CSDomain& domain) {
  std::string text = result > 0 ? ErrorTextLookup(result) : "";
  if (text.empty()) text = "Error - " + std::to_string(result);
  return text + " (port " + std::to_string(domain.sshPort) + ")";
}

}  // namespace

DomainSshStart StartDomainSshServer(const CSDomain& domain, const SshDomainStartContext& context) {
  DomainSshStart started;
  // The empty result has no server and `listenFailed` false, so a caller can tell "not wanted"
  // from "could not listen".
  if (domain.sshOn == 0 || context.store == nullptr) return started;
  CRegFuncSrvr& store = *context.store;
  DomainSshServer::Domain settings{store,
                                   static_cast<int>(domain.id),
                                   LoginSettingsOf(domain),
                                   context.failures,
                                   domain.directoryServer,
                                   domain.directoryPath,
                                   domain.baseFolder,
                                   {}};
  // The window and the two resets below must be settled before the settings are moved into the
  // server.
  if (!context.logWindowNeedsSystemLog || store.SystemLogOn())
    settings.logWindow = context.logWindow;
  settings.logWindowWritesSystemLog = context.logWindowWritesSystemLog;
  // An empty text in the record becomes "no value" rather than an empty name.
  if (domain.directoryServer.empty()) settings.directoryServer.reset();
  if (domain.directoryPath.empty()) settings.directoryPath.reset();
  started.server = std::make_unique<DomainSshServer>(std::move(settings));
  DomainSshServer& server = *started.server;
  if (domain.activityLogOn != 0) server.ActivityLog().Configure(domain);
  Configure(server, domain, store);
  ConfigureSftp(server.Sftp(), domain, context.sftpExistsStatus);
  server.SetAppFlags(context.appFlags);
  // Host key messages go to the server's own log. The result of loading is dropped, so Start runs
  // even when a key could neither be loaded nor made.
  const auto log = [&server](std::string_view line) { server.WriteServerLog(std::string(line)); };
  (void)LoadHostKeys(server.KeyPair(), domain, context.keyFolder, log);
  const int result = server.Start();
  if (result != 0) {
    server.WriteServerLog(StartFailureText(result, domain));
    started.listenFailed = true;
  }
  return started;
}

// Settings and host keys stay as the first start left them; `domain` only supplies the port for
// the failure text.
int RetryDomainSshListen(DomainSshServer& server, const CSDomain& domain) {
  const int result = server.Start();
  if (result != 0) server.WriteServerLog(StartFailureText(result, domain));
  return result;
}

}  // namespace ssh
