/*
 * Turns messages into SSH packets and received bytes back into messages. Outgoing data passes from
 * m_outgoing through FramePacket into m_output and on to the socket; incoming data passes from
 * m_input through ReadOnePacket into m_incoming, with m_pendingLength remembering a packet whose
 * length is known but whose rest has not arrived. Both directions derive their layout from
 * Framing, so sender and receiver rules stay in step. New keys must be set as pending before a
 * direction is activated, and the send side is activated only after NEWKEYS has been framed, since
 * that message still travels under the old state. Framing errors that may upset shared state, and
 * malformed input, are permanent.
 */
#include "ssh/transport/CSSHPacketLayer.h"

#include <cstring>
#include <utility>

#include <openssl/rand.h>

#include "ssh/transport/CyubWinSocket.h"
#include "ssh/transport/PacketLimits.h"
#include "ssh/transport/WireBytes.h"

namespace ssh {
namespace {

constexpr uint8_t kMsgIgnore = 2;
constexpr uint8_t kMsgDebug = 4;
constexpr uint8_t kMsgNewKeys = 21;
// packet_length and padding_length.
constexpr uint32_t kHeaderBytes = 5;
constexpr uint32_t kLengthBytes = 4;
constexpr uint32_t kMinPadding = 4;
// Packets are aligned to 8 bytes even before a cipher is in force.
constexpr uint32_t kPlainBlock = 8;
constexpr int kCompressionLevel = 6;

// How one direction frames its packets under its current objects.
struct Framing {
  uint32_t block;   // alignment unit
  uint32_t tag;     // AEAD tag bytes
  bool etm;         // encrypt-then-MAC
  uint32_t prefix;  // length bytes left in the clear (and out of the alignment)
  uint32_t macLen;  // MAC bytes after the packet

