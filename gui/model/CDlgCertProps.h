#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CserverApp;
class DialogPrompter;
struct CSDomain;

// "Server certificate information": makes a self-signed certificate for a domain through
// kestcert.so and puts it, with its key, into the local machine's "MY". The subject typed last is
// remembered in "CC1" to "CC9" of the machine's "Global".
class CDlgCertProps {
public:
  static constexpr int kPasswordControl = 1260;
  static constexpr size_t kMinPasswordChars = 5;

  // CDlgPassword: the confirmation typed, nullopt when cancelled.
  using PasswordConfirmer = std::function<std::optional<std::string>()>;
  // CDlgCertDelete: the name of the certificate picked, nullopt when none was.
  using CertificatePicker = std::function<std::optional<std::string>()>;
  // CDlgCertPath on the current folder: the folder chosen, nullopt when cancelled.
  using CertPathChooser = std::function<std::optional<std::string>(const std::string& current)>;

  CDlgCertProps(DialogPrompter& prompter, CserverApp& app, uint32_t domainId);

  void SetPasswordConfirmer(PasswordConfirmer confirmer) { confirmer_ = std::move(confirmer); }
  void SetCertificatePicker(CertificatePicker picker) { picker_ = std::move(picker); }
  // Offered when the certificate folder cannot be made (CserverApp::EnsureCertDirectory).
  void SetCertPathChooser(CertPathChooser chooser) { pathChooser_ = std::move(chooser); }

  // The domain's "C1" to "C7" and "DI"; the domain's values on OK (the common name becomes "DH").
  void LoadFromDomain(const CSDomain& domain);
  void StoreToDomain(CSDomain& domain) const;

  // Takes the remembered subject when every subject text is empty; sets the default key size
  // and hash.
  void OnInitDialog();
  [[nodiscard]] static const std::vector<std::string>& BitsChoices();
  [[nodiscard]] static const std::vector<std::string>& HashChoices();

  // "&Certs": true when a certificate was picked (its name is the common name; the dialog ends
  // with OK, no certificate is made).
  [[nodiscard]] bool OnCerts();
  // "Ok": true when the certificate is in "MY" (the dialog ends with OK). Otherwise a message
  // was shown and the dialog stays open; FocusControl names the control to focus, if any.
  [[nodiscard]] bool OnOK();
  [[nodiscard]] int FocusControl() const { return focus_; }

  // The key size and hash code given to kestcert.so.
  [[nodiscard]] int KeyBits() const;
  [[nodiscard]] int HashCode() const;
  // The 263-byte subject buffer of kestcert.so (the texts must fit, see CheckSubject).
  [[nodiscard]] std::string SubjectBuffer() const;
  // The ".p12" of the domain in the certificate folder.
  [[nodiscard]] std::string Pkcs12Path() const;

  std::string commonName;
  std::string email;
  std::string organization;
  std::string unit;
  std::string city;
  std::string state;
  std::string country;
  std::string hashName;
  std::string keyBits;
  std::string password;

private:
  // The first refusal of the typed values, or empty.
  [[nodiscard]] std::string CheckSubject() const;
  void Remember() const;
  // Runs kestcert.so and imports its ".p12": empty, or the message of the failure.
  [[nodiscard]] std::string MakeCertificate(const std::string& base) const;

  DialogPrompter& prompter_;
  CserverApp& app_;
  uint32_t domainId_;
  PasswordConfirmer confirmer_;
  CertificatePicker picker_;
  CertPathChooser pathChooser_;
  int focus_ = 0;
};
