/*
 * Creates an RSA key and a self-signed certificate for it, and stores both in a password-protected
 * PKCS #12 file. The exported function checks its arguments, generates the key, has
 * MakeCertificate build and sign the certificate from the fixed-width subject buffer, then encodes
 * the bundle and passes it to WriteFile. A failing step ends the run with kFailed, and the file is
 * not opened before the encoding has succeeded.
 */
#include "net/kestcert/kestcert.h"

#include "net/OpenSslPtr.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

using net::Pkcs12Ptr;
using net::PkeyPtr;
using net::X509Ptr;

constexpr long kValidDays = 3650;
constexpr int kFailed = 1;

// The fields lie back to back: 24 + 51 = 75 is where the next one starts, and the last ends at 222
// + 41 = 263, the size of the buffer.
struct Field {
  int offset;
  int width;
  int nid;
};

// Subject fields in the buffer, in the order they are added to the name.
constexpr Field kFields[] = {
    {0, 3, NID_countryName},
    {3, 21, NID_stateOrProvinceName},
    {24, 51, NID_localityName},
    {75, 41, NID_organizationName},
    {116, 41, NID_organizationalUnitName},
    {157, 65, NID_commonName},
    {222, 41, NID_pkcs9_emailAddress},
};
// An index into kFields, so it has to follow any reordering there.
constexpr int kCommonName = 5;

std::string FieldText(const char* subject, const Field& field) {
  const char* start = subject + field.offset;
  // A full field has no terminator; the bound keeps a three-byte country from running on into the
  // state at offset 3.
  return std::string(start, strnlen(start, static_cast<size_t>(field.width)));
}

const EVP_MD* Digest(int hashCode) {
  switch (hashCode) {
    case 2:
      return EVP_sha1();
    case 1:
      return EVP_md5();
    // Codes 0 and 3 arrive here, and so does any unknown code.
    default:
      return EVP_sha256();
  }
}

bool AddExtension(X509* x509, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is given as both issuer and subject because it signs itself. The "hash" key
  // identifier is computed from its public key, so the key must be set before this runs.
  X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  const bool ok = extension && X509_add_ext(x509, extension, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed on success as well; freeing null does
  // nothing.
  X509_EXTENSION_free(extension);
  return ok;
}

bool SetSerial(X509* x509) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  // Writes into the serial number that the certificate already owns.
  const bool ok = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x509)) != nullptr;
  BN_free(number);
  return ok;
}

X509Ptr MakeCertificate(const char* subject, EVP_PKEY* key, int hashCode) {
  X509Ptr x509(X509_new());
  // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
  if (!x509 || X509_set_version(x509.get(), 2) != 1 || !SetSerial(x509.get()) ||
      !X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(x509.get()), kValidDays * 24 * 3600) ||
      X509_set_pubkey(x509.get(), key) != 1) {
    return nullptr;
  }
  X509_NAME* name = X509_get_subject_name(x509.get());
  for (const Field& field : kFields) {
    const std::string text = FieldText(subject, field);
    if (text.empty()) continue;
    // The string types are given directly: a field may use its whole width (a 65-byte common
    // name), which the library's table of name lengths would refuse.
    const int type = field.nid == NID_countryName          ? V_ASN1_PRINTABLESTRING
                     : field.nid == NID_pkcs9_emailAddress ? V_ASN1_IA5STRING
                                                           : V_ASN1_UTF8STRING;
    if (X509_NAME_add_entry_by_NID(name, field.nid, type,
                                   reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()), -1, 0) != 1) {
      return nullptr;
    }
  }
  // The issuer is a copy of the name, so it is set only after the last subject field has been
  // added.
  if (X509_set_issuer_name(x509.get(), name) != 1) return nullptr;
  const std::string commonName = FieldText(subject, kFields[kCommonName]);
  const std::string altName = "DNS:" + commonName;
  if (!AddExtension(x509.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(x509.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !AddExtension(x509.get(), NID_ext_key_usage, "serverAuth") ||
      (!commonName.empty() && !AddExtension(x509.get(), NID_subject_alt_name, altName.c_str()))) {
    return nullptr;
  }
  // The signature covers everything set above, so signing comes last.
  if (X509_sign(x509.get(), key, Digest(hashCode)) <= 0) return nullptr;
  return x509;
}

bool WriteFile(const std::string& path, const unsigned char* data, int length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open applies only to a newly created file; this also narrows an existing one
  // before the key is written.
  bool ok = ::fchmod(fd, 0600) == 0;
  for (int done = 0; ok && done < length;) {
    const ssize_t n = ::write(fd, data + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, otherwise the loop might never end.
    ok = n > 0;
    if (ok) done += static_cast<int>(n);
  }
  // close comes first in the condition so that it runs after a failed write too; its own error
  // also counts.
  return ::close(fd) == 0 && ok;
}

}  // namespace

// C linkage and default visibility keep the plain name available to a program that loads the
// library at run time.
extern "C" __attribute__((visibility("default"))) int fnKestcert(const char* subject,
                                                                 const char* fileBase, int keyBits,
                                                                 const char* password,
                                                                 int hashCode) {
  if (!subject || !fileBase || !*fileBase || !password) return kFailed;
  if (keyBits != 512 && keyBits != 1024 && keyBits != 2048 && keyBits != 4096) return kFailed;
  PkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(keyBits)));
  if (!key) return kFailed;
  X509Ptr x509 = MakeCertificate(subject, key.get(), hashCode);
  if (!x509) return kFailed;
  const std::string commonName = FieldText(subject, kFields[kCommonName]);
  // The zeros select the library's default encryption, iteration counts and key type.
  Pkcs12Ptr p12(
      PKCS12_create(password, commonName.c_str(), key.get(), x509.get(), nullptr, 0, 0, 0, 0, 0));
  if (!p12) return kFailed;
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the output buffer, which is why it is
  // released with OPENSSL_free.
  const int length = i2d_PKCS12(p12.get(), &der);
  if (length <= 0) return kFailed;
  const bool written = WriteFile(std::string(fileBase) + ".p12", der, length);
  OPENSSL_free(der);
  return written ? 0 : kFailed;
}
