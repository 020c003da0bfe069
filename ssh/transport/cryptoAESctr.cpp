#include "ssh/transport/cryptoAESctr.h"

namespace ssh {

cryptoAESctr::cryptoAESctr(const char* name, const char* libraryName, int keyLength)
    : cryptoSSH2(name, libraryName, keyLength, 16) {}

bool cryptoAESctr::Encrypt(uint32_t, uint8_t* out, const uint8_t* in, uint32_t len) {
  return Update(true, out, in, len);
}

// The keystream is the same both ways, so the context always runs in the encrypting direction.
bool cryptoAESctr::Decrypt(uint32_t, uint8_t* out, const uint8_t* in, uint32_t len) {
  return Update(true, out, in, len);
}

cryptoAES128ctr::cryptoAES128ctr() : cryptoAESctr("aes128-ctr", "AES-128-CTR", 16) {}
cryptoAES192ctr::cryptoAES192ctr() : cryptoAESctr("aes192-ctr", "AES-192-CTR", 24) {}
cryptoAES256ctr::cryptoAES256ctr() : cryptoAESctr("aes256-ctr", "AES-256-CTR", 32) {}

}  // namespace ssh
