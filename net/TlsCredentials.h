#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/CUT_Certificate.h"
#include "net/OpenSslPtr.h"

namespace net {

// The protocol and cipher settings of a TLS endpoint.
struct TlsProtocolSettings {
  uint32_t protocolMask = 0;  // SP_PROT_* bits; 0 = TLS 1.2 and 1.3
  int minimumCipherBits = 0;  // 0 = no limit
  int maximumCipherBits = 0;  // 0 = no limit
};

// One TLS context (SSL_CTX) with its certificate, shared by every connection that uses the same
// settings.
struct TlsCredentials {
  SslCtxPtr ctx;
  CUT_Certificate certificate;  // may hold none (a client without certificate)
};

// Receives the texts of problems met while making credentials.
using TlsReport = std::function<void(std::string_view)>;

// A server context with `certificate` and its private key; `requestClientCertificate` makes it
// ask the client for a certificate (checked after the handshake). nullptr after reporting why.
[[nodiscard]] std::shared_ptr<TlsCredentials> MakeServerCredentials(
    const CUT_Certificate& certificate, const TlsProtocolSettings& settings,
    bool requestClientCertificate, const TlsReport& report);

// A client context, with `certificate` (when it holds one) as the client certificate. nullptr
// after reporting why.
[[nodiscard]] std::shared_ptr<TlsCredentials> MakeClientCredentials(
    const CUT_Certificate& certificate, const TlsProtocolSettings& settings,
    const TlsReport& report);

// The credentials of one listening server, acquired for the first connection and shared by all
// later ones (and their data connections) while the settings stay the same.
class TlsCredentialCache {
 public:
  // The cached credentials for `key`, or those `make` gives (kept when not nullptr).
  std::shared_ptr<TlsCredentials> Get(const std::string& key,
                                      const std::function<std::shared_ptr<TlsCredentials>()>& make);

 private:
  std::mutex mutex_;
  std::string key_;                              // guarded by mutex_
  std::shared_ptr<TlsCredentials> credentials_;  // guarded by mutex_
};

}  // namespace net
