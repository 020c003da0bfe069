/*
 * Builds the OpenSSL contexts for the server and client side of TLS and keeps the latest result
 * for reuse. A new context gets its protocol range, then ciphers filtered by strength, then the
 * certificate with its key. The order matters: the cipher step reads the range back from the
 * context, and the server's chain is built from the certificate already set. When one of these
 * steps fails the result is null and messages go to the report callback. Shared ownership lets
 * callers keep credentials that the cache has since replaced.
 */
#include "net/TlsCredentials.h"

#include <openssl/err.h>

#include <string>
#include <vector>

#include "net/CertificateChain.h"
#include "net/TlsConstants.h"
#include "net/TlsSession.h"

namespace net {
namespace {

struct ProtocolRow {
  uint32_t bits;
  int version;
  uint64_t disableOption;
};

// Must stay in ascending version order: the loop over it takes the first enabled row as lowest and
// the last as highest.
constexpr ProtocolRow kProtocols[] = {
    {SP_PROT_TLS1_SERVER | SP_PROT_TLS1_CLIENT, TLS1_VERSION, SSL_OP_NO_TLSv1},
    {SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_1_CLIENT, TLS1_1_VERSION, SSL_OP_NO_TLSv1_1},
    {SP_PROT_TLS1_2_SERVER | SP_PROT_TLS1_2_CLIENT, TLS1_2_VERSION, SSL_OP_NO_TLSv1_2},
    {SP_PROT_TLS1_3_SERVER | SP_PROT_TLS1_3_CLIENT, TLS1_3_VERSION, SSL_OP_NO_TLSv1_3},
};

constexpr uint32_t kSslBits =
    SP_PROT_SSL2_SERVER | SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_SERVER | SP_PROT_SSL3_CLIENT;
// Server bits are enough for clients too, since a row matches on either of its bits.
constexpr uint32_t kDefaultMask = SP_PROT_TLS1_2_SERVER | SP_PROT_TLS1_3_SERVER;

// Limits are inclusive, and 0 or less means no limit: minimum 128 with maximum 0 takes 128 and 256
// bits and refuses 112.
bool Within(int bits, const TlsProtocolSettings& settings) {
  return (settings.minimumCipherBits <= 0 || bits >= settings.minimumCipherBits) &&
         (settings.maximumCipherBits <= 0 || bits <= settings.maximumCipherBits);
}

// Keeps the ciphers whose strength lies within the limits.
bool ApplyCipherLimits(SSL_CTX* ctx, const TlsProtocolSettings& settings, bool legacy,
                       const TlsReport& report) {
  if (settings.minimumCipherBits <= 0 && settings.maximumCipherBits <= 0) return true;
  std::string tls12;
  std::string tls13;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    if (!Within(SSL_CIPHER_get_bits(cipher, nullptr), settings)) continue;
    // OpenSSL sets TLS 1.3 suites and older ciphers through separate calls, so the names go into
    // two lists.
    std::string& list =
        std::string_view(SSL_CIPHER_get_version(cipher)) == "TLSv1.3" ? tls13 : tls12;
    if (!list.empty()) list += ':';
    list += SSL_CIPHER_get_name(cipher);
  }
  const int lowest = static_cast<int>(SSL_CTX_get_min_proto_version(ctx));
  const int highest = static_cast<int>(SSL_CTX_get_max_proto_version(ctx));
  const bool useTls12 = !tls12.empty() && lowest < TLS1_3_VERSION;
  const bool useTls13 = !tls13.empty() && highest == TLS1_3_VERSION;
  if (!useTls12 && !useTls13) {
    report("No cipher lies within the cipher strength limits.");
    return false;
  }
  // A protocol family without a cipher left is switched off.
  if (!useTls12)
    return SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
           SSL_CTX_set_ciphersuites(ctx, tls13.c_str()) == 1;
  if (legacy) tls12 += ":@SECLEVEL=0";
  if (SSL_CTX_set_cipher_list(ctx, tls12.c_str()) != 1) return false;
  if (!useTls13) return SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1;
  return SSL_CTX_set_ciphersuites(ctx, tls13.c_str()) == 1;
}

// Protocol versions from the mask, then the cipher limits.
bool ApplyProtocolSettings(SSL_CTX* ctx, const TlsProtocolSettings& settings,
                           const TlsReport& report) {
  uint32_t mask = settings.protocolMask;
  if (mask & kSslBits) {
    report("SSL 2.0 and SSL 3.0 are not available; the protocol mask's bits for them are ignored.");
    mask &= ~kSslBits;
  }
  // Tests the caller's mask, not the trimmed one: a mask of SSL bits alone must end in the error
  // below, not in the default.
  if (settings.protocolMask == 0) mask = kDefaultMask;
  int lowest = 0;
  int highest = 0;
  uint64_t holes = 0;
  // With mask 0x440 (TLS 1.0 and 1.2) lowest becomes 1.0 and highest 1.2, and the row of 1.1 adds
  // its option to holes, since a minimum and maximum alone would let 1.1 through.
  for (const ProtocolRow& row : kProtocols) {
    if (mask & row.bits) {
      if (lowest == 0) lowest = row.version;
      highest = row.version;
    } else if (lowest != 0) {
      holes |= row.disableOption;
    }
  }
  if (lowest == 0) {
    report("The protocol mask enables no available protocol.");
    return false;
  }
  // Holes below the highest protocol; options above it do not matter.
  SSL_CTX_set_options(ctx, holes);
  // Recent OpenSSL releases negotiate TLS 1.0 and 1.1 only at security level 0, hence the level in
  // the cipher string when the range starts below 1.2.
  const bool legacy = lowest < TLS1_2_VERSION;
  if (SSL_CTX_set_min_proto_version(ctx, lowest) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, highest) != 1 ||
      SSL_CTX_set_cipher_list(ctx, legacy ? "DEFAULT:@SECLEVEL=0" : "DEFAULT") != 1) {
    return false;
  }
  return ApplyCipherLimits(ctx, settings, legacy, report);
}

