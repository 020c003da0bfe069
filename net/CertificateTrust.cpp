/*
 * Turns the numeric trust error codes of a certificate check into readable text. A constant table
 * pairs each known code with an explanation and, for some, a constant name, and one linear search
 * serves both lookups. Two further functions build whole messages on top: a chain-policy error
 * line and a question about going on with a connection. Nothing here changes state, so the calls
 * need no order, and a code without a row gets fixed fallback text.
 */
#include "net/CertificateTrust.h"

#include <cstdio>

namespace net {
namespace {

// Both strings are literals, so the pointers handed out to callers stay valid for the whole run
// and must not be freed.
struct TrustError {
  uint32_t code;
  const char* name;  // nullptr: not named in the chain-error report
  const char* text;
};

// The search stops at the first match, so a second row for the same code would have no effect. A
// row with a null name still supplies its explanation.
constexpr TrustError kTrustErrors[] = {
    {TRUST_E_PROVIDER_UNKNOWN, nullptr,
     "The specified trust provider is not known on this system."},
    {TRUST_E_ACTION_UNKNOWN, nullptr,
     "The trust verification action specified is not supported by the specified trust provider."},
    {TRUST_E_SUBJECT_FORM_UNKNOWN, nullptr,
     "The form specified for the subject is not one supported or known by the specified trust "
     "provider.."},
    {TRUST_E_SUBJECT_NOT_TRUSTED, nullptr, "The subject is not trusted for the specified action.."},
    {DIGSIG_E_ENCODE, nullptr, "Error due to problem in ASN.1 encoding process."},
    {DIGSIG_E_DECODE, nullptr, "Error due to problem in ASN.1 decoding process."},
    {DIGSIG_E_EXTENSIBILITY, nullptr,
     "Reading / writing Extensions where Attributes are appropriate, and visa versa."},
    {DIGSIG_E_CRYPTO, nullptr, "Unspecified cryptographic failure."},
    {PERSIST_E_SIZEDEFINITE, nullptr, "The size of the data could not be determined."},
    {PERSIST_E_SIZEINDEFINITE, nullptr,
     "The size of the indefinite-sized data could not be determined."},
    {PERSIST_E_NOTSELFSIZING, nullptr, "This object does not read and write self-sizing data."},
    {TRUST_E_NOSIGNATURE, nullptr, "No signature was present in the subject."},
    {CERT_E_EXPIRED, "CERT_E_EXPIRED", "A required certificate is not within its validity period."},
    {CERT_E_VALIDITYPERIODNESTING, "CERT_E_VALIDITYPERIODNESTING",
     "The validity periods of the certification chain do not nest correctly."},
    {CERT_E_ROLE, "CERT_E_ROLE",
     "A certificate that can only be used as an end-entity is being used as a CA or visa versa."},
    {CERT_E_PATHLENCONST, "CERT_E_PATHLENCONST",
     "A path length constraint in the certification chain has been violated."},
    {CERT_E_CRITICAL, "CERT_E_CRITICAL",
     "An extension of unknown type that is labeled 'critical' is present in a certificate."},
    {CERT_E_PURPOSE, "CERT_E_PURPOSE",
     "A certificate is being used for a purpose other than that for which it is permitted."},
    {CERT_E_ISSUERCHAINING, "CERT_E_ISSUERCHAINING",
     "A parent of a given certificate in fact did not issue that child certificate."},
    {CERT_E_MALFORMED, "CERT_E_MALFORMED",
     "A certificate is missing or has an empty value for an important field, such as a subject or "
     "issuer name."},
    {CERT_E_UNTRUSTEDROOT, "CERT_E_UNTRUSTEDROOT",
     "A certification chain processed correctly, but terminated in a root certificate which isn't "
     "trusted by the trust provider."},
    {CERT_E_CHAINING, "CERT_E_CHAINING",
     "A chain of certs didn't chain as they should in a certain application of chaining."},
    {TRUST_E_FAIL, "TRUST_E_FAIL", "Generic Trust Failure."},
    {CERT_E_REVOKED, "CERT_E_REVOKED", "A certificate was explicitly revoked by its issuer."},
    {CERT_E_UNTRUSTEDTESTROOT, "CERT_E_UNTRUSTEDTESTROOT",
     "The root certificate is a testing certificate and the policy settings disallow test "
     "certificates."},
    {CERT_E_REVOCATION_FAILURE, "CERT_E_REVOCATION_FAILURE",
     "The revocation process could not continue - the certificate(s) could not be checked."},
    {CERT_E_CN_NO_MATCH, "CERT_E_CN_NO_MATCH",
     "The certificate's CN name does not match the passed value."},
    {CERT_E_WRONG_USAGE, "CERT_E_WRONG_USAGE",
     "The certificate is not valid for the requested usage."},
};

// Returns a pointer into the constant table, or nullptr for an unlisted code, 0 included; callers
// test it before reading a field.
const TrustError* Find(uint32_t code) {
  for (const TrustError& row : kTrustErrors) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

const char* TrustErrorText(uint32_t code) {
  const TrustError* row = Find(code);
  return row ? row->text : "The certificate veryfication failed.";
}

const char* ChainErrorName(uint32_t code) {
  const TrustError* row = Find(code);
  // Two cases end in "(unknown)": no row at all, and a row whose name is null. TRUST_E_NOSIGNATURE
  // (0x800B0100) is of the second kind, so it has an explanation but no name.
  return row && row->name ? row->name : "(unknown)";
}

std::string ChainPolicyErrorText(uint32_t code) {
  // The longest listed name has 28 characters, which makes a line of 94 plus the terminator, so
  // 128 bytes are enough; snprintf would cut a longer line rather than overrun.
  char text[128];
  std::snprintf(text, sizeof text,
                "Error 0x%x (%s) returned by CertVerifyCertificateChainPolicy!\n", code,
                ChainErrorName(code));
  return text;
}

std::string UntrustedCertificateQuestion(uint32_t code, std::string_view subject,
                                         std::string_view issuer) {
  // The explanation is never null, so an unlisted code still gives a complete question. The two
  // names are appended by length, so their views need no terminator.
  std::string text = TrustErrorText(code);
  text += "\r\n\r\nCertificate issued to: ";
  text += subject;
  text += "\r\nCertificate issued by: ";
  text += issuer;
  text += "\r\n\r\nDo you want to proceed with the connection?";
  return text;
}

}  // namespace net
