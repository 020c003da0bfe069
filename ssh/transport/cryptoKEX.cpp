/*
 * Supplies the defaults of an SSH key algorithm and the signature blob format its subclasses
 * share. The defaults refuse or return nothing, so a subclass overrides what it supports.
 * ReadSignatureBlob and MakeSignatureBlob are inverses.
 */
#include "ssh/transport/cryptoKEX.h"

#include "ssh/transport/CryptoInit.h"

namespace ssh {

// Runs before any subclass member is set up, so the providers are requested before a key is
// touched.
cryptoKEX::cryptoKEX(const char* name) : m_name(name) { static_cast<void>(EnsureCryptoProviders()); }

int cryptoKEX::Verify(std::span<const uint8_t>, std::span<const uint8_t>) { return 0; }

int cryptoKEX::VerifySHA1(std::span<const uint8_t>, std::span<const uint8_t>) { return 0; }

int cryptoKEX::Sign(std::vector<uint8_t>& blob, std::span<const uint8_t>) {
  blob.clear();
  return 0;
}

CSSHBuffer& cryptoKEX::GetPublicBlob() {
  m_publicBlob.Clear();
  return m_publicBlob;
}

int cryptoKEX::SetPublicBlob(CSSHBuffer&) { return 0; }

int cryptoKEX::IsEqual(const cryptoKEX&) const { return 0; }

// `signature` is overwritten even when the result is false, so callers must test the result before
// using it.
bool cryptoKEX::ReadSignatureBlob(std::span<const uint8_t> blob, std::string_view name, SecureBytes& signature) {
  CSSHBuffer b;
  b.Append(blob);
  const SecureBytes type = b.GetString();
  signature = b.GetString();
  return !b.Truncated() && type.view() == name && b.GetLength() == 0;
}

void cryptoKEX::MakeSignatureBlob(std::vector<uint8_t>& blob, std::string_view name,
                                  std::span<const uint8_t> signature) {
  // A 40-byte signature named "ssh-dss" gives 4 + 7 + 4 + 40 = 55 bytes.
  CSSHBuffer b;
  b.PutCString(name);
  b.PutString(signature);
  blob.assign(b.GetData(), b.GetData() + b.GetLength());
}

}  // namespace ssh
