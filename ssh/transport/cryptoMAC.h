#pragma once

#include <cstdint>
#include <memory>

#include <openssl/evp.h>

#include "ssh/transport/OpenSslTypes.h"
#include "ssh/transport/PacketLimits.h"

namespace ssh {

// The MAC of one direction of an SSH connection: HMAC over the sequence number (4 big-endian
// bytes) and the packet. The base is "none" (no key, no MAC). The HMAC is keyed once per key set
// and re-initialised with that key for each packet. One thread at a time.
class cryptoMAC {
public:
  cryptoMAC();
  virtual ~cryptoMAC();
  cryptoMAC(const cryptoMAC&) = delete;
  cryptoMAC& operator=(const cryptoMAC&) = delete;

  // Keeps KeyLength() bytes of `key` (nullptr: no key).
  void SetKey(const uint8_t* key);
  // The MAC of the sequence number and `len` bytes (MacLength() bytes at the address, valid
  // until the next call); nullptr when there is no key or the library fails.
  [[nodiscard]] virtual const uint8_t* Compute(uint32_t seq, const uint8_t* data, uint32_t len);

  // The name the session logs ("hmac-sha384" for hmac-sha2-384, empty for none).
  const char* GetName() const { return m_name; }
  // The negotiated name ("none" for the base).
  const char* SshName() const { return m_sshName; }
  int KeyLength() const { return m_keyLength; }
  int MacLength() const { return m_macLength; }
  bool IsEncryptThenMac() const { return m_etm; }
  bool HasKey() const { return m_key != nullptr; }

protected:
  // `digest` is the library's digest name; the key and MAC lengths are its size.
  cryptoMAC(const char* sshName, const char* logName, const char* digest, bool etm);

private:
  uint8_t m_result[kMaxMacLength] = {};
  const char* m_sshName;
  const char* m_name;
  const char* m_digest;
  int m_keyLength = 0;
  int m_macLength = 0;
  std::unique_ptr<uint8_t[]> m_key;
  bool m_etm = false;
  MacCtxPtr m_ctx;
};

class cryptoSHA1 : public cryptoMAC {
public:
  cryptoSHA1();
};
class cryptoSHA2_256 : public cryptoMAC {
public:
  cryptoSHA2_256();
};
class cryptoSHA2_384 : public cryptoMAC {
public:
  cryptoSHA2_384();
};
class cryptoSHA2_512 : public cryptoMAC {
public:
  cryptoSHA2_512();
};
class cryptoSHA2_256_etm : public cryptoMAC {
public:
  cryptoSHA2_256_etm();
};
class cryptoSHA2_512_etm : public cryptoMAC {
public:
  cryptoSHA2_512_etm();
};
class cryptoMD5 : public cryptoMAC {
public:
  cryptoMD5();
};

}  // namespace ssh
