// The started domains of the service mode: their start, listener retries, rule reloads and stop.
#include <cstdio>

#include "app/CserverApp.h"
#include "common/AccessRules.h"
#include "common/CSDomain.h"
#include "ftp/FtpDomainStart.h"

// Past kMaxDomainSlots the domain is not started. A listen failure is only ever set here, never
// cleared, so one failing domain is remembered while others start; RetryListen later replaces the
// flag. A domain that yields neither server takes no slot.
void CserverApp::StartDomain(const CSDomain& domain) {
  if (slots_.size() >= kMaxDomainSlots) return;
  DomainStartContext context;
  context.store = &store_;
  context.failures = &failures_;
  context.logWindow = &logSink_;
  context.logWindowNeedsSystemLog = true;
  context.logWindowWritesSystemLog = true;
  context.serverIdentText = GetServerIdentText();
  context.appFlags = &flags_;
  DomainFtpServers servers = StartDomainFtpServers(domain, context);
  if (servers.listenFailed) listenFailed_ = true;
  if (!servers.ftp && !servers.web) return;
  auto slot = std::make_unique<DomainSlot>();
  slot->ftp = std::move(servers.ftp);
  slot->web = std::move(servers.web);
  slot->domainNumber = static_cast<long>(domain.id);
  slots_.push_back(std::move(slot));
}

// Tries again to open listeners for each server that has none, and returns true if at least one
// bind succeeded. If one server binds and another fails, the result is true and listenFailed_
// stays set.
bool CserverApp::RetryListen() {
  bool opened = false;
  bool failing = false;
  for (const std::unique_ptr<DomainSlot>& slot : slots_) {
    if (flags_.serversRunning == 0) break;
    for (const bool webServer : {false, true}) {
      CUT_FTPServer* server = webServer ? slot->web.get() : slot->ftp.get();
      if (server == nullptr || server->ListenerCount() > 0) continue;
      // The record is loaded afresh by number, so the retry uses the domain's stored settings of
      // now. A record that cannot be loaded counts as still failing.
      CSDomain domain;
      domain.id = static_cast<uint32_t>(slot->domainNumber);
      if (!store_.LoadDomain(domain)) {
        failing = true;
        continue;
      }
      ApplyLegacyPorts(domain);
      char line[200];
      std::snprintf(line, sizeof line, "Retrying listen (%s) on port %d", domain.name.c_str(),
                    webServer ? domain.httpsPort : domain.ftpPort);
      store_.WriteServerLog(0, line);
      const bool bound = BindFtpServerListeners(*server, domain, webServer, store_) == 0;
      // Decided by the open listeners, not by the bind result, so listeners that did open get
      // accept threads even when the bind reported a failure.
      if (server->ListenerCount() > 0) (void)server->LaunchAcceptThreads();
      opened = opened || bound;
      failing = failing || !bound;
    }
  }
  listenFailed_ = failing;
  return opened;
}

void CserverApp::ReloadAllAccessRules() {
  // The call below needs its leading "::"; without it the name would find this member function.
  // The predicate it passes turns false once serversRunning is 0.
  const std::vector<DomainServers> servers = SlotServers();
  (void)::ReloadAllAccessRules(store_, servers, [this] { return flags_.serversRunning != 0; });
}

// The pointers are borrowed from the slots and are null for an absent server. They must not be
// used after StopDomains, which destroys the servers.
std::vector<DomainServers> CserverApp::SlotServers() const {
  std::vector<DomainServers> servers;
  servers.reserve(slots_.size());
  for (const std::unique_ptr<DomainSlot>& slot : slots_) {
    servers.push_back({slot->domainNumber, slot->ftp.get(), slot->web.get(), nullptr});
  }
  return servers;
}

void CserverApp::StopDomains() {
  // Both servers of a slot are told to end before either is destroyed, so their sessions wind down
  // together instead of one server's wait delaying the other's request. Slots are handled one
  // after another.
  for (std::unique_ptr<DomainSlot>& slot : slots_) {
    // Sessions are asked to end (their own threads close their sockets); deleting a server
    // waits for its connection threads.
    for (CUT_FTPServer* server : {slot->ftp.get(), slot->web.get()}) {
      if (server == nullptr) continue;
      server->SetStopping(true);
      server->AbortAllConnections();
    }
    slot->ftp.reset();
    slot->web.reset();
  }
  slots_.clear();
}
