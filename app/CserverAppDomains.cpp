// The started domains of the service mode: their start, listener retries, rule reloads and stop.
#include "app/CserverApp.h"
#include "common/AccessRules.h"
#include "common/CSDomain.h"

void CserverApp::StartDomain(const CSDomain& domain) {
  if (slots_.size() >= kMaxDomainSlots) return;
  (void)domain;
}

bool CserverApp::RetryListen() { return false; }

void CserverApp::ReloadAllAccessRules() {
  const std::vector<DomainServers> servers = SlotServers();
  (void)::ReloadAllAccessRules(store_, servers, [this] { return flags_.serversRunning != 0; });
}

std::vector<DomainServers> CserverApp::SlotServers() const {
  std::vector<DomainServers> servers;
  for (const std::unique_ptr<DomainSlot>& slot : slots_) servers.push_back({slot->domainNumber});
  return servers;
}

void CserverApp::StopDomains() { slots_.clear(); }
