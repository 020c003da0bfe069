/*
 * Computes the HMAC of each packet with libcrypto. The constructor takes the lengths from the
 * digest, SetKey builds a keyed context, and Compute restarts that context for each packet and
 * writes into one result buffer owned by the object. SetKey must therefore succeed before Compute
 * can return anything but null, and a caller must use or copy a result before the next call.
 */
#include "ssh/transport/cryptoMAC.h"

#include <cstring>

#include <openssl/core_names.h>

#include "ssh/transport/CryptoInit.h"
#include "ssh/transport/SecureBytes.h"
#include "ssh/transport/WireBytes.h"

namespace ssh {
namespace {

using EvpMdPtr = std::unique_ptr<EVP_MD, OpenSslFree<EVP_MD_free>>;

// Gives 0 when the library does not offer the digest; SetKey then refuses keys and Compute returns
// null.
int DigestSize(const char* digest) {
  const EvpMdPtr md(EVP_MD_fetch(nullptr, digest, nullptr));
  return md == nullptr ? 0 : EVP_MD_get_size(md.get());
}

}  // namespace

cryptoMAC::cryptoMAC() : m_sshName("none"), m_name(""), m_digest(nullptr) {}

cryptoMAC::cryptoMAC(const char* sshName, const char* logName, const char* digest, bool etm)
    : m_sshName(sshName), m_name(logName), m_digest(digest), m_etm(etm) {
  // Must come before DigestSize, which already fetches from the providers.
  EnsureCryptoProviders();
  m_keyLength = DigestSize(digest);
  m_macLength = m_keyLength;
}

cryptoMAC::~cryptoMAC() {
  // The buffer has kMaxMacLength bytes whatever the key length, so the whole of it is wiped.
  if (m_key != nullptr) SecureWipe(m_key.get(), kMaxMacLength);
  SecureWipe(m_result, sizeof m_result);
}

// The old key and context go first, so after an early return Compute cannot go on with the former
// key.
void cryptoMAC::SetKey(const uint8_t* key) {
  if (m_key != nullptr) SecureWipe(m_key.get(), kMaxMacLength);
  m_key.reset();
  m_ctx.reset();
  if (key == nullptr || m_digest == nullptr || m_keyLength <= 0 || m_keyLength > kMaxMacLength) return;
  m_key.reset(new uint8_t[kMaxMacLength]());
  std::memcpy(m_key.get(), key, static_cast<size_t>(m_keyLength));

  const EvpMacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (mac == nullptr) return;
  MacCtxPtr ctx(EVP_MAC_CTX_new(mac.get()));
  if (ctx == nullptr) return;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(m_digest), 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx.get(), m_key.get(), static_cast<size_t>(m_keyLength), params) != 1) return;
  // Stored only once the context is keyed; Compute tests it along with m_key, so a failed setup
  // gives null and not a wrong MAC.
  m_ctx = std::move(ctx);
}

const uint8_t* cryptoMAC::Compute(uint32_t seq, const uint8_t* data, uint32_t len) {
  if (m_key == nullptr || m_ctx == nullptr || m_macLength > kMaxMacLength) return nullptr;
  uint8_t seqBytes[4];
  // Sequence number 258 is hashed as 00 00 01 02, ahead of the packet bytes.
  StoreBe32(seqBytes, seq);
  size_t outLen = 0;
  // No key given: the library starts again with the key of SetKey.
  if (EVP_MAC_init(m_ctx.get(), nullptr, 0, nullptr) != 1 || EVP_MAC_update(m_ctx.get(), seqBytes, 4) != 1 ||
      EVP_MAC_update(m_ctx.get(), data, len) != 1 ||
      EVP_MAC_final(m_ctx.get(), m_result, &outLen, sizeof m_result) != 1 ||
      outLen != static_cast<size_t>(m_macLength)) {
    return nullptr;
  }
  return m_result;
}

// The last argument is only kept for IsEncryptThenMac. Compute works the same either way, so the
// caller decides which bytes of the packet it passes.
cryptoSHA1::cryptoSHA1() : cryptoMAC("hmac-sha1", "hmac-sha1", "SHA1", false) {}
cryptoSHA2_256::cryptoSHA2_256() : cryptoMAC("hmac-sha2-256", "hmac-sha2-256", "SHA2-256", false) {}
cryptoSHA2_384::cryptoSHA2_384() : cryptoMAC("hmac-sha2-384", "hmac-sha384", "SHA2-384", false) {}
cryptoSHA2_512::cryptoSHA2_512() : cryptoMAC("hmac-sha2-512", "hmac-sha2-512", "SHA2-512", false) {}
cryptoSHA2_256_etm::cryptoSHA2_256_etm()
    : cryptoMAC("hmac-sha2-256-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "SHA2-256", true) {}
cryptoSHA2_512_etm::cryptoSHA2_512_etm()
    : cryptoMAC("hmac-sha2-512-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "SHA2-512", true) {}
cryptoMD5::cryptoMD5() : cryptoMAC("hmac-md5", "hmac-md5", "MD5", false) {}

}  // namespace ssh
