/*
 * Runs packet data through an OpenSSL CBC cipher, or copies it unchanged when no library cipher is
 * named. The constructor fetches the cipher and makes the context, while SetKey and SetIV only
 * fill member buffers. The first Encrypt or Decrypt loads those buffers into the context by way of
 * Update and StartContext, so key and IV must be set before the first packet.
 */
#include "ssh/transport/cryptoSSH2.h"

#include <cstring>

#include "ssh/transport/CryptoInit.h"
#include "ssh/transport/SecureBytes.h"

namespace ssh {

cryptoSSH2::cryptoSSH2() : cryptoSSH2("none", nullptr, 0, 8) {}

cryptoSSH2::cryptoSSH2(const char* name, const char* libraryName, int keyLength, int blockSize, uint32_t tagLength)
    : m_name(name),
      m_blockSize(blockSize),
      m_keyLength(keyLength),
      m_tagLength(tagLength),
      m_libraryName(libraryName) {
  if (libraryName == nullptr) return;
  EnsureCryptoProviders();
  // A failed fetch raises no error here: m_cipher stays null, Available() turns false and
  // StartContext refuses.
  m_cipher.reset(EVP_CIPHER_fetch(nullptr, libraryName, nullptr));
  m_ctx.reset(EVP_CIPHER_CTX_new());
}

cryptoSSH2::~cryptoSSH2() {
  SecureWipe(m_key, sizeof m_key);
  SecureWipe(m_iv, sizeof m_iv);
  // The context's own key schedule is cleansed by EVP_CIPHER_CTX_free.
}

void cryptoSSH2::SetKey(const uint8_t* key) {
  if (key == nullptr) {
    SecureWipe(m_key, sizeof m_key);
    return;
  }
  // Reads m_keyLength bytes whatever the caller has, for instance 24 for 3des-cbc.
  std::memcpy(m_key, key, static_cast<size_t>(m_keyLength));
}

void cryptoSSH2::SetIV(const uint8_t* iv) {
  if (iv == nullptr) {
    SecureWipe(m_iv, sizeof m_iv);
    return;
  }
  std::memcpy(m_iv, iv, static_cast<size_t>(m_blockSize));
}

bool cryptoSSH2::StartContext(bool encrypt) {
  // The first call fixes the direction, key and IV; later calls return here and carry on with the
  // chaining state in the context.
  if (m_started) return true;
  if (m_cipher == nullptr || m_ctx == nullptr) return false;
  if (EVP_CipherInit_ex2(m_ctx.get(), m_cipher.get(), m_key, m_iv, encrypt ? 1 : 0, nullptr) != 1) return false;
  // With padding on, decryption would hold back the last block and the length check in Update
  // would fail.
  EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0);
  m_started = true;
  return true;
}

bool cryptoSSH2::Update(bool encrypt, uint8_t* out, const uint8_t* in, uint32_t len) {
  if (!StartContext(encrypt)) return false;
  int outLen = 0;
  // A partial block counts as failure: 20 bytes with 16-byte blocks give only 16 bytes out.
  return EVP_CipherUpdate(m_ctx.get(), out, &outLen, in, static_cast<int>(len)) == 1 &&
         outLen == static_cast<int>(len);
}

bool cryptoSSH2::Encrypt(uint32_t, uint8_t* out, const uint8_t* in, uint32_t len) {
  if (m_libraryName != nullptr) return Update(true, out, in, len);
  if (out != in && len != 0) std::memmove(out, in, len);
  return true;
}

bool cryptoSSH2::Decrypt(uint32_t, uint8_t* out, const uint8_t* in, uint32_t len) {
  if (m_libraryName != nullptr) return Update(false, out, in, len);
  if (out != in && len != 0) std::memmove(out, in, len);
  return true;
}

uint32_t cryptoSSH2::DecryptLength(uint32_t, const uint8_t*, uint32_t len) { return len; }

cryptoAES128::cryptoAES128() : cryptoSSH2("aes128-cbc", "AES-128-CBC", 16, 16) {}
cryptoAES192::cryptoAES192() : cryptoSSH2("aes192-cbc", "AES-192-CBC", 24, 16) {}
cryptoAES256::cryptoAES256() : cryptoSSH2("aes256-cbc", "AES-256-CBC", 32, 16) {}
cryptoRijndael128::cryptoRijndael128() : cryptoSSH2("rijndael128-cbc", "AES-128-CBC", 16, 16) {}
cryptoRijndael192::cryptoRijndael192() : cryptoSSH2("rijndael192-cbc", "AES-192-CBC", 24, 16) {}
cryptoRijndael256::cryptoRijndael256() : cryptoSSH2("rijndael256-cbc", "AES-256-CBC", 32, 16) {}
cryptoRijndaelCBC::cryptoRijndaelCBC() : cryptoSSH2("rijndael-cbc@lysator.liu.se", "AES-256-CBC", 32, 16) {}
crypto2DES3::crypto2DES3() : cryptoSSH2("3des-cbc", "DES-EDE3-CBC", 24, 8) {}
cryptoBF2::cryptoBF2() : cryptoSSH2("blowfish-cbc", "BF-CBC", 16, 8) {}
cryptoCAST128::cryptoCAST128() : cryptoSSH2("cast128-cbc", "CAST5-CBC", 16, 8) {}

}  // namespace ssh
