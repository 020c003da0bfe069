/*
 * Presents a domain's SSH server through the DomainServer interface. Unlike the FTP and web
 * adapters it reads a user list by index, and it holds the list's outer lock for the whole of each
 * walk, so the session pointers it gets are used only under that lock. Kicking marks a session,
 * which stays listed until its thread ends; ShutDownStaleSessions later shuts the socket of a
 * marked session that has been quiet too long. ActivityRows also carries each session's last
 * action from one call to the next.
 */
#include "app/service/SshDomainServer.h"

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "records/CSDomain.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/server/DomainSshServer.h"
#include "ssh/server/SshDomainStart.h"

namespace {

// The shown names of the session actions, in the order of ssh::SessionAction.
constexpr std::string_view kActionNames[] = {"Idle",   "Login",  "List",    "Recv",  "Send",
                                             "Remove", "Delete", "MakeDir", "Rename"};

class SshDomainServer final : public DomainServer {
public:
  explicit SshDomainServer(std::unique_ptr<ssh::DomainSshServer> server)
      : server_(std::move(server)) {}

  // The main window matches this exact text to exempt SSH rows from the domain filter and to
  // choose the log suffix.
  std::string_view Protocol() const override { return "SSH"; }
  int Port(const CSDomain& domain) const override { return domain.sshPort; }
  unsigned ListenPort() const override { return server_->GetSettings().port; }
  // Goes through the retry call, since the server may already have part of its listeners open when
  // it is bound again.
  int Bind(const CSDomain& domain) override { return ssh::RetryDomainSshListen(*server_, domain); }
  bool Listening() const override { return server_->IsStarted(); }
  void EndAllSessions() override { server_->Users().CloseAll(); }
  void Stop() override { (void)server_->Stop(); }
  // There is no separate farewell for SSH sessions here; both ways of stopping do the same.
  void StopWithGoodbye() override { Stop(); }
  std::vector<session::SessionActivity> ActivityRows(int64_t now) override;
  bool Kick(std::string_view address, std::string_view user) override;
  bool KickSession(uint64_t sessionId) override;
  void ShutDownStaleSessions(std::chrono::seconds age) override;
  CUT_AccessControl& AccessLists() override { return server_->AccessLists(); }
  bool AccessListsActive() override { return server_->AccessListsActive(); }

private:
  std::unique_ptr<ssh::DomainSshServer> server_;
  // The last action shown of each session by its id, shown while it is idle; used by the
  // exporting thread only.
  std::unordered_map<uint32_t, std::string> lastActions_;
};

// The time is not used, because no login time-out is applied to SSH sessions here.
std::vector<session::SessionActivity> SshDomainServer::ActivityRows(int64_t /*now*/) {
  std::vector<session::SessionActivity> rows;
  // A fresh map is filled on each call and replaces the old one at the end. Sessions that have
  // gone, or were asked to end, are not copied over, so the map cannot grow with every client ever
  // seen.
  std::unordered_map<uint32_t, std::string> lastActions;
  ssh::CSSHUsers& users = server_->Users();
  const std::scoped_lock lock(users.OuterLock());
  const size_t count = users.GetCount();
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const ssh::CSSHUser* user = users.GetItem(i);
    // A session asked to end stays listed until its thread ends, so a stop still finds it.
    if (user == nullptr || user->Kicked()) continue;
    session::SessionActivity& row = rows.emplace_back();
    row.sessionId = user->Id();
    row.userName = user->ShownLoginName();
    // 2 is logged in, 1 has given a name but is not authenticated, 0 has given no name yet.
    row.loginState = user->IsAuthenticated() ? 2 : (row.userName.empty() ? 0 : 1);
    row.connectTime =
        std::chrono::duration_cast<std::chrono::seconds>(user->ConnectTime().time_since_epoch())
            .count();
    row.commandId = static_cast<int>(user->CurrentAction());
    // The remainder keeps the index inside the table even for an action value beyond its nine
    // names.
    row.action = kActionNames[static_cast<size_t>(row.commandId) % std::size(kActionNames)];
    std::string& lastAction = lastActions[user->Id()];
    if (user->CurrentAction() == ssh::SessionAction::kNone) {
      // While idle the row shows what the session did last. If one pass saw "Send" and the next
      // two see no action, both show "Send", because the text is copied into the new map each
      // time. A session not seen before gets an empty text.
      lastAction = lastActions_[user->Id()];
      row.commandLine = lastAction;
    } else {
      lastAction = row.action;
      row.commandLine = ssh::SessionStateText(user->State());
    }
    row.peerAddress = user->PeerText();
  }
  lastActions_ = std::move(lastActions);
  return rows;
}

bool SshDomainServer::Kick(std::string_view address, std::string_view user) {
  ssh::CSSHUsers& users = server_->Users();
  const std::scoped_lock lock(users.OuterLock());
  const size_t count = users.GetCount();
  for (size_t i = 0; i < count; ++i) {
    ssh::CSSHUser* session = users.GetItem(i);
    // Sessions already asked to end are passed over, so a second call with the same address and
    // name reaches the next matching session.
    if (session == nullptr || session->Kicked() || session->PeerText() != address ||
        session->ShownLoginName() != user) {
      continue;
    }
    session->Kick();
    return true;
  }
  return false;
}

bool SshDomainServer::KickSession(uint64_t sessionId) {
  ssh::CSSHUsers& users = server_->Users();
  const std::scoped_lock lock(users.OuterLock());
  // Ids are 32 bits wide; without this test the cast would turn 4294967301 into 5 and end the
  // wrong session.
  if (sessionId > UINT32_MAX) return false;
  ssh::CSSHUser* session = users.FindById(static_cast<uint32_t>(sessionId));
  if (session == nullptr) return false;
  session->Kick();
  return true;
}

void SshDomainServer::ShutDownStaleSessions(std::chrono::seconds age) {
  ssh::CSSHUsers& users = server_->Users();
  const std::scoped_lock lock(users.OuterLock());
  const auto now = std::chrono::steady_clock::now();
  const size_t count = users.GetCount();
  for (size_t i = 0; i < count; ++i) {
    ssh::CSSHUser* session = users.GetItem(i);
    // Only sessions already asked to end are touched, however long the others have been quiet. An
    // age of exactly the limit is not yet enough.
    if (session != nullptr && session->Kicked() && now - session->LastActivity() > age)
      session->ShutdownSocket();
  }
}

}  // namespace

std::unique_ptr<DomainServer> MakeSshDomainServer(std::unique_ptr<ssh::DomainSshServer> server) {
  return std::make_unique<SshDomainServer>(std::move(server));
}
