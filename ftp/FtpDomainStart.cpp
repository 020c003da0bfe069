/*
 * Copies a domain record into a new FTP server and brings that server up. The work runs in a fixed
 * order: create the server, apply the first group of settings, open the listener, apply the second
 * group, launch the accept threads. The caller receives the server together with a flag that tells
 * whether opening failed.
 */
#include "ftp/FtpDomainStart.h"

#include "net/CUT_ERR.h"
#include "records/CSDomain.h"

namespace {

// The settings are held by reference, so each assignment changes the server itself.
void ConfigureFtpServerBeforeBind(CUT_FTPServer& server, const CSDomain& domain) {
  session::ConfigureListenerBeforeBind(server, domain);
  FtpServerSettings& settings = server.MutableSettings();
  settings.resolveAddress = domain.resolveAddress != 0;
  settings.ipv4Only = domain.ipv4Only != 0;
  server.SetPassiveAddress(domain.passiveAddress);
  server.SetSessionTimeLimit(domain.sessionLimit);
  server.SetTransferIdleLimit(domain.transferIdleLimit);
  server.SetSrtyValue(domain.storageRetries);
  server.SetPortList(domain.ftpPorts);
  settings.uploadCommand = domain.postUploadCommand;
  settings.uploadCommandResult = domain.uploadCommandResult;
  settings.downloadCommand = domain.postDownloadCommand;
  settings.downloadCommandResult = domain.downloadCommandResult;
  settings.uploadNotification = domain.uploadNotification;
  settings.downloadNotification = domain.downloadNotification;
}

// Runs before the accept threads are launched, so they start with these settings in place.
void ConfigureFtpServerAfterBind(CUT_FTPServer& server, const CSDomain& domain,
                                 const session::DomainStartContext& context) {
  session::ConfigureListenerAfterBind(server, domain, context);
  FtpServerSettings& settings = server.MutableSettings();
  settings.byteCountInReply = domain.byteCountInReply != 0;
  settings.nagleOff = domain.nagleOff != 0;
  settings.showHiddenFiles = domain.showHiddenFiles != 0;
  settings.followSymlinks = domain.followSymlinks != 0;
  settings.listingLimit = domain.listingLimit;
  settings.dirWildcardsOff = domain.dirWildcardsOff != 0;
  settings.localListingTimes = domain.localListingTimes != 0;
  // Zero in the record means no choice was made and keeps the value the server already has.
  if (domain.sendBuffer != 0) settings.sendBuffer = domain.sendBuffer;
  if (domain.receiveBuffer != 0) settings.receiveBuffer = domain.receiveBuffer;
  server.EnableTls(domain.tlsOff == 0);
  // Implicit TLS needs TLS itself, so a record with both implicitTls and tlsOff set ends up
  // without it.
  settings.implicitTls = domain.implicitTls != 0 && domain.tlsOff == 0;
  settings.modeZAllowed = domain.modeZOff == 0;
  settings.clntOffered = domain.clntOff == 0;
  server.SetBannerVersion(context.serverIdentText);
  settings.tlsRequired = domain.tlsRequired != 0;
  settings.machineListings = domain.machineListings != 0;
  server.SetRefuseLowPorts(domain.refuseLowPorts != 0);
  settings.passivePortLow = domain.passivePortLow;
  settings.passivePortHigh = domain.passivePortHigh;
}

}  // namespace

session::StartedListener<CUT_FTPServer> StartDomainFtpServer(
    const CSDomain& domain, const session::DomainStartContext& context) {
  auto server = std::make_unique<CUT_FTPServer>(*context.store, context.failures);
  ConfigureFtpServerBeforeBind(*server, domain);
  // A failure does not stop the start: the remaining steps still run and the result only reaches
  // the caller as the flag below.
  const int result = session::OpenDomainListener(*server, domain, domain.ftpPort, context);
  ConfigureFtpServerAfterBind(*server, domain, context);
  (void)server->LaunchAcceptThreads();
  return {std::move(server), result != CUT_ERR::kSuccess};
}
