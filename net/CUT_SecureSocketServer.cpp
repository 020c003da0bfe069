/*
 * Supplies the server's steps of StartTls and shares credentials between connections.
 * AcquireCredentials uses what the object holds, else asks the cache under a key built from the
 * settings; MakeCredentials serves a miss by finding a certificate and building the context from
 * it. CopyTlsSettings gives a connection the settings, cache and credentials of its template, so a
 * connection whose template already holds credentials has nothing to search for. The setters drop
 * the held credentials but leave the shared cache alone.
 */
#include "net/CUT_SecureSocketServer.h"

#include <string>
#include <vector>

#include "net/CUT_CertificateStore.h"
#include "net/CUT_ERR.h"

namespace {

using FindType = CUT_CertificateStore::FindType;
using net::StoreLocation;

}  // namespace

CUT_SecureSocketServer::CUT_SecureSocketServer()
    : cache_(std::make_shared<net::TlsCredentialCache>()) {
  // Replaces the base's ask mode, so clients without a certificate are accepted unless one is
  // required.
  SetPeerCheckMode(net::kPeerCheckNone);
}

void CUT_SecureSocketServer::SetStoreLocation(int localMachine) {
  // Only 1 selects the local machine; FindCertificate treats other values as the current user.
  storeLocation_ = localMachine;
  credentials_.reset();
}

void CUT_SecureSocketServer::RequireClientCertificate(bool require) {
  requireClientCertificate_ = require;
  credentials_.reset();
}

// The session ticket switch and the skipping of the close notification are not copied; they keep
// this object's own values.
void CUT_SecureSocketServer::CopyTlsSettings(const CUT_SecureSocketServer& from) {
  EnableTls(from.IsTlsEnabled());
  SetCertificateSubject(from.CertificateSubject());
  SetCertificateStoreName(from.CertificateStoreName());
  SetProtocolMask(from.ProtocolMask());
  SetMinimumCipherBits(from.MinimumCipherBits());
  SetMaximumCipherBits(from.MaximumCipherBits());
  SetPeerCheckMode(from.PeerCheckMode());
  SetStoreLocation(from.StoreLocationSetting());
  RequireClientCertificate(from.ClientCertificateRequired());
  SetCertificateContext(from.Certificate());
  // These two must come last, because most setters above reset credentials_. If the template has
  // none yet, the shared cache still lets the first connection's credentials serve the others with
  // the same settings.
  cache_ = from.cache_;
  credentials_ = from.credentials_;
}

int CUT_SecureSocketServer::AcquireCredentials() {
  if (credentials_) return CUT_ERR::kSuccess;
  int result = CUT_ERR::kSuccess;
  // The lambda writes its error code into result, which is looked at only when no credentials came
  // back.
  credentials_ = cache_->Get(SettingsKey(), [&] { return MakeCredentials(result); });
  return credentials_ ? CUT_ERR::kSuccess : result;
}

std::shared_ptr<net::TlsCredentials> CUT_SecureSocketServer::MakeCredentials(int& result) {
  CUT_Certificate certificate;
  // Unlike the client, a server cannot go on without a certificate, so a failed search ends here
  // with its own code.
  result = FindCertificate(certificate);
  if (result != CUT_ERR::kSuccess) return nullptr;
  if (!certificate.IsTimeValid()) {
    ReportSecurityError("Security certificate date is not valid(3).");
    result = CUT_ERR::kCertificateDate;
    return nullptr;
  }
  std::vector<std::string> notes;
  auto made = net::MakeServerCredentials(certificate, ProtocolSettings(), requireClientCertificate_,
                                         [&](std::string_view text) { notes.emplace_back(text); });
  if (!made) {
    ReportSecurityError("Failed to acquire credentials handle(3).");
    result = CUT_ERR::kCreateCredentials;
  }
  // Runs on failure too, so the notes follow the general text and add the details to it.
  for (const std::string& note : notes) ReportSecurityError(note);
  return made;
}

