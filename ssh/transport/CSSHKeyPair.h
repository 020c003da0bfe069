#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/OpenSslTypes.h"
#include "ssh/transport/SecureBytes.h"

namespace ssh {

class cryptoKEX;

// Key types as the key pair object numbers them.
inline constexpr int kKeyRsa = 0;
inline constexpr int kKeyDsa = 1;
inline constexpr int kKeyEcdsa = 2;

// Fingerprint digest choices; anything else means MD5.
inline constexpr int kFingerprintSha1 = 1;
inline constexpr int kFingerprintSha256 = 2;

// Up to three private keys, one per type (RSA, DSA, ECDSA): generation, PEM key files, public
// exports (blob, one-line key, RFC 4716 block, RSA key line), the system's private blobs and
// fingerprints. Operations return 0 or a code of SshResult.h. Blob texts map each byte to one
// character (U+0000 to U+00FF), so the text converts back to the same bytes. Not locked: the
// owner fills it before the key exchange reads it.
class CSSHKeyPair {
public:
  CSSHKeyPair();
  ~CSSHKeyPair();
  CSSHKeyPair(const CSSHKeyPair&) = delete;
  CSSHKeyPair& operator=(const CSSHKeyPair&) = delete;

  // Replaces the key of `type` by a new one. RSA and DSA sizes are 1024, 2048 or 4096 (others
  // become 2048); ECDSA takes 256, 384 or 521. RSA keys use the public exponent 35; DSA keys a
  // 160-bit q, so every size can sign "ssh-dss".
  [[nodiscard]] int GenerateKey(int type, int bits);
  // The size GenerateKey makes when asked for `bits`.
  [[nodiscard]] static int GeneratedBits(int type, int bits);
  [[nodiscard]] int GetKeyBits(int type, int& bits) const;

  // Writes the key as a traditional PEM file created with mode 0600, encrypted with
  // DES-EDE3-CFB when `passPhrase` is not empty (1 to 3 characters are refused).
  [[nodiscard]] int SavePrivateKey(int type, const std::filesystem::path& path, std::string_view passPhrase = {}) const;
  // Reads any PEM private key file OpenSSL reads into the member of its type.
  [[nodiscard]] int LoadPrivateKey(const std::filesystem::path& path, std::string_view passPhrase = {});

  [[nodiscard]] int GetPublicKeyLine(int type, std::string& line) const;
  [[nodiscard]] int GetSSH2PublicKey(int type, std::string& block) const;
  [[nodiscard]] int GetRSAKeyLine(std::string& line) const;
  [[nodiscard]] int GetPublicKeyBytes(int type, std::vector<uint8_t>& bytes) const;
  [[nodiscard]] int GetPublicKeyText(int type, std::string& text) const;
  [[nodiscard]] int GetPrivateKeyBytes(int type, SecureBytes& bytes) const;
  [[nodiscard]] int GetPrivateKeyText(int type, SecureBytes& text) const;
  // `bytes` with a null data pointer means no array was given (kE_FAIL).
  [[nodiscard]] int SetPrivateKeyBytes(int type, std::span<const uint8_t> bytes);
  [[nodiscard]] int SetPrivateKeyText(int type, std::string_view text);
  [[nodiscard]] int GetFingerprintBytes(int type, std::vector<uint8_t>& digest, std::optional<int> choice = {}) const;
  [[nodiscard]] int GetFingerprint(int type, std::string& text, std::optional<int> choice = {}) const;

  // Appends the private blob of `type`; nothing when the key is absent.
  void WritePrivateBlob(int type, CSSHBuffer& buffer) const;
  // Loads the key of `type` from a private blob: 0, or 30002 (the member left empty).
  [[nodiscard]] int ReadPrivateBlob(int type, CSSHBuffer& buffer);
  // Digest of the public blob into `digest` (room for 32 bytes); `digestLen` receives 16, 20 or 32.
  [[nodiscard]] int ComputeFingerprint(int type, int choice, uint8_t* digest, int& digestLen) const;

  // Read by the key exchange.
  EVP_PKEY* RsaKey() const { return m_rsa.get(); }
  EVP_PKEY* DsaKey() const { return m_dsa.get(); }
  EVP_PKEY* EcKey() const { return m_ec.get(); }
  int CurveNid() const { return m_curveNid; }
  int RsaBits() const { return m_rsaBits; }
  int EcBits() const { return m_ecBits; }

private:
  // A key object of the type's class sharing the key (the EC class by curve); null when absent.
  [[nodiscard]] std::unique_ptr<cryptoKEX> KeyObject(int type) const;
  PkeyPtr* Member(int type);
  const PkeyPtr* Member(int type) const;
  void RecordSize(int type);
  [[nodiscard]] int DetectCurve();

  PkeyPtr m_rsa;
  PkeyPtr m_dsa;
  PkeyPtr m_ec;
  int m_curveNid = 0;
  uint16_t m_rsaBits = 1024;
  uint16_t m_dsaBits = 1024;
  uint16_t m_ecBits = 0;
};

// The RFC 4716 body of `blob`: base64 in lines of 70 characters, each ended by CR LF.
[[nodiscard]] std::string Base64Lines(std::span<const uint8_t> blob);

}  // namespace ssh
