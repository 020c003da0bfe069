/*
 * Issues a fresh root and a leaf signed by it, writes the leaf's certificate and key to the
 * folder, and on request puts the root into the current user's root store.
 */
#include "SmtpTls.h"

#include "TestPki.h"
#include "net/CUT_CertificateStore.h"

namespace kest::test::mail {

ServerTlsFiles MakeServerTls(const std::filesystem::path& folder, bool trusted) {
  using namespace kest::test::tls;
  const TestIdentity root = MakeIdentity({.commonName = "Mail Test Root", .altName = "", .ca = true});
  const TestIdentity leaf = MakeIdentity({.altName = "DNS:localhost,IP:127.0.0.1"}, &root);
  ServerTlsFiles files;
  files.cert = leaf.Write(folder / "mail").string();
  // Write returns only the certificate path, so the key path is rebuilt here and must match the
  // ".key" suffix that Write appends.
  files.key = (folder / "mail.key").string();
  if (trusted) {
    CUT_CertificateStore store;
    if (store.OpenStore("ROOT", net::CERT_SYSTEM_STORE_CURRENT_USER) == 0) {
      (void)store.AddCertificate(
          CUT_Certificate(CertificateContext::Make(net::ShareX509(root.cert.get()))));
    }
  }
  return files;
}

}  // namespace kest::test::mail
