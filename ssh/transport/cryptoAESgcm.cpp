/*
 * Encrypts and decrypts whole packets with AES-GCM. Both directions run through Crypt, which sets
 * up the library context on first use and then takes one nonce per packet. A buffer holds 4 length
 * bytes, the body and the tag, and len counts the body alone.
 */
#include "ssh/transport/cryptoAESgcm.h"

#include <cstring>

#include "ssh/transport/PacketLimits.h"
#include "ssh/transport/WireBytes.h"

namespace ssh {
namespace {

constexpr uint32_t kLengthBytes = 4;

}  // namespace

cryptoAESgcm::cryptoAESgcm(const char* name, const char* libraryName, int keyLength)
    : cryptoSSH2(name, libraryName, keyLength, 16, kAeadTagLength) {}

// The first call fixes the direction and takes up the key and IV, so both must be set before it.
// While m_started holds, later calls change nothing, and one object serves one direction.
bool cryptoAESgcm::Start(bool encrypt) {
  if (m_started) return true;
  if (m_cipher == nullptr || m_ctx == nullptr) return false;
  const int enc = encrypt ? 1 : 0;
  if (EVP_CipherInit_ex2(m_ctx.get(), m_cipher.get(), nullptr, nullptr, enc, nullptr) != 1) return false;
  // The whole 12-byte IV is the fixed part plus the invocation counter IV_GEN advances.
  if (EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_SET_IV_FIXED, -1, m_iv) != 1) return false;
  if (EVP_CipherInit_ex2(m_ctx.get(), nullptr, m_key, nullptr, enc, nullptr) != 1) return false;
  m_started = true;
  return true;
}

bool cryptoAESgcm::Crypt(bool encrypt, uint8_t* out, const uint8_t* in, uint32_t len) {
  if (!Start(encrypt)) return false;
  uint8_t lastIv[1];
  // Loads this packet's nonce and steps the counter. It must run once per packet on both sides, or
  // the peers' nonces drift apart and tags stop matching.
  if (EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_IV_GEN, 1, lastIv) != 1) return false;
  if (!encrypt) {
    // The tag is only read here; the cast is the library's interface.
    auto* tag = const_cast<uint8_t*>(in + kLengthBytes + len);
    if (EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_SET_TAG, kAeadTagLength, tag) != 1) return false;
  }
  // A null output marks the input as additional data, which has to precede the body. For this
  // cipher EVP_Cipher returns a byte count or -1, hence the tests for < 0.
  if (EVP_Cipher(m_ctx.get(), nullptr, in, kLengthBytes) < 0) return false;
  if (out != in) std::memmove(out, in, kLengthBytes);
  // When decrypting, plaintext reaches out before the tag is checked, so the caller must discard
  // it if Crypt returns false.
  if (len != 0 && EVP_Cipher(m_ctx.get(), out + kLengthBytes, in + kLengthBytes, len) < 0) return false;
  // The finishing call checks the tag when decrypting.
  if (EVP_Cipher(m_ctx.get(), nullptr, nullptr, 0) < 0) return false;
  if (!encrypt) return true;
  return EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_GET_TAG, kAeadTagLength, out + kLengthBytes + len) == 1;
}

bool cryptoAESgcm::Encrypt(uint32_t, uint8_t* out, const uint8_t* in, uint32_t len) {
  return Crypt(true, out, in, len);
}

bool cryptoAESgcm::Decrypt(uint32_t, uint8_t* out, const uint8_t* in, uint32_t len) {
  return Crypt(false, out, in, len);
}

uint32_t cryptoAESgcm::DecryptLength(uint32_t, const uint8_t* bytes, uint32_t len) {
  // Reads the clear length without touching the context, so peeking uses up no nonce; 0 means too
  // few bytes.
  if (len < kLengthBytes) return 0;
  return LoadBe32(bytes);
}

cryptoAES128gcm::cryptoAES128gcm() : cryptoAESgcm("aes128-gcm@openssh.com", "AES-128-GCM", 16) {}
cryptoAES256gcm::cryptoAES256gcm() : cryptoAESgcm("aes256-gcm@openssh.com", "AES-256-GCM", 32) {}

}  // namespace ssh
