#pragma once

#include <cstdint>
#include <string_view>

#include "net/OpenSslPtr.h"

namespace net {

// The trust anchors: the certificates of the "ROOT" stores of both locations, plus the system's
// CA bundle when `systemDefaults` is set (a client checking a server).
[[nodiscard]] X509StorePtr BuildTrustStore(bool systemDefaults);

// The helper certificates for building chains: those of the "CA" stores of both locations.
[[nodiscard]] X509StackPtr LoadIntermediates();

// Which side the checked certificate belongs to.
enum class PeerRole { kServer, kClient };

// Builds and checks the chain of `leaf` (with the peer's own `peerChain`, may be nullptr) for
// the role, and for a server also its name against `peerName` (a host name or a numeric
// address). Returns 0 or 128 when no chain could be built at all; `trustError` receives 0 or
// the trust error code (CertificateTrust.h).
[[nodiscard]] int CheckCertificateChain(X509* leaf, STACK_OF(X509) * peerChain, PeerRole role,
                                        std::string_view peerName, uint32_t& trustError);

}  // namespace net
