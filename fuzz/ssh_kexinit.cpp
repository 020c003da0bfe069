// Negotiation against a client's KEXINIT fields (the payload after the message number). The
// first input byte chooses the server's settings: host keys, FIPS lists, compression.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ssh/transport/KexNegotiation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  ssh::KexSettings settings;
  settings.hostKeys.rsa = (choice & 1) != 0;
  settings.hostKeys.dsa = (choice & 2) != 0;
  settings.hostKeys.ecdsaNid = (choice & 4) != 0 ? 415 : 0;
  settings.fips = (choice & 8) != 0;
  settings.fipsSha2Only = (choice & 16) != 0;
  settings.compressionEnabled = (choice & 32) != 0;
  if ((choice & 64) != 0) settings.customCiphers = "aes256-ctr,chacha20-poly1305@openssh.com";
  const ssh::ServerKexInit server = ssh::BuildServerKexInit(settings, (choice & 128) != 0);
  const ssh::KexChoice chosen =
      ssh::NegotiateAlgorithms(settings, server, std::span(data + 1, size - 1));
  (void)chosen;
  return 0;
}
