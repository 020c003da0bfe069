#pragma once

#include <memory>

#include "app/service/DomainServer.h"

namespace ssh {
class DomainSshServer;
}

// A domain's SSH server as a DomainServer. It counts as listening once every listener its
// settings name is open, so a partial start is retried.
[[nodiscard]] std::unique_ptr<DomainServer> MakeSshDomainServer(
    std::unique_ptr<ssh::DomainSshServer> server);
