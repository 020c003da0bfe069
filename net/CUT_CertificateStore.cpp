/*
 * Keeps X.509 certificates as PEM files in a folder, with file names derived from the thumbprint,
 * and lists, searches, adds, imports and deletes them. OpenStore sets the folder, and operations
 * that need one return 140 while none is set. Additions and imports go through WriteEntry to disk
 * only, so the list that CertificateAt indexes shows them after the next LoadCertificates. The
 * searches bypass that list and read the folder afresh through ReadFolder, whose sorted order lets
 * FindCertificate continue from the certificate the caller holds.
 */
#include "net/CUT_CertificateStore.h"

#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <tuple>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/CUT_StringList.h"

namespace {

// These values are also CUT_ERR codes, so GetErrorString can turn a result into text.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kCannotOpen = 121;
constexpr int kNotOpen = 140;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many characters of b as a has. The casts
  // are needed because toupper is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

bool Matches(const CertificateContext& context, std::string_view parameter,
             CUT_CertificateStore::FindType type) {
  X509* x509 = context.x509.get();
  switch (type) {
    case CUT_CertificateStore::FindType::kAny:
      return true;
    case CUT_CertificateStore::FindType::kSubjectContains:
      return net::NameContains(X509_get_subject_name(x509), parameter);
    case CUT_CertificateStore::FindType::kIssuerContains:
      return net::NameContains(X509_get_issuer_name(x509), parameter);
    case CUT_CertificateStore::FindType::kThumbprint:
      // The whole thumbprint has to match: "ab12" finds "AB12", but "ab1" does not.
      return EqualsIgnoringCase(context.thumbprint, parameter);
  }
  return false;
}

std::string PemOf(X509* x509) {
  net::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), x509) != 1) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The data pointer refers to the BIO's own buffer, so the text is copied out before bio is
  // freed.
  return std::string(data, static_cast<size_t>(length));
}

// Writes the key file (0600) and then the certificate file, so that a certificate that has a
// key is never seen without it.
bool WriteEntry(const std::filesystem::path& folder, X509* x509, EVP_PKEY* key) {
  const std::string thumbprint = net::Thumbprint(x509);
  if (thumbprint.empty()) return false;
  // Without a key this step is skipped, and a key file already stored under the same thumbprint
  // stays as it is.
  if (key) {
    net::BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      return false;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The view points into bio, which must live until the write is done. A failure here returns
    // before the certificate file is touched.
    if (platform::WriteFileAtomically(net::KeyFile(folder, thumbprint),
                                      std::string_view(data, static_cast<size_t>(length)),
                                      0600) != 0) {
      return false;
    }
  }
  const std::string pem = PemOf(x509);
  return !pem.empty() &&
         platform::WriteFileAtomically(net::CertificateFile(folder, thumbprint), pem, 0644) == 0;
}

}  // namespace

// A failed open is ignored: the object then starts closed, and its store operations return 140
// until OpenStore succeeds. During construction the virtual call runs this class's OpenStore, not
// an override.
CUT_CertificateStore::CUT_CertificateStore() {
  (void)OpenStore("MY", net::CERT_SYSTEM_STORE_LOCAL_MACHINE);
}

CUT_CertificateStore::~CUT_CertificateStore() {
  CloseStore();
}

int CUT_CertificateStore::OpenStore(std::string_view name, uint32_t flags) {
  // Closing first means a failed open leaves no store open, rather than the previous one.
  CloseStore();
  const auto location = net::LocationFromFlags(flags);
  if (!location || !net::OpenStoreFolder(*location, name, false)) return kCannotOpen;
  folder_ = net::StoreFolder(*location, name);
  flags_ = flags;
  name_ = std::string(name);
  return kOk;
}

int CUT_CertificateStore::CloseStore() {
  loaded_.clear();
  folder_.reset();
  flags_ = 0;
  name_.clear();
  return kOk;
}

int CUT_CertificateStore::LoadCertificates() {
  if (!IsOpen()) return kNotOpen;
  loaded_ = ReadFolder(*folder_);
  return kOk;
}

int CUT_CertificateStore::CertificateAt(int index, CUT_Certificate& cert) const {
  if (!IsOpen()) return kNotOpen;
  // Checked before the cast, which would turn -1 into a huge index. With three loaded certificates
  // 0 to 2 pass; with none loaded every index fails.
  if (index < 0 || index >= CertificateCount()) return kFailed;
  cert.Attach(loaded_[static_cast<size_t>(index)]);
  return kOk;
}

int CUT_CertificateStore::DeleteCertificate(CUT_Certificate& cert) {
  if (!IsOpen()) {
    cert.Release();
    return kNotOpen;
  }
  // Take a reference before Release, since the thumbprint is still needed to find the files.
  const CertificateContextRef context = cert.ContextRef();
  cert.Release();
  if (!context || context->thumbprint.empty()) return kFailed;
  std::error_code ec;
  // remove also returns false when the file does not exist, so a second delete of the same
  // certificate gives 1 and leaves the key and the loaded list alone.
  if (!std::filesystem::remove(net::CertificateFile(*folder_, context->thumbprint), ec)) {
    return kFailed;
  }
  // The key goes after the certificate, the reverse of WriteEntry, so a listed certificate does
  // not lose its key first. The result is ignored because a certificate may have no key file.
  std::filesystem::remove(net::KeyFile(*folder_, context->thumbprint), ec);
  // Later entries move down: after deleting index 1 of three, the old index 2 is index 1. A loop
  // that deletes by index should count down.
  std::erase_if(loaded_, [&](const CertificateContextRef& held) {
    return held->thumbprint == context->thumbprint;
  });
  return kOk;
}

