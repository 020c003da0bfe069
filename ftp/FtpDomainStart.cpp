#include "ftp/FtpDomainStart.h"

#include <cstdio>

#include "common/CActivityLog.h"
#include "net/CUT_ERR.h"
#include "store/AccessRules.h"
#include "store/CRegFuncSrvr.h"
#include "store/records/CSDomain.h"

namespace {

constexpr int kLegacySshPort = 22;
constexpr int kFtpPort = 21;
constexpr int kUnusedBindValue = 23;
constexpr size_t kMaxDomainName = 99;

// The number is taken only when it is not 0.
void TakeNonZero(int& field, int value) {
  if (value != 0) field = value;
}

}  // namespace

void ApplyLegacyPorts(CSDomain& domain) {
  if (domain.sshOn == 0 || domain.ftpPort != kLegacySshPort || domain.sshPort != 0) return;
  domain.sshPort = kLegacySshPort;
  domain.ftpPort = kFtpPort;
}

void ConfigureFtpServerBeforeBind(CUT_FTPServer& server, const CSDomain& domain, bool webServer) {
  FtpServerSettings& settings = server.MutableSettings();
  (void)server.SetRootFolder(domain.baseFolder);
  settings.resolveAddress = domain.resolveAddress != 0;
  server.SetKeepBindAddress(settings.resolveAddress);
  server.SetDomain(static_cast<int>(domain.id),
                   std::string_view(domain.name).substr(0, kMaxDomainName));
  server.SetBindAddress(domain.address);
  settings.ipv4Only = domain.ipv4Only != 0;
  server.SetBindAllIPv4(settings.ipv4Only);
  server.SetPassiveAddress(domain.passiveAddress);
  (void)server.SetConnectionLimit(domain.connectionLimit);
  server.SetPerAddressLimit(domain.perAddressLimit);
  server.SetIdleTimeout(domain.idleTimeout);
  server.SetSessionTimeLimit(domain.sessionLimit);
  server.SetTransferIdleLimit(domain.transferIdleLimit);
  server.SetSrtyValue(domain.storageRetries);
  server.SetPortList(domain.ftpPorts);
  if (webServer) {
    server.SetPortList(domain.httpsPorts);
    server.SetListingTemplates(domain.pageRow, domain.pageHeader, domain.pageFooter);
  }
  server.SetListenBacklog(domain.listenBacklog);
  settings.uploadCommand = domain.postUploadCommand;
  settings.uploadCommandResult = domain.uploadCommandResult;
  settings.downloadCommand = domain.postDownloadCommand;
  settings.downloadCommandResult = domain.downloadCommandResult;
  settings.uploadNotification = domain.uploadNotification;
  settings.downloadNotification = domain.downloadNotification;
}

int BindFtpServerListeners(CUT_FTPServer& server, const CSDomain& domain, bool webServer,
                           CRegFuncSrvr& store) {
  const int port = webServer ? domain.httpsPort : domain.ftpPort;
  const int result = server.BindListeners(static_cast<uint16_t>(port), domain.listenBacklog,
                                          kUnusedBindValue, domain.address.c_str());
  for (const std::string& line : ListenFailureLines(server, result))
    store.WriteServerLog(static_cast<long>(domain.id), line);
  return result;
}

std::vector<std::string> ListenFailureLines(CUT_FTPServer& server, int result) {
  if (result == CUT_ERR::kSuccess) return {};
  std::vector<std::string> lines{CUT_ERR::GetErrorString(result)};
  if (std::optional<std::string> detail = server.LastErrorText())
    lines.push_back(std::move(*detail));
  return lines;
}

