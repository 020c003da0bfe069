/*
 * Wraps an SSH server object as a DomainServer, so that code working with domains can bind, stop
 * and inspect it through the common interface. The wrapper owns the server and forwards its calls
 * to it, while the activity rows are built here by copying the server's user list under that
 * list's lock. The class is local to this file and is reached through MakeSshDomainServer.
 */
#include "app/SshDomainServer.h"

#include <chrono>
#include <mutex>

#include "common/CSDomain.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/server/DomainSshServer.h"
#include "ssh/server/SshDomainStart.h"

namespace {

class SshDomainServer final : public DomainServer {
public:
  explicit SshDomainServer(std::unique_ptr<ssh::DomainSshServer> server)
      : server_(std::move(server)) {}

  std::string_view Protocol() const override { return "SSH"; }
  int Port(const CSDomain& domain) const override { return domain.sshPort; }
  int Bind(const CSDomain& domain) override { return ssh::RetryDomainSshListen(*server_, domain); }
  bool Listening() const override { return server_->IsStarted(); }
  void EndAllSessions() override { server_->Users().CloseAll(); }
  void Stop() override { (void)server_->Stop(); }
  std::vector<session::SessionActivity> ActivityRows() override;
  CUT_AccessControl& AccessLists() override { return server_->AccessLists(); }
  bool AccessListsActive() override { return server_->AccessListsActive(); }

private:
  std::unique_ptr<ssh::DomainSshServer> server_;
};

std::vector<session::SessionActivity> SshDomainServer::ActivityRows() {
  std::vector<session::SessionActivity> rows;
  ssh::CSSHUsers& users = server_->Users();
  // Taken before the count is read and held until the return, so the count and the items come from
  // one unchanged hold of the list.
  const std::scoped_lock lock(users.OuterLock());
  const size_t count = users.GetCount();
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const ssh::CSSHUser* user = users.GetItem(i);
    if (user == nullptr) continue;
    session::SessionActivity& row = rows.emplace_back();
    row.userName = user->ShownLoginName();
    // 2 is an authenticated session, 1 one with a login name but no authentication yet, 0 one
    // without a name. The test reads row.userName, so the name must be set first.
    row.loginState = user->IsAuthenticated() ? 2 : (row.userName.empty() ? 0 : 1);
    row.connectTime =
        std::chrono::duration_cast<std::chrono::seconds>(user->ConnectTime().time_since_epoch())
            .count();
    row.commandId = static_cast<int>(user->CurrentAction());
    row.commandLine = ssh::SessionStateText(user->State());
    row.peerAddress = user->PeerText();
  }
  return rows;
}

}  // namespace

std::unique_ptr<DomainServer> MakeSshDomainServer(std::unique_ptr<ssh::DomainSshServer> server) {
  return std::make_unique<SshDomainServer>(std::move(server));
}
