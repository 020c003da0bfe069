#pragma once

#include <string>

#include "net/TlsConstants.h"

// Names of a negotiated TLS connection in the session log lines. The line after an
// implicit-TLS handshake and the line after an FTP AUTH name ciphers and hashes in two forms.
namespace session {

enum class TlsNameSet { kImplicit, kAuth };

[[nodiscard]] const char* TlsProtocolName(uint32_t protocol);
[[nodiscard]] const char* TlsCipherName(uint32_t cipher, TlsNameSet set);
[[nodiscard]] const char* TlsHashName(uint32_t hash, TlsNameSet set);

// "[%s] %s (%s%s) - %ld bits" after implicit TLS (with the peer address), or
// "%s (%s%s), %d bits" after AUTH.
[[nodiscard]] std::string ImplicitTlsLine(const std::string& peer,
                                          const net::TlsConnectionInfo& info);
[[nodiscard]] std::string AuthTlsLine(const net::TlsConnectionInfo& info);

}  // namespace session
