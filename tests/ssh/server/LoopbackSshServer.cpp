/*
 * Builds a ready-to-connect domain server and hands its ownership to the caller; a failed key
 * generation or start destroys it and gives null.
 */
#include "LoopbackSshServer.h"

#include <chrono>

namespace kest::test {

std::unique_ptr<ssh::DomainSshServer> StartLoopbackSshServer(
    ssh::DomainSshServer::Domain domain, const std::function<void(ssh::DomainSshServer&)>& edit) {
  auto server = std::make_unique<ssh::DomainSshServer>(std::move(domain));
  if (server->KeyPair().GenerateKey(ssh::kKeyEcdsa, 256) != 0) return nullptr;
  ssh::CSSHDCom::Settings& s = server->GetSettings();
  s.bindAddresses = "127.0.0.1";
  s.port = 0;
  s.endPause = std::chrono::milliseconds(0);
  s.endPauseBeforeLogin = std::chrono::milliseconds(0);
  // Runs after the defaults above, so it can replace any of them.
  if (edit) edit(*server);
  if (server->Start() != 0) return nullptr;
  return server;
}

}  // namespace kest::test
