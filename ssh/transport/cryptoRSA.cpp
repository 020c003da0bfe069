/*
 * Implements the RSA signature algorithms over one shared base, where the subclasses differ only
 * in the digest settings they hand to SetDigest. Verify does the public operation itself and
 * compares the full padded block, while VerifySHA1 and Sign go through the library's
 * digest-and-sign calls. The key type in the public blob stays "ssh-rsa" for every subclass, but
 * the signature blob carries the subclass's own name. SetDigest must have run before Verify or
 * Sign, so each subclass constructor sees to it.
 */
#include "ssh/transport/cryptoRSA.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "ssh/transport/PkeyOps.h"

namespace ssh {
namespace {

constexpr const char* kKeyType = "ssh-rsa";
// PKCS #1 v1.5 wants at least eight 0xFF padding bytes.
constexpr uint32_t kMinPadding = 8;
// The lower limit applies to VerifySHA1 alone; StrongEnough uses the higher one.
constexpr int kMinSha1ModulusBits = 768;
constexpr int kMinModulusBits = 1024;

constexpr uint8_t kSha1Prefix[] = {0x00, 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B,
                                   0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kSha256Prefix[] = {0x00, 0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48,
                                     0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t kSha512Prefix[] = {0x00, 0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48,
                                     0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// The signature as a modulus-sized block: shorter values get zero bytes in front; null when
// longer than the modulus.
std::vector<uint8_t> PadToModulus(std::span<const uint8_t> signature, size_t modulusLen) {
  // An empty result means refusal, which callers test for. A 255-byte signature under a 256-byte
  // modulus gets one zero byte in front, leaving its number unchanged.
  if (signature.size() > modulusLen) return {};
  std::vector<uint8_t> padded(modulusLen, 0);
  std::memcpy(padded.data() + (modulusLen - signature.size()), signature.data(), signature.size());
  return padded;
}

}  // namespace

cryptoRSABase::cryptoRSABase(EVP_PKEY* key) : cryptoKEX("ssh-rsa"), m_key(SharePkey(key)) {}

// The prefix is kept as a pointer, so it must have static lifetime. `digestLen` must equal the
// digest's real output size, because Verify lays out its block by it. m_name changes too, so
// GetName reports the signature algorithm and not the key type.
void cryptoRSABase::SetDigest(DigestGetter digest, uint32_t digestLen, const uint8_t* prefix, uint32_t prefixLen,
                              const char* signatureName) {
  m_digest = digest;
  m_digestLen = digestLen;
  m_prefix = prefix;
  m_prefixLen = prefixLen;
  m_signatureName = signatureName;
  m_name = signatureName;
}

int cryptoRSABase::Verify(std::span<const uint8_t> signature, std::span<const uint8_t> data) {
  SecureBytes sig;
  if (m_digest == nullptr || !ReadSignatureBlob(signature, m_signatureName, sig)) return -1;
  const BignumPtr n = PkeyBignum(m_key.get(), OSSL_PKEY_PARAM_RSA_N);
  const BignumPtr e = PkeyBignum(m_key.get(), OSSL_PKEY_PARAM_RSA_E);
  const BnCtxPtr ctx(BN_CTX_new());
  const BignumPtr s(BN_bin2bn(sig.data(), static_cast<int>(sig.size()), nullptr));
  const BignumPtr m(BN_new());
  if (!n || !e || !ctx || !s || !m) return -1;
  // libcrypto's own limit for public RSA operations; larger moduli only cost time.
  if (BN_num_bits(n.get()) > OPENSSL_RSA_MAX_MODULUS_BITS) return -1;
  const auto k = static_cast<uint32_t>(BN_num_bytes(n.get()));
  if (sig.size() > k) return -1;
  // A value not below the modulus is no valid RSA signature, yet the blob was well formed, hence 0
  // and not -1.
  if (BN_cmp(s.get(), n.get()) >= 0) return 0;
  if (BN_mod_exp(m.get(), s.get(), e.get(), n.get(), ctx.get()) != 1) return -1;

  // The whole encoding: 00 01 FF..FF, the prefix (its 00 separator first), the digest.
  if (k < 2 + kMinPadding + m_prefixLen + m_digestLen) return 0;
  SecureBytes em(k);
  SecureBytes expected(k);
  // Padded to full width because the encoding starts with a zero byte, which the number itself
  // drops.
  if (BN_bn2binpad(m.get(), em.data(), static_cast<int>(k)) != static_cast<int>(k)) return -1;
  // For a 2048-bit key and SHA-256, k is 256 and padEnd is 256 - 20 - 32 = 204: FF fills bytes 2
  // to 203, the prefix 204 to 223 and the digest 224 to 255. Byte 0 is not written here, so it
  // relies on SecureBytes starting out zeroed.
  const uint32_t padEnd = k - m_prefixLen - m_digestLen;
  expected[1] = 0x01;
  std::memset(expected.data() + 2, 0xFF, padEnd - 2);
  std::memcpy(expected.data() + padEnd, m_prefix, m_prefixLen);
  if (!Digest(m_digest(), data, expected.data() + padEnd + m_prefixLen)) return -1;
  // Comparing whole blocks leaves no byte of the padding or prefix unchecked, so nothing has to be
  // parsed out of the decrypted value.
  return ConstantTimeEquals(em.span(), expected.span()) ? 1 : 0;
}

// Independent of SetDigest: the name and digest are fixed, so an object set up for SHA-2 can still
// check an "ssh-rsa" signature.
int cryptoRSABase::VerifySHA1(std::span<const uint8_t> signature, std::span<const uint8_t> data) {
  SecureBytes sig;
  if (!m_key || EVP_PKEY_get_bits(m_key.get()) < kMinSha1ModulusBits || !ReadSignatureBlob(signature, "ssh-rsa", sig)) {
    return -1;
  }
  // The library expects a signature exactly as long as the modulus, but a peer may have dropped
  // leading zeros.
  const std::vector<uint8_t> padded = PadToModulus(sig.span(), static_cast<size_t>(EVP_PKEY_get_size(m_key.get())));
  if (padded.empty()) return -1;
  return PkeyDigestVerify(m_key.get(), EVP_sha1(), padded, data) == 1 ? 1 : -1;
}

int cryptoRSABase::Sign(std::vector<uint8_t>& blob, std::span<const uint8_t> data) {
  blob.clear();
  std::vector<uint8_t> sig;
  if (m_digest == nullptr || !PkeyDigestSign(m_key.get(), m_digest(), data, sig)) return -1;
  const std::vector<uint8_t> padded = PadToModulus(sig, static_cast<size_t>(EVP_PKEY_get_size(m_key.get())));
  if (padded.empty()) return -1;
  MakeSignatureBlob(blob, m_signatureName, padded);
  return 0;
}

CSSHBuffer& cryptoRSABase::GetPublicBlob() {
  m_publicBlob.Clear();
  const BignumPtr n = PkeyBignum(m_key.get(), OSSL_PKEY_PARAM_RSA_N);
  const BignumPtr e = PkeyBignum(m_key.get(), OSSL_PKEY_PARAM_RSA_E);
  if (!n || !e) return m_publicBlob;
  m_publicBlob.PutCString(kKeyType);
  // The blob carries e before n; SetPublicBlob reads them back in the same order.
  m_publicBlob.PutBignum(e.get());
  m_publicBlob.PutBignum(n.get());
  return m_publicBlob;
}

int cryptoRSABase::SetPublicBlob(CSSHBuffer& blob) {
  if (blob.GetString().view() != kKeyType || blob.Truncated()) return 0;
  const BignumPtr e(BN_new());
  const BignumPtr n(BN_new());
  if (!e || !n) return 0;
  static_cast<void>(blob.GetBignum(e.get()));
  static_cast<void>(blob.GetBignum(n.get()));
  // One test after both reads covers either number being cut short. The builder below keeps
  // pointers to e and n, so both must live until the key is made.
  if (blob.Truncated()) return 0;
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return 0;
  }
  PkeyPtr key = PkeyFromParams("RSA", EVP_PKEY_PUBLIC_KEY, builder.get());
  if (!key) return 0;
  m_key = std::move(key);
  return 1;
}

int cryptoRSABase::IsEqual(const cryptoKEX& other) const {
  // The cast is to the shared base, so the same key held by a SHA-1 object and a SHA-2 object
  // counts as equal.
  const auto* rsa = dynamic_cast<const cryptoRSABase*>(&other);
  if (rsa == nullptr) return 0;
  const BignumPtr n1 = PkeyBignum(m_key.get(), OSSL_PKEY_PARAM_RSA_N);
  const BignumPtr e1 = PkeyBignum(m_key.get(), OSSL_PKEY_PARAM_RSA_E);
  const BignumPtr n2 = PkeyBignum(rsa->m_key.get(), OSSL_PKEY_PARAM_RSA_N);
  const BignumPtr e2 = PkeyBignum(rsa->m_key.get(), OSSL_PKEY_PARAM_RSA_E);
  if (!n1 || !e1 || !n2 || !e2) return 0;
  return BN_cmp(n1.get(), n2.get()) == 0 && BN_cmp(e1.get(), e2.get()) == 0 ? 1 : 0;
}

bool cryptoRSABase::StrongEnough() const {
  // An object without a key is not strong enough; exactly 1024 bits passes.
  return m_key && EVP_PKEY_get_bits(m_key.get()) >= kMinModulusBits;
}

// The qualified name fixes the call to this class's own settings, whatever a further subclass
// might override.
cryptoRSA::cryptoRSA(EVP_PKEY* key) : cryptoRSABase(key) { cryptoRSA::SetupDigest(); }

void cryptoRSA::SetupDigest() { SetDigest(EVP_sha1, 20, kSha1Prefix, sizeof kSha1Prefix, "ssh-rsa"); }

cryptoRSA_SHA2_256::cryptoRSA_SHA2_256(EVP_PKEY* key) : cryptoRSABase(key) { cryptoRSA_SHA2_256::SetupDigest(); }

void cryptoRSA_SHA2_256::SetupDigest() {
  // 32 is SHA-256's output size in bytes, and the name is the one written to and required in
  // signature blobs.
  SetDigest(EVP_sha256, 32, kSha256Prefix, sizeof kSha256Prefix, "rsa-sha2-256");
}

cryptoRSA_SHA2_512::cryptoRSA_SHA2_512(EVP_PKEY* key) : cryptoRSABase(key) { cryptoRSA_SHA2_512::SetupDigest(); }

void cryptoRSA_SHA2_512::SetupDigest() {
  SetDigest(EVP_sha512, 64, kSha512Prefix, sizeof kSha512Prefix, "rsa-sha2-512");
}

}  // namespace ssh
