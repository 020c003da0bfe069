/*
 * Decides whether a peer's certificate leads to a trusted root and suits its role, and turns
 * OpenSSL's verdict into a trust error code. CheckCertificateChain takes the ROOT stores as
 * anchors and the CA stores plus the peer's own certificates as helpers, verifies, and compares a
 * server's name last. The return value only tells whether verification could run; the verdict is
 * in trustError, which is still 0 after a 128, so callers must look at both.
 */
#include "net/CertificateChain.h"

#include <arpa/inet.h>

#include <string>

#include "net/CUT_CertificateStore.h"
#include "net/CertificateFolders.h"
#include "net/CertificateTrust.h"

namespace net {
namespace {

constexpr StoreLocation kLocations[] = {StoreLocation::kCurrentUser, StoreLocation::kLocalMachine};

// The pointer given to fn is borrowed from the context, so a callback that keeps it needs its own
// reference. A location whose folder cannot be opened adds nothing.
template <typename Fn>
void ForEachStoreCertificate(std::string_view store, Fn&& fn) {
  for (StoreLocation location : kLocations) {
    if (!OpenStoreFolder(location, store, false)) continue;
    for (const CertificateContextRef& context :
         CUT_CertificateStore::ReadFolder(StoreFolder(location, store))) {
      fn(context->x509.get());
    }
  }
}

// Several OpenSSL errors share one code: a certificate not yet valid also gives CERT_E_EXPIRED.
// Unlisted errors become TRUST_E_FAIL, so none of them reads as success.
uint32_t TrustErrorOf(int verifyError) {
  switch (verifyError) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_E_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_E_CHAINING;
    case X509_V_ERR_INVALID_CA:
      return CERT_E_ROLE;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return CERT_E_PATHLENCONST;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return CERT_E_CRITICAL;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_E_WRONG_USAGE;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_E_REVOKED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CERT_E_CN_NO_MATCH;
    default:
      return TRUST_E_FAIL;
  }
}

bool NameMatches(X509* leaf, std::string_view peerName) {
  const std::string name(peerName);
  unsigned char address[16];
  const bool numeric = inet_pton(AF_INET, name.c_str(), address) == 1 ||
                       inet_pton(AF_INET6, name.c_str(), address) == 1;
  if (numeric) return X509_check_ip_asc(leaf, name.c_str(), 0) == 1;
  return X509_check_host(leaf, name.data(), name.size(), 0, nullptr) == 1;
}

}  // namespace

X509StorePtr BuildTrustStore(bool systemDefaults) {
  X509StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  ForEachStoreCertificate("ROOT", [&](X509* x509) { X509_STORE_add_cert(store.get(), x509); });
  if (systemDefaults) X509_STORE_set_default_paths(store.get());
  return store;
}

X509StackPtr LoadIntermediates() {
  X509StackPtr stack(sk_X509_new_null());
  if (!stack) return nullptr;
  ForEachStoreCertificate("CA", [&](X509* x509) {
    X509Ptr held = ShareX509(x509);
    // A push returns the new count, or 0 on failure. The reference is given up only once the stack
    // holds it; otherwise held frees it.
    if (held && sk_X509_push(stack.get(), held.get()) > 0) held.release();
  });
  return stack;
}

int CheckCertificateChain(X509* leaf, STACK_OF(X509) * peerChain, PeerRole role,
                          std::string_view peerName, uint32_t& trustError) {
  trustError = 0;
  X509StorePtr store = BuildTrustStore(role == PeerRole::kServer);
  X509StackPtr untrusted = LoadIntermediates();
  // The context borrows store and untrusted, so they are declared first and destroyed after it.
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !untrusted || !ctx || leaf == nullptr) return 128;
  // The peer's certificates only help to build the path; an anchor from store must still end it.
  for (int i = 0; peerChain && i < sk_X509_num(peerChain); ++i) {
    X509Ptr held = ShareX509(sk_X509_value(peerChain, i));
    if (held && sk_X509_push(untrusted.get(), held.get()) > 0) held.release();
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted.get()) != 1) return 128;
  X509_STORE_CTX_set_purpose(
      ctx.get(), role == PeerRole::kServer ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_SSL_CLIENT);
  const int verified = X509_verify_cert(ctx.get());
  if (verified < 0) return 128;
  if (verified == 0) {
    trustError = TrustErrorOf(X509_STORE_CTX_get_error(ctx.get()));
    if (trustError == 0) trustError = TRUST_E_FAIL;
    return 0;
  }
  // Reached only with a verified chain, so a chain error takes precedence over a wrong name.
  if (role == PeerRole::kServer && !NameMatches(leaf, peerName)) trustError = CERT_E_CN_NO_MATCH;
  return 0;
}

}  // namespace net