SslCtxPtr NewContext(bool server) {
  SslCtxPtr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  if (!ctx) return nullptr;
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
  return ctx;
}

// Fails without a loadable key, and the last check refuses a key that does not belong to the
// certificate. The context takes its own references, so the local key may be released on return.
bool UseCertificate(SSL_CTX* ctx, const CUT_Certificate& certificate, const TlsReport& report) {
  const CertificateContext* context = certificate.GetContext();
  PkeyPtr key = context ? context->LoadPrivateKey() : nullptr;
  if (!key) {
    report("The certificate has no private key.");
    return false;
  }
  return SSL_CTX_use_certificate(ctx, context->x509.get()) == 1 &&
         SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
}

// Sends the intermediate certificates of the stores with the server's own.
void AddChain(SSL_CTX* ctx) {
  X509StorePtr store = BuildTrustStore(false);
  X509StackPtr intermediates = LoadIntermediates();
  if (!store || !intermediates) return;
  for (int i = 0; i < sk_X509_num(intermediates.get()); ++i) {
    X509_STORE_add_cert(store.get(), sk_X509_value(intermediates.get(), i));
  }
  if (SSL_CTX_set1_chain_cert_store(ctx, store.get()) == 1) {
    SSL_CTX_build_cert_chain(ctx, SSL_BUILD_CHAIN_FLAG_NO_ROOT | SSL_BUILD_CHAIN_FLAG_IGNORE_ERROR);
  }
  // The chain is optional, so errors left by these calls are dropped before a later read of the
  // queue could report them.
  ERR_clear_error();
}

int AcceptAnyClientCertificate(int, X509_STORE_CTX*) {
  return 1;
}

void RequestClientCertificates(SSL_CTX* ctx) {
  // Without SSL_VERIFY_FAIL_IF_NO_PEER_CERT a client may send no certificate, and the callback's 1
  // lets the handshake go on whatever chain verification found.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, AcceptAnyClientCertificate);
  STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
  X509StorePtr roots = BuildTrustStore(false);
  if (names && roots) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots.get());
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509* x509 = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      X509_NAME* name = x509 ? X509_NAME_dup(X509_get_subject_name(x509)) : nullptr;
      // The stack owns a name only after a successful push; the context in turn takes over the
      // whole stack below.
      if (name && sk_X509_NAME_push(names, name) <= 0) X509_NAME_free(name);
    }
  }
  if (names) SSL_CTX_set_client_CA_list(ctx, names);
}

std::shared_ptr<TlsCredentials> Finish(SslCtxPtr ctx, const CUT_Certificate& certificate) {
  auto credentials = std::make_shared<TlsCredentials>();
  credentials->ctx = std::move(ctx);
  credentials->certificate.Assign(certificate);
  return credentials;
}

}  // namespace

std::shared_ptr<TlsCredentials> MakeServerCredentials(const CUT_Certificate& certificate,
                                                      const TlsProtocolSettings& settings,
                                                      bool requestClientCertificate,
                                                      const TlsReport& report) {
  // Empties the thread's error queue so that a failure below reports only its own errors.
  ERR_clear_error();
  SslCtxPtr ctx = NewContext(true);
  if (!ctx || !ApplyProtocolSettings(ctx.get(), settings, report) ||
      !UseCertificate(ctx.get(), certificate, report)) {
    if (const std::string errors = TakeOpenSslErrors(); !errors.empty()) report(errors);
    return nullptr;
  }
  static constexpr unsigned char kSessionContext[] = "kest";
  // OpenSSL needs an id context to resume sessions on a server that asks for client certificates;
  // the - 1 leaves out the literal's terminator.
  SSL_CTX_set_session_id_context(ctx.get(), kSessionContext, sizeof kSessionContext - 1);
  AddChain(ctx.get());
  if (requestClientCertificate) RequestClientCertificates(ctx.get());
  return Finish(std::move(ctx), certificate);
}

std::shared_ptr<TlsCredentials> MakeClientCredentials(const CUT_Certificate& certificate,
                                                      const TlsProtocolSettings& settings,
                                                      const TlsReport& report) {
  ERR_clear_error();
  SslCtxPtr ctx = NewContext(false);
  // A client certificate is optional: without a context the step is skipped, but one that is given
  // must load.
  if (!ctx || !ApplyProtocolSettings(ctx.get(), settings, report) ||
      (certificate.GetContext() && !UseCertificate(ctx.get(), certificate, report))) {
    if (const std::string errors = TakeOpenSslErrors(); !errors.empty()) report(errors);
    return nullptr;
  }
  // The server's certificate is checked after the handshake (CheckPeerCertificate).
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  return Finish(std::move(ctx), certificate);
}

std::shared_ptr<TlsCredentials> TlsCredentialCache::Get(
    const std::string& key, const std::function<std::shared_ptr<TlsCredentials>()>& make) {
  // The lock is held while make runs, so concurrent callers with the same key wait and share one
  // result.
  std::scoped_lock lock(mutex_);
  if (credentials_ && key_ == key) return credentials_;
  std::shared_ptr<TlsCredentials> made = make();
  // A failed make is not cached: the previous entry stays, and the next call with this key tries
  // again.
  if (made) {
    key_ = key;
    credentials_ = made;
  }
  return made;
}

}  // namespace net
