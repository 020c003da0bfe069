/*
 * Carries out both halves of a certificate enrolment on the file stores. BuildCertificateRequest
 * checks the fields, generates an RSA key, signs a request, saves the key in the REQUEST store and
 * only then hands out the text. AcceptCaReply parses a reply, hashes the public key of its
 * certificates and looks for a waiting key file named after that hash; Install then moves the key
 * into MY with its certificate. The file name is the only link between the halves, so the object
 * keeps no state and the two calls may come from different processes.
 */
#include "net/CUT_CertificateManager.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "net/CUT_Certificate.h"
#include "net/CUT_ERR.h"
#include "net/CertificateFolders.h"
#include "net/OpenSslPtr.h"
#include "platform/AtomicFile.h"
#include "platform/PemKeyFile.h"
#include "platform/UniqueFd.h"

namespace {

constexpr std::string_view kRequestStore = "REQUEST";
constexpr std::string_view kBeginLine = "-----BEGIN NEW CERTIFICATE REQUEST-----\r\n";
constexpr std::string_view kEndLine = "-----END NEW CERTIFICATE REQUEST-----";

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é" is one
  // character against the limits.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

struct Limit {
  const std::string CertificateRequestFields::*field;
  size_t maximum;
};

// CheckFields looks only at the fields in this table. An e-mail address could not pass it, since
// CheckRequestField refuses the @.
constexpr Limit kLimits[] = {
    {&CertificateRequestFields::commonName, 64},
    {&CertificateRequestFields::organization, 64},
    {&CertificateRequestFields::organizationalUnit, 64},
    {&CertificateRequestFields::country, 2},
    {&CertificateRequestFields::state, 128},
    {&CertificateRequestFields::locality, 128},
};

int CheckFields(const CertificateRequestFields& fields) {
  // All lengths are checked before any characters, so a field that is too long is reported even
  // when an earlier one holds a forbidden character.
  for (const Limit& limit : kLimits) {
    if (CharacterCount(fields.*limit.field) > limit.maximum) return CUT_ERR::kParameterTooLong;
  }
  for (const Limit& limit : kLimits) {
    if (!CheckRequestField(fields.*limit.field)) return CUT_ERR::kInvalidCharacters;
  }
  return CUT_ERR::kSuccess;
}

// The subject, one attribute at a time, in the order CN, O, OU, C, ST, L, E, G, telephone
// number, friendly name (the key name).
bool BuildSubject(X509_NAME* name, const CertificateRequestFields& fields) {
  const std::pair<int, const std::string*> parts[] = {
      {NID_commonName, &fields.commonName},
      {NID_organizationName, &fields.organization},
      {NID_organizationalUnitName, &fields.organizationalUnit},
      {NID_countryName, &fields.country},
      {NID_stateOrProvinceName, &fields.state},
      {NID_localityName, &fields.locality},
      {NID_pkcs9_emailAddress, &fields.email},
      {NID_givenName, &fields.givenName},
      {NID_telephoneNumber, &fields.telephone},
      {NID_friendlyName, &fields.keyName},
  };
  for (const auto& [nid, text] : parts) {
    if (text->empty()) continue;
    // Location -1 appends the entry and set 0 gives it a name component of its own, so the table
    // order becomes the order in the subject.
    if (X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(text->data()),
                                   static_cast<int>(text->size()), -1, 0) != 1) {
      return false;
    }
  }
  return true;
}

bool AddServerAuthUsage(X509_REQ* request) {
  STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
  if (!extensions) return false;
  X509_EXTENSION* usage = X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, "serverAuth");
  const bool ok = usage && sk_X509_EXTENSION_push(extensions, usage) > 0 &&
                  X509_REQ_add_extensions(request, extensions) == 1;
  // An extension that was pushed belongs to the stack and is freed with it; one that never got in
  // must be freed here.
  if (!ok && usage && sk_X509_EXTENSION_num(extensions) == 0) X509_EXTENSION_free(usage);
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  return ok;
}

std::string ToDer(X509_REQ* request) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509_REQ allocates the buffer itself, so OPENSSL_free has to release
  // it.
  const int length = i2d_X509_REQ(request, &der);
  if (length <= 0) return {};
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

std::string RequestText(std::string_view der) {
  // Four characters for each started group of three bytes, plus the null that EVP_EncodeBlock
  // appends: 100 bytes need 4 * 34 + 1 = 137. The resize to the returned 136 drops the null.
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                     reinterpret_cast<const unsigned char*>(der.data()),
                                     static_cast<int>(der.size()));
  base64.resize(static_cast<size_t>(length));
  std::string text(kBeginLine);
  // 136 characters become lines of 64, 64 and 8, each with its CR LF.
  for (size_t at = 0; at < base64.size(); at += 64) {
    text += base64.substr(at, 64);
    text += "\r\n";
  }
  text += kEndLine;
  return text;
}

