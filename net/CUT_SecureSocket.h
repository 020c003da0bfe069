#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/CUT_Certificate.h"
#include "net/CUT_Socket.h"
#include "net/CertificateChain.h"
#include "net/TlsConstants.h"
#include "net/TlsCredentials.h"
#include "net/TlsSession.h"

// The socket operations with TLS switched on per object. After StartTls on a connected socket,
// receive, send, peek, wait, shutdown and close encrypt, decrypt and end the TLS session;
// with TLS switched off every operation is the plain one. Decrypted data is kept in one
// 65,535-byte buffer, so small reads and peeks are served from one record. TLS failures of the
// socket operations give -1, the peer's end of the session 0. Every TLS error text goes to
// ReportSecurityError before its code is returned. A failure that ends the TLS session (a
// protocol error, a cut record, a refused renegotiation, a failed send) is reported once: from
// then on every receive and send fails at once. One thread uses an object at a time.
class CUT_SecureSocket : public CUT_Socket {
 public:
  static constexpr size_t kDecryptedCapacity = 0xFFFF;
  static constexpr size_t kMaxSubjectLength = 99;

  CUT_SecureSocket();
  ~CUT_SecureSocket() override;

  // 0 with TLS off (nothing happens) or after a successful handshake and peer check; 36 for a
  // null peer name (the empty name is allowed), 120, 123 (no credentials), 126 (handshake
  // failed), or the code of the peer check (127 to 130, 36).
  [[nodiscard]] int StartTls(int socket, const char* peerName) override;
  int SocketClose(int socket) override;
  int SocketShutdown(int socket, int how) override;
  [[nodiscard]] int SocketRecv(int socket, void* buffer, size_t size, int flags) override;
  [[nodiscard]] int SocketSend(int socket, const void* data, size_t length, int flags) override;
  [[nodiscard]] int SocketBytesWaiting(int socket) override;
  // With TLS on: 0 at once when decrypted data is held or the session can bring no more, else
  // 0 when the socket becomes readable within the time, 1 otherwise; it never blocks longer
  // than the time given.
  [[nodiscard]] int SocketWaitReadable(int socket, long seconds, long microseconds) override;

  virtual void EnableTls(bool enable) { tlsEnabled_ = enable; }
  [[nodiscard]] virtual bool IsTlsEnabled() const { return tlsEnabled_; }
  // The text searched for in certificate subjects; at most 99 characters are kept.
  virtual void SetCertificateSubject(std::string_view subject);
  // The store searched for the certificate ("MY" at first); at most 99 characters are kept.
  virtual void SetCertificateStoreName(std::string_view name);
  // A certificate given directly; it takes precedence over the subject search. An empty
  // wrapper clears it.
  virtual void SetCertificateContext(const CUT_Certificate& certificate);
  virtual void SetProtocolMask(uint32_t mask);
  virtual void SetMinimumCipherBits(int bits);
  virtual void SetMaximumCipherBits(int bits);
  // net::kPeerCheckStrict, kPeerCheckAsk or kPeerCheckNone.
  virtual void SetPeerCheckMode(int mode) { peerCheckMode_ = mode; }
  // When set, ending TLS sends no close notification (a transfer cut short).
  void SetSkipCloseNotify(bool skip) { skipCloseNotify_ = skip; }

  [[nodiscard]] const std::string& CertificateSubject() const { return subject_; }
  [[nodiscard]] const std::string& CertificateStoreName() const { return storeName_; }
  [[nodiscard]] const CUT_Certificate& Certificate() const { return certificate_; }
  [[nodiscard]] uint32_t ProtocolMask() const { return protocolMask_; }
  [[nodiscard]] int MinimumCipherBits() const { return minimumCipherBits_; }
  [[nodiscard]] int MaximumCipherBits() const { return maximumCipherBits_; }
  [[nodiscard]] int PeerCheckMode() const { return peerCheckMode_; }

  // Sink of every TLS error text; empty here.
  virtual void ReportSecurityError(std::string_view text);
  // Asks the interactive user whether to go on with an untrusted peer certificate: 1 to go on.
  // Only in peer-check mode 1 and with a certificate; without a user to ask (this base) 0.
  [[nodiscard]] virtual int AskAcceptUntrusted(const CUT_Certificate& certificate,
                                               uint32_t trustError, const char* peerName);
  // Ready for TLS: 1 (the library is linked in).
  [[nodiscard]] virtual int LoadSspi();
  // Drops the session, the credentials and the decrypted data.
  virtual void ReleaseSspi();
  // Reports "Error 0x%x (%s) returned by CertVerifyCertificateChainPolicy!\n".
  virtual void ReportChainPolicyError(uint32_t trustError);
  // Sends the close notification (unless skipped) and deletes the session: 0, 22 when the send
  // failed, 124 for another TLS failure. 0 without a session.
  virtual int SendCloseNotify(int socket);

  // True while a TLS session exists (from StartTls to its end).
  [[nodiscard]] bool HasTlsContext() const { return session_ != nullptr; }
  // True when TLS is on and its session can bring no more data: it failed for good, or the
  // peer ended it.
  [[nodiscard]] bool TlsInputEnded() const { return tlsEnabled_ && (tlsFailed_ || peerEndedTls_); }
  // The negotiated protocol, cipher, strength and hash; false without an established session.
  [[nodiscard]] bool QueryConnectionInfo(net::TlsConnectionInfo& info) const;

 protected:
  // Reads and decrypts the next record into the decrypted-data buffer: 0 (also when the peer
  // ended the session: nothing is added then), 21, 126, 133 or 135.
  [[nodiscard]] virtual int ReadAndDecrypt(int socket);
  [[nodiscard]] virtual int AcquireCredentials() = 0;
  [[nodiscard]] virtual int RunHandshake(int socket, const char* peerName) = 0;
  [[nodiscard]] virtual int ContinueHandshake(int socket) = 0;
  [[nodiscard]] virtual int CheckPeerCertificate(const char* peerName) = 0;

  // For the sides.
  [[nodiscard]] net::TlsProtocolSettings ProtocolSettings() const;
  // Makes the session for the handshake over `socket`; false (after reporting) when it fails.
  [[nodiscard]] bool CreateSession(int socket, bool server);
  // Reports each text that is not empty, in order.
  void Report(std::initializer_list<std::string_view> texts);
  // Checks the peer's certificate chain (and, for a server, its name): 0, 128 or 130.
  [[nodiscard]] int CheckPeerChain(X509* peer, net::PeerRole role, std::string_view peerName);

  std::shared_ptr<net::TlsCredentials> credentials_;  // acquired once, reused for every handshake
  std::unique_ptr<net::TlsSession> session_;          // from the handshake to the end of TLS

 private:
  void DropSession();

  bool tlsEnabled_ = false;
  std::string subject_;
  std::string storeName_ = "MY";
  uint32_t protocolMask_ = net::SP_PROT_TLS1_SERVER;
  int minimumCipherBits_ = 0;
  int maximumCipherBits_ = 0;
  int peerCheckMode_ = net::kPeerCheckAsk;
  CUT_Certificate certificate_;
  bool skipCloseNotify_ = false;
  std::vector<uint8_t> decrypted_;
  size_t decryptedCount_ = 0;
  bool tlsFailed_ = false;     // the session failed for good (reported once)
  bool peerEndedTls_ = false;  // close_notify, or the peer closed between records
};