int CUT_CertificateStore::FindByIssuerAndSerial(CUT_Certificate& cert, std::string_view issuer,
                                                std::string_view serial) const {
  if (!IsOpen()) return kNotOpen;
  for (const CertificateContextRef& context : ReadFolder(*folder_)) {
    CUT_Certificate candidate(context);
    if (candidate.IssuerDisplayName() == issuer && candidate.SerialText() == serial) {
      cert.Attach(context);
      return kOk;
    }
  }
  return kFailed;
}

int CUT_CertificateStore::FindCertificate(CUT_Certificate& cert, std::string_view parameter,
                                          FindType type) const {
  if (!IsOpen()) return kNotOpen;
  const std::vector<CertificateContextRef> all = ReadFolder(*folder_);
  auto next = all.begin();
  // With A, B, C in the folder and cert holding A, the search starts at B. Contexts are compared
  // by thumbprint because each ReadFolder call builds new ones.
  if (const CertificateContext* current = cert.GetContext()) {
    auto held = std::find_if(all.begin(), all.end(), [&](const CertificateContextRef& c) {
      return c->thumbprint == current->thumbprint;
    });
    if (held != all.end()) next = held + 1;
  }
  for (; next != all.end(); ++next) {
    if (Matches(**next, parameter, type)) {
      cert.Attach(*next);
      return kOk;
    }
  }
  // cert keeps what it held, so repeating the call after the last match gives 1 again instead of
  // starting over.
  return kFailed;
}

std::optional<std::string> CUT_CertificateStore::StoreName() const {
  if (!IsOpen()) return std::nullopt;
  return name_;
}

int CUT_CertificateStore::AddCertificate(const CUT_Certificate& cert) {
  if (!IsOpen()) return kNotOpen;
  const CertificateContext* context = cert.GetContext();
  if (!context) return kFailed;
  net::PkeyPtr key = context->LoadPrivateKey();
  return WriteEntry(*folder_, context->x509.get(), key.get()) ? kOk : kFailed;
}

int CUT_CertificateStore::ImportPkcs12(std::string_view bytes, std::string_view password,
                                       CUT_Certificate* imported) {
  if (!IsOpen()) return kNotOpen;
  // d2i_PKCS12 advances the pointer it is given, so it gets this copy.
  const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
  net::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &der, static_cast<long>(bytes.size())));
  if (!p12) return kFailed;
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  // PKCS12_parse expects a null-terminated password, which a string_view does not guarantee.
  const std::string pass(password);
  if (PKCS12_parse(p12.get(), pass.c_str(), &rawKey, &rawCert, nullptr) != 1) return kFailed;
  // PKCS12_parse hands over ownership of both objects; wrapping them at once frees them on each
  // return below.
  net::PkeyPtr key(rawKey);
  net::X509Ptr x509(rawCert);
  if (!key || !x509 || !WriteEntry(*folder_, x509.get(), key.get())) return kFailed;
  if (imported) {
    imported->Attach(
        CertificateContext::FromFile(net::CertificateFile(*folder_, net::Thumbprint(x509.get()))));
  }
  return kOk;
}

std::vector<CertificateContextRef> CUT_CertificateStore::ReadFolder(
    const std::filesystem::path& folder) {
  struct Item {
    std::filesystem::file_time_type time;
    std::filesystem::path path;
  };
  std::vector<Item> items;
  std::error_code ec;
  // With the error code overload a folder that cannot be opened gives an empty range, and so an
  // empty result.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".pem" || !entry.is_regular_file(ec)) continue;
    items.push_back({entry.last_write_time(ec), entry.path()});
  }
  // Directory order is unspecified. Sorting by time, then by path for equal times, gives repeated
  // reads of an unchanged folder the same order.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::tie(a.time, a.path) < std::tie(b.time, b.path);
  });
  std::vector<CertificateContextRef> contexts;
  for (const Item& item : items) {
    // Files that yield no context are left out, so one unreadable file does not stop the others
    // from being listed.
    if (auto context = CertificateContext::FromFile(item.path))
      contexts.push_back(std::move(context));
  }
  return contexts;
}

CertificateContextRef CUT_CertificateStore::FindWithPrivateKey(net::StoreLocation location,
                                                               std::string_view store,
                                                               std::string_view parameter,
                                                               FindType type) {
  if (!net::OpenStoreFolder(location, store, false)) return nullptr;
  std::vector<CertificateContextRef> contexts = ReadFolder(net::StoreFolder(location, store));
  // ReadFolder puts the oldest first, so walking backwards meets the newest first. A newer match
  // without a private key is passed over for an older one that has it.
  for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
    if ((*it)->HasPrivateKey() && Matches(**it, parameter, type)) return std::move(*it);
  }
  return nullptr;
}

int ListSystemStores(CUT_StringList& list, uint32_t flags, const char* computer) {
  // Emptied before the checks, so the list is also empty when 0 is returned. Unlike the class's
  // methods, 1 means success here.
  list.RemoveAll();
  const auto location = net::LocationFromFlags(flags);
  if (!location || (computer && *computer)) return 0;
  for (const std::string& name : net::ListStoreNames(*location)) list.AddEntry(name);
  return 1;
}
