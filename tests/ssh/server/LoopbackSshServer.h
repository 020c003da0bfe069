#pragma once

#include <functional>
#include <memory>

#include "ssh/server/DomainSshServer.h"

namespace kest::test {

// A domain's SSH server started on 127.0.0.1 at an ephemeral port with a new ECDSA host key and
// no pauses at the end of a session; `edit` changes it further before the start. Null when it
// did not start.
std::unique_ptr<ssh::DomainSshServer> StartLoopbackSshServer(
    ssh::DomainSshServer::Domain domain,
    const std::function<void(ssh::DomainSshServer&)>& edit = {});

}  // namespace kest::test
