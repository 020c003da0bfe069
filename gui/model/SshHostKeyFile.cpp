/*
 * Finds, loads and describes a domain's SSH host key: the settings give a type, the type a file
 * name, and a digest its printable form.
 */
#include "gui/model/SshHostKeyFile.h"

#include <cstdio>
#include <filesystem>

#include "platform/SiteFolders.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/SshResult.h"

std::optional<int> HostKeyTypeInUse(int32_t keyType, int32_t rsa, int32_t dsa, int32_t ec) {
  // RSA is tested first, so it wins when several types are set. A `keyType` of 2 with all flags 0
  // matches nothing and gives nullopt.
  if (rsa != 0 || (keyType == 0 && dsa == 0 && ec == 0)) return ssh::kKeyRsa;
  if (keyType == 1 || dsa != 0) return ssh::kKeyDsa;
  if (ec != 0) return ssh::kKeyEcdsa;
  return std::nullopt;
}

std::string HostKeyFile(const std::string& base, int type) {
  if (type == ssh::kKeyDsa) return base + ".dsa";
  if (type == ssh::kKeyEcdsa) return base + ".ecdsa";
  return base;
}

int LoadHostKeyFile(ssh::CSSHKeyPair& keys, const std::string& file,
                    const std::string& passPhrase) {
  const int result = keys.LoadPrivateKey(file, passPhrase);
  const std::filesystem::path path(file);
  // An absolute path is not retried, so its first result stands.
  if (result == ssh::kSshOk || file.empty() || path.is_absolute()) return result;
  return keys.LoadPrivateKey(platform::GetSiteFolders().data / path, passPhrase);
}

std::string FingerprintText(const std::vector<uint8_t>& digest) {
  std::string text;
  for (const uint8_t byte : digest) {
    // Two digits and the terminating null; 0A FF becomes "0A:FF".
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    if (!text.empty()) text += ':';
    text += pair;
  }
  return text;
}
