/*
 * Signs messages and opens signed ones, both laid out as R, S and then the message. Signing hashes
 * the seed into a scalar and a nonce prefix, derives R from the nonce and then S; opening
 * recomputes R from S, the key and the hash, and compares the bytes.
 */
#include "ssh/transport/Ed25519.h"

#include <cstring>
#include <limits>

#include <openssl/evp.h>

#include "ssh/transport/Ed25519Group.h"
#include "ssh/transport/OpenSslTypes.h"
#include "ssh/transport/Sc25519.h"
#include "ssh/transport/SecureBytes.h"

namespace ssh {

using namespace curve25519;

int CryptoVerify32(const uint8_t* x, const uint8_t* y) {
  uint32_t diff = 0;
  // Each XOR fits in a byte, so diff ends in 0..255. For 0 the subtraction wraps and sets bit 8,
  // giving 1 - 1 = 0; for 255 it leaves 254, bit 8 is clear and the result is -1.
  for (int i = 0; i < 32; ++i) diff |= static_cast<uint32_t>(x[i] ^ y[i]);
  // 0 when equal, -1 otherwise, without a branch on the data.
  return static_cast<int>((1 & ((diff - 1) >> 8)) - 1);
}

int Sha512(uint8_t out[64], std::initializer_list<std::span<const uint8_t>> parts) {
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) return -1;
  for (const auto& part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return -1;
  }
  unsigned int len = 0;
  return EVP_DigestFinal_ex(ctx.get(), out, &len) == 1 && len == 64 ? 0 : -1;
}

int Ed25519Sign(uint8_t* sm, size_t* smlen, const uint8_t* m, size_t mlen,
                const uint8_t sk[kEd25519SecretKeyLen]) {
  // The message moves before the signature is written, because R and S would overwrite an `m` that
  // lies in the first 64 bytes of `sm`.
  if (mlen != 0) std::memmove(sm + 64, m, mlen);
  const std::span<const uint8_t> message(sm + 64, mlen);
  const std::span<const uint8_t> publicKey(sk + 32, 32);

  uint8_t az[64];
  uint8_t nonce[64];
  uint8_t r[32];
  uint8_t hram[64];
  uint8_t k[32];
  int rc = -1;
  if (Sha512(az, {std::span<const uint8_t>(sk, 32)}) == 0) {
    az[0] &= 248;
    az[31] &= 127;
    az[31] |= 64;
    if (Sha512(nonce, {std::span<const uint8_t>(az + 32, 32), message}) == 0) {
      ScReduce(r, nonce);
      const GeP3 R = GeScalarMultBase(r);
      GeToBytes(sm, GeP2{R.X, R.Y, R.Z});
      if (Sha512(hram, {std::span<const uint8_t>(sm, 32), publicKey, message}) == 0) {
        ScReduce(k, hram);
        ScMulAdd(sm + 32, k, az, r);
        *smlen = mlen + 64;
        rc = 0;
      }
    }
  }
  // r is as secret as the key: S = k a + r, so whoever knows r can solve for the scalar. k and
  // hram come from public data and need no wiping.
  SecureWipe(az, sizeof az);
  SecureWipe(nonce, sizeof nonce);
  SecureWipe(r, sizeof r);
  return rc;
}

int Ed25519Open(uint8_t* m, size_t* mlen, const uint8_t* sm, size_t smlen,
                const uint8_t pk[kEd25519PublicKeyLen]) {
  *mlen = std::numeric_limits<size_t>::max();
  if (smlen < 64) return -1;
  GeP3 minusA{};
  if (!GeFromBytesNegate(minusA, pk)) return -1;
  const size_t len = smlen - 64;
  const std::span<const uint8_t> message(sm + 64, len);

  // Without this check, S plus the group order would pass as a second signature for the same
  // message.
  bool valid = ScIsCanonical(sm + 32);
  if (valid) {
    uint8_t hram[64];
    uint8_t k[32];
    uint8_t check[32];
    valid = Sha512(hram, {std::span<const uint8_t>(sm, 32), std::span<const uint8_t>(pk, 32), message}) == 0;
    if (valid) {
      ScReduce(k, hram);
      // The negated key makes this [S]B - [k]A, which equals R for a matching signature.
      GeToBytes(check, GeDoubleScalarMultVartime(k, minusA, sm + 32));
      valid = CryptoVerify32(check, sm) == 0;
    }
  }
  if (!valid) {
    if (len != 0) std::memset(m, 0, len);
    return -1;
  }
  if (len != 0) std::memmove(m, sm + 64, len);
  *mlen = len;
  return 0;
}

}  // namespace ssh
