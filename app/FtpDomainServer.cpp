/*
 * Adapts one CUT_FTPServer to the DomainServer interface, for either the FTP or the web side of a
 * domain. The webServer_ flag picks the protocol name, the port and the kind of listeners; all
 * else is passed on to the owned server.
 */
#include "app/FtpDomainServer.h"

#include "common/CSDomain.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/FtpDomainStart.h"

FtpDomainServer::FtpDomainServer(std::unique_ptr<CUT_FTPServer> server, bool webServer,
                                 CRegFuncSrvr& store)
    : server_(std::move(server)), webServer_(webServer), store_(store) {}

// Defaulted here, where CUT_FTPServer is a complete type, as deleting it through the unique_ptr
// requires.
FtpDomainServer::~FtpDomainServer() = default;

std::string_view FtpDomainServer::Protocol() const {
  return webServer_ ? "web" : "FTP";
}

int FtpDomainServer::Port(const CSDomain& domain) const {
  return webServer_ ? domain.httpsPort : domain.ftpPort;
}

int FtpDomainServer::Bind(const CSDomain& domain) {
  const int result = BindFtpServerListeners(*server_, domain, webServer_, store_);
  // Accept threads start for whatever listeners are open, while the caller still gets the bind's
  // own result code.
  if (server_->ListenerCount() > 0) (void)server_->LaunchAcceptThreads();
  return result;
}

bool FtpDomainServer::Listening() const {
  return server_->ListenerCount() > 0;
}

// Unlike Stop, this leaves the server unmarked as stopping.
void FtpDomainServer::EndAllSessions() {
  server_->AbortAllConnections();
}

void FtpDomainServer::Stop() {
  server_->SetStopping(true);
  server_->AbortAllConnections();
}

std::vector<session::SessionActivity> FtpDomainServer::ActivityRows() {
  std::vector<session::SessionActivity> rows;
  server_->ForEachConnection([&rows](CUT_WSThread& connection, pid_t /*threadId*/) {
    // The cast gives null for a connection that is not an FTP session, which then adds no row.
    if (const auto* ftpSession = dynamic_cast<const CUT_FTPThread*>(&connection)) {
      rows.push_back(ftpSession->GetActivity());
    }
  });
  return rows;
}

CUT_AccessControl& FtpDomainServer::AccessLists() {
  return server_->AccessLists();
}

bool FtpDomainServer::AccessListsActive() {
  return server_->AccessListsActive();
}
