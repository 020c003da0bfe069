#pragma once

#include <cstdint>

#include "net/CUT_SecureSocket.h"

// The client side of TLS (base of the mail client). The server's certificate is checked after
// the handshake by the peer-check mode (1 at first): its chain against the "ROOT" and "CA"
// stores and the system's CA bundle, and its name against the peer name.
class CUT_SecureSocketClient : public CUT_SecureSocket {
 public:
  CUT_SecureSocketClient() = default;

  // Looks for a client certificate that the server accepts (a certificate of the open store
  // with a private key, usable for client authentication, issued by one of the server's
  // accepted issuers) and uses it for the running handshake. Called when the server asks for a
  // certificate and none was chosen.
  virtual void RenewClientCredentials();

protected:
  // New credentials for every StartTls: the given certificate, or the one of the store whose
  // subject contains the subject text (the current user's store, else the local machine's
  // "MY"); none for an empty subject. 0, 121, 122, 123, 143.
  [[nodiscard]] int AcquireCredentials() override;
  // 0, 21, 22, 108 or 124.
  [[nodiscard]] int RunHandshake(int socket, const char* peerName) override;
  // Renegotiation is refused: 126.
  [[nodiscard]] int ContinueHandshake(int socket) override;
  // 0 in mode 2; else 127, 36 (no peer name), 128 or 130.
  [[nodiscard]] int CheckPeerCertificate(const char* peerName) override;

 private:
  static int ClientCertificateCallback(SSL* ssl, X509** x509, EVP_PKEY** key);

  CUT_Certificate renewed_;  // the certificate RenewClientCredentials chose
};
