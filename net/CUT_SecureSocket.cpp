/*
 * Runs the socket operations either plainly or through a TLS session, by a switch in each object.
 * StartTls gets credentials, handshake and peer check from the derived side; after that, receives
 * go through ReadAndDecrypt into one buffer that SocketRecv empties from the front, while sends go
 * straight to the session. The buffer count and the two end flags belong to the current session
 * and are cleared with it in DropSession. Setters whose values go into the credentials drop the
 * held ones, so the next StartTls has to acquire them for the new settings.
 */
#include "net/CUT_SecureSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/CUT_ERR.h"
#include "net/CertificateTrust.h"

namespace {

// The first `limit` characters of a UTF-8 text.
std::string Cut(std::string_view text, size_t limit) {
  // Counts the bytes that start a character, which in UTF-8 are those not of the form 10xxxxxx,
  // and cuts before the first character over the limit, so no character is split. With limit 2 and
  // the bytes 61 C3 A9 62, starts are at 0, 1 and 3; the third one stops the loop and the first
  // three bytes are returned.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts && ++characters > limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

}  // namespace

// The vector gets its full size once; how much of it is valid data is told by decryptedCount_, not
// by its size.
CUT_SecureSocket::CUT_SecureSocket() : decrypted_(kDecryptedCapacity + 2) {}

CUT_SecureSocket::~CUT_SecureSocket() {
  // Sends no close notification: a caller who wants the peer told must close or shut down the
  // socket before destroying the object.
  CUT_SecureSocket::ReleaseSspi();
}

// The specific codes of AcquireCredentials and RunHandshake are replaced by one general code each;
// their details reach the caller only through ReportSecurityError.
int CUT_SecureSocket::StartTls(int socket, const char* peerName) {
  if (!tlsEnabled_) return CUT_ERR::kSuccess;
  if (peerName == nullptr) return CUT_ERR::kNullBuffer;
  if (!LoadSspi()) return CUT_ERR::kLoadSecurityLibraries;
  if (AcquireCredentials() != 0) return CUT_ERR::kCreateCredentials;
  // A new handshake must not inherit the old session's unread bytes or end flags. The credentials
  // stay, since CreateSession needs them.
  DropSession();
  if (RunHandshake(socket, peerName) != 0) {
    DropSession();
    return CUT_ERR::kHandshakeFailed;
  }
  // Comes after the handshake because the peer's certificate is read from the session. Here the
  // check's own code is returned.
  const int checked = CheckPeerCertificate(peerName);
  if (checked != 0) {
    ReportSecurityError("Error authenticating security credentials.");
    return checked;
  }
  return CUT_ERR::kSuccess;
}

int CUT_SecureSocket::SocketClose(int socket) {
  // The notification needs the socket still open, so it goes first; its result is ignored because
  // the socket has to be closed either way.
  if (tlsEnabled_) (void)SendCloseNotify(socket);
  return CUT_Socket::SocketClose(socket);
}

int CUT_SecureSocket::SocketShutdown(int socket, int how) {
  // Whatever `how` says, this ends TLS in both directions: the session and unread decrypted bytes
  // are gone, and later receives and sends give -1 while TLS stays on.
  if (tlsEnabled_) (void)SendCloseNotify(socket);
  return CUT_Socket::SocketShutdown(socket, how);
}

int CUT_SecureSocket::SocketRecv(int socket, void* buffer, size_t size, int flags) {
  if (!tlsEnabled_) return CUT_Socket::SocketRecv(socket, buffer, size, flags);
  if (!session_ || tlsFailed_) return -1;
  // The socket is read only when the buffer is empty. If a record brings 100 bytes and the caller
  // asks for 40 at a time, the calls return 40, 40 and 20, and only the first one reads.
  if (decryptedCount_ == 0) {
    if (ReadAndDecrypt(socket) != 0) return -1;
    if (decryptedCount_ == 0) return 0;
  }
  const size_t count = std::min({size, decryptedCount_, static_cast<size_t>(INT_MAX)});
  std::memcpy(buffer, decrypted_.data(), count);
  // A peek leaves the bytes in place, so the next call sees them again; a normal receive moves the
  // rest to the front, where the next copy starts.
  if ((flags & MSG_PEEK) == 0) {
    std::memmove(decrypted_.data(), decrypted_.data() + count, decryptedCount_ - count);
    decryptedCount_ -= count;
  }
  return static_cast<int>(count);
}

int CUT_SecureSocket::SocketSend(int socket, const void* data, size_t length, int flags) {
  if (!tlsEnabled_) return CUT_Socket::SocketSend(socket, data, length, flags);
  if (!session_ || tlsFailed_ || length == 0) return -1;
  // The count is returned as an int, so a longer block is cut here and the caller must go on from
  // the count returned.
  length = std::min(length, static_cast<size_t>(INT_MAX));
  // The session cuts the data into records and sends them together.
  const auto outcome = session_->Write(static_cast<const uint8_t*>(data), length);
  // Taken before the outcome is examined, so that both error returns below leave the flag up to
  // date for the next call.
  tlsFailed_ = session_->Failed();
  if (outcome == net::TlsSession::Outcome::kSendError) {
    RememberErrno(session_->LastErrno());
    ReportSecurityError("Error sending secure data to the server.");
    return -1;
  }
  if (outcome != net::TlsSession::Outcome::kOk) {
    Report({"Failed to encrypt security message.", session_->ErrorText()});
    return -1;
  }
  return static_cast<int>(length);
}

int CUT_SecureSocket::SocketBytesWaiting(int socket) {
  // With TLS on, 1 means that data is at hand; it is not a byte count.
  if (tlsEnabled_ && (decryptedCount_ > 0 || (session_ && session_->HasPending()))) return 1;
  return CUT_Socket::SocketBytesWaiting(socket);
}

int CUT_SecureSocket::SocketWaitReadable(int socket, long seconds, long microseconds) {
  // Decrypted data waits, or the next receive gives its end or failure at once.
  if (TlsInputEnded()) return 0;
  // Bytes that the session has already taken off the socket no longer make it readable, so waiting
  // on the socket could use up the whole time with data at hand.
  if (tlsEnabled_ && (decryptedCount_ > 0 || (session_ && session_->HasPending()))) return 0;
  return CUT_Socket::SocketWaitReadable(socket, seconds, microseconds);
}

void CUT_SecureSocket::SetCertificateSubject(std::string_view subject) {
  // The limit counts characters, so a subject with multi-byte letters can take more than 99 bytes.
  subject_ = Cut(subject, kMaxSubjectLength);
  credentials_.reset();
}

void CUT_SecureSocket::SetCertificateStoreName(std::string_view name) {
  storeName_ = Cut(name, kMaxSubjectLength);
  credentials_.reset();
}

void CUT_SecureSocket::SetCertificateContext(const CUT_Certificate& certificate) {
  certificate_.Assign(certificate);
  credentials_.reset();
}

void CUT_SecureSocket::SetProtocolMask(uint32_t mask) {
  protocolMask_ = mask;
  credentials_.reset();
}

void CUT_SecureSocket::SetMinimumCipherBits(int bits) {
  minimumCipherBits_ = bits;
  credentials_.reset();
}

void CUT_SecureSocket::SetMaximumCipherBits(int bits) {
  maximumCipherBits_ = bits;
  credentials_.reset();
}

void CUT_SecureSocket::ReportSecurityError(std::string_view) {}

int CUT_SecureSocket::AskAcceptUntrusted(const CUT_Certificate&, uint32_t, const char*) {
  return 0;
}

int CUT_SecureSocket::LoadSspi() {
  // OpenSSL allows repeated calls, so each StartTls can make this one.
  return OPENSSL_init_ssl(0, nullptr) == 1 ? 1 : 0;
}

void CUT_SecureSocket::ReleaseSspi() {
  DropSession();
  credentials_.reset();
}

void CUT_SecureSocket::ReportChainPolicyError(uint32_t trustError) {
  ReportSecurityError(net::ChainPolicyErrorText(trustError));
}

// Deletes the session whatever the outcome, so a SocketClose after a SocketShutdown finds none and
// sends nothing more.
int CUT_SecureSocket::SendCloseNotify(int) {
  if (!session_) return CUT_ERR::kSuccess;
  int result = CUT_ERR::kSuccess;
  if (!skipCloseNotify_) {
    const auto outcome = session_->Shutdown();
    if (outcome == net::TlsSession::Outcome::kSendError) {
      RememberErrno(session_->LastErrno());
      result = CUT_ERR::kSocketSendError;
    } else if (outcome != net::TlsSession::Outcome::kOk) {
      Report({"Failed to initialize the security context.", session_->ErrorText()});
      result = CUT_ERR::kInitSecurityContext;
    }
  }
  // Must stay last: the errno and error text above are read from the session that is deleted here.
  DropSession();
  return result;
}

bool CUT_SecureSocket::QueryConnectionInfo(net::TlsConnectionInfo& info) const {
  return session_ && session_->ConnectionInfo(info);
}

int CUT_SecureSocket::ReadAndDecrypt(int socket) {
  using Outcome = net::TlsSession::Outcome;
  if (!session_) return CUT_ERR::kSocketRecvError;
  // A full buffer would leave Read no room. SocketRecv calls only with an empty buffer, so this
  // guards other callers.
  if (decryptedCount_ >= kDecryptedCapacity) {
    ReportSecurityError("Decrypted data buffer overflow.");
    return CUT_ERR::kDecryptFailed;
  }
  size_t got = 0;
  session_->SetReadDeadline(ReceiveDeadline());
  const Outcome outcome = session_->Read(decrypted_.data() + decryptedCount_,
                                         kDecryptedCapacity - decryptedCount_, got);
  // Set before the switch because the renegotiation case replaces it with the result of
  // ContinueHandshake.
  tlsFailed_ = session_->Failed();
  switch (outcome) {
    case Outcome::kOk:
      decryptedCount_ += got;
      return CUT_ERR::kSuccess;
    case Outcome::kClosed:
      // Success with nothing added is how SocketRecv recognises the end and returns 0; the flag
      // lets SocketWaitReadable return at once from now on.
      peerEndedTls_ = true;
      return CUT_ERR::kSuccess;
    case Outcome::kRecvError:
      RememberErrno(session_->LastErrno());
      return CUT_ERR::kSocketRecvError;
    case Outcome::kUnexpectedEof:
      ReportSecurityError("Server unexpectedly disconnected.");
      return CUT_ERR::kReceiveSecurityMessage;
    case Outcome::kRenegotiation: {
      const int continued = ContinueHandshake(socket);
      tlsFailed_ = continued != CUT_ERR::kSuccess;
      return continued;
    }
    case Outcome::kSendError:
    case Outcome::kProtocolError:
      Report({"Failed to decrypt security message.", session_->ErrorText()});
      return CUT_ERR::kDecryptFailed;
  }
  return CUT_ERR::kDecryptFailed;
}

net::TlsProtocolSettings CUT_SecureSocket::ProtocolSettings() const {
  return {protocolMask_, minimumCipherBits_, maximumCipherBits_};
}

// Needs credentials_ to be set, so AcquireCredentials must have succeeded before.
bool CUT_SecureSocket::CreateSession(int socket, bool server) {
  // Only a server ends the connection on a renegotiation; a client's library answers the
  // server's request with a refusal and goes on.
  session_ = net::TlsSession::Create(credentials_->ctx.get(), socket, server, server);
  if (session_) return true;
  ReportSecurityError("Out of memory.");
  return false;
}

void CUT_SecureSocket::Report(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    if (!text.empty()) ReportSecurityError(text);
  }
}

