/*
 * Computes Poly1305 tags with one libcrypto MAC context, created in the constructor and keyed
 * again by each Auth call.
 */
#include "ssh/transport/Poly1305.h"

#include "ssh/transport/CryptoInit.h"

namespace ssh {

Poly1305::Poly1305() {
  if (!EnsureCryptoProviders()) return;
  const EvpMacPtr mac(EVP_MAC_fetch(nullptr, "POLY1305", nullptr));
  // The context holds its own reference to the algorithm, so mac may go. If any step fails, ctx_
  // stays null and Auth returns false.
  if (mac != nullptr) ctx_.reset(EVP_MAC_CTX_new(mac.get()));
}

bool Poly1305::Auth(uint8_t tag[kPoly1305TagLen], const uint8_t* msg, size_t len,
                    const uint8_t key[kPoly1305KeyLen]) {
  if (ctx_ == nullptr) return false;
  size_t tagLen = 0;
  return EVP_MAC_init(ctx_.get(), key, kPoly1305KeyLen, nullptr) == 1 &&
         EVP_MAC_update(ctx_.get(), msg, len) == 1 &&
         EVP_MAC_final(ctx_.get(), tag, &tagLen, kPoly1305TagLen) == 1 && tagLen == kPoly1305TagLen;
}

}  // namespace ssh
