#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"
#include "ssh/transport/CSSHPacketLayer.h"
#include "ssh/transport/SecureBytes.h"

namespace kest::test {

using Bytes = std::vector<uint8_t>;

// What the raw client's KEXINIT offers (one cipher and one MAC per direction).
struct RawKexInit {
  std::string kex = "curve25519-sha256@libssh.org";
  std::string hostKeys = "rsa-sha2-256,rsa-sha2-512,ssh-rsa,ecdsa-sha2-nistp256";
  std::string cipher = "aes128-ctr";
  std::string mac = "hmac-sha2-256";
  std::string compression = "none";
  bool firstKexPacketFollows = false;
  // With "zlib": the client compresses its payloads itself (Send takes deflated bytes).
  bool sendPrecompressed = false;
};

// Everything the server sends on a plain connection to 127.0.0.1:port until it closes (or nothing
// more comes for 10 s).
std::string ReadPlainConnection(uint16_t port);

// A test client that speaks SSH message by message, so a test can send what a stock client
// never would: messages out of order, bad framing, compression bombs. It frames with the
// transport's own packet layer and runs curve25519-sha256@libssh.org for its key exchange.
class RawSshClient {
public:
  // Connects to 127.0.0.1:port.
  [[nodiscard]] bool Connect(uint16_t port);
  [[nodiscard]] bool SendBytes(std::string_view bytes);
  // Sends "SSH-2.0-RawClient" with CR LF.
  [[nodiscard]] bool SendIdentification();
  // The server's identification line without CR LF; false when none came.
  [[nodiscard]] bool ReadIdentification(std::string& line);

  // Frames the payload (message number first) under the keys in force and sends it.
  [[nodiscard]] bool Send(const Bytes& payload);
  // The next message: its number with its payload (number first); 0 when the server closed the
  // connection, -1 after the time-out, -2 for a packet that does not decode.
  int Receive(Bytes& payload, int timeoutMs = 10000);
  // Reads until the server closes; the reason of the DISCONNECT seen on the way (0 for none).
  uint32_t ReadUntilClosed(std::string* description = nullptr, int timeoutMs = 10000);

  // The steps of a key exchange.
  [[nodiscard]] Bytes KexInitPayload(const RawKexInit& init);
  [[nodiscard]] bool SendKexInit(const RawKexInit& init);
  // Skips IGNORE and DEBUG up to the server's KEXINIT and keeps it; false for any other message.
  [[nodiscard]] bool ReadServerKexInit();
  // SSH_MSG_KEX_ECDH_INIT with a fresh Curve25519 key.
  [[nodiscard]] Bytes Curve25519InitPayload();
  // Reads the reply and computes the shared secret and the exchange hash.
  [[nodiscard]] bool ReadKexReply();
  // Sends NEWKEYS, reads the server's and puts the derived keys in force both ways.
  [[nodiscard]] bool SwitchKeys(const RawKexInit& init);
  // All of the above, from the identification lines to the keys in force.
  [[nodiscard]] bool Handshake(const RawKexInit& init = {});

  ssh::CSSHPacketLayer& Layer() { return layer_; }

private:
  [[nodiscard]] bool Flush();

  platform::UniqueFd fd_;
  ssh::CSSHPacketLayer layer_;
  std::string serverIdentification_;
  Bytes clientKexInit_;
  Bytes serverKexInit_;
  Bytes private_;
  Bytes public_;
  bool strict_ = false;
  ssh::SecureBytes exchangeHash_;
  ssh::SecureBytes sessionId_;
  ssh::SecureBytes secret_;  // mpint K
  std::string pendingText_;  // bytes read before the identification line ended
};

}  // namespace kest::test
