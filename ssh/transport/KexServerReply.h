#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/SecureBytes.h"
#include "ssh/transport/cryptoDH.h"

namespace ssh {

class CSSHKeyPair;
class CSSHPacketLayer;
class cryptoKEX;

// Bytes of one derived key block; the bytes after those needed are zeros.
inline constexpr uint32_t kDerivedBlockLength = 256;

// The key blocks of one exchange by letter (RFC 4253 section 7.2): A IV client to server, B IV
// server to client, C cipher key client to server, D cipher key server to client, E MAC key
// client to server, F MAC key server to client.
struct KexKeys {
  std::array<SecureBytes, 6> blocks;
  const SecureBytes& Of(char letter) const { return blocks[static_cast<size_t>(letter - 'A')]; }
};

// HASH(mpint K || H || letter || session id), extended with HASH(mpint K || H || bytes so far)
// until `need` bytes are made, in a zero-filled block of 256 bytes. Empty when the digest fails.
[[nodiscard]] SecureBytes DeriveKey(const EVP_MD* digest, char letter, uint32_t need,
                                    std::span<const uint8_t> exchangeHash, const BIGNUM* secret,
                                    std::span<const uint8_t> sessionId);

// The signing object of a host-key algorithm over the pair's key of that kind ("ssh-rsa",
// "rsa-sha2-256", "rsa-sha2-512", "ssh-dss", "ecdsa-sha2-nistp256/384/521"); null when the name is
// unknown or the pair lacks the key (an ECDSA name needs its curve).
[[nodiscard]] std::unique_ptr<cryptoKEX> MakeHostKeySigner(std::string_view name, const CSSHKeyPair& keys);

// What the server's reply to one exchange message needs.
struct KexReplyInput {
  cryptoDH& method;
  cryptoKEX& signer;
  // V_C, V_S, I_C and I_S on entry; the rest of the exchange hash input is appended.
  CSSHBuffer& hash;
  // The client's message after its number.
  CSSHBuffer& client;
  uint32_t keyMaterialLength;
  // Taken only around the signature, where the server's shared host key is used; may be null.
  std::mutex* signLock = nullptr;
};

struct KexReplyOutput {
  // The reply's fields after its number: string K_S, the server's value, string signature.
  CSSHBuffer reply;
  // H of this exchange.
  SecureBytes exchangeHash;
  KexKeys keys;
};

// The server's side of one exchange: K_S, the method's fields and K complete the exchange hash;
// H is hashed and signed, the session identifier becomes H when it is empty, the reply is built
// and the keys are derived for `keyMaterialLength` bytes.
[[nodiscard]] KexResult ComputeKexReply(const KexReplyInput& in, SecureBytes& sessionId, KexReplyOutput& out);

// Keys the packet layer's pending ciphers and MACs: IVs A and B, cipher keys C and D, MAC keys E
// and F (receive side first). False when a pending object is missing.
[[nodiscard]] bool ApplyKexKeys(CSSHPacketLayer& layer, const KexKeys& keys);

}  // namespace ssh
