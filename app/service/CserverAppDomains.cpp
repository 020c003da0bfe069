// The started domains of the service mode: their start, listener retries, rule reloads and stop.
#include <cstdio>

#include "app/service/CserverApp.h"
#include "app/service/DescriptorReserve.h"
#include "app/service/ListenerDomainServer.h"
#include "app/service/SshDomainServer.h"
#include "ftp/FtpDomainStart.h"
#include "records/CSDomain.h"
#include "ssh/server/SshDomainStart.h"
#include "store/AccessRules.h"
#include "web/WebDomainStart.h"

using session::ApplyLegacyPorts;
using session::DomainStartContext;

size_t CserverApp::StartDomain(const CSDomain& domain) {
  DomainStartContext context;
  context.logWindow = &logSink_;
  context.logWindowNeedsSystemLog = true;
  context.logWindowWritesSystemLog = true;
  return StartDomainWith(domain, context);
}

size_t CserverApp::StartDomainInWindow(const CSDomain& domain, LogSink& logWindow,
                                       std::function<void(long, std::string_view)> windowLog) {
  DomainStartContext context;
  context.logWindow = &logWindow;
  context.logWindowNeedsSystemLog = false;
  context.windowLog = std::move(windowLog);
  return StartDomainWith(domain, context);
}

size_t CserverApp::StartDomainWith(const CSDomain& domain, const DomainStartContext& base) {
  if (slots_.size() >= kMaxDomainSlots) return 0;
  DomainStartContext context = base;
  context.store = &store_;
  context.failures = &failures_;
  context.serverIdentText = GetServerIdentText();
  context.appFlags = &flags_;
  auto slot = std::make_unique<DomainSlot>();
  slot->domainNumber = static_cast<long>(domain.id);
  slot->domainName = domain.name;
  slot->room = std::make_unique<session::ConnectionRoom>(domain.connectionLimit);
  session::LogDomainStart(domain, context);
  // The FTP and web servers take the record with the legacy port rule applied, in memory only.
  CSDomain ports = domain;
  ApplyLegacyPorts(ports);
  if (ports.ftpOff == 0)
    slot->servers.push_back(
        MakeFtpDomainServer(StartDomainFtpServer(ports, context).server, store_));
  if (ports.httpsOn != 0)
    slot->servers.push_back(
        MakeWebDomainServer(web::StartDomainWebServer(ports, context).server, store_));
  const uint32_t existsStatus = static_cast<uint32_t>(SftpExistsStatus());
  ssh::SshDomainStartContext sshContext{&store_, &failures_, certFolder_};
  sshContext.logWindow = context.logWindow;
  sshContext.logWindowNeedsSystemLog = context.logWindowNeedsSystemLog;
  sshContext.logWindowWritesSystemLog = context.logWindowWritesSystemLog;
  sshContext.appFlags = &flags_;
  sshContext.sftpExistsStatus = existsStatus;
  ssh::DomainSshStart sshStart = ssh::StartDomainSshServer(domain, sshContext);
  if (sshStart.server) slot->servers.push_back(MakeSshDomainServer(std::move(sshStart.server)));
  for (const std::unique_ptr<DomainServer>& server : slot->servers) {
    if (!server->Listening()) listenFailed_ = true;
  }
  const size_t count = slot->servers.size();
  if (count > 0) slots_.push_back(std::move(slot));
  return count;
}

bool CserverApp::RetryListen() {
  bool opened = false;
  bool failing = false;
  for (const std::unique_ptr<DomainSlot>& slot : slots_) {
    if (flags_.serversRunning == 0) break;
    for (const std::unique_ptr<DomainServer>& server : slot->servers) {
      if (server->Listening()) continue;
      CSDomain domain;
      domain.id = static_cast<uint32_t>(slot->domainNumber);
      if (!store_.LoadDomain(domain)) {
        failing = true;
        continue;
      }
      ApplyLegacyPorts(domain);
      char line[200];
      std::snprintf(line, sizeof line, "Retrying listen (%s) on port %d", domain.name.c_str(),
                    server->Port(domain));
      store_.WriteServerLog(0, line);
      const bool bound = server->Bind(domain) == 0;
      opened = opened || bound;
      failing = failing || !bound;
    }
  }
  listenFailed_ = failing;
  return StartLeftOutDomains() || opened;
}

bool CserverApp::StartLeftOutDomains() {
  bool started = false;
  while (!leftOutDomains_.empty() && flags_.serversRunning != 0) {
    CSDomain domain;
    domain.id = leftOutDomains_.front();
    const bool loads = store_.LoadDomain(domain) && domain.disabled != 1;
    if (loads && !DomainListenersFit(domain)) break;
    leftOutDomains_.erase(leftOutDomains_.begin());
    if (loads) started = StartDomain(domain) > 0 || started;
  }
  return started;
}

void CserverApp::ReloadAllAccessRules() {
  const std::vector<DomainServers> servers = SlotServers();
  (void)::ReloadAllAccessRules(store_, servers, [this] { return flags_.serversRunning != 0; });
}

std::vector<DomainServers> CserverApp::SlotServers() const {
  std::vector<DomainServers> servers;
  servers.reserve(slots_.size());
  for (const std::unique_ptr<DomainSlot>& slot : slots_) {
    DomainServers& entry = servers.emplace_back();
    entry.domain = slot->domainNumber;
    for (const std::unique_ptr<DomainServer>& server : slot->servers)
      entry.servers.push_back(server.get());
  }
  return servers;
}

void CserverApp::StopDomains(bool goodbye) {
  // Every session is asked to end first (their own threads close their sockets), so they end
  // together; deleting a server then waits for its connection threads.
  for (const std::unique_ptr<DomainSlot>& slot : slots_) {
    for (const std::unique_ptr<DomainServer>& server : slot->servers) {
      if (goodbye) {
        server->StopWithGoodbye();
      } else {
        server->Stop();
      }
    }
  }
  slots_.clear();
}
