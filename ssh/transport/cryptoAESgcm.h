#pragma once

#include "ssh/transport/cryptoSSH2.h"

namespace ssh {

// AES-GCM in its OpenSSH form (RFC 5647 framing): the first 12 IV bytes are the nonce, whose last
// 8 bytes count packets; the 4 length bytes travel in the clear as additional data and a 16-byte
// tag follows the body.
class cryptoAESgcm : public cryptoSSH2 {
public:
  bool Encrypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len) override;
  bool Decrypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len) override;
  uint32_t DecryptLength(uint32_t seq, const uint8_t* bytes, uint32_t len) override;

protected:
  cryptoAESgcm(const char* name, const char* libraryName, int keyLength);

private:
  [[nodiscard]] bool Start(bool encrypt);
  [[nodiscard]] bool Crypt(bool encrypt, uint8_t* out, const uint8_t* in, uint32_t len);
};

class cryptoAES128gcm : public cryptoAESgcm {
public:
  cryptoAES128gcm();
};
class cryptoAES256gcm : public cryptoAESgcm {
public:
  cryptoAES256gcm();
};

}  // namespace ssh
