#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <openssl/evp.h>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/DhGroup.h"
#include "ssh/transport/OpenSslTypes.h"
#include "ssh/transport/X25519.h"

namespace ssh {

// Outcome of the server's side of a key exchange. Every code but kOk ends the connection.
enum class KexResult {
  kOk,
  kNoHostKey,          // no signing object for the host-key algorithm
  kGenKeyFailed,       // the group is missing or the server's key could not be made
  kPubInvalid,         // the client's Diffie-Hellman value is out of range
  kCurvePubInvalid,    // the client's Curve25519 value is not 32 bytes
  kCurveSecretFailed,  // the Curve25519 shared secret is all zeros
  kEcdhFailed,         // any failure of the ECDH path
  kSignFailed,         // the host key could not sign the exchange hash
  kHashFailed,         // the digest library failed
};

// The session log line of a failure ("" for kOk).
[[nodiscard]] const char* KexResultText(KexResult result);

// The exchange object of one key exchange in progress (RFC 4253 section 8, RFC 4419, RFC 5656,
// RFC 8731), created by negotiation for the chosen method. From the client's exchange message it
// makes the server's ephemeral key and the shared secret K, and writes the method's fields of the
// exchange hash and of the reply. Secrets are wiped when the object goes. One thread at a time.
class cryptoDH {
public:
  virtual ~cryptoDH();
  cryptoDH(const cryptoDH&) = delete;
  cryptoDH& operator=(const cryptoDH&) = delete;

  const char* GetName() const { return m_name; }
  // Hash of the exchange hash and of key derivation.
  const EVP_MD* Digest() const { return m_digest; }
  bool IsGroupExchange() const { return m_groupExchange; }
  bool IsCurve25519() const { return m_curve25519; }

  // The group (p, g) with the server's key once made; null for a group exchange until the group
  // is chosen, and for the elliptic-curve methods.
  CDhGroup* Group() const { return m_group.get(); }
  void SetGroup(std::unique_ptr<CDhGroup> group) { m_group = std::move(group); }

  // Reads the client's public value from `client` (the message after its number), makes the
  // server's key for `keyMaterialLength` bytes of keys and the shared secret `secret` (K);
  // appends to `hash` the method's fields between K_S and K, and to `reply` the server's public
  // value as the reply carries it.
  [[nodiscard]] virtual KexResult ServerExchange(CSSHBuffer& client, uint32_t keyMaterialLength, CSSHBuffer& hash,
                                                 CSSHBuffer& reply, BignumPtr& secret);

  // Group exchange: the client's sizes in bits (min and max are left at 1024 and 8192 by the old
  // request form, which sends n only).
  uint32_t minimum = 1024;
  uint32_t maximum = 8192;
  uint32_t requested = 0;
  bool oldRequest = false;

protected:
  // `primeHex` is the fixed group's prime (generator 2); nullptr for a group exchange and the
  // curves.
  cryptoDH(const char* name, const EVP_MD* digest, const char* primeHex, bool groupExchange = false,
           bool curve25519 = false);

private:
  const char* m_name;
  const EVP_MD* m_digest;
  bool m_groupExchange;
  bool m_curve25519;
  std::unique_ptr<CDhGroup> m_group;
};

class cryptoDHGroup1 : public cryptoDH {
public:
  cryptoDHGroup1();
};
class cryptoDHGroup14 : public cryptoDH {
public:
  cryptoDHGroup14();
};
class cryptoDHGroup14SHA256 : public cryptoDH {
public:
  cryptoDHGroup14SHA256();
};
class cryptoDHGroup16SHA512 : public cryptoDH {
public:
  cryptoDHGroup16SHA512();
};
class cryptoDHGroup18SHA512 : public cryptoDH {
public:
  cryptoDHGroup18SHA512();
};
class cryptoDHGroupExchangeSHA1 : public cryptoDH {
public:
  cryptoDHGroupExchangeSHA1();
};
class cryptoDHGroupExchangeSHA256 : public cryptoDH {
public:
  cryptoDHGroupExchangeSHA256();
};

// "curve25519-sha256", or its older name "curve25519-sha256@libssh.org" (RFC 8731).
class cryptoDHcurve25519 : public cryptoDH {
public:
  explicit cryptoDHcurve25519(const char* name = "curve25519-sha256@libssh.org");
  ~cryptoDHcurve25519() override;

  KexResult ServerExchange(CSSHBuffer& client, uint32_t keyMaterialLength, CSSHBuffer& hash, CSSHBuffer& reply,
                           BignumPtr& secret) override;

  uint8_t privateValue[kX25519Len] = {};
  uint8_t publicValue[kX25519Len] = {};
};

// ECDH over a NIST curve (RFC 5656): "ecdh-sha2-nistp256/384/521".
class cryptoDHecdh : public cryptoDH {
public:
  // `nid`: NID_X9_62_prime256v1, NID_secp384r1 or NID_secp521r1.
  explicit cryptoDHecdh(int nid);

  KexResult ServerExchange(CSSHBuffer& client, uint32_t keyMaterialLength, CSSHBuffer& hash, CSSHBuffer& reply,
                           BignumPtr& secret) override;

  int CurveNid() const { return m_nid; }

private:
  int m_nid;
};

// The exchange object of a key-exchange method name; null for a name the transport does not run.
[[nodiscard]] std::unique_ptr<cryptoDH> CreateKexMethod(std::string_view name);

// True when a group-exchange request (RFC 4419) can be served: min(min, 1024) <= n <=
// max(max, 8192).
[[nodiscard]] bool GexRequestInRange(uint32_t minimum, uint32_t requested, uint32_t maximum);

// The MODP group (generator 2) for the requested size: the 2048-bit group 14 below 3072 bits, the
// 4096-bit group 16 below 6144 bits, else the 8192-bit group 18.
[[nodiscard]] std::unique_ptr<CDhGroup> ChooseGexGroup(const cryptoDH& exchange);

// Fills the private value with random bytes and sets the public value to X25519(private, 9).
// False when the random generator fails.
[[nodiscard]] bool Curve25519GenerateKey(cryptoDHcurve25519& exchange);

// K = X25519(private, client value) as an unsigned big-endian number; null when the result is
// all zeros (a low-order client value, RFC 8731 section 3) or the library fails.
[[nodiscard]] BignumPtr Curve25519SharedSecret(const uint8_t privateValue[kX25519Len],
                                               const uint8_t clientValue[kX25519Len]);

// Bit count b of the server's Diffie-Hellman key (its private exponent has 2b bits): 8 x the key
// material length when that is 16 to 64 bytes, else by the size of p: 128 up to 1024 bits, 256
// below 4096 bits, 512 from 4096 bits.
[[nodiscard]] int DhKeyBits(uint32_t keyMaterialLength, int primeBits);

}  // namespace ssh
