/*
 * Adapts a session::DomainListener, whether FTP or web, to the DomainServer interface. The two
 * kinds differ here only in a protocol name and in which CSDomain field holds their port, both
 * supplied by the factory functions at the end. Bind opens the listeners and starts accepting, and
 * the activity and kick calls then walk the listener's connections. Session ids are the
 * connections' thread ids, which links the rows shown to the sessions that can be ended.
 */
#include "app/service/ListenerDomainServer.h"

#include "ftp/CUT_FTPServer.h"
#include "records/CSDomain.h"
#include "session/DomainConnection.h"
#include "session/DomainListenerStart.h"
#include "web/WebServer.h"

namespace {

// A domain listener (the FTP or the web server) as a DomainServer.
class ListenerDomainServer final : public DomainServer {
public:
  // Takes ownership of the server. The port is given as a pointer to a CSDomain member, so the
  // value is read from whatever record a later call passes and not fixed at construction.
  ListenerDomainServer(std::unique_ptr<session::DomainListener> server, std::string_view protocol,
                       int CSDomain::*port, CRegFuncSrvr& store)
      : server_(std::move(server)), protocol_(protocol), port_(port), store_(store) {}

  std::string_view Protocol() const override { return protocol_; }
  int Port(const CSDomain& domain) const override { return domain.*port_; }
  unsigned ListenPort() const override { return static_cast<unsigned>(server_->GetPort()); }
  int Bind(const CSDomain& domain) override;
  // One open listener is enough to count as listening, so a bind that opened only some of them is
  // not repeated on this answer.
  bool Listening() const override { return server_->ListenerCount() > 0; }
  void EndAllSessions() override { server_->AbortAllConnections(); }
  void Stop() override;
  void StopWithGoodbye() override { server_->AskShutdownAllConnections(); }
  std::vector<session::SessionActivity> ActivityRows(int64_t now) override;
  bool Kick(std::string_view address, std::string_view user) override;
  bool KickSession(uint64_t sessionId) override {
    // The id is the thread id that ActivityRows widened to 64 bits, so the cast gives back the
    // original value.
    return server_->AbortConnection(static_cast<pid_t>(sessionId));
  }
  void ShutDownStaleSessions(std::chrono::seconds /*age*/) override {}
  CUT_AccessControl& AccessLists() override { return server_->AccessLists(); }
  bool AccessListsActive() override { return server_->AccessListsActive(); }

private:
  std::unique_ptr<session::DomainListener> server_;
  // A view that owns no text: the factories pass string literals, which live as long as the
  // program.
  const std::string_view protocol_;
  int CSDomain::*const port_;
  CRegFuncSrvr& store_;
};

int ListenerDomainServer::Bind(const CSDomain& domain) {
  const int result = session::BindDomainListener(*server_, domain, domain.*port_, store_);
  // A failed result can still leave some listeners open, and those get their accept threads; with
  // none open there is nothing to start.
  if (server_->ListenerCount() > 0) (void)server_->LaunchAcceptThreads();
  return result;
}

void ListenerDomainServer::Stop() {
  // Set before the sessions are ended, so that a client arriving between the two calls is not left
  // running.
  server_->SetStopping(true);
  server_->AbortAllConnections();
}

std::vector<session::SessionActivity> ListenerDomainServer::ActivityRows(int64_t now) {
  std::vector<session::SessionActivity> rows;
  const int idleTimeout = server_->GetIdleTimeout();
  server_->ForEachConnection([&](CUT_WSThread& connection, pid_t threadId) {
    const auto* listed = dynamic_cast<const session::DomainConnection*>(&connection);
    // Only connections that are also DomainConnections can report activity; one already asked to
    // end is left out of the list.
    if (listed == nullptr || connection.IsAborted()) return;
    session::SessionActivity row = listed->GetActivity();
    row.sessionId = static_cast<uint64_t>(threadId);
    // Ends clients that have not begun a login, as a side effect of listing them. A time-out of 0
    // switches this off, and the comparison is strict: with 30 seconds the client goes in the
    // 31st. The return keeps the ended client out of the rows.
    if (row.loginState == 0 && idleTimeout != 0 && idleTimeout < now - row.connectTime) {
      (void)connection.Abort();
      return;
    }
    rows.push_back(std::move(row));
  });
  return rows;
}

bool ListenerDomainServer::Kick(std::string_view address, std::string_view user) {
  bool found = false;
  server_->ForEachConnection([&](CUT_WSThread& connection, pid_t /*threadId*/) {
    const auto* listed = dynamic_cast<const session::DomainConnection*>(&connection);
    // The callback cannot stop the walk, so once a session is found the remaining connections are
    // skipped here and only the first match is ended.
    if (found || listed == nullptr || connection.IsAborted()) return;
    const session::SessionActivity row = listed->GetActivity();
    if (row.userName != user || row.peerAddress != address) return;
    (void)connection.Abort();
    found = true;
  });
  return found;
}

}  // namespace

std::unique_ptr<DomainServer> MakeFtpDomainServer(std::unique_ptr<CUT_FTPServer> server,
                                                  CRegFuncSrvr& store) {
  // The name must stay as it is for the main window, which labels and groups servers by it.
  // Turning the pointer into one to DomainListener needs the full server class, hence its header
  // above.
  return std::make_unique<ListenerDomainServer>(std::move(server), "FTP", &CSDomain::ftpPort,
                                                store);
}

std::unique_ptr<DomainServer> MakeWebDomainServer(std::unique_ptr<web::WebServer> server,
                                                  CRegFuncSrvr& store) {
  return std::make_unique<ListenerDomainServer>(std::move(server), "web", &CSDomain::httpsPort,
                                                store);
}