int CUT_SecureSocketServer::FindCertificate(CUT_Certificate& found) {
  if (Certificate().GetContext()) {
    found.Assign(Certificate());
    return CUT_ERR::kSuccess;
  }
  const std::string& subject = CertificateSubject();
  CertificateContextRef context = CUT_CertificateStore::FindWithPrivateKey(
      StoreLocation::kLocalMachine, "MY", subject, FindType::kSubjectContains);
  // The configured store is opened only when the first search found nothing, so a store that
  // cannot be opened matters only then; in that case the search ends without trying "ROOT".
  if (!context) {
    const StoreLocation location =
        storeLocation_ == 1 ? StoreLocation::kLocalMachine : StoreLocation::kCurrentUser;
    if (!net::OpenStoreFolder(location, CertificateStoreName(), true)) {
      ReportSecurityError("Failed to open certificate store(3).");
      return CUT_ERR::kOpenCertStore;
    }
    if (!subject.empty()) {
      context = CUT_CertificateStore::FindWithPrivateKey(location, CertificateStoreName(), subject,
                                                         FindType::kSubjectContains);
    }
  }
  // The test inside the loop keeps an earlier find. A match by subject is preferred, and the
  // issuer is tried only after that fails.
  for (FindType type : {FindType::kSubjectContains, FindType::kIssuerContains}) {
    if (!context) {
      context = CUT_CertificateStore::FindWithPrivateKey(StoreLocation::kCurrentUser, "ROOT",
                                                         subject, type);
    }
  }
  if (!context) {
    ReportSecurityError("Failed to find the certificate(3).");
    return CUT_ERR::kCertNotFound;
  }
  found.Attach(std::move(context));
  return CUT_ERR::kSuccess;
}

// Each setting that MakeCredentials uses must be part of the key, or a changed setting would get
// the context of the old one. Mask 5, strengths 0 and 256, location 1, no client certificate
// required, none given, store "MY" and subject "mail" give "5|0|256|1|0||MY|mail". The peer-check
// mode is left out because it is read for each connection after the handshake.
std::string CUT_SecureSocketServer::SettingsKey() const {
  const CertificateContext* given = Certificate().GetContext();
  return std::to_string(ProtocolMask()) + '|' + std::to_string(MinimumCipherBits()) + '|' +
         std::to_string(MaximumCipherBits()) + '|' + std::to_string(storeLocation_) + '|' +
         (requireClientCertificate_ ? "1|" : "0|") + (given ? given->thumbprint : "") + '|' +
         CertificateStoreName() + '|' + CertificateSubject();
}

int CUT_SecureSocketServer::RunHandshake(int socket, const char*) {
  using Outcome = net::TlsSession::Outcome;
  if (!CreateSession(socket, true)) return CUT_ERR::kOutOfMemory;
  // Set on this session rather than on the shared context, so other connections keep their
  // tickets, and before the handshake, because the server sends them at its end.
  if (!sessionTickets_) (void)SSL_set_num_tickets(session_->ssl(), 0);
  switch (session_->Handshake()) {
    case Outcome::kOk:
      return CUT_ERR::kSuccess;
    case Outcome::kRecvError:
    case Outcome::kUnexpectedEof:
    case Outcome::kClosed:
      RememberErrno(session_->LastErrno());
      ReportSecurityError("Failed to receive secure data.");
      return CUT_ERR::kSocketRecvError;
    // A failed send is reported as a failure to accept, together with the session's own text.
    case Outcome::kSendError:
    case Outcome::kRenegotiation:
    case Outcome::kProtocolError:
      Report({"Failed to accept security context.", session_->ErrorText()});
      return CUT_ERR::kAcceptSecurityContext;
  }
  return CUT_ERR::kAcceptSecurityContext;
}

int CUT_SecureSocketServer::ContinueHandshake(int) {
  // Reached through ReadAndDecrypt, which then marks the session as failed; later receives stop
  // before reading, so the text appears once per session.
  ReportSecurityError("Security handshake failed: renegotiation is not supported.");
  return CUT_ERR::kHandshakeFailed;
}

int CUT_SecureSocketServer::CheckPeerCertificate(const char*) {
  // Requiring a client certificate forces the check even in mode none. An untrusted chain is then
  // refused without a question, since CheckPeerChain asks only in ask mode.
  if (!requireClientCertificate_ && PeerCheckMode() == net::kPeerCheckNone)
    return CUT_ERR::kSuccess;
  net::X509Ptr peer(SSL_get1_peer_certificate(session_->ssl()));
  if (!peer) {
    ReportSecurityError("Error querying client certificate.");
    return CUT_ERR::kQueryCertificate;
  }
  // A client has no host name to compare, so the name is empty, and AskAcceptUntrusted gets it
  // like that.
  return CheckPeerChain(peer.get(), net::PeerRole::kClient, "");
}