  // Members initialise in declaration order, and this depends on it: etm reads tag, and prefix
  // reads both. An AEAD cipher brings its own tag, so the separate MAC is then ignored and macLen
  // is 0.
  Framing(bool keys, const cryptoSSH2& cipher, const cryptoMAC& mac)
      : block(keys ? static_cast<uint32_t>(cipher.BlockSize()) : kPlainBlock),
        tag(keys ? cipher.TagLength() : 0),
        etm(keys && tag == 0 && mac.IsEncryptThenMac()),
        prefix(etm || tag != 0 ? kLengthBytes : 0),
        macLen(keys && tag == 0 ? static_cast<uint32_t>(mac.MacLength()) : 0) {}
};

// The 5 bytes packet_length and padding_length are later written into.
void AppendHeaderSpace(CSSHBuffer& payload) {
  const uint8_t header[kHeaderBytes] = {};
  payload.Append(header, kHeaderBytes);
}

}  // namespace

CSSHPacketLayer::CSSHPacketLayer() = default;

CSSHPacketLayer::~CSSHPacketLayer() = default;

void CSSHPacketLayer::StartPacket(uint8_t message) {
  m_outgoing.Clear();
  AppendHeaderSpace(m_outgoing);
  m_outgoing.PutByte(message);
}

// Blocks further framing for good, since the compression or cipher state may no longer match the
// peer's. Packets already in m_output stay there.
bool CSSHPacketLayer::FailSend() {
  m_sendBroken = true;
  m_outgoing.Clear();
  return false;
}

bool CSSHPacketLayer::FramePacket() {
  if (m_sendBroken) return false;
  if (m_outgoing.GetLength() <= kHeaderBytes) return false;
  // Taken now because compression below hides the message number, which the padding choice still
  // needs.
  const uint8_t message = m_outgoing.GetData()[kHeaderBytes];
  const bool keys = m_send.keys;
  // Tested before compression, so an oversized message is dropped without touching the deflate
  // stream and the connection can go on.
  if (m_outgoing.GetLength() - kLengthBytes > kMaxPacketLength) {
    m_outgoing.Clear();
    return false;
  }
  const bool compressed = keys && m_send.compress;
  if (compressed) {
    m_work.Clear();
    // Only the payload is compressed: the reserved header is removed first and put back
    // afterwards.
    m_outgoing.Consume(kHeaderBytes);
    if (Compress(m_outgoing, m_work) != Z_OK) return FailSend();
    m_outgoing.Clear();
    AppendHeaderSpace(m_outgoing);
    m_outgoing.Append(m_work.Unread());
  }

  const Framing f(keys, *m_send.cipher, *m_send.mac);
  const uint32_t unpadded = m_outgoing.GetLength();
  // Without keys, a one-byte message is 6 bytes with its header: 8 - 6 = 2 is below the minimum,
  // so padding becomes 10 and the size 16. With a 16-byte block and a clear length field, (6 - 4)
  // % 16 = 2 gives padding 14 and 16 aligned bytes after the length.
  uint32_t padding = f.block - (unpadded - f.prefix) % f.block;
  if (padding < kMinPadding) padding += f.block;
  const uint64_t size = static_cast<uint64_t>(unpadded) + padding;
  if (size - kLengthBytes > kMaxPacketLength) {
    // The deflate stream has taken the packet already: the peer's copy would fall out of step.
    if (compressed) return FailSend();
    m_outgoing.Clear();
    return false;
  }
  if (m_output.GetLength() + size + f.tag + f.macLen > kMaxOutputBuffer) return FailSend();

  uint8_t* pad = m_outgoing.AppendSpace(padding);
  // NEWKEYS gets random padding even when it is sent in the clear.
  if (keys || message == kMsgNewKeys) {
    if (RAND_bytes(pad, static_cast<int>(padding)) != 1) return FailSend();
  } else {
    std::memset(pad, 0, padding);
  }
  uint8_t* packet = m_outgoing.GetData();
  const auto packetSize = static_cast<uint32_t>(size);
  // packet_length does not count its own four bytes: a 16-byte packet stores 12.
  StoreBe32(packet, packetSize - kLengthBytes);
  packet[kLengthBytes] = static_cast<uint8_t>(padding);

  const uint8_t* mac = nullptr;
  // Without encrypt-then-MAC the MAC covers the plaintext, so it is computed before encryption;
  // the other mode computes it from the finished output below.
  if (f.macLen > 0 && !f.etm && (mac = m_send.mac->Compute(m_send.seq, packet, packetSize)) == nullptr) {
    return FailSend();
  }
  const uint32_t start = m_output.GetLength();
  uint8_t* out = m_output.AppendSpace(packetSize + f.tag);
  bool ok = true;
  if (!keys) {
    std::memcpy(out, packet, packetSize);
  } else if (f.tag != 0) {
    ok = m_send.cipher->Encrypt(m_send.seq, out, packet, packetSize - kLengthBytes);
  } else {
    if (f.prefix != 0) std::memcpy(out, packet, f.prefix);
    ok = m_send.cipher->Encrypt(m_send.seq, out + f.prefix, packet + f.prefix, packetSize - f.prefix);
  }
  if (ok && f.macLen > 0 && f.etm) ok = (mac = m_send.mac->Compute(m_send.seq, out, packetSize)) != nullptr;
  if (!ok) {
    // Takes back the space reserved for this packet, so that FlushOutput cannot send partly
    // encrypted bytes.
    m_output.ConsumeEnd(m_output.GetLength() - start);
    return FailSend();
  }
  if (f.macLen > 0) m_output.Append(mac, f.macLen);

  // Moves on only for a packet that was really framed. It wraps to 0 after 2^32 - 1, and a key
  // switch does not reset it by itself.
  ++m_send.seq;
  ++m_send.packets;
  m_send.bytes += packetSize + f.tag + f.macLen;
  m_outgoing.Clear();
  return true;
}

int CSSHPacketLayer::SendPacket(CyubWinSocket& socket) {
  if (!FramePacket()) return -1;
  return FlushOutput(socket);
}

// One send may take only part of the buffer; the rest stays at the front for the next call. An
// empty buffer returns 0 without calling the socket.
int CSSHPacketLayer::FlushOutput(CyubWinSocket& socket) {
  if (m_output.GetLength() == 0) return 0;
  const int sent = socket.Send(m_output.GetData(), m_output.GetLength());
  if (sent > 0) m_output.Consume(static_cast<uint32_t>(sent));
  return sent;
}

uint8_t CSSHPacketLayer::Fail() {
  m_broken = true;
  m_pendingLength = 0;
  m_incoming.Clear();
  return kMalformed;
}

uint8_t CSSHPacketLayer::ReadPacket(uint32_t* remaining) {
  for (;;) {
    const uint8_t message = ReadOnePacket(remaining);
    // Results 0 and kMalformed are neither of the two skipped numbers, so they leave the loop as
    // well.
    if ((message != kMsgIgnore && message != kMsgDebug) || m_deliverIgnoreDebug) return message;
    if (message == kMsgDebug) {
      // always_display, message and language tag are dropped.
      m_incoming.GetByte();
      m_incoming.GetString();
      m_incoming.GetString();
    }
  }
}

// Works in two stages: find the length, then wait for the whole packet. A return of 0 keeps the
// progress made, and the next call resumes from it.
uint8_t CSSHPacketLayer::ReadOnePacket(uint32_t* remaining) {
  if (remaining != nullptr) *remaining = 0;
  if (m_broken) return kMalformed;
  const bool keys = m_recv.keys;
  const Framing f(keys, *m_recv.cipher, *m_recv.mac);

  if (m_pendingLength == 0) {
    m_incoming.Clear();
    if (m_input.GetLength() < f.block) return 0;
    uint32_t length = 0;
    if (f.tag != 0) {
      length = m_recv.cipher->DecryptLength(m_recv.seq, m_input.GetData(), m_input.GetLength());
    } else if (f.etm) {
      length = LoadBe32(m_input.GetData());
    } else {
      // With the length encrypted, the first block must be decrypted to learn it. The block stays
      // in m_incoming and leaves m_input, so it is never decrypted twice when the rest arrives
      // later.
      uint8_t* first = m_incoming.AppendSpace(f.block);
      if (!keys) {
        std::memcpy(first, m_input.GetData(), f.block);
      } else if (!m_recv.cipher->Decrypt(m_recv.seq, first, m_input.GetData(), f.block)) {
        return Fail();
      }
      m_input.Consume(f.block);
      length = LoadBe32(first);
    }
    // Bounds the length before it is used for waiting or for reserving space.
    if (length < kHeaderBytes || length > kMaxPacketLength) return Fail();
    // Block alignment (RFC 4253 section 6); the clear length field stays out of it.
    if ((f.prefix == 0 ? length + kLengthBytes : length) % f.block != 0) return Fail();
    m_pendingLength = length;
  }

  const uint32_t length = m_pendingLength;
  // With a 16-byte block and length 28, the packet is 32 bytes and 16 remain after the first
  // block. With a clear length nothing has been consumed yet, so the full length remains.
  const uint32_t rest = f.prefix == 0 ? length + kLengthBytes - f.block : length;
  if (m_input.GetLength() < static_cast<uint64_t>(rest) + f.tag + f.prefix + f.macLen) return 0;

  const uint8_t* in = m_input.GetData();
  // The MAC covers the clear length and the ciphertext, and is checked before anything is
  // decrypted.
  if (f.etm) {
    const uint8_t* mac = m_recv.mac->Compute(m_recv.seq, in, length + kLengthBytes);
    if (mac == nullptr || !ConstantTimeEquals({mac, f.macLen}, {in + length + kLengthBytes, f.macLen})) return Fail();
  }
  uint8_t* out = m_incoming.AppendSpace(rest + f.prefix);
  if (!keys) {
    std::memcpy(out, in, rest);
  } else if (f.tag != 0) {
    if (!m_recv.cipher->Decrypt(m_recv.seq, out, in, length)) return Fail();
  } else {
    if (f.prefix != 0) std::memcpy(out, in, f.prefix);
    if (!m_recv.cipher->Decrypt(m_recv.seq, out + f.prefix, in + f.prefix, rest)) return Fail();
  }
  m_input.Consume(rest + f.tag + f.prefix);
  if (f.macLen > 0) {
    // Here the MAC covers the plaintext, so it can only be checked after decryption; the packet
    // was consumed above, which leaves the received MAC at the front of m_input.
    if (!f.etm) {
      const uint8_t* mac = m_recv.mac->Compute(m_recv.seq, m_incoming.GetData(), m_incoming.GetLength());
      if (mac == nullptr || !ConstantTimeEquals({mac, f.macLen}, {m_input.GetData(), f.macLen})) return Fail();
    }
    m_input.Consume(f.macLen);
  }
  ++m_recv.seq;
  ++m_recv.packets;
  m_recv.bytes += kLengthBytes + length + f.tag + f.macLen;
  m_pendingLength = 0;

  const uint32_t padding = m_incoming.GetData()[kLengthBytes];
  // At least 4 bytes of padding and at least the message number before them.
  if (padding < kMinPadding || padding + 1 >= length) return Fail();
  m_incoming.ConsumeEnd(padding);
  m_incoming.Consume(kHeaderBytes);

  if (keys && m_recv.compress) {
    m_work.Clear();
    // An empty result is malformed too, because it would hold no message number.
    if (Decompress(m_incoming, m_work) != Z_OK || m_work.GetLength() == 0) return Fail();
    m_incoming.Clear();
    m_incoming.Append(m_work.Unread());
  }
  const uint8_t message = m_incoming.GetByte();
  if (remaining != nullptr) *remaining = m_incoming.GetLength();
  return message;
}

void CSSHPacketLayer::Direction::SetPending(std::unique_ptr<cryptoSSH2> c,
                                            std::unique_ptr<cryptoMAC> m, CompressionMethod z) {
  pendingCipher = std::move(c);
  pendingMac = std::move(m);
  pendingCompression = z;
}

// Moving the pending objects out means a second call without new ones fails. Compression goes off
// until CompressionStarts decides afresh, and the counters restart, but seq carries on.
bool CSSHPacketLayer::Direction::Activate() {
  if (pendingCipher == nullptr || pendingMac == nullptr) return false;
  cipher = std::move(pendingCipher);
  mac = std::move(pendingMac);
  compression = std::exchange(pendingCompression, CompressionMethod::kNone);
  compress = false;
  keys = true;
  packets = 0;
  bytes = 0;
  return true;
}

// False while compression runs, so a live stream is not restarted. Plain zlib starts at the key
// switch, the delayed kind only after authentication.
bool CSSHPacketLayer::Direction::CompressionStarts(bool authenticated) const {
  if (compress) return false;
  return compression == CompressionMethod::kZlib ||
         (compression == CompressionMethod::kZlibDelayed && authenticated);
}

bool CSSHPacketLayer::ActivateReceiveKeys() {
  if (!m_recv.Activate()) return false;
  if (m_recv.CompressionStarts(m_authenticated)) {
    m_zlib.StartDecompression();
    m_recv.compress = true;
  }
  return true;
}

bool CSSHPacketLayer::ActivateSendKeys() {
  if (!m_send.Activate()) return false;
  if (m_send.CompressionStarts(m_authenticated)) {
    m_zlib.StartCompression(kCompressionLevel);
    m_send.compress = true;
  }
  return true;
}

void CSSHPacketLayer::StartDelayedCompression() {
  // Remembered so that later key switches turn delayed compression on by themselves.
  m_authenticated = true;
  if (m_recv.keys && m_recv.CompressionStarts(true)) {
    m_zlib.StartDecompression();
    m_recv.compress = true;
  }
  if (m_send.keys && m_send.CompressionStarts(true)) {
    m_zlib.StartCompression(kCompressionLevel);
    m_send.compress = true;
  }
}

}  // namespace ssh
