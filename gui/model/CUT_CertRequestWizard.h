#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class DialogPrompter;
class TextViewer;

// The certificate request wizard: a new key pair waiting in the chosen location and a PKCS #10
// request for it, written to a file and opened in the text viewer when asked.
class CUT_CertRequestWizard {
public:
  // The pages in their order; kError is shown after a failed Finish.
  enum Page { kKey, kCommonName, kOrganization, kGeography, kContact, kFile, kPreview, kError };

  // The request file starts as "CertReq.txt" in `certFolder`; the key waits in the location of
  // `storeFlags` (CERT_SYSTEM_STORE_*).
  CUT_CertRequestWizard(DialogPrompter& prompter, TextViewer& viewer,
                        const std::filesystem::path& certFolder, uint32_t storeFlags);

  [[nodiscard]] static const std::vector<std::string>& KeyLengthChoices();
  // Whether Next (Finish on the preview) is enabled on `page`.
  [[nodiscard]] bool CanLeave(Page page) const;
  // Finish: builds the request; true when it was made (the wizard ends). A failure shows its
  // message and the error page.
  [[nodiscard]] bool OnFinish();
  // The text of the error page: the result code's text.
  [[nodiscard]] std::string ErrorText() const;

  // 0 when the request was made, else the result code of the last Finish (1 before any).
  [[nodiscard]] int ResultCode() const { return result_; }

  std::string keyName;
  int keyLength = 0;  // index into KeyLengthChoices
  std::string commonName;
  std::string organization;
  std::string unit;
  std::string country = "US";
  std::string state;
  std::string city;
  std::string fullName;
  std::string email;
  std::string phone;
  std::string requestFile;
  int openInViewer = 1;

private:
  DialogPrompter& prompter_;
  TextViewer& viewer_;
  uint32_t storeFlags_;
  int result_ = 1;
  std::string requestText_;
};
