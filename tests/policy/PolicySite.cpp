#include "PolicySite.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "ssh/server/SshDomainStart.h"

namespace kest::test::ftp {

PolicySite::PolicySite() : home_(site_.Root() / kUser) {}

PolicySite::~PolicySite() {
  ssh_.reset();
}

void PolicySite::Start(const std::vector<std::string>& rules,
                       const std::function<void(CSUser&)>& change) {
  const int id = site_.AddUser(kUser, kPassword, home_.string() + "/", true, rules);
  site_.UpdateUser(id, change);
  CSDomain& domain = site_.Domain();
  domain.httpsOn = 1;
  domain.sshOn = 1;
  domain.scpOn = 1;
  domain.sshPort = 0;
  // Sessions at once from one address: no session limit, so no share of login slots per address.
  domain.connectionLimit = 0;
  domain.hostKeyBase = (site_.HomePath() / "missing" / "host").string();
  site_.Start();
  ssh::SshDomainStartContext context;
  context.store = &site_.Store();
  context.failures = &site_.Failures();
  context.keyFolder = site_.HomePath() / "certs";
  context.logWindow = &sshLog_;
  context.logWindowNeedsSystemLog = false;
  ssh::DomainSshStart started = ssh::StartDomainSshServer(domain, context);
  ASSERT_NE(started.server, nullptr);
  ASSERT_FALSE(started.listenFailed);
  ssh_ = std::move(started.server);
}

int PolicySite::PortOf(const std::string& protocol) const {
  if (protocol == "ftp") return site_.Port();
  if (protocol == "web") return site_.WebPort();
  const auto* bound = reinterpret_cast<const sockaddr_in*>(ssh_->ListenerAddress(0));
  return ntohs(bound->sin_port);
}

}  // namespace kest::test::ftp
