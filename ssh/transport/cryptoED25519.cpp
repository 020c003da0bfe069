/*
 * Signs and checks ssh-ed25519 signatures over raw key bytes held in the object. The Ed25519
 * routines work on a signed message, which is the signature followed by the data, so Verify joins
 * the two before the call and Sign cuts the signature off the front afterwards. Sign uses the
 * secret key alone, while checking, comparing and the public blob use the public key.
 */
#include "ssh/transport/cryptoED25519.h"

#include <cstring>

namespace ssh {
namespace {

constexpr const char* kName = "ssh-ed25519";
// Longest data Sign accepts: the signed message's length must stay below 2^31.
constexpr size_t kMaxSignedData = 2147483583;

}  // namespace

cryptoED25519::cryptoED25519() : cryptoKEX(kName) {}

cryptoED25519::~cryptoED25519() { SecureWipe(m_secretKey, sizeof m_secretKey); }

// The second half of the secret key is the public key; copying it out keeps Verify, GetPublicBlob
// and IsEqual in step with what Sign uses.
void cryptoED25519::SetSecretKey(std::span<const uint8_t, kEd25519SecretKeyLen> secretKey) {
  std::memcpy(m_secretKey, secretKey.data(), sizeof m_secretKey);
  std::memcpy(m_publicKey, secretKey.data() + 32, sizeof m_publicKey);
}

int cryptoED25519::Verify(std::span<const uint8_t> signature, std::span<const uint8_t> data) {
  SecureBytes sig;
  if (!ReadSignatureBlob(signature, kName, sig) || sig.size() != kEd25519SignatureLen) return -1;
  // The signed message: signature, then the data.
  std::vector<uint8_t> signedMessage(sig.span().begin(), sig.span().end());
  signedMessage.insert(signedMessage.end(), data.begin(), data.end());
  std::vector<uint8_t> message(data.size());
  size_t messageLen = 0;
  // A malformed blob has already given -1; from here on a failed check is 0, and the recovered
  // length must match the data as well.
  const int rc = Ed25519Open(message.data(), &messageLen, signedMessage.data(), signedMessage.size(), m_publicKey);
  return rc == 0 && messageLen == data.size() ? 1 : 0;
}

int cryptoED25519::Sign(std::vector<uint8_t>& blob, std::span<const uint8_t> data) {
  blob.clear();
  // The largest size that passes is 2147483582; with the 64 signature bytes that makes 2147483646,
  // still below 2^31.
  if (data.size() >= kMaxSignedData) return -1;
  std::vector<uint8_t> signedMessage(kEd25519SignatureLen + data.size());
  size_t len = 0;
  if (Ed25519Sign(signedMessage.data(), &len, data.data(), data.size(), m_secretKey) != 0) return -1;
  MakeSignatureBlob(blob, kName, std::span<const uint8_t>(signedMessage.data(), kEd25519SignatureLen));
  return 0;
}

CSSHBuffer& cryptoED25519::GetPublicBlob() {
  m_publicBlob.Clear();
  m_publicBlob.PutCString(kName);
  m_publicBlob.PutString(m_publicKey, kEd25519PublicKeyLen);
  return m_publicBlob;
}

int cryptoED25519::SetPublicBlob(CSSHBuffer& blob) {
  const SecureBytes name = blob.GetString();
  const SecureBytes key = blob.GetString();
  // Both strings are read before the single truncation test, and the length must match exactly
  // because the copy below takes a fixed number of bytes.
  if (blob.Truncated() || name.view() != kName || key.size() != kEd25519PublicKeyLen) return 0;
  std::memcpy(m_publicKey, key.data(), kEd25519PublicKeyLen);
  return 1;
}

int cryptoED25519::IsEqual(const cryptoKEX& other) const {
  const auto* ed = dynamic_cast<const cryptoED25519*>(&other);
  if (ed == nullptr) return 0;
  return std::memcmp(m_publicKey, ed->m_publicKey, kEd25519PublicKeyLen) == 0 ? 1 : 0;
}

}  // namespace ssh
