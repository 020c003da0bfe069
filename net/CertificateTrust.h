#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// Trust error codes of a peer-certificate check (0 = trusted).
inline constexpr uint32_t TRUST_E_PROVIDER_UNKNOWN = 0x800B0001;
inline constexpr uint32_t TRUST_E_ACTION_UNKNOWN = 0x800B0002;
inline constexpr uint32_t TRUST_E_SUBJECT_FORM_UNKNOWN = 0x800B0003;
inline constexpr uint32_t TRUST_E_SUBJECT_NOT_TRUSTED = 0x800B0004;
inline constexpr uint32_t DIGSIG_E_ENCODE = 0x800B0005;
inline constexpr uint32_t DIGSIG_E_DECODE = 0x800B0006;
inline constexpr uint32_t DIGSIG_E_EXTENSIBILITY = 0x800B0007;
inline constexpr uint32_t DIGSIG_E_CRYPTO = 0x800B0008;
inline constexpr uint32_t PERSIST_E_SIZEDEFINITE = 0x800B0009;
inline constexpr uint32_t PERSIST_E_SIZEINDEFINITE = 0x800B000A;
inline constexpr uint32_t PERSIST_E_NOTSELFSIZING = 0x800B000B;
inline constexpr uint32_t TRUST_E_NOSIGNATURE = 0x800B0100;
inline constexpr uint32_t CERT_E_EXPIRED = 0x800B0101;
inline constexpr uint32_t CERT_E_VALIDITYPERIODNESTING = 0x800B0102;
inline constexpr uint32_t CERT_E_ROLE = 0x800B0103;
inline constexpr uint32_t CERT_E_PATHLENCONST = 0x800B0104;
inline constexpr uint32_t CERT_E_CRITICAL = 0x800B0105;
inline constexpr uint32_t CERT_E_PURPOSE = 0x800B0106;
inline constexpr uint32_t CERT_E_ISSUERCHAINING = 0x800B0107;
inline constexpr uint32_t CERT_E_MALFORMED = 0x800B0108;
inline constexpr uint32_t CERT_E_UNTRUSTEDROOT = 0x800B0109;
inline constexpr uint32_t CERT_E_CHAINING = 0x800B010A;
inline constexpr uint32_t TRUST_E_FAIL = 0x800B010B;
inline constexpr uint32_t CERT_E_REVOKED = 0x800B010C;
inline constexpr uint32_t CERT_E_UNTRUSTEDTESTROOT = 0x800B010D;
inline constexpr uint32_t CERT_E_REVOCATION_FAILURE = 0x800B010E;
inline constexpr uint32_t CERT_E_CN_NO_MATCH = 0x800B010F;
inline constexpr uint32_t CERT_E_WRONG_USAGE = 0x800B0110;

// The explanation of a trust error ("The certificate veryfication failed." for any other code).
[[nodiscard]] const char* TrustErrorText(uint32_t code);

// The constant name of a chain error, "(unknown)" for a code without one.
[[nodiscard]] const char* ChainErrorName(uint32_t code);

// "Error 0x800b0109 (CERT_E_UNTRUSTEDROOT) returned by CertVerifyCertificateChainPolicy!\n".
[[nodiscard]] std::string ChainPolicyErrorText(uint32_t code);

// The question put to an interactive user about an untrusted peer certificate: the error's
// text, whom the certificate was issued to and by, and whether to go on.
[[nodiscard]] std::string UntrustedCertificateQuestion(uint32_t code, std::string_view subject,
                                                       std::string_view issuer);

}  // namespace net
