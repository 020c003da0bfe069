#pragma once

#include "ssh/transport/OpenSslTypes.h"
#include "ssh/transport/cryptoKEX.h"

namespace ssh {

// DSA keys ("ssh-dss", SHA-1, signatures of 2 x 20 bytes).
class cryptoDSS : public cryptoKEX {
public:
  // Shares `key` (nullptr: empty until SetPublicBlob).
  explicit cryptoDSS(EVP_PKEY* key = nullptr);

  int Verify(std::span<const uint8_t> signature, std::span<const uint8_t> data) override;
  int Sign(std::vector<uint8_t>& blob, std::span<const uint8_t> data) override;
  CSSHBuffer& GetPublicBlob() override;
  int SetPublicBlob(CSSHBuffer& blob) override;
  int IsEqual(const cryptoKEX& other) const override;

  EVP_PKEY* Key() const { return m_key.get(); }

private:
  PkeyPtr m_key;
};

}  // namespace ssh
