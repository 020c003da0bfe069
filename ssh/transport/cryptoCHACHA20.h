#pragma once

#include "ssh/transport/Chacha.h"
#include "ssh/transport/Poly1305.h"
#include "ssh/transport/cryptoSSH2.h"

namespace ssh {

// "chacha20-poly1305@openssh.com": a 64-byte key, the second half encrypting the 4 length bytes
// (header state), the first half the body from block 1 and, from block 0, the Poly1305 key of
// the tag over length and body. The nonce is the packet's sequence number.
class cryptoCHACHA20 : public cryptoSSH2 {
public:
  cryptoCHACHA20();
  void SetKey(const uint8_t* key) override;
  void SetIV(const uint8_t*) override {}
  bool Encrypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len) override;
  bool Decrypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len) override;
  uint32_t DecryptLength(uint32_t seq, const uint8_t* bytes, uint32_t len) override;

private:
  // Both false when the library fails.
  [[nodiscard]] bool Tag(uint32_t seq, const uint8_t* data, uint32_t len, uint8_t* tag);
  [[nodiscard]] bool Crypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len);

  ChachaState m_main;
  ChachaState m_header;
  Poly1305 m_poly;
};

}  // namespace ssh
