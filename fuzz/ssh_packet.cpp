// Packet framing on the receiving side with each cipher and MAC set to a fixed key. The first
// input byte chooses the cipher (or none: no keys), the second the MAC and compression, the third
// the mode: the rest as raw wire bytes, or as payloads a sender keyed alike frames, so that the
// receiver's decompression meets the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ssh/transport/CSSHPacketLayer.h"
#include "ssh/transport/SshAlgorithms.h"

namespace {

// Cipher key, IV and MAC key at 0, 32 and 64.
constexpr std::array<uint8_t, 128> kKey = [] {
  std::array<uint8_t, 128> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x11 * (i + 1));
  return key;
}();

bool Key(ssh::CSSHPacketLayer& layer, const ssh::CipherInfo& cipherRow, const ssh::MacInfo& macRow,
         ssh::CompressionMethod compress, bool sending) {
  std::unique_ptr<ssh::cryptoSSH2> cipher = ssh::CreateCipher(cipherRow.name);
  if (cipher == nullptr) return false;
  // Negotiation pairs an AEAD cipher with no MAC.
  std::unique_ptr<ssh::cryptoMAC> mac = ssh::CreateMac(cipher->TagLength() > 0 ? "" : macRow.name);
  if (mac == nullptr) return false;
  cipher->SetKey(kKey.data());
  cipher->SetIV(kKey.data() + 32);
  if (mac->KeyLength() > 0) mac->SetKey(kKey.data() + 64);
  if (sending) {
    layer.SetPendingSend(std::move(cipher), std::move(mac), compress);
    return layer.ActivateSendKeys();
  }
  layer.SetPendingReceive(std::move(cipher), std::move(mac), compress);
  return layer.ActivateReceiveKeys();
}

void ReadAll(ssh::CSSHPacketLayer& receiver) {
  for (;;) {
    const uint8_t message = receiver.ReadPacket();
    if (message == 0 || message == ssh::CSSHPacketLayer::kMalformed) return;
    (void)receiver.GetString();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto ciphers = ssh::CipherTable();
  const auto macs = ssh::MacTable();
  const size_t cipherChoice = input.ConsumeIntegralInRange<size_t>(0, ciphers.size());
  const size_t macChoice = input.ConsumeIntegralInRange<size_t>(0, macs.size() - 1);
  const bool compress = input.ConsumeBool();
  const bool framed = input.ConsumeBool();

  ssh::CSSHPacketLayer receiver;
  ssh::CSSHPacketLayer sender;
  const bool keyed = cipherChoice < ciphers.size();
  if (keyed) {
    const ssh::CompressionMethod method =
        compress ? ssh::CompressionMethod::kZlib : ssh::CompressionMethod::kNone;
    if (!Key(receiver, ciphers[cipherChoice], macs[macChoice], method, false)) return 0;
    if (!Key(sender, ciphers[cipherChoice], macs[macChoice], ssh::CompressionMethod::kNone, true))
      return 0;
  }
  if (!framed) {
    const std::vector<uint8_t> wire = input.ConsumeRemainingBytes<uint8_t>();
    receiver.AppendInput(wire.data(), static_cast<uint32_t>(wire.size()));
    ReadAll(receiver);
    return 0;
  }
  while (input.remaining_bytes() > 0) {
    const uint8_t message = input.ConsumeIntegral<uint8_t>();
    const std::vector<uint8_t> payload =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 4096));
    sender.StartPacket(message);
    sender.PutBytes(payload);
    if (!sender.FramePacket()) return 0;
    const auto out = sender.Output().Unread();
    receiver.AppendInput(out.data(), static_cast<uint32_t>(out.size()));
    sender.Output().Consume(static_cast<uint32_t>(out.size()));
    ReadAll(receiver);
  }
  return 0;
}
