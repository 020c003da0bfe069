#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/PacketCompression.h"
#include "ssh/transport/SecureBytes.h"
#include "ssh/transport/cryptoMAC.h"
#include "ssh/transport/cryptoSSH2.h"

namespace ssh {

class CyubWinSocket;

// The binary packet protocol of one SSH connection (RFC 4253 section 6): builds outgoing
// messages, frames them (padding, zlib, cipher, MAC or AEAD tag) into the output buffer and
// writes that to the socket; reassembles received bytes into packets, checks and strips them
// and hands out the payload. Each direction has a current cipher, MAC and compression flag and
// pending ones that negotiation creates, key exchange keys and NEWKEYS makes current. It never
// interprets a message beyond dropping SSH_MSG_IGNORE and SSH_MSG_DEBUG. Framing, reading and
// key switching run on the connection thread only; the lock guards only the staging buffers.
class CSSHPacketLayer {
public:
  // ReadPacket's result for a malformed packet (also the number of a real message 255).
  static constexpr uint8_t kMalformed = 255;

  CSSHPacketLayer();
  ~CSSHPacketLayer();
  CSSHPacketLayer(const CSSHPacketLayer&) = delete;
  CSSHPacketLayer& operator=(const CSSHPacketLayer&) = delete;

  // --- Building a message ---
  // Empties the outgoing payload: 5 reserved header bytes, then the message number.
  void StartPacket(uint8_t message);
  void PutByte(uint8_t value) { m_outgoing.PutByte(value); }
  void PutInt(uint32_t value) { m_outgoing.PutInt(value); }
  void PutString(const void* data, uint32_t len) { m_outgoing.PutString(data, len); }
  void PutString(std::span<const uint8_t> bytes) { m_outgoing.PutString(bytes); }
  void PutCString(std::string_view text) { m_outgoing.PutCString(text); }
  void PutBignum(const BIGNUM* value) { m_outgoing.PutBignum(value); }
  [[nodiscard]] int PutECPoint(const EC_GROUP* group, const EC_POINT* point) {
    return m_outgoing.PutECPoint(group, point);
  }
  // Raw bytes, no length field.
  void PutBytes(std::span<const uint8_t> bytes) { m_outgoing.Append(bytes); }

  // Frames the outgoing payload into the output buffer and empties the payload. False when no
  // message was started, the packet is over the packet limit, or compression, the cipher or the
  // MAC fails or the output buffer would pass its limit; the last three make SendBroken() true
  // for good, and the connection must end.
  [[nodiscard]] bool FramePacket();
  // FramePacket, then one send() of the whole output buffer; the bytes taken are consumed.
  // Returns the bytes sent, or 0 / -1 as send() failed (-1 also when framing failed).
  int SendPacket(CyubWinSocket& socket);
  // One send() of the whole output buffer (the socket-writable path): as SendPacket.
  int FlushOutput(CyubWinSocket& socket);
  // Framed bytes the socket has not taken.
  CSSHBuffer& Output() { return m_output; }
  bool SendBroken() const { return m_sendBroken; }

  // --- Reading ---
  void AppendInput(const void* data, uint32_t len) { m_input.Append(data, len); }
  // The message number of the next complete packet (1 to 255), 0 while no complete packet is
  // buffered, or kMalformed (after which every call gives kMalformed). SSH_MSG_IGNORE and
  // SSH_MSG_DEBUG are consumed and skipped unless SetDeliverIgnoreAndDebug(true). `remaining`
  // receives the payload bytes after the message number.
  [[nodiscard]] uint8_t ReadPacket(uint32_t* remaining = nullptr);
  // Readers of the incoming payload (after the message number), as CSSHBuffer's.
  uint8_t GetByte() { return m_incoming.GetByte(); }
  uint32_t GetInt() { return m_incoming.GetInt(); }
  SecureBytes GetString(uint32_t* len = nullptr) { return m_incoming.GetString(len); }
  int GetBignum(BIGNUM* value) { return m_incoming.GetBignum(value); }
  [[nodiscard]] int GetECPoint(const EC_GROUP* group, EC_POINT* point) { return m_incoming.GetECPoint(group, point); }
  // The unread payload bytes, not consumed.
  std::span<const uint8_t> GetRemainder() const { return m_incoming.Unread(); }
  CSSHBuffer& Incoming() { return m_incoming; }
  // Hands SSH_MSG_IGNORE and SSH_MSG_DEBUG to the caller instead of skipping them.
  void SetDeliverIgnoreAndDebug(bool deliver) { m_deliverIgnoreDebug = deliver; }

