/*
 * Supplies the client's steps of StartTls: choosing a certificate, running the handshake and
 * checking the server afterwards. When AcquireCredentials chooses no certificate, it installs
 * ClientCertificateCallback on the context, to run inside the handshake if the server asks for
 * one. The callback finds its object through the pointer that RunHandshake stores in the SSL
 * object, lets RenewClientCredentials search the store and hands the find to OpenSSL. The member
 * renewed_ carries the certificate between the two and is emptied before each search.
 */
#include "net/CUT_SecureSocketClient.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "net/CUT_CertificateStore.h"
#include "net/CUT_ERR.h"

namespace {

using FindType = CUT_CertificateStore::FindType;
using net::StoreLocation;

// Only whether the text parses matters; the 16 bytes have room for an IPv6 address, the longer of
// the two kinds. An IPv6 address in brackets does not count as numeric.
bool IsNumericAddress(const char* name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

bool IssuedByOneOf(X509* x509, const STACK_OF(X509_NAME) * issuers) {
  // A server that lists no issuers leaves the choice open, so each certificate passes.
  if (issuers == nullptr || sk_X509_NAME_num(issuers) == 0) return true;
  for (int i = 0; i < sk_X509_NAME_num(issuers); ++i) {
    if (X509_NAME_cmp(X509_get_issuer_name(x509), sk_X509_NAME_value(issuers, i)) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int CUT_SecureSocketClient::AcquireCredentials() {
  // Dropped first, so that a failure below leaves no credentials from an earlier call.
  credentials_.reset();
  renewed_.Release();
  CUT_Certificate certificate;
  // A certificate given directly skips the store altogether, so the store need not exist then.
  if (Certificate().GetContext()) {
    certificate.Assign(Certificate());
  } else {
    if (!net::OpenStoreFolder(StoreLocation::kCurrentUser, CertificateStoreName(), false)) {
      ReportSecurityError("Failed to open system certificate store.");
      return CUT_ERR::kOpenCertStore;
    }
    const std::string& subject = CertificateSubject();
    if (!subject.empty()) {
      CertificateContextRef context = CUT_CertificateStore::FindWithPrivateKey(
          StoreLocation::kCurrentUser, CertificateStoreName(), subject, FindType::kSubjectContains);
      if (!context) {
        context = CUT_CertificateStore::FindWithPrivateKey(StoreLocation::kLocalMachine, "MY",
                                                           subject, FindType::kSubjectContains);
      }
      if (!context) {
        ReportSecurityError("Failed to find the certificate(1).");
        return CUT_ERR::kCertNotFound;
      }
      certificate.Attach(std::move(context));
    }
  }
  // Having no certificate is allowed here, so the date is checked only when there is one.
  if (certificate.GetContext() && !certificate.IsTimeValid()) {
    ReportSecurityError("Security certificate date is not valid.");
    return CUT_ERR::kCertificateDate;
  }
  std::vector<std::string> notes;
  credentials_ = net::MakeClientCredentials(
      certificate, ProtocolSettings(), [&](std::string_view text) { notes.emplace_back(text); });
  // The notes are gathered during the call and passed on after it, on success as well as on
  // failure.
  for (const std::string& note : notes) ReportSecurityError(note);
  if (credentials_) {
    // OpenSSL calls this only when the server requests a certificate and none is set.
    if (!certificate.GetContext()) {
      SSL_CTX_set_client_cert_cb(credentials_->ctx.get(), ClientCertificateCallback);
    }
    return CUT_ERR::kSuccess;
  }
  ReportSecurityError("Failed to acquire credentials handle(1).");
  return CUT_ERR::kCreateCredentials;
}

// Relies on StartTls for a non-null peer name and for credentials. The codes returned here become
// the general handshake failure there.
int CUT_SecureSocketClient::RunHandshake(int socket, const char* peerName) {
  using Outcome = net::TlsSession::Outcome;
  if (!CreateSession(socket, false)) return CUT_ERR::kOutOfMemory;
  SSL* ssl = session_->ssl();
  // Must be set before the handshake, during which the callback reads it.
  SSL_set_app_data(ssl, this);
  // The server name extension carries host names, not literal addresses, so it is left out for
  // those and for an empty name.
  if (*peerName && !IsNumericAddress(peerName)) SSL_set_tlsext_host_name(ssl, peerName);
  switch (session_->Handshake()) {
    case Outcome::kOk:
      return CUT_ERR::kSuccess;
    case Outcome::kSendError:
      RememberErrno(session_->LastErrno());
      ReportSecurityError("Error sending secure data to the server.");
      return CUT_ERR::kSocketSendError;
    case Outcome::kRecvError:
    case Outcome::kUnexpectedEof:
    // Before the handshake is complete, even an orderly end by the peer counts as a failed
    // receive.
    case Outcome::kClosed:
      RememberErrno(session_->LastErrno());
      ReportSecurityError("Error reading secure data from the server.");
      return CUT_ERR::kSocketRecvError;
    case Outcome::kRenegotiation:
    case Outcome::kProtocolError:
      Report({session_->ErrorText(), "Failed to initialize security context."});
      return CUT_ERR::kInitSecurityContext;
  }
  return CUT_ERR::kInitSecurityContext;
}

int CUT_SecureSocketClient::ContinueHandshake(int) {
  // The non-zero result makes ReadAndDecrypt mark the session as failed, so later receives and
  // sends give -1.
  return CUT_ERR::kHandshakeFailed;
}

int CUT_SecureSocketClient::CheckPeerCertificate(const char* peerName) {
  if (PeerCheckMode() == net::kPeerCheckNone) return CUT_ERR::kSuccess;
  net::X509Ptr peer(SSL_get1_peer_certificate(session_->ssl()));
  if (!peer) {
    ReportSecurityError("Error querying remote certificate.");
    return CUT_ERR::kQueryCertificate;
  }
  // An empty name gets through the handshake but is refused here unless the mode is none, as there
  // would be nothing to compare the certificate's name with.
  if (peerName == nullptr || *peerName == '\0') return CUT_ERR::kNullBuffer;
  return CheckPeerChain(peer.get(), net::PeerRole::kServer, peerName);
}

void CUT_SecureSocketClient::RenewClientCredentials() {
  // Emptied first, because the callback takes an empty wrapper to mean that nothing was found.
  renewed_.Release();
  // The list belongs to the session and is not freed here. Without a session it is null, and
  // IssuedByOneOf then accepts each issuer.
  const STACK_OF(X509_NAME)* issuers = session_ ? SSL_get_client_CA_list(session_->ssl()) : nullptr;
  if (!net::OpenStoreFolder(StoreLocation::kCurrentUser, CertificateStoreName(), false)) {
    ReportSecurityError("Error querying issuer list info(2).");
    return;
  }
  for (const CertificateContextRef& context : CUT_CertificateStore::ReadFolder(
           net::StoreFolder(StoreLocation::kCurrentUser, CertificateStoreName()))) {
    X509* x509 = context->x509.get();
    // The first certificate that meets all three conditions wins, in the order in which ReadFolder
    // gives them.
    if (context->HasPrivateKey() && X509_check_purpose(x509, X509_PURPOSE_SSL_CLIENT, 0) == 1 &&
        IssuedByOneOf(x509, issuers)) {
      renewed_.Attach(context);
      return;
    }
  }
  ReportSecurityError("Error finding certificate chain(2).");
}

// Returning 0 lets the handshake go on without a certificate; returning 1 means that both out
// pointers are set.
int CUT_SecureSocketClient::ClientCertificateCallback(SSL* ssl, X509** x509, EVP_PKEY** key) {
  auto* self = static_cast<CUT_SecureSocketClient*>(SSL_get_app_data(ssl));
  if (self == nullptr) return 0;
  self->RenewClientCredentials();
  const CertificateContext* context = self->renewed_.GetContext();
  if (context == nullptr) return 0;
  net::PkeyPtr loaded = context->LoadPrivateKey();
  net::X509Ptr shared = net::ShareX509(context->x509.get());
  // Both must be at hand before either is released: OpenSSL takes over and frees what the out
  // pointers receive, and on an early return the smart pointers free it.
  if (!loaded || !shared) return 0;
  *x509 = shared.release();
  *key = loaded.release();
  return 1;
}
