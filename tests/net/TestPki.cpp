/*
 * Builds throwaway EC certificates in memory and turns them into certificate contexts, PEM text or
 * files. MakeIdentity creates the key and certificate, signed by an issuer or by itself, and the
 * methods of TestIdentity hand the result on. Results of the OpenSSL calls are not checked, so a
 * failure shows up only later, in the test that uses the identity.
 */
#include "TestPki.h"

#include <openssl/pem.h>
#include <openssl/rand.h>

#include "platform/AtomicFile.h"

namespace kest::test::tls {
namespace {

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores a
// copy, so the extension is freed here. Call this before signing, as the signature covers the
// extensions.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace

CertificateContextRef TestIdentity::Context() const {
  // PkeyPtr takes over one reference, so one is added first; without it the context and this
  // identity would both free the same key.
  EVP_PKEY_up_ref(key.get());
  return CertificateContext::Make(net::ShareX509(cert.get()), net::PkeyPtr(key.get()));
}

std::string PemOf(X509* cert) {
  net::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The data pointer leads into the BIO's own memory, so the text is copied before the BIO is
  // freed on return.
  return std::string(data, static_cast<size_t>(length));
}

std::filesystem::path TestIdentity::Write(const std::filesystem::path& base) const {
  net::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  std::filesystem::path keyFile = base;
  // Appending keeps the whole base name, dots included: "a.b" becomes "a.b.key", where
  // replace_extension would give "a.key".
  keyFile += ".key";
  std::filesystem::path certFile = base;
  certFile += ".pem";
  (void)platform::WriteFileAtomically(keyFile, std::string_view(data, static_cast<size_t>(length)));
  (void)platform::WriteFileAtomically(certFile, PemOf(cert.get()), 0644);
  return certFile;
}

TestIdentity MakeIdentity(const CertOptions& options, const TestIdentity* issuer) {
  TestIdentity identity;
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the DER form of the serial needs at most eight bytes; a set bit would
  // call for an extra leading zero.
  serial[0] &= 0x7F;
  identity.key.reset(EVP_EC_gen("P-256"));
  identity.cert.reset(X509_new());
  X509* cert = identity.cert.get();
  // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert), options.notBeforeDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), options.notAfterDays * 86400);
  X509_set_pubkey(cert, identity.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(options.commonName.c_str()), -1,
                             -1, 0);
  // Without an issuer the certificate is its own signer. Its subject must be filled in before this
  // point, because the issuer name is copied from it.
  X509* signer = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (options.ca) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  }
  if (!options.altName.empty()) AddExtension(cert, signer, NID_subject_alt_name, options.altName);
  // Signing comes last, since any later change to the certificate would make the signature
  // invalid.
  X509_sign(cert, issuer ? issuer->key.get() : identity.key.get(), EVP_sha256());
  return identity;
}

}  // namespace kest::test::tls
