/*
 * Passes the DomainServer calls on to one owned CUT_FTPServer, which runs either as the FTP server
 * or as the web server; the flag given at construction picks the protocol name, the port field and
 * the listeners to bind. Bind opens listeners and starts accepting, after which the session calls
 * walk the server's connection list. The thread id of a connection serves as its session id, so a
 * row from ActivityRows can be handed back to KickSession.
 */
#include "app/service/FtpDomainServer.h"

#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/FtpDomainStart.h"
#include "store/records/CSDomain.h"

FtpDomainServer::FtpDomainServer(std::unique_ptr<CUT_FTPServer> server, bool webServer,
                                 CRegFuncSrvr& store)
    : server_(std::move(server)), webServer_(webServer), store_(store) {}

FtpDomainServer::~FtpDomainServer() = default;

std::string_view FtpDomainServer::Protocol() const {
  // The main window compares this text to tell servers apart and takes anything but "web" and
  // "SSH" for FTP.
  return webServer_ ? "web" : "FTP";
}

int FtpDomainServer::Port(const CSDomain& domain) const {
  return webServer_ ? domain.httpsPort : domain.ftpPort;
}

int FtpDomainServer::Bind(const CSDomain& domain) {
  const int result = BindFtpServerListeners(*server_, domain, webServer_, store_);
  // Some listeners can be open although the result reports a failure, so the accept threads depend
  // on the listener count and not on the result.
  if (server_->ListenerCount() > 0) (void)server_->LaunchAcceptThreads();
  return result;
}

bool FtpDomainServer::Listening() const {
  return server_->ListenerCount() > 0;
}

void FtpDomainServer::EndAllSessions() {
  server_->AbortAllConnections();
}

void FtpDomainServer::Stop() {
  // The flag goes up before the sessions are ended; the other way round, a client accepted between
  // the two calls would not be asked to end.
  server_->SetStopping(true);
  server_->AbortAllConnections();
}

void FtpDomainServer::StopWithGoodbye() {
  server_->AskShutdownAllConnections();
}

unsigned FtpDomainServer::ListenPort() const {
  return static_cast<unsigned>(server_->GetPort());
}

std::vector<session::SessionActivity> FtpDomainServer::ActivityRows(int64_t now) {
  std::vector<session::SessionActivity> rows;
  const int idleTimeout = server_->GetIdleTimeout();
  server_->ForEachConnection([&](CUT_WSThread& connection, pid_t threadId) {
    const auto* ftpSession = dynamic_cast<const CUT_FTPThread*>(&connection);
    // Connections of another class and those already asked to end give no row.
    if (ftpSession == nullptr || connection.IsAborted()) return;
    session::SessionActivity row = ftpSession->GetActivity();
    row.sessionId = static_cast<uint64_t>(threadId);
    // Taking the rows also enforces the login time-out; 0 turns it off. With a time-out of 60 and
    // a connection made at 1000, the client stays at 1060 and is ended at 1061.
    if (row.loginState == 0 && idleTimeout != 0 && idleTimeout < now - row.connectTime) {
      (void)connection.Abort();
      return;
    }
    rows.push_back(std::move(row));
  });
  return rows;
}

bool FtpDomainServer::Kick(std::string_view address, std::string_view user) {
  bool found = false;
  server_->ForEachConnection([&](CUT_WSThread& connection, pid_t /*threadId*/) {
    const auto* ftpSession = dynamic_cast<const CUT_FTPThread*>(&connection);
    // The walk goes on after a match, so the flag keeps a second session with the same address and
    // user from being ended too.
    if (found || ftpSession == nullptr || connection.IsAborted()) return;
    const session::SessionActivity row = ftpSession->GetActivity();
    if (row.userName != user || row.peerAddress != address) return;
    (void)connection.Abort();
    found = true;
  });
  return found;
}

bool FtpDomainServer::KickSession(uint64_t sessionId) {
  // Undoes the widening of the thread id done in ActivityRows.
  return server_->AbortConnection(static_cast<pid_t>(sessionId));
}

CUT_AccessControl& FtpDomainServer::AccessLists() {
  return server_->AccessLists();
}

bool FtpDomainServer::AccessListsActive() {
  return server_->AccessListsActive();
}
