/*
 * Parses certificates with OpenSSL and answers questions about them: names, thumbprint, expiry,
 * key and serial number. The CertificateContext factories build a context that is shared as const
 * afterwards, and CUT_Certificate wraps one and fills its text caches inside const getters.
 * Release clears caches and context together, so a cached text belongs to the context currently
 * held. The caches are filled without a lock, so concurrent getters on one wrapper need outside
 * synchronisation.
 */
#include "net/CUT_Certificate.h"

#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/AtomicFile.h"

namespace {

// The getters return references, so the answer without a context needs an object that outlives the
// call.
const std::string kEmpty;

std::string EntryValue(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  // A negative length means the conversion failed and left no buffer to free.
  if (length < 0) return {};
  std::string value(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return value;
}

// Tries each start at which the needle still fits: "ab" in "xAB" fails at 0 and matches at 1. An
// empty needle matches at once.
bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
    size_t i = 0;
    while (i < needle.size() && std::tolower(static_cast<unsigned char>(haystack[start + i])) ==
                                    std::tolower(static_cast<unsigned char>(needle[i]))) {
      ++i;
    }
    if (i == needle.size()) return true;
  }
  return false;
}

const char* KeyAlgorithmOf(int nid) {
  switch (nid) {
    case NID_rsaEncryption:
      return "RSA";
    case NID_rsassaPss:
      return "RSASSA-PSS";
    case NID_dsa:
      return "DSA";
    case NID_X9_62_id_ecPublicKey:
      return "ECC";
    case NID_dhKeyAgreement:
    case NID_dhpublicnumber:
      return "DH";
    default:
      return "";
  }
}

}  // namespace

namespace net {

std::string SimpleDisplayName(const X509_NAME* name) {
  if (name == nullptr) return {};
  // The list order is the order of preference; the first type present wins, even if its value
  // converts to an empty text.
  for (int nid :
       {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index >= 0) return EntryValue(X509_NAME_get_entry(name, index));
  }
  if (X509_NAME_entry_count(name) > 0) return EntryValue(X509_NAME_get_entry(name, 0));
  return {};
}

bool NameContains(const X509_NAME* name, std::string_view text) {
  if (text.empty()) return true;
  if (name == nullptr) return false;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    if (ContainsIgnoringCase(EntryValue(X509_NAME_get_entry(name, i)), text)) return true;
  }
  return false;
}

std::string Thumbprint(X509* x509) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (x509 == nullptr || X509_digest(x509, EVP_sha1(), digest, &length) != 1) return {};
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string CertificatePem(X509* x509) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), x509) != 1) return {};
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied out before `bio` is
  // destroyed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace net

CertificateContextRef CertificateContext::Make(net::X509Ptr x509, net::PkeyPtr key) {
  if (!x509) return nullptr;
  auto context = std::make_shared<CertificateContext>();
  // Must come before the move below, which leaves the parameter null.
  context->thumbprint = net::Thumbprint(x509.get());
  context->x509 = std::move(x509);
  context->key = std::move(key);
  return context;
}

CertificateContextRef CertificateContext::FromBytes(std::string_view bytes) {
  net::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio) return nullptr;
  net::X509Ptr x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // Bytes without a readable PEM certificate are tried as DER; if that fails too, Make gets null
  // and returns nullptr.
  if (!x509) {
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    x509.reset(d2i_X509(nullptr, &der, static_cast<long>(bytes.size())));
  }
  return Make(std::move(x509));
}

CertificateContextRef CertificateContext::FromFile(const std::filesystem::path& file) {
  std::string bytes;
  if (platform::ReadWholeFile(file, bytes) != 0) return nullptr;
  auto parsed = FromBytes(bytes);
  if (!parsed) return nullptr;
  // `parsed` points to a const context, so a second one is filled in order to record the paths.
  auto context = std::make_shared<CertificateContext>();
  context->x509 = net::ShareX509(parsed->x509.get());
  context->thumbprint = parsed->thumbprint;
  context->file = file;
  std::filesystem::path keyFile = file;
  // Only the extension changes: a certificate "x.pem" is paired with "x.key" in the same folder.
  keyFile.replace_extension(".key");
  std::error_code ec;
  if (std::filesystem::exists(keyFile, ec)) context->keyFile = keyFile;
  return context;
}

bool CertificateContext::HasPrivateKey() const {
  if (key) return true;
  std::error_code ec;
  // Looks at the disk on each call, because the file may have gone since FromFile recorded it.
  return !keyFile.empty() && std::filesystem::exists(keyFile, ec);
}