void ConfigureFtpServerAfterBind(CUT_FTPServer& server, const CSDomain& domain, bool webServer,
                                 const DomainStartContext& context) {
  CRegFuncSrvr& store = *context.store;
  FtpServerSettings& settings = server.MutableSettings();
  settings.byteCountInReply = domain.byteCountInReply != 0;
  session::LoginSettings& login = server.MutableLoginSettings();
  login.autoBansOff = domain.autoBansOff != 0;
  login.banSeconds = domain.banSeconds;
  login.failuresBeforeBan = domain.failuresBeforeBan;
  server.SetReverseLookupRequired(store.ReadInt("Global", "revlkup", 0) != 0);
  settings.nagleOff = domain.nagleOff != 0;
  login.userNameCaseIgnored = domain.userNameCaseIgnored != 0;
  settings.ipv4Only = domain.ipv4Only != 0;
  settings.showHiddenFiles = domain.showHiddenFiles != 0;
  settings.followSymlinks = domain.followSymlinks != 0;
  settings.listingLimit = domain.listingLimit;
  settings.dirWildcardsOff = domain.dirWildcardsOff != 0;
  login.passwordLevel = domain.passwordLevel;
  TakeNonZero(login.otpComplexity, domain.otpComplexity);
  TakeNonZero(login.otpLength, domain.otpLength);
  settings.localListingTimes = domain.localListingTimes != 0;
  TakeNonZero(settings.sendBuffer, domain.sendBuffer);
  TakeNonZero(settings.receiveBuffer, domain.receiveBuffer);
  settings.webMode = webServer;
  server.EnableTls(webServer || domain.tlsOff == 0);
  settings.implicitTls = domain.implicitTls != 0 && domain.tlsOff == 0;
  settings.modeZAllowed = domain.modeZOff == 0 && !webServer;
  settings.clntOffered = domain.clntOff == 0;
  server.SetCertificateSubject(domain.certificate);
  const bool giveWindow = !context.logWindowNeedsSystemLog || store.SystemLogOn();
  server.SetLogWindow(giveWindow ? context.logWindow : nullptr);
  settings.logWindowWritesSystemLog = context.logWindowWritesSystemLog;
  settings.webHeadTime = context.webHeadTime;
  if (!context.windowLog) server.SetupDomainLog(domain.activityLogOn != 0);
  server.SetBannerVersion(context.serverIdentText);
  server.SetAppFlags(context.appFlags);
  (void)LoadAccessRules(store, server.AccessList());
  (void)store.LoadVirtualPaths(server.VirtualFolders(), domain.id);
  settings.tlsRequired = domain.tlsRequired != 0;
  settings.refuseSsl2 = domain.refuseSsl2 != 0;
  settings.refuseSsl3 = domain.refuseSsl3 != 0;
  // The system's choice of versions unless the domain switches versions on: SSL 3.0 does not
  // exist here, and TLS 1.0 alone would shut out every current client.
  server.SetProtocolMask(0);
  server.ApplyTlsVersionSwitches(domain.tls10 != 0, domain.tls11 != 0, domain.tls12 != 0,
                                 domain.tls13 != 0);
  settings.charsetMode = domain.charsetMode;
  settings.machineListings = domain.machineListings != 0;
  server.SetRefuseLowPorts(domain.refuseLowPorts != 0);
  settings.passivePortLow = domain.passivePortLow;
  settings.passivePortHigh = domain.passivePortHigh;
  login.directoryLogins = domain.directoryLogins != 0;
  login.windowsLogins = domain.windowsLogins != 0;
  server.SetDirectoryServer(domain.directoryServer);
  server.SetDirectoryPath(domain.directoryPath);
  login.templateUser = domain.templateUser;
  login.createHomeFolders = domain.homeFromUserName != 0;
  login.keepDomainFolders = domain.keepDomainFolders != 0;
}

DomainFtpServers StartDomainFtpServers(CSDomain domain, const DomainStartContext& context) {
  DomainFtpServers servers;
  if (context.store == nullptr) return servers;
  CRegFuncSrvr& store = *context.store;
  const long number = static_cast<long>(domain.id);
  char line[160];
  std::snprintf(line, sizeof line, "Starting domain - %s (#%ld)...", domain.name.c_str(), number);
  if (context.windowLog) {
    context.windowLog(number, line);
  } else {
    store.WriteServerLog(number, line);
  }
  ApplyLegacyPorts(domain);

  const bool ftpOn = domain.ftpOff == 0;
  const bool webOn = domain.httpsOn != 0;
  for (const bool webServer : {false, true}) {
    if ((webServer && !webOn) || (!webServer && !ftpOn)) continue;
    auto server = std::make_unique<CUT_FTPServer>(store, context.failures);
    ConfigureFtpServerBeforeBind(*server, domain, webServer);
    if (context.windowLog) server->SetupDomainLog(domain.activityLogOn != 0);
    const int result = BindFtpServerListeners(*server, domain, webServer, store);
    servers.listenFailed = servers.listenFailed || result != CUT_ERR::kSuccess;
    if (context.windowLog) {
      for (const std::string& failure : ListenFailureLines(*server, result)) {
        context.windowLog(number, failure);
        server->ActivityLog().Write(kLogStatus, failure);
      }
    }
    ConfigureFtpServerAfterBind(*server, domain, webServer, context);
    (void)server->LaunchAcceptThreads();
    (webServer ? servers.web : servers.ftp) = std::move(server);
  }
  return servers;
}
