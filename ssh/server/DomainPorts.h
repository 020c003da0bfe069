#pragma once

#include <cstdint>

class CRegFuncSrvr;
struct CSDomain;

namespace ssh {

// A port the domain's services listen on (FTP, HTTPS and SSH, each while switched on, with its
// port list) or its FTP passive range holds.
[[nodiscard]] bool DomainUsesPort(const CSDomain& domain, uint16_t port);
// The same for any domain of the store.
[[nodiscard]] bool AnyDomainUsesPort(CRegFuncSrvr& store, uint16_t port);

}  // namespace ssh
