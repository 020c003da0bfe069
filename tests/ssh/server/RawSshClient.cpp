/*
 * Speaks the client side of SSH step by step, so that a test can send its own packets and see
 * exactly what the server answers. Bytes from the socket go into layer_, which cuts them into
 * packets for Receive; Send frames a payload there and Flush writes it out. The key exchange steps
 * leave their results in members: both identifications and KEXINIT payloads, the key pair, the
 * secret and the hash. ReadKexReply and SwitchKeys depend on these, so the steps must run in the
 * order Handshake uses.
 */
#include "RawSshClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/rand.h>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/KexServerReply.h"
#include "ssh/transport/OpenSslTypes.h"
#include "ssh/transport/PkeyOps.h"
#include "ssh/transport/SshAlgorithms.h"
#include "ssh/transport/SshMessages.h"
#include "ssh/transport/X25519.h"

namespace kest::test {
namespace {

constexpr std::string_view kClientIdentification = "SSH-2.0-RawClient";
// The X25519 base point, 9 in little-endian form; multiplying it by the private key gives the
// public key.
constexpr uint8_t kBasePoint[ssh::kX25519Len] = {9};

Bytes ToBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

Bytes RandomBytes(size_t n) {
  Bytes b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) b.assign(n, 0x5A);
  return b;
}

// Keys one direction of the layer with the blocks of the letters (IV, key, MAC key).
bool KeyDirection(ssh::CSSHPacketLayer& layer, bool send, const RawKexInit& init, const ssh::SecureBytes& iv,
                  const ssh::SecureBytes& key, const ssh::SecureBytes& macKey) {
  // The names from `init` are used as they stand, without a look at the server's lists. Cipher and
  // MAC must therefore each be one algorithm name, not a comma-separated list.
  std::unique_ptr<ssh::cryptoSSH2> cipher = ssh::CreateCipher(init.cipher);
  if (cipher == nullptr) return false;
  // A cipher with its own tag authenticates the packet itself, so init.mac is passed over.
  std::unique_ptr<ssh::cryptoMAC> mac = ssh::CreateMac(cipher->TagLength() != 0 ? "" : init.mac);
  if (mac == nullptr) return false;
  cipher->SetIV(iv.data());
  cipher->SetKey(key.data());
  mac->SetKey(macKey.data());
  // With sendPrecompressed the layer leaves outgoing payloads alone although zlib was proposed, so
  // the caller supplies the compressed bytes. Receiving still inflates.
  const ssh::CompressionMethod compress =
      init.compression == "zlib" && !(send && init.sendPrecompressed)
          ? ssh::CompressionMethod::kZlib
          : ssh::CompressionMethod::kNone;
  if (send) {
    layer.SetPendingSend(std::move(cipher), std::move(mac), compress);
    return layer.ActivateSendKeys();
  }
  layer.SetPendingReceive(std::move(cipher), std::move(mac), compress);
  return layer.ActivateReceiveKeys();
}

}  // namespace

// Sends nothing and collects what the server says until it closes, an error occurs or 10 seconds
// pass without data. A failed connect comes back as text too, so a comparison in a test shows it.
std::string ReadPlainConnection(uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    return "connect failed";
  std::string got;
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return got;
    char chunk[256];
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return got;
    got.append(chunk, static_cast<size_t>(n));
  }
}