  // --- Keys ---
  // The pending objects of a direction (any older ones are deleted); null cipher or MAC clears.
  void SetPendingReceive(std::unique_ptr<cryptoSSH2> cipher, std::unique_ptr<cryptoMAC> mac,
                         CompressionMethod compression) {
    m_recv.SetPending(std::move(cipher), std::move(mac), compression);
  }
  void SetPendingSend(std::unique_ptr<cryptoSSH2> cipher, std::unique_ptr<cryptoMAC> mac,
                      CompressionMethod compression) {
    m_send.SetPending(std::move(cipher), std::move(mac), compression);
  }
  cryptoSSH2* PendingReceiveCipher() const { return m_recv.pendingCipher.get(); }
  cryptoSSH2* PendingSendCipher() const { return m_send.pendingCipher.get(); }
  cryptoMAC* PendingReceiveMac() const { return m_recv.pendingMac.get(); }
  cryptoMAC* PendingSendMac() const { return m_send.pendingMac.get(); }
  // Make a direction's pending cipher, MAC and compression current; compression that is on from
  // here starts a new stream. False (nothing changes) when no pending cipher and MAC are set: a
  // NEWKEYS without a key exchange.
  [[nodiscard]] bool ActivateReceiveKeys();
  [[nodiscard]] bool ActivateSendKeys();
  // Keys are in force once the receive side has been switched (and stay so).
  bool KeysInForce() const { return m_recv.keys; }
  const cryptoSSH2& ReceiveCipher() const { return *m_recv.cipher; }
  const cryptoSSH2& SendCipher() const { return *m_send.cipher; }
  bool ReceiveCompression() const { return m_recv.compress; }
  bool SendCompression() const { return m_send.compress; }

  // --- Compression ---
  // The user is authenticated (USERAUTH_SUCCESS sent): "zlib@openssh.com" turns on with new
  // streams in the directions that negotiated it, and at every later key switch.
  void StartDelayedCompression();
  [[nodiscard]] int Compress(CSSHBuffer& in, CSSHBuffer& out) { return m_zlib.Compress(in, out); }
  [[nodiscard]] int Decompress(CSSHBuffer& in, CSSHBuffer& out) {
    return m_zlib.Decompress(in, out, kMaxInflatedPayload);
  }

  // --- Counters ---
  uint32_t ReceiveSequence() const { return m_recv.seq; }
  uint32_t SendSequence() const { return m_send.seq; }
  // Strict key exchange starts each direction's numbering again at its NEWKEYS.
  void ResetReceiveSequence() { m_recv.seq = 0; }
  void ResetSendSequence() { m_send.seq = 0; }
  // Packets and bytes on the wire since the direction's keys were last switched.
  uint64_t PacketsReceivedUnderKeys() const { return m_recv.packets; }
  uint64_t BytesReceivedUnderKeys() const { return m_recv.bytes; }
  uint64_t PacketsSentUnderKeys() const { return m_send.packets; }
  uint64_t BytesSentUnderKeys() const { return m_send.bytes; }

private:
  // The current and pending objects and the counters of one direction.
  struct Direction {
    std::unique_ptr<cryptoSSH2> cipher = std::make_unique<cryptoSSH2>();
    std::unique_ptr<cryptoMAC> mac = std::make_unique<cryptoMAC>();
    std::unique_ptr<cryptoSSH2> pendingCipher;
    std::unique_ptr<cryptoMAC> pendingMac;
    CompressionMethod pendingCompression = CompressionMethod::kNone;
    CompressionMethod compression = CompressionMethod::kNone;
    bool compress = false;  // compression is on
    bool keys = false;  // a key switch has happened
    uint32_t seq = 0;
    uint64_t packets = 0;  // since the last key switch
    uint64_t bytes = 0;

    void SetPending(std::unique_ptr<cryptoSSH2> c, std::unique_ptr<cryptoMAC> m,
                    CompressionMethod z);
    bool Activate();
    // Compression is off and turns on now.
    bool CompressionStarts(bool authenticated) const;
  };

  uint8_t ReadOnePacket(uint32_t* remaining);
  uint8_t Fail();
  bool FailSend();

  CSSHBuffer m_input;
  CSSHBuffer m_output;
  CSSHBuffer m_incoming;
  CSSHBuffer m_outgoing;
  CSSHBuffer m_work;

  Direction m_recv;
  Direction m_send;
  uint32_t m_pendingLength = 0;
  bool m_broken = false;
  bool m_sendBroken = false;
  bool m_deliverIgnoreDebug = false;
  bool m_authenticated = false;
  PacketCompression m_zlib;
};

}  // namespace ssh
