#pragma once

#include "ssh/transport/Ed25519.h"
#include "ssh/transport/cryptoKEX.h"

namespace ssh {

// Ed25519 keys ("ssh-ed25519"), used for users' keys.
class cryptoED25519 : public cryptoKEX {
public:
  cryptoED25519();
  ~cryptoED25519() override;

  int Verify(std::span<const uint8_t> signature, std::span<const uint8_t> data) override;
  int Sign(std::vector<uint8_t>& blob, std::span<const uint8_t> data) override;
  CSSHBuffer& GetPublicBlob() override;
  int SetPublicBlob(CSSHBuffer& blob) override;
  int IsEqual(const cryptoKEX& other) const override;

  // Takes a 64-byte secret key (seed, then public key) for signing.
  void SetSecretKey(std::span<const uint8_t, kEd25519SecretKeyLen> secretKey);

private:
  uint8_t m_publicKey[kEd25519PublicKeyLen] = {};
  uint8_t m_secretKey[kEd25519SecretKeyLen] = {};
};

}  // namespace ssh
