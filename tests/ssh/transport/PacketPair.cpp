/*
 * Keys one direction of a packet layer and moves whole messages through it, so that tests needn't
 * run a key exchange. KeySend and KeyReceive build the cipher and MAC from the same key material,
 * hand them over as pending and then activate them. After that, Frame fills the output, TakeOutput
 * drains it, and PayloadOf rebuilds a message after ReadPacket.
 */
#include "PacketPair.h"

#include <algorithm>

#include "ssh/transport/SshAlgorithms.h"

namespace kest::test {
namespace {

// Both objects are created before either is keyed, so an unknown name gives false with no null
// object used.
bool MakeKeyed(const std::string& cipherName, const std::string& macName, const DirectionKeys& keys,
               std::unique_ptr<ssh::cryptoSSH2>& cipher, std::unique_ptr<ssh::cryptoMAC>& mac) {
  cipher = ssh::CreateCipher(cipherName);
  mac = ssh::CreateMac(macName);
  if (cipher == nullptr || mac == nullptr) return false;
  cipher->SetKey(keys.cipherKey.data());
  cipher->SetIV(keys.iv.data());
  // A MAC without a key, such as "none", is left unkeyed.
  if (mac->KeyLength() > 0) mac->SetKey(keys.macKey.data());
  return true;
}

ssh::CompressionMethod AsMethod(bool compress) {
  return compress ? ssh::CompressionMethod::kZlib : ssh::CompressionMethod::kNone;
}

}  // namespace

bool KeySend(ssh::CSSHPacketLayer& layer, const std::string& cipher, const std::string& mac, bool compress,
             const DirectionKeys& keys) {
  std::unique_ptr<ssh::cryptoSSH2> c;
  std::unique_ptr<ssh::cryptoMAC> m;
  if (!MakeKeyed(cipher, mac, keys, c, m)) return false;
  layer.SetPendingSend(std::move(c), std::move(m), AsMethod(compress));
  return layer.ActivateSendKeys();
}

bool KeyReceive(ssh::CSSHPacketLayer& layer, const std::string& cipher, const std::string& mac, bool compress,
                const DirectionKeys& keys) {
  std::unique_ptr<ssh::cryptoSSH2> c;
  std::unique_ptr<ssh::cryptoMAC> m;
  if (!MakeKeyed(cipher, mac, keys, c, m)) return false;
  layer.SetPendingReceive(std::move(c), std::move(m), AsMethod(compress));
  return layer.ActivateReceiveKeys();
}

bool Frame(ssh::CSSHPacketLayer& layer, const Bytes& payload) {
  // `at` throws on an empty payload, which also keeps the size below from wrapping at 0 - 1.
  layer.StartPacket(payload.at(0));
  layer.PutBytes({payload.data() + 1, payload.size() - 1});
  return layer.FramePacket();
}

Bytes TakeOutput(ssh::CSSHPacketLayer& layer) {
  const auto out = layer.Output().Unread();
  // Copied out before Consume releases the bytes.
  Bytes bytes(out.begin(), out.end());
  layer.Output().Consume(static_cast<uint32_t>(bytes.size()));
  return bytes;
}

Bytes PayloadOf(ssh::CSSHPacketLayer& layer, uint8_t message) {
  const auto rest = layer.GetRemainder();
  // GetRemainder gives what follows the message number, so one byte is added in front for
  // comparison with the payload that was framed.
  Bytes payload(1 + rest.size());
  payload[0] = message;
  std::copy(rest.begin(), rest.end(), payload.begin() + 1);
  return payload;
}

}  // namespace kest::test
