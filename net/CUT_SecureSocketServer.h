#pragma once

#include <memory>
#include <string>

#include "net/CUT_SecureSocket.h"

// The server side of TLS: base of the listening server and of every connection object. The
// server object's settings are the template its connections copy (CopyTlsSettings); the
// credentials (certificate and TLS context) are acquired once for those settings and shared by
// every connection, so connections can resume each other's sessions.
class CUT_SecureSocketServer : public CUT_SecureSocket {
 public:
  // Peer-check mode 2 (no check), current user's store location, no client certificate.
  CUT_SecureSocketServer();

  // 1: the configured store is the local machine's, 0: the current user's.
  virtual void SetStoreLocation(int localMachine);
  virtual void RequireClientCertificate(bool require);
  [[nodiscard]] int StoreLocationSetting() const { return storeLocation_; }
  [[nodiscard]] bool ClientCertificateRequired() const { return requireClientCertificate_; }

  // Copies, in this order, the TLS switch, certificate subject, store name, protocol mask,
  // minimum and maximum cipher strength, peer-check mode, store location, client-certificate
  // requirement and certificate of `from`, and shares its credentials.
  void CopyTlsSettings(const CUT_SecureSocketServer& from);

 protected:
  // Finds the certificate (the given one; else the local machine's "MY" by subject; else the
  // configured store, made when missing; else the current user's "ROOT" by subject, then by
  // issuer; only certificates with a private key) and makes the context: 0, 121, 122, 123, 143.
  [[nodiscard]] int AcquireCredentials() override;
  // The server side of the handshake: 0, 21 (receive failed), 108 or 125.
  [[nodiscard]] int RunHandshake(int socket, const char* peerName) override;
  // Off: handshakes hand out no TLS 1.3 session tickets.
  void SetSessionTickets(bool on) { sessionTickets_ = on; }
  // A renegotiation started by the client ends the connection: 126.
  [[nodiscard]] int ContinueHandshake(int socket) override;
  // 0 when no client certificate is required and the mode is 2; else 127, 128 or 130.
  [[nodiscard]] int CheckPeerCertificate(const char* peerName) override;

 private:
  [[nodiscard]] int FindCertificate(CUT_Certificate& found);
  [[nodiscard]] std::shared_ptr<net::TlsCredentials> MakeCredentials(int& result);
  [[nodiscard]] std::string SettingsKey() const;

  int storeLocation_ = 0;
  bool requireClientCertificate_ = false;
  bool sessionTickets_ = true;
  std::shared_ptr<net::TlsCredentialCache> cache_;
};
