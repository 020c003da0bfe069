#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/OpenSslPtr.h"

// One certificate as the stores hold it: the parsed certificate, its thumbprint and where its
// file and private key are. Shared read-only by every wrapper that holds it.
struct CertificateContext {
  net::X509Ptr x509;
  std::string thumbprint;         // SHA-1 of the DER form, upper-case hexadecimal
  std::filesystem::path file;     // its file in a store; empty for a certificate of no store
  std::filesystem::path keyFile;  // its private key file; empty when none is known
  net::PkeyPtr key;               // or the private key itself, for a certificate of no store

  // A context for `x509` (adopted) with no file and no key; nullptr for nullptr.
  static std::shared_ptr<const CertificateContext> Make(net::X509Ptr x509,
                                                        net::PkeyPtr key = nullptr);
  // Reads a store entry: the PEM certificate file and the key file beside it, when present.
  static std::shared_ptr<const CertificateContext> FromFile(const std::filesystem::path& file);
  // Parses one certificate from PEM text or DER bytes.
  static std::shared_ptr<const CertificateContext> FromBytes(std::string_view bytes);

  [[nodiscard]] bool HasPrivateKey() const;
  // The private key (a new reference), read from the key file when needed; nullptr when none.
  [[nodiscard]] net::PkeyPtr LoadPrivateKey() const;
};

using CertificateContextRef = std::shared_ptr<const CertificateContext>;

// Holds one certificate context (or none) and the texts a certificate list shows, each made on
// first request and kept.
class CUT_Certificate {
 public:
  CUT_Certificate() = default;
  explicit CUT_Certificate(CertificateContextRef context) : context_(std::move(context)) {}
  CUT_Certificate(const CUT_Certificate& other) : context_(other.context_) {}
  CUT_Certificate& operator=(const CUT_Certificate& other) { return Assign(other); }
  virtual ~CUT_Certificate() = default;

  // Drops the cached texts and the context.
  void Release();
  // Release, then hold `context`.
  void Attach(CertificateContextRef context);
  // Unless both are the same, release and hold the other's context.
  CUT_Certificate& Assign(const CUT_Certificate& other);

  // The held context, or nullptr.
  [[nodiscard]] const CertificateContext* GetContext() const { return context_.get(); }
  [[nodiscard]] const CertificateContextRef& ContextRef() const { return context_; }

  // Simple display names: the first common name, else unit, organisation, e-mail address, else
  // the first name part; the empty text without a context.
  [[nodiscard]] const std::string& SubjectDisplayName() const;
  [[nodiscard]] const std::string& IssuerDisplayName() const;
  // The end of the validity period as a FILETIME (100 ns units since 1601); 0 without a context.
  [[nodiscard]] uint64_t ExpiryTime() const;
  [[nodiscard]] int KeyBits() const;
  // The first byte of the key usage (0x80 digital signature ... 0x01 CRL signing); 0 when the
  // certificate names no key usage or without a context.
  [[nodiscard]] uint8_t KeyUsageByte() const;
  // "RSA", "DSA", "ECC", "DH", "RSASSA-PSS"; the empty text for another or without a context.
  [[nodiscard]] const std::string& KeyAlgorithmName() const;
  // The serial number as SerialAsHex gives it, least significant byte first.
  [[nodiscard]] const std::string& SerialText() const;
  // True while the certificate is within its validity period.
  [[nodiscard]] bool IsTimeValid() const;

  // Every byte as "%02X", separated by single blanks, in the order given.
  [[nodiscard]] static std::string SerialAsHex(std::span<const uint8_t> bytes);

 private:
  CertificateContextRef context_;
  mutable std::optional<std::string> subjectName_;
  mutable std::optional<std::string> issuerName_;
  mutable std::optional<std::string> keyAlgorithm_;
  mutable std::optional<std::string> serial_;
};

// Helpers over X509 names shared by the certificate code.
namespace net {

// The simple display name of an X.509 name (see CUT_Certificate::SubjectDisplayName).
[[nodiscard]] std::string SimpleDisplayName(const X509_NAME* name);
// True when one of the name's values contains `text` (ASCII letters compared without case);
// the empty text is in every name.
[[nodiscard]] bool NameContains(const X509_NAME* name, std::string_view text);
// SHA-1 of the DER form, upper-case hexadecimal.
[[nodiscard]] std::string Thumbprint(X509* x509);
// The PEM text of the certificate; empty when it cannot be encoded.
[[nodiscard]] std::string CertificatePem(X509* x509);

}  // namespace net
