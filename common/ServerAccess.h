#pragma once

#include <vector>

class CUT_AccessControl;

// What the ban dumps, unbans and access-rule reloads need of a running FTP, web or SSH server
// object; those objects implement it.
class ServerAccess {
public:
  virtual ~ServerAccess() = default;
  // The server's allow, deny and temporary-ban lists.
  [[nodiscard]] virtual CUT_AccessControl& AccessLists() = 0;
  // FTP and web servers: true until they stop. SSH servers: true while started (listeners open).
  [[nodiscard]] virtual bool AccessListsActive() = 0;
  // True when its temporary bans are dumped and removed also while the lists are not active
  // (SSH servers).
  [[nodiscard]] virtual bool BansOutliveStop() const { return false; }
};

// The running servers of one domain slot of the application.
struct DomainServers {
  long domain = 0;
  std::vector<ServerAccess*> servers;
};