// The hexadecimal SHA-1 of a SubjectPublicKeyInfo: the name of a waiting key's file.
std::string KeyId(const unsigned char* der, int length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failed encoding arrives here as a length of zero or less and yields an empty id.
  if (length <= 0 ||
      EVP_Digest(der, static_cast<size_t>(length), digest, &size, EVP_sha1(), nullptr) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Hashes the encoded SubjectPublicKeyInfo. The overload for certificates hashes the same
// structure, which is how an issued certificate finds the key its request was made with.
std::string KeyIdOf(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  std::string id = KeyId(der, length);
  OPENSSL_free(der);
  return id;
}

std::string KeyIdOf(X509* x509) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509), &der);
  std::string id = KeyId(der, length);
  OPENSSL_free(der);
  return id;
}

bool SaveWaitingKey(net::StoreLocation location, EVP_PKEY* key) {
  if (!net::OpenStoreFolder(location, kRequestStore, true)) return false;
  const auto file = net::StoreFolder(location, kRequestStore) / (KeyIdOf(key) + ".key");
  return platform::WritePrivateKeyPem(file, key, platform::PemKeyForm::kPkcs8) ==
         platform::PemKeyWrite::kOk;
}

int WriteRequestFile(std::string_view path, std::string_view text) {
  // open needs a null-terminated name, which a string_view does not promise.
  const std::string name(path);
  platform::UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return CUT_ERR::kFileOpenError;
  // write may take only part of the text, so the loop goes on from `done`. An interrupted call is
  // repeated; any other failure leaves the file incomplete.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CUT_ERR::kFileWriteError;
    done += static_cast<size_t>(n);
  }
  return CUT_ERR::kSuccess;
}

void AppendCertificates(std::vector<net::X509Ptr>& out, PKCS7* p7) {
  // d is a union whose `sign` member is valid only for the signed type, so the type has to be
  // checked before it is read.
  if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign) return;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  // A missing list counts as -1 entries, so the loop does not run.
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    if (auto held = net::ShareX509(sk_X509_value(certs, i))) out.push_back(std::move(held));
  }
}

// Every certificate of a reply in PEM (PKCS #7 or certificates), base64 or DER form.
std::vector<net::X509Ptr> ParseReply(std::string_view bytes) {
  // Tries the forms in turn and stops at the first that yields a certificate: PEM PKCS #7, PEM
  // certificates, then PKCS #7 and a single certificate in DER, after undoing base64 where it
  // applies.
  std::vector<net::X509Ptr> certs;
  auto memory = [&](std::string_view data) {
    return net::BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  };
  if (net::BioPtr bio = memory(bytes)) {
    net::Pkcs7Ptr p7(PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr));
    AppendCertificates(certs, p7.get());
  }
  if (certs.empty()) {
    // Needs a new BIO, because the PKCS #7 attempt has already read through the first one.
    net::BioPtr bio = memory(bytes);
    while (bio) {
      net::X509Ptr x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
      if (!x509) break;
      certs.push_back(std::move(x509));
    }
  }
  if (!certs.empty()) return certs;
  std::string der(bytes);
  // Only text made up wholly of base64 characters and white space is decoded. A DER structure of
  // 128 bytes or more has a length byte of at least 0x81, which is outside this set, so it goes on
  // unchanged.
  if (bytes.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n\t ") ==
      std::string_view::npos) {
    // Four characters decode to at most three bytes, so a buffer of the input's size is large
    // enough.
    std::string decoded(bytes.size(), '\0');
    int length = 0;
    int tail = 0;
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    // EVP_DecodeInit returns nothing; the comma expression lets it run inside the condition, after
    // the null check. If a step fails, `der` keeps the original bytes.
    const bool ok =
        ctx && (EVP_DecodeInit(ctx), true) &&
        EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(decoded.data()), &length,
                         reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size())) >= 0 &&
        EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(decoded.data()) + length, &tail) == 1;
    EVP_ENCODE_CTX_free(ctx);
    if (ok) der = decoded.substr(0, static_cast<size_t>(length + tail));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  net::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  AppendCertificates(certs, p7.get());
  if (certs.empty()) {
    // A PKCS #7 that parsed but held no certificates has moved `p`, so the second attempt starts
    // again at the front.
    p = reinterpret_cast<const unsigned char*>(der.data());
    if (net::X509Ptr x509{d2i_X509(nullptr, &p, static_cast<long>(der.size()))}) {
      certs.push_back(std::move(x509));
    }
  }
  return certs;
}

// The file is named by the thumbprint, so the same certificate maps to the same file each time.
bool WriteCertificate(const std::filesystem::path& folder, X509* x509) {
  const std::string pem = net::CertificatePem(x509);
  return !pem.empty() && platform::WriteFileAtomically(
                             net::CertificateFile(folder, net::Thumbprint(x509)), pem, 0644) == 0;
}

