#pragma once

#include <cstdint>
#include <memory>

#include <openssl/evp.h>

#include "ssh/transport/OpenSslTypes.h"

namespace ssh {

// The cipher of one direction of an SSH connection. The base is "none" (a plain copy) and runs
// every CBC cipher on a library cipher; subclasses add CTR, GCM and ChaCha20-Poly1305. Key and IV
// come from key derivation (SetKey, SetIV), then Encrypt or Decrypt is called for each packet
// with whole blocks, so chaining carries from packet to packet. One thread at a time.
class cryptoSSH2 {
public:
  cryptoSSH2();
  virtual ~cryptoSSH2();
  cryptoSSH2(const cryptoSSH2&) = delete;
  cryptoSSH2& operator=(const cryptoSSH2&) = delete;

  // Copies KeyLength() bytes (nullptr: none).
  virtual void SetKey(const uint8_t* key);
  // Copies BlockSize() bytes (nullptr: zeros).
  virtual void SetIV(const uint8_t* iv);
  // Ordinary ciphers: `len` bytes from `in` to `out` (whole blocks; in == out allowed).
  // AEAD ciphers: `in` holds the 4 length bytes and `len` body bytes; `out` receives the length
  // bytes, the encrypted body and the tag. False when the library fails.
  [[nodiscard]] virtual bool Encrypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len);
  // As Encrypt; for AEAD ciphers `in` also holds the tag after the body, and false means the tag
  // does not verify (nothing usable is written).
  [[nodiscard]] virtual bool Decrypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len);
  // AEAD ciphers: the packet_length of the packet starting at `bytes` (`len` bytes available);
  // the base returns `len`.
  [[nodiscard]] virtual uint32_t DecryptLength(uint32_t seq, const uint8_t* bytes, uint32_t len);

  const char* GetName() const { return m_name; }
  int BlockSize() const { return m_blockSize; }
  int KeyLength() const { return m_keyLength; }
  uint32_t TagLength() const { return m_tagLength; }
  // False when the library cipher behind the name is not available (a provider is missing).
  bool Available() const { return m_libraryName == nullptr || m_cipher != nullptr; }

protected:
  // `libraryName` names the library cipher ("AES-128-CBC"), nullptr for none.
  cryptoSSH2(const char* name, const char* libraryName, int keyLength, int blockSize, uint32_t tagLength = 0);

  // Initialises the context for the direction on first use; false when the library refuses.
  [[nodiscard]] bool StartContext(bool encrypt);
  // StartContext, then the library's update over whole blocks.
  [[nodiscard]] bool Update(bool encrypt, uint8_t* out, const uint8_t* in, uint32_t len);

  const char* m_name;
  int m_blockSize;
  int m_keyLength;
  uint32_t m_tagLength;
  const char* m_libraryName;
  uint8_t m_key[256] = {};
  uint8_t m_iv[256] = {};
  bool m_started = false;
  CipherCtxPtr m_ctx;
  EvpCipherPtr m_cipher;
};

class cryptoAES128 : public cryptoSSH2 {
public:
  cryptoAES128();
};
class cryptoAES192 : public cryptoSSH2 {
public:
  cryptoAES192();
};
class cryptoAES256 : public cryptoSSH2 {
public:
  cryptoAES256();
};
class cryptoRijndael128 : public cryptoSSH2 {
public:
  cryptoRijndael128();
};
class cryptoRijndael192 : public cryptoSSH2 {
public:
  cryptoRijndael192();
};
class cryptoRijndael256 : public cryptoSSH2 {
public:
  cryptoRijndael256();
};
class cryptoRijndaelCBC : public cryptoSSH2 {
public:
  cryptoRijndaelCBC();
};
class crypto2DES3 : public cryptoSSH2 {
public:
  crypto2DES3();
};
// Blowfish and CAST5 come from the library's "legacy" provider.
class cryptoBF2 : public cryptoSSH2 {
public:
  cryptoBF2();
};
class cryptoCAST128 : public cryptoSSH2 {
public:
  cryptoCAST128();
};

}  // namespace ssh
