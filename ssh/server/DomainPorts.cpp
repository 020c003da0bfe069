/*
 * Works out from the stored domain settings, not from open sockets, whether a port belongs to a
 * domain's services.
 */
#include "ssh/server/DomainPorts.h"

#include <algorithm>
#include <vector>

#include "net/ListenList.h"
#include "records/CSDomain.h"
#include "store/CRegFuncSrvr.h"

namespace ssh {
namespace {

bool Listed(const std::string& portList, int32_t port, uint16_t wanted) {
  const std::vector<uint16_t> ports = net::ListenPorts(portList, static_cast<uint16_t>(port));
  return std::find(ports.begin(), ports.end(), wanted) != ports.end();
}

}  // namespace

bool DomainUsesPort(const CSDomain& domain, uint16_t port) {
  const bool ftp = domain.ftpOff == 0;
  if (ftp && Listed(domain.ftpPorts, domain.ftpPort, port)) return true;
  // Both ends belong to the range: 50000 to 50010 holds eleven ports. A low end of 0 or less means
  // no range.
  if (ftp && domain.passivePortLow > 0 && port >= domain.passivePortLow &&
      port <= domain.passivePortHigh) {
    return true;
  }
  if (domain.httpsOn != 0 && Listed(domain.httpsPorts, domain.httpsPort, port)) return true;
  // An empty SSH list falls back to the FTP list, even while FTP itself is switched off.
  const std::string& sshPorts = domain.sshPorts.empty() ? domain.ftpPorts : domain.sshPorts;
  return domain.sshOn != 0 && Listed(sshPorts, domain.sshPort, port);
}

// Stops at the first match; a record that does not load is skipped.
bool AnyDomainUsesPort(CRegFuncSrvr& store, uint16_t port) {
  for (const long id : store.RecordIds("Domains")) {
    CSDomain domain;
    domain.id = static_cast<uint32_t>(id);
    if (store.LoadDomain(domain) && DomainUsesPort(domain, port)) return true;
  }
  return false;
}

}  // namespace ssh
