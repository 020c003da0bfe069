/*
 * Encrypts and authenticates packets with two ChaCha20 states, one for the length bytes and one
 * for the body and the tag's key. Each operation sets the nonce again from the sequence number, so
 * nothing carries over between packets and the length can be read ahead of the rest. The tag
 * covers the encrypted bytes, which fixes the order of steps in both directions.
 */
#include "ssh/transport/cryptoCHACHA20.h"

#include "ssh/transport/PacketLimits.h"
#include "ssh/transport/SecureBytes.h"
#include "ssh/transport/WireBytes.h"

namespace ssh {
namespace {

constexpr uint32_t kLengthBytes = 4;
// Block counter 1, little-endian, for the body.
constexpr uint8_t kCounterOne[8] = {1, 0, 0, 0, 0, 0, 0, 0};

// The sequence number fills the last four bytes in big-endian order: 5 becomes 00 00 00 00 00 00
// 00 05.
struct Nonce {
  uint8_t bytes[8] = {};
  explicit Nonce(uint32_t seq) {
    StoreBe32(bytes + 4, seq);
  }
};

}  // namespace

cryptoCHACHA20::cryptoCHACHA20() : cryptoSSH2("chacha20-poly1305@openssh.com", nullptr, 64, 8, kAeadTagLength) {}

void cryptoCHACHA20::SetKey(const uint8_t* key) {
  cryptoSSH2::SetKey(key);
  // A failed setup leaves the state without a context, and every packet then fails.
  static_cast<void>(ChachaKeySetup(m_main, m_key));
  static_cast<void>(ChachaKeySetup(m_header, m_key + 32));
}

bool cryptoCHACHA20::Tag(uint32_t seq, const uint8_t* data, uint32_t len, uint8_t* tag) {
  const Nonce nonce(seq);
  // Must start as zeros: encrypting zeros yields the bare keystream, which is the one-time key.
  uint8_t polyKey[kPoly1305KeyLen] = {};
  ChachaIvSetup(m_main, nonce.bytes, nullptr);
  const bool tagged = ChachaEncryptBytes(m_main, polyKey, polyKey, sizeof polyKey) &&
                      m_poly.Auth(tag, data, len, polyKey);
  SecureWipe(polyKey, sizeof polyKey);
  return tagged;
}

bool cryptoCHACHA20::Crypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len) {
  const Nonce nonce(seq);
  ChachaIvSetup(m_header, nonce.bytes, nullptr);
  // The body starts at block 1 because block 0 supplies the tag key; sharing it would expose that
  // key's keystream.
  ChachaIvSetup(m_main, nonce.bytes, kCounterOne);
  return ChachaEncryptBytes(m_header, in, out, kLengthBytes) &&
         ChachaEncryptBytes(m_main, in + kLengthBytes, out + kLengthBytes, len);
}

bool cryptoCHACHA20::Encrypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len) {
  // Encryption comes first, as the tag is taken over out. With len 16 it covers 20 bytes and is
  // written at offset 20.
  return Crypt(seq, out, in, len) && Tag(seq, out, kLengthBytes + len, out + kLengthBytes + len);
}

bool cryptoCHACHA20::Decrypt(uint32_t seq, uint8_t* out, const uint8_t* in, uint32_t len) {
  uint8_t expected[kPoly1305TagLen];
  // The tag is checked before Crypt writes anything, so a forged packet leaves out untouched.
  if (!Tag(seq, in, kLengthBytes + len, expected)) return false;
  if (!ConstantTimeEquals({expected, sizeof expected}, {in + kLengthBytes + len, kPoly1305TagLen})) return false;
  return Crypt(seq, out, in, len);
}

uint32_t cryptoCHACHA20::DecryptLength(uint32_t seq, const uint8_t* bytes, uint32_t len) {
  if (len < kLengthBytes) return 0;
  const Nonce nonce(seq);
  // Decrypts into a local copy; the caller's bytes stay encrypted, as Decrypt needs them for the
  // tag.
  uint8_t clear[kLengthBytes];
  ChachaIvSetup(m_header, nonce.bytes, nullptr);
  if (!ChachaEncryptBytes(m_header, bytes, clear, kLengthBytes)) return 0;
  return LoadBe32(clear);
}

}  // namespace ssh
