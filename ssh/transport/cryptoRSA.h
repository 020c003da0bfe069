#pragma once

#include "ssh/transport/OpenSslTypes.h"
#include "ssh/transport/cryptoKEX.h"

namespace ssh {

// RSA keys ("ssh-rsa" blobs) with PKCS #1 v1.5 signatures; the subclasses pick the digest and
// the signature algorithm name.
class cryptoRSABase : public cryptoKEX {
public:
  using DigestGetter = const EVP_MD* (*)();

  ~cryptoRSABase() override = default;

  int Verify(std::span<const uint8_t> signature, std::span<const uint8_t> data) override;
  int VerifySHA1(std::span<const uint8_t> signature, std::span<const uint8_t> data) override;
  int Sign(std::vector<uint8_t>& blob, std::span<const uint8_t> data) override;
  CSSHBuffer& GetPublicBlob() override;
  int SetPublicBlob(CSSHBuffer& blob) override;
  int IsEqual(const cryptoKEX& other) const override;
  // A modulus of 1024 bits at least, as OpenSSH asks of RSA keys.
  bool StrongEnough() const override;
  // Sets the digest, DigestInfo prefix and signature name of the class.
  virtual void SetupDigest() {}

  EVP_PKEY* Key() const { return m_key.get(); }

protected:
  // Shares `key` (nullptr: empty until SetPublicBlob).
  explicit cryptoRSABase(EVP_PKEY* key);
  void SetDigest(DigestGetter digest, uint32_t digestLen, const uint8_t* prefix, uint32_t prefixLen,
                 const char* signatureName);

private:
  PkeyPtr m_key;
  DigestGetter m_digest = nullptr;
  uint32_t m_digestLen = 0;
  const uint8_t* m_prefix = nullptr;  // DigestInfo prefix with the 0x00 separator in front
  uint32_t m_prefixLen = 0;
  const char* m_signatureName = "";
};

class cryptoRSA : public cryptoRSABase {
public:
  explicit cryptoRSA(EVP_PKEY* key = nullptr);
  void SetupDigest() override;
};

class cryptoRSA_SHA2_256 : public cryptoRSABase {
public:
  explicit cryptoRSA_SHA2_256(EVP_PKEY* key = nullptr);
  void SetupDigest() override;
};

class cryptoRSA_SHA2_512 : public cryptoRSABase {
public:
  explicit cryptoRSA_SHA2_512(EVP_PKEY* key = nullptr);
  void SetupDigest() override;
};

}  // namespace ssh