// Installs `leaf` into "MY" with its waiting key (moved beside it) and the rest into "CA".
bool Install(net::StoreLocation location, const std::filesystem::path& waitingKey, X509* leaf,
             const std::vector<net::X509Ptr>& all) {
  // Both folders are opened before anything is written, so a failure here leaves the waiting key
  // untouched.
  if (!net::OpenStoreFolder(location, "MY", false) ||
      !net::OpenStoreFolder(location, "CA", false)) {
    return false;
  }
  const auto my = net::StoreFolder(location, "MY");
  std::string key;
  if (platform::ReadWholeFile(waitingKey, key) != 0) return false;
  // The key goes in before the certificate, so the certificate does not appear in MY ahead of its
  // key.
  const bool keyWritten =
      platform::WriteFileAtomically(net::KeyFile(my, net::Thumbprint(leaf)), key, 0600) == 0;
  // Wipes the key text before the result is examined, so that the failure path is covered too.
  OPENSSL_cleanse(key.data(), key.size());
  if (!keyWritten || !WriteCertificate(my, leaf)) return false;
  std::error_code ec;
  // The waiting key goes only after key and certificate are both stored; after an earlier failure
  // it is still there for another try.
  std::filesystem::remove(waitingKey, ec);
  for (const net::X509Ptr& other : all) {
    // `leaf` points into `all`, so comparing pointers is enough to skip it. A failed write is
    // ignored here, as the leaf is already installed.
    if (other.get() != leaf) (void)WriteCertificate(net::StoreFolder(location, "CA"), other.get());
  }
  return true;
}

}  // namespace

int CheckRequestField(std::string_view text) {
  // An empty text passes, which is how optional fields left blank get through CheckFields.
  return text.find_first_of("*?;!@#$%^()><&/\\") == std::string_view::npos ? 1 : 0;
}

int CUT_CertificateManager::BuildCertificateRequest(const CertificateRequestFields& fields,
                                                    uint32_t storeFlags, int keyLengthIndex,
                                                    std::string* requestText,
                                                    std::string_view filePath) const {
  // At least one destination is required, and it is checked before a key is generated or stored.
  if (fields.keyName.empty() || fields.commonName.empty() || (!requestText && filePath.empty())) {
    return CUT_ERR::kNullBuffer;
  }
  if (const int checked = CheckFields(fields); checked != CUT_ERR::kSuccess) return checked;
  const auto location = net::LocationFromFlags(storeFlags);
  if (!location) return CUT_ERR::kError;

  constexpr unsigned kKeyBits[] = {512, 1024, 2048, 4096};
  // Index 1 gives 1024 bits, while -1 or 4 falls back to 2048.
  const unsigned bits = keyLengthIndex >= 0 && keyLengthIndex < 4 ? kKeyBits[keyLengthIndex] : 2048;
  net::PkeyPtr key(EVP_RSA_gen(bits));
  net::X509ReqPtr request(X509_REQ_new());
  // Signing comes last because the signature covers the subject, public key and extensions set
  // before it. Version 0 is the encoded value of PKCS #10 version 1.
  if (!key || !request || X509_REQ_set_version(request.get(), 0) != 1 ||
      !BuildSubject(X509_REQ_get_subject_name(request.get()), fields) ||
      X509_REQ_set_pubkey(request.get(), key.get()) != 1 || !AddServerAuthUsage(request.get()) ||
      X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0) {
    return CUT_ERR::kError;
  }
  const std::string der = ToDer(request.get());
  // The key is saved before the text leaves this method, since a certificate issued for a lost key
  // would be of no use.
  if (der.empty() || !SaveWaitingKey(*location, key.get())) return CUT_ERR::kError;
  const std::string text = RequestText(der);
  if (!filePath.empty()) {
    // When the file cannot be written, `requestText` stays unchanged, but the waiting key remains
    // in its store.
    if (const int written = WriteRequestFile(filePath, text); written != CUT_ERR::kSuccess) {
      return written;
    }
  }
  if (requestText) *requestText = text;
  return CUT_ERR::kSuccess;
}

int CUT_CertificateManager::AcceptCaReply(std::string_view reply, bool fromFile) const {
  if (reply.empty()) return CUT_ERR::kNullBuffer;
  std::string bytes(reply);
  if (fromFile && platform::ReadWholeFile(std::string(reply), bytes) != 0) return CUT_ERR::kError;
  const std::vector<net::X509Ptr> certs = ParseReply(bytes);
  // The leaf is whichever certificate first matches a waiting key, so its place in the reply does
  // not matter. For each one the current user's store is searched before the local machine's.
  for (const net::X509Ptr& cert : certs) {
    const std::string id = KeyIdOf(cert.get());
    for (auto location : {net::StoreLocation::kCurrentUser, net::StoreLocation::kLocalMachine}) {
      const auto waiting = net::StoreFolder(location, kRequestStore) / (id + ".key");
      std::error_code ec;
      if (id.empty() || !std::filesystem::exists(waiting, ec)) continue;
      // The first match decides the result: if its installation fails, no further certificate or
      // location is tried.
      return Install(location, waiting, cert.get(), certs) ? CUT_ERR::kSuccess : CUT_ERR::kError;
    }
  }
  // Reached when the reply held no readable certificate or when none matched a waiting key.
  return CUT_ERR::kError;
}
