#pragma once

#include <string>

#include "TestBytes.h"
#include "ssh/transport/CSSHPacketLayer.h"

namespace kest::test {

// Key material of one direction: cipher key, IV and MAC key (64 bytes each; each object takes
// the length it needs).
struct DirectionKeys {
  Bytes cipherKey = RandomBytes(64);
  Bytes iv = RandomBytes(64);
  Bytes macKey = RandomBytes(64);
};

// Keys the named cipher and MAC ("" beside an AEAD cipher) with `keys` and puts them in force
// for the layer's send or receive direction. False when an object cannot be made or switched.
[[nodiscard]] bool KeySend(ssh::CSSHPacketLayer& layer, const std::string& cipher, const std::string& mac,
                           bool compress, const DirectionKeys& keys);
[[nodiscard]] bool KeyReceive(ssh::CSSHPacketLayer& layer, const std::string& cipher, const std::string& mac,
                              bool compress, const DirectionKeys& keys);

// Two packet layers, one sending and one receiving, whose direction is keyed alike.
struct LayerPair {
  ssh::CSSHPacketLayer sender;
  ssh::CSSHPacketLayer receiver;
  DirectionKeys keys;

  [[nodiscard]] bool Key(const std::string& cipher, const std::string& mac, bool compress = false) {
    return KeySend(sender, cipher, mac, compress, keys) && KeyReceive(receiver, cipher, mac, compress, keys);
  }
};

// Frames a message of the given payload (message number first) into the layer's output.
[[nodiscard]] bool Frame(ssh::CSSHPacketLayer& layer, const Bytes& payload);
// Takes and returns every framed byte of the layer's output.
Bytes TakeOutput(ssh::CSSHPacketLayer& layer);
// The received payload of the last ReadPacket, with its message number.
Bytes PayloadOf(ssh::CSSHPacketLayer& layer, uint8_t message);

}  // namespace kest::test