net::PkeyPtr CertificateContext::LoadPrivateKey() const {
  if (key) {
    // The returned pointer needs a reference of its own; otherwise the context and the caller
    // would both free the same one.
    if (EVP_PKEY_up_ref(key.get()) != 1) return nullptr;
    return net::PkeyPtr(key.get());
  }
  if (keyFile.empty()) return nullptr;
  std::string pem;
  if (platform::ReadWholeFile(keyFile, pem) != 0) return nullptr;
  net::PkeyPtr loaded;
  if (net::BioPtr bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))}) {
    loaded.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  }
  // Wipes the key text before the string gives its memory back, whether or not parsing succeeded.
  OPENSSL_cleanse(pem.data(), pem.size());
  return loaded;
}

void CUT_Certificate::Release() {
  subjectName_.reset();
  issuerName_.reset();
  keyAlgorithm_.reset();
  serial_.reset();
  context_.reset();
}

// The parameter is a copy with its own reference, so passing this object's own ContextRef()
// survives the Release.
void CUT_Certificate::Attach(CertificateContextRef context) {
  Release();
  context_ = std::move(context);
}

CUT_Certificate& CUT_Certificate::Assign(const CUT_Certificate& other) {
  // Only the context is taken over; the texts are made again on request. Self-assignment keeps the
  // caches.
  if (this != &other) Attach(other.context_);
  return *this;
}

const std::string& CUT_Certificate::SubjectDisplayName() const {
  if (!context_) return kEmpty;
  // A filled optional marks a finished lookup, so even an empty name is looked up only once.
  if (!subjectName_)
    subjectName_ = net::SimpleDisplayName(X509_get_subject_name(context_->x509.get()));
  return *subjectName_;
}

const std::string& CUT_Certificate::IssuerDisplayName() const {
  if (!context_) return kEmpty;
  if (!issuerName_)
    issuerName_ = net::SimpleDisplayName(X509_get_issuer_name(context_->x509.get()));
  return *issuerName_;
}

uint64_t CUT_Certificate::ExpiryTime() const {
  if (!context_) return 0;
  struct tm notAfter {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(context_->x509.get()), &notAfter) != 1) return 0;
  const int64_t unixSeconds = timegm(&notAfter);
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  // Moves the epoch, then turns seconds into 100 ns units: 1970-01-01 00:00 UTC gives 11644473600
  // * 10000000 = 116444736000000000.
  return static_cast<uint64_t>(unixSeconds + kSecondsFrom1601To1970) * 10000000u;
}

int CUT_Certificate::KeyBits() const {
  if (!context_) return 0;
  EVP_PKEY* key = X509_get0_pubkey(context_->x509.get());
  return key ? EVP_PKEY_get_bits(key) : 0;
}

uint8_t CUT_Certificate::KeyUsageByte() const {
  if (!context_) return 0;
  X509* x509 = context_->x509.get();
  // Without the extension X509_get_key_usage returns all bits set, which would read as every usage
  // being present.
  if ((X509_get_extension_flags(x509) & EXFLAG_KUSAGE) == 0) return 0;
  return static_cast<uint8_t>(X509_get_key_usage(x509) & 0xFF);
}

const std::string& CUT_Certificate::KeyAlgorithmName() const {
  if (!context_) return kEmpty;
  if (!keyAlgorithm_) {
    X509_PUBKEY* pubkey = X509_get_X509_PUBKEY(context_->x509.get());
    ASN1_OBJECT* algorithm = nullptr;
    // The name comes from the algorithm identifier beside the key, so the key itself need not be
    // decoded.
    if (pubkey) X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, pubkey);
    keyAlgorithm_ = KeyAlgorithmOf(algorithm ? OBJ_obj2nid(algorithm) : NID_undef);
  }
  return *keyAlgorithm_;
}

const std::string& CUT_Certificate::SerialText() const {
  if (!context_) return kEmpty;
  if (!serial_) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(context_->x509.get());
    const unsigned char* data = ASN1_STRING_get0_data(serial);
    std::vector<uint8_t> bytes(data, data + ASN1_STRING_length(serial));
    // OpenSSL keeps the number most significant byte first; after the reversal 0x0102 reads "02
    // 01".
    std::reverse(bytes.begin(), bytes.end());
    serial_ = SerialAsHex(bytes);
  }
  return *serial_;
}

bool CUT_Certificate::IsTimeValid() const {
  if (!context_) return false;
  X509* x509 = context_->x509.get();
  // The comparison is negative for a time already reached, positive for a later one and 0 on
  // error, so an unreadable date counts as not valid.
  return X509_cmp_current_time(X509_get0_notBefore(x509)) < 0 &&
         X509_cmp_current_time(X509_get0_notAfter(x509)) > 0;
}

std::string CUT_Certificate::SerialAsHex(std::span<const uint8_t> bytes) {
  std::string text;
  char pair[3];
  for (uint8_t byte : bytes) {
    // The blank goes before every byte but the first: {1, 171} gives "01 AB".
    if (!text.empty()) text += ' ';
    std::snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  return text;
}
