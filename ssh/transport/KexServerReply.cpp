/*
 * Carries out the server's half of a key exchange, from the client's value to keyed ciphers.
 * ComputeKexReply completes the exchange hash, signs it with the object from MakeHostKeySigner,
 * builds the reply and calls DeriveKey for the six key blocks. ApplyKexKeys then loads those
 * blocks into the packet layer's pending objects, which must have been installed beforehand.
 */
#include "ssh/transport/KexServerReply.h"

#include <openssl/obj_mac.h>

#include <vector>

#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/CSSHPacketLayer.h"
#include "ssh/transport/PkeyOps.h"
#include "ssh/transport/cryptECDH.h"
#include "ssh/transport/cryptoDSS.h"
#include "ssh/transport/cryptoKEX.h"
#include "ssh/transport/cryptoRSA.h"

namespace ssh {
namespace {

// The position of a letter is the index of its block, matching the subtraction of 'A' in
// KexKeys::Of.
constexpr char kLetters[] = "ABCDEF";

// mpint K || H, the start of every derivation hash.
void PutSecretAndHash(CSSHBuffer& buffer, const BIGNUM* secret, std::span<const uint8_t> exchangeHash) {
  buffer.PutBignum(secret);
  buffer.Append(exchangeHash);
}

}  // namespace

SecureBytes DeriveKey(const EVP_MD* digest, char letter, uint32_t need, std::span<const uint8_t> exchangeHash,
                      const BIGNUM* secret, std::span<const uint8_t> sessionId) {
  const int size = EVP_MD_get_size(digest);
  // Guarantees that the first digest fits the block before it is written there.
  if (size <= 0 || static_cast<uint32_t>(size) > kDerivedBlockLength) return SecureBytes();
  const auto c = static_cast<uint32_t>(size);
  SecureBytes block(kDerivedBlockLength);
  CSSHBuffer input;
  PutSecretAndHash(input, secret, exchangeHash);
  input.PutByte(static_cast<uint8_t>(letter));
  input.Append(sessionId);
  if (!Digest(digest, input.Unread(), block.data())) return SecureBytes();
  // Whole digests are added until the need is met: with 32-byte digests and a need of 64, made
  // goes from 32 to 64 after one extra round. The second condition keeps each write inside the
  // 256-byte block, so a larger need is cut off there.
  for (uint32_t made = c; made < need && made + c <= kDerivedBlockLength; made += c) {
    input.Clear();
    PutSecretAndHash(input, secret, exchangeHash);
    // Every earlier byte is hashed again, not just the last digest; the letter and session id
    // enter only the first round.
    input.Append(block.data(), made);
    if (!Digest(digest, input.Unread(), block.data() + made)) return SecureBytes();
  }
  return block;
}

std::unique_ptr<cryptoKEX> MakeHostKeySigner(std::string_view name, const CSSHKeyPair& keys) {
  EVP_PKEY* rsa = keys.RsaKey();
  EVP_PKEY* ec = keys.EcKey();
  if (rsa != nullptr) {
    if (name == "ssh-rsa") return std::make_unique<cryptoRSA>(rsa);
    if (name == "rsa-sha2-256") return std::make_unique<cryptoRSA_SHA2_256>(rsa);
    if (name == "rsa-sha2-512") return std::make_unique<cryptoRSA_SHA2_512>(rsa);
  }
  if (name == "ssh-dss" && keys.DsaKey() != nullptr) return std::make_unique<cryptoDSS>(keys.DsaKey());
  if (ec != nullptr) {
    // The curve must agree with the name, so a P-384 key asked for "ecdsa-sha2-nistp256" yields
    // null.
    const int nid = keys.CurveNid();
    if (name == "ecdsa-sha2-nistp256" && nid == NID_X9_62_prime256v1) return std::make_unique<cryptECDH256>(ec);
    if (name == "ecdsa-sha2-nistp384" && nid == NID_secp384r1) return std::make_unique<cryptECDH384>(ec);
    if (name == "ecdsa-sha2-nistp521" && nid == NID_secp521r1) return std::make_unique<cryptECDH521>(ec);
  }
  return nullptr;
}

KexResult ComputeKexReply(const KexReplyInput& in, SecureBytes& sessionId, KexReplyOutput& out) {
  CSSHBuffer& hostBlob = in.signer.GetPublicBlob();
  if (hostBlob.GetLength() == 0) return KexResult::kNoHostKey;
  // The same bytes go into the exchange hash and the reply; if they differed, the client would
  // compute another hash and reject the signature.
  const SecureBytes hostKey(hostBlob.GetData(), hostBlob.GetLength());
  in.hash.PutString(hostKey.span());

  CSSHBuffer serverValue;
  BignumPtr secret;
  const KexResult result = in.method.ServerExchange(in.client, in.keyMaterialLength, in.hash, serverValue, secret);
  if (result != KexResult::kOk) return result;
  // The shared secret is the last field of the hash input, so it follows whatever the method
  // appended.
  in.hash.PutBignum(secret.get());

  const EVP_MD* digest = in.method.Digest();
  const int size = EVP_MD_get_size(digest);
  if (size <= 0) return KexResult::kHashFailed;
  out.exchangeHash = SecureBytes(static_cast<size_t>(size));
  if (!Digest(digest, in.hash.Unread(), out.exchangeHash.data())) return KexResult::kHashFailed;
  // Only the first exchange sets the identifier; a rekey keeps the old one. This has to come
  // before the derivation below, which hashes it.
  if (sessionId.empty()) sessionId = out.exchangeHash;

  std::vector<uint8_t> signature;
  {
    // A default-constructed lock owns no mutex, so a null signLock simply means no locking. The
    // enclosing scope releases the mutex before the reply is built.
    std::unique_lock<std::mutex> lock;
    if (in.signLock != nullptr) lock = std::unique_lock<std::mutex>(*in.signLock);
    if (in.signer.Sign(signature, out.exchangeHash.span()) != 0 || signature.empty()) return KexResult::kSignFailed;
  }

  out.reply.Clear();
  out.reply.PutString(hostKey.span());
  // Appended without a length prefix, unlike the host key and signature around it.
  out.reply.Append(serverValue.Unread());
  out.reply.PutString(signature);

  for (size_t i = 0; i < out.keys.blocks.size(); ++i) {
    out.keys.blocks[i] = DeriveKey(digest, kLetters[i], in.keyMaterialLength, out.exchangeHash.span(), secret.get(),
                                   sessionId.span());
    if (out.keys.blocks[i].empty()) return KexResult::kHashFailed;
  }
  return KexResult::kOk;
}

bool ApplyKexKeys(CSSHPacketLayer& layer, const KexKeys& keys) {
  cryptoSSH2* cipherIn = layer.PendingReceiveCipher();
  cryptoSSH2* cipherOut = layer.PendingSendCipher();
  cryptoMAC* macIn = layer.PendingReceiveMac();
  cryptoMAC* macOut = layer.PendingSendMac();
  // All four are checked before the first is keyed, so a missing object never leaves the others
  // partly set.
  if (cipherIn == nullptr || cipherOut == nullptr || macIn == nullptr || macOut == nullptr) return false;
  cipherIn->SetIV(keys.Of('A').data());
  cipherOut->SetIV(keys.Of('B').data());
  cipherIn->SetKey(keys.Of('C').data());
  cipherOut->SetKey(keys.Of('D').data());
  macIn->SetKey(keys.Of('E').data());
  macOut->SetKey(keys.Of('F').data());
  return true;
}

}  // namespace ssh