// Tells two failures apart: a non-zero result means that the chain could not be examined, while
// trustError holds the verdict on a chain that was. A bad verdict can be overruled only in ask
// mode, by a non-zero answer from AskAcceptUntrusted.
int CUT_SecureSocket::CheckPeerChain(X509* peer, net::PeerRole role, std::string_view peerName) {
  uint32_t trustError = 0;
  if (net::CheckCertificateChain(peer, SSL_get_peer_cert_chain(session_->ssl()), role, peerName,
                                 trustError) != 0) {
    ReportSecurityError("Failed to get the certificate chain.");
    return CUT_ERR::kCertificateChain;
  }
  if (trustError == 0) return CUT_ERR::kSuccess;
  CUT_Certificate certificate(CertificateContext::Make(net::ShareX509(peer)));
  // A string_view need not end in a null character, but AskAcceptUntrusted takes a C string.
  const std::string name(peerName);
  if (peerCheckMode_ == net::kPeerCheckAsk &&
      AskAcceptUntrusted(certificate, trustError, name.c_str()) != 0) {
    return CUT_ERR::kSuccess;
  }
  ReportChainPolicyError(trustError);
  return CUT_ERR::kCertificateTrust;
}

// The four members change together: a leftover count would deliver the old session's bytes in the
// new one, and a leftover failure flag would make its first receive fail.
void CUT_SecureSocket::DropSession() {
  session_.reset();
  decryptedCount_ = 0;
  tlsFailed_ = false;
  peerEndedTls_ = false;
}