bool RawSshClient::Connect(uint16_t port) {
  fd_ = platform::UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Makes Receive return IGNORE and DEBUG messages to the caller, which is why the key exchange
  // steps have to skip them.
  layer_.SetDeliverIgnoreAndDebug(true);
  return fd_.valid() && connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool RawSshClient::SendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawSshClient::SendIdentification() { return SendBytes(std::string(kClientIdentification) + "\r\n"); }

// Takes the first line as the identification and stores it without CR and LF, the form that the
// exchange hash needs.
bool RawSshClient::ReadIdentification(std::string& line) {
  for (;;) {
    const size_t lf = pendingText_.find('\n');
    if (lf != std::string::npos) {
      line = pendingText_.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // One read may also bring the start of the first packet. With "SSH-2.0-X\r\n" and 20 more
      // bytes, lf is 10 and 31 - 10 - 1 = 20 bytes move to the layer; dropping them would break
      // the packet stream.
      layer_.AppendInput(pendingText_.data() + lf + 1,
                         static_cast<uint32_t>(pendingText_.size() - lf - 1));
      pendingText_.clear();
      serverIdentification_ = line;
      return true;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char buf[512];
    const ssize_t n = recv(fd_.get(), buf, sizeof buf, 0);
    if (n <= 0) return false;
    pendingText_.append(buf, static_cast<size_t>(n));
  }
}

bool RawSshClient::Flush() {
  ssh::CSSHBuffer& out = layer_.Output();
  const bool ok = SendBytes(std::string_view(reinterpret_cast<const char*>(out.GetData()), out.GetLength()));
  // Cleared after a failed send as well, so old bytes never go out in front of the next packet.
  out.Clear();
  return ok;
}

// The first byte is the message number, so an empty payload cannot be sent.
bool RawSshClient::Send(const Bytes& payload) {
  if (payload.empty()) return false;
  layer_.StartPacket(payload[0]);
  layer_.PutBytes(std::span<const uint8_t>(payload).subspan(1));
  return layer_.FramePacket() && Flush();
}

// Returns the message number, 0 when the connection closed or failed, -1 on timeout and -2 for a
// malformed packet. Packets already buffered are returned before the socket is read. The timeout
// applies to each wait, so a slow trickle of bytes can make the call last longer.
int RawSshClient::Receive(Bytes& payload, int timeoutMs) {
  for (;;) {
    const uint8_t number = layer_.ReadPacket();
    if (number == ssh::CSSHPacketLayer::kMalformed) return -2;
    if (number != 0) {
      payload.assign(1, number);
      const std::span<const uint8_t> rest = layer_.GetRemainder();
      payload.insert(payload.end(), rest.begin(), rest.end());
      return number;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    uint8_t buf[16384];
    const ssize_t n = recv(fd_.get(), buf, sizeof buf, 0);
    if (n <= 0) return 0;
    layer_.AppendInput(buf, static_cast<uint32_t>(n));
  }
}

uint32_t RawSshClient::ReadUntilClosed(std::string* description, int timeoutMs) {
  uint32_t reason = 0;
  Bytes payload;
  for (;;) {
    const int number = Receive(payload, timeoutMs);
    // A DISCONNECT does not end the loop, the close does. The result is UINT32_MAX if the server
    // goes quiet without closing, and 0 if it closes without giving a reason.
    if (number <= 0) return number == -1 ? UINT32_MAX : reason;
    if (number != ssh::SSH_MSG_DISCONNECT) continue;
    ssh::CSSHBuffer msg;
    msg.Append(Bytes(payload.begin() + 1, payload.end()));
    reason = msg.GetInt();
    const ssh::SecureBytes text = msg.GetString();
    if (description != nullptr) description->assign(text.view());
  }
}

Bytes RawSshClient::KexInitPayload(const RawKexInit& init) {
  ssh::CSSHBuffer msg;
  msg.PutByte(ssh::SSH_MSG_KEXINIT);
  msg.Append(RandomBytes(16));
  // Cipher, MAC and compression appear twice because the message has a separate list for each
  // direction; the two empty lists after them are the languages.
  for (const std::string* list : {&init.kex, &init.hostKeys, &init.cipher, &init.cipher, &init.mac, &init.mac,
                                  &init.compression, &init.compression}) {
    msg.PutCString(*list);
  }
  msg.PutCString("");
  msg.PutCString("");
  msg.PutByte(init.firstKexPacketFollows ? 1 : 0);
  msg.PutInt(0);
  return ToBytes(msg.Unread());
}

bool RawSshClient::SendKexInit(const RawKexInit& init) {
  // The exact payload is kept because it goes into the exchange hash; building it again would give
  // a different random cookie.
  clientKexInit_ = KexInitPayload(init);
  // Follows this client's own proposal alone and decides whether SwitchKeys resets the sequence
  // numbers.
  strict_ = init.kex.find("kex-strict-c-v00@openssh.com") != std::string::npos;
  return Send(clientKexInit_);
}

bool RawSshClient::ReadServerKexInit() {
  Bytes payload;
  for (;;) {
    const int number = Receive(payload);
    if (number == ssh::SSH_MSG_KEXINIT) {
      serverKexInit_ = payload;
      return true;
    }
    if (number != ssh::SSH_MSG_IGNORE && number != ssh::SSH_MSG_DEBUG) return false;
  }
}

// Replaces the stored key pair, so a second call before ReadKexReply would make the computed
// secret differ from the server's.
Bytes RawSshClient::Curve25519InitPayload() {
  private_ = RandomBytes(ssh::kX25519Len);
  public_.assign(ssh::kX25519Len, 0);
  ssh::X25519ScalarMult(public_.data(), private_.data(), kBasePoint);
  ssh::CSSHBuffer msg;
  msg.PutByte(ssh::SSH_MSG_KEXDH_INIT);
  msg.PutString(public_);
  return ToBytes(msg.Unread());
}

bool RawSshClient::ReadKexReply() {
  Bytes payload;
  if (Receive(payload) != ssh::SSH_MSG_KEXDH_REPLY) return false;
  ssh::CSSHBuffer reply;
  reply.Append(Bytes(payload.begin() + 1, payload.end()));
  const ssh::SecureBytes hostKey = reply.GetString();
  uint32_t len = 0;
  const ssh::SecureBytes server = reply.GetString(&len);
  // The multiplication below reads kX25519Len bytes from a bare pointer, so the length has to be
  // checked first.
  if (reply.Truncated() || len != ssh::kX25519Len) return false;
  uint8_t shared[ssh::kX25519Len];
  ssh::X25519ScalarMult(shared, private_.data(), server.data());
  const ssh::BignumPtr k(BN_bin2bn(shared, ssh::kX25519Len, nullptr));
  ssh::CSSHBuffer secret;
  secret.PutBignum(k.get());
  // Keeps the encoded form with its length, which is why it is later appended to the hash input
  // without another length.
  secret_ = ssh::SecureBytes(secret.GetData(), secret.GetLength());

  ssh::CSSHBuffer hash;
  // Both sides must hash the same fields in the same order, or their keys will differ.
  hash.PutCString(kClientIdentification);
  hash.PutCString(serverIdentification_);
  hash.PutString(clientKexInit_);
  hash.PutString(serverKexInit_);
  hash.PutString(hostKey.span());
  hash.PutString(public_);
  hash.PutString(server.span());
  hash.Append(secret_.span());
  exchangeHash_ = ssh::SecureBytes(32);
  if (!ssh::Digest(EVP_sha256(), hash.Unread(), exchangeHash_.data())) return false;
  // Set by the first exchange only: a later one gets a new hash but derives its keys with the
  // first session id.
  if (sessionId_.empty()) sessionId_ = exchangeHash_;
  return true;
}

bool RawSshClient::SwitchKeys(const RawKexInit& init) {
  if (!Send({ssh::SSH_MSG_NEWKEYS})) return false;
  Bytes payload;
  int number = 0;
  // Receive hands out one packet per call, so anything that follows NEWKEYS stays in the layer
  // until the new receive keys can decrypt it.
  do {
    number = Receive(payload);
  } while (number == ssh::SSH_MSG_IGNORE);
  if (number != ssh::SSH_MSG_NEWKEYS) return false;
  ssh::CSSHBuffer k;
  k.Append(secret_.span());
  const ssh::BignumPtr secret(BN_new());
  if (k.GetBignum(secret.get()) < 0) return false;
  const auto block = [&](char letter) {
    // SetIV and SetKey get pointers without a length, so each 64-byte block must cover whatever
    // the algorithm reads.
    return ssh::DeriveKey(EVP_sha256(), letter, 64, exchangeHash_.span(), secret.get(),
                          sessionId_.span());
  };
  // A, C and E are IV, key and MAC key from client to server; B, D and F are the same for the
  // other direction.
  if (!KeyDirection(layer_, true, init, block('A'), block('C'), block('E')) ||
      !KeyDirection(layer_, false, init, block('B'), block('D'), block('F'))) {
    return false;
  }
  // Comes after both NEWKEYS messages, which still count in the old numbering.
  if (strict_) {
    layer_.ResetSendSequence();
    layer_.ResetReceiveSequence();
  }
  return true;
}

// Stops at the first step that fails, since each later step needs what the earlier ones stored.
bool RawSshClient::Handshake(const RawKexInit& init) {
  std::string line;
  return SendIdentification() && ReadIdentification(line) && SendKexInit(init) && ReadServerKexInit() &&
         Send(Curve25519InitPayload()) && ReadKexReply() && SwitchKeys(init);
}

}  // namespace kest::test
