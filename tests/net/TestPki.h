#pragma once

#include <filesystem>
#include <string>

#include "net/CUT_Certificate.h"
#include "net/OpenSslPtr.h"

namespace kest::test::tls {

// A key and certificate made for a test.
struct TestIdentity {
  net::PkeyPtr key;
  net::X509Ptr cert;

  // A certificate context holding both (no store file).
  CertificateContextRef Context() const;
  CUT_Certificate Certificate() const { return CUT_Certificate(Context()); }
  // Writes "<base>.pem" and "<base>.key"; returns the certificate file.
  std::filesystem::path Write(const std::filesystem::path& base) const;
};

struct CertOptions {
  std::string commonName = "localhost";
  std::string altName = "DNS:localhost";  // empty: none
  bool ca = false;
  long notBeforeDays = -1;
  long notAfterDays = 30;
};

// An EC P-256 identity, self-signed or signed by `issuer`.
TestIdentity MakeIdentity(const CertOptions& options, const TestIdentity* issuer = nullptr);

std::string PemOf(X509* cert);

}  // namespace kest::test::tls
