#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The texts of a certificate request. Empty texts are left out of the subject.
struct CertificateRequestFields {
  std::string keyName;             // required; kept in the subject as its friendly name
  std::string commonName;          // required, at most 64 characters
  std::string organization;        // at most 64 characters
  std::string organizationalUnit;  // at most 64 characters
  std::string country;             // at most 2 characters
  std::string state;               // at most 128 characters
  std::string locality;            // at most 128 characters
  std::string givenName;
  std::string email;
  std::string telephone;
};

// Certificate enrolment: a PKCS #10 request for a new key pair, and the installation of the
// certification authority's reply. The new private key waits (mode 0600) in the "REQUEST" store
// of the chosen location until the reply that matches it is installed into "MY" beside it.
class CUT_CertificateManager {
 public:
  // Makes a new RSA key (key length index 0 to 3: 512, 1024, 2048, 4096 bits; any other:
  // 2048) and a request for it with the extended key usage server authentication. The request
  // text ("-----BEGIN NEW CERTIFICATE REQUEST-----" CR LF, base64 lines, the END line without a
  // line end) goes to `requestText` (when not nullptr) and to `filePath` (when not empty).
  // `storeFlags` names the location (CERT_SYSTEM_STORE_*). Results: 0; 36 a required text is
  // missing; 105 a field is too long; 137 a field holds a forbidden character (CheckRequestField);
  // 27 the file cannot be created; 30 it was written short; 1 any other failure.
  [[nodiscard]] int BuildCertificateRequest(const CertificateRequestFields& fields,
                                            uint32_t storeFlags, int keyLengthIndex,
                                            std::string* requestText,
                                            std::string_view filePath) const;

  // Installs the issued certificate of a reply (a PKCS #7 chain or a certificate, PEM, base64 or
  // DER; with `fromFile` the text names a file holding it) whose key waits from a request: the
  // certificate goes to "MY" with its key, the other certificates of the reply to "CA".
  // Results: 0; 36 no reply; 1 the reply cannot be read or matches no waiting key.
  [[nodiscard]] int AcceptCaReply(std::string_view reply, bool fromFile) const;
};

// 1 when the text holds none of the characters * ? ; ! @ # $ % ^ ( ) > < & / and backslash,
// else 0.
[[nodiscard]] int CheckRequestField(std::string_view text);
