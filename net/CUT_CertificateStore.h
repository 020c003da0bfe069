#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/CUT_Certificate.h"
#include "net/CertificateFolders.h"

class CUT_StringList;

// One certificate store (a folder, see CertificateFolders.h) and the certificates loaded from it.
// Results: 0 success, 1 not found / failed, 121 the store cannot be opened, 140 no store is open.
class CUT_CertificateStore {
 public:
  // Kinds of CUT_CertificateStore::FindCertificate.
  enum class FindType {
    kAny,              // every certificate
    kSubjectContains,  // a value of the subject contains the text (ASCII letters without case)
    kIssuerContains,   // a value of the issuer contains the text
    kThumbprint,       // the thumbprint equals the text (hexadecimal, any case)
  };

  // Opens the local machine's "MY".
  CUT_CertificateStore();
  CUT_CertificateStore(const CUT_CertificateStore&) = delete;
  CUT_CertificateStore& operator=(const CUT_CertificateStore&) = delete;
  virtual ~CUT_CertificateStore();

  // Closes the current store, then opens the existing store `name` of the location in the upper
  // 16 bits of `flags` (CERT_SYSTEM_STORE_*). 0 or 121.
  [[nodiscard]] virtual int OpenStore(std::string_view name, uint32_t flags);
  virtual int CloseStore();
  // Reloads every certificate of the open store. 0 or 140.
  virtual int LoadCertificates();
  [[nodiscard]] virtual int CertificateCount() const { return static_cast<int>(loaded_.size()); }
  // 0 with `cert` holding the loaded certificate at `index`; 1 when the index is out of range
  // (`cert` unchanged); 140 when no store is open.
  [[nodiscard]] virtual int CertificateAt(int index, CUT_Certificate& cert) const;
  // Deletes the certificate and its private key from the open store: 0, 1 when `cert` holds
  // none or it cannot be deleted, 140. `cert` gives up its context in any case.
  virtual int DeleteCertificate(CUT_Certificate& cert);
  // 0 with `cert` holding the first certificate whose issuer display name and serial text
  // (CUT_Certificate::SerialText) equal the given ones exactly; 1 none; 140.
  [[nodiscard]] virtual int FindByIssuerAndSerial(CUT_Certificate& cert, std::string_view issuer,
                                                  std::string_view serial) const;
  // 0 with `cert` holding the next matching certificate after the one it holds (the first when
  // it holds none or one not of this store); 1 none; 140.
  [[nodiscard]] virtual int FindCertificate(CUT_Certificate& cert, std::string_view parameter,
                                            FindType type) const;
  // The name of the open store; nullopt when closed.
  [[nodiscard]] virtual std::optional<std::string> StoreName() const;
  [[nodiscard]] virtual uint32_t StoreLocation() const { return flags_; }

  // Adds the certificate (with its private key, when it has one) to the open store, replacing
  // an identical one. 0, 1 when it cannot be written, 140.
  [[nodiscard]] int AddCertificate(const CUT_Certificate& cert);
  // Imports the certificate that has the private key from PKCS #12 bytes protected by
  // `password` into the open store; `imported` (optional) then holds it. 0, 1, 140.
  [[nodiscard]] int ImportPkcs12(std::string_view bytes, std::string_view password,
                                 CUT_Certificate* imported = nullptr);

  // The certificates of a store in store order (oldest file first), for searches without
  // opening the store object.
  [[nodiscard]] static std::vector<CertificateContextRef> ReadFolder(
      const std::filesystem::path& folder);
  // The newest certificate with a private key of an existing store that matches (one made again
  // under the same subject takes the old one's place); nullptr when there is none.
  [[nodiscard]] static CertificateContextRef FindWithPrivateKey(net::StoreLocation location,
                                                                std::string_view store,
                                                                std::string_view parameter,
                                                                FindType type);

 private:
  [[nodiscard]] bool IsOpen() const { return folder_.has_value(); }

  std::vector<CertificateContextRef> loaded_;
  std::optional<std::filesystem::path> folder_;
  uint32_t flags_ = 0;
  std::string name_;
};

// Empties `list` and adds the name of every store of the location in `flags`, one entry each.
// `computer` must be empty (only this machine's stores exist). 1 on success, 0 otherwise.
int ListSystemStores(CUT_StringList& list, uint32_t flags, const char* computer = nullptr);
