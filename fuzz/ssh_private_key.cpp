// Host key files: a PEM private key file as the server reads it, and the system's private key
// blobs of each type. The first input byte chooses: 0-2 a blob of that type, else a PEM file
// (with a pass phrase when the byte is odd).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>

#include "FuzzFolder.h"
#include "ssh/transport/CSSHKeyPair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::FuzzFolder folder;
  if (size < 1) return 0;
  ssh::CSSHKeyPair keys;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] < 3) {
    (void)keys.SetPrivateKeyBytes(data[0], rest);
  } else {
    const std::filesystem::path file = folder.Path() / "key.pem";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(rest.data()),
               static_cast<std::streamsize>(rest.size()));
    (void)keys.LoadPrivateKey(file, data[0] % 2 == 1 ? "secret" : "");
  }
  for (int type = ssh::kKeyRsa; type <= ssh::kKeyEcdsa; ++type) {
    std::string line;
    if (keys.GetPublicKeyLine(type, line) != 0) continue;
    std::string fingerprint;
    (void)keys.GetFingerprint(type, fingerprint, ssh::kFingerprintSha256);
  }
  return 0;
}
