#pragma once

#include "ssh/transport/OpenSslTypes.h"
#include "ssh/transport/cryptoKEX.h"

namespace ssh {

// ECDSA keys on the NIST curves ("ecdsa-sha2-nistp256/384/521"); the subclasses pick the curve,
// digest and name.
class cryptECDH : public cryptoKEX {
public:
  int Verify(std::span<const uint8_t> signature, std::span<const uint8_t> data) override;
  int Sign(std::vector<uint8_t>& blob, std::span<const uint8_t> data) override;
  CSSHBuffer& GetPublicBlob() override;
  int SetPublicBlob(CSSHBuffer& blob) override;
  // ECDSA keys never compare equal.
  int IsEqual(const cryptoKEX&) const override { return 0; }

  EVP_PKEY* Key() const { return m_key.get(); }
  int CurveNid() const { return m_nid; }

protected:
  // Shares `key` (nullptr: empty until SetPublicBlob).
  cryptECDH(EVP_PKEY* key, int nid, const EVP_MD* (*digest)(), const char* name, const char* curveId);

private:
  int m_nid;
  const EVP_MD* (*m_digest)();
  PkeyPtr m_key;
  EcGroupPtr m_group;
  const char* m_curveId;
};

class cryptECDH256 : public cryptECDH {
public:
  explicit cryptECDH256(EVP_PKEY* key = nullptr);
};

class cryptECDH384 : public cryptECDH {
public:
  explicit cryptECDH384(EVP_PKEY* key = nullptr);
};

class cryptECDH521 : public cryptECDH {
public:
  explicit cryptECDH521(EVP_PKEY* key = nullptr);
};

}  // namespace ssh
