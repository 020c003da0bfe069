#pragma once

#include "ssh/transport/cryptoSSH2.h"

namespace ssh {

// AES in counter mode (RFC 4344): the IV is the 128-bit big-endian counter block, and the
// keystream carries from call to call. Encryption and decryption are the same operation.
class cryptoAESctr : public cryptoSSH2 {
public:
  bool Encrypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len) override;
  bool Decrypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len) override;

protected:
  cryptoAESctr(const char* name, const char* libraryName, int keyLength);
};

class cryptoAES128ctr : public cryptoAESctr {
public:
  cryptoAES128ctr();
};
class cryptoAES192ctr : public cryptoAESctr {
public:
  cryptoAES192ctr();
};
class cryptoAES256ctr : public cryptoAESctr {
public:
  cryptoAES256ctr();
};

}  // namespace ssh
