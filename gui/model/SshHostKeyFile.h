#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ssh {
class CSSHKeyPair;
}

// A domain's SSH host key files as the settings dialogs read them.

// The key type in use first: RSA when "SSHkRSA" is set or no type is chosen at all ("SSHkt",
// "SSHkRSA", "SSHkDSA", "SSHkEC" all 0), else DSA when "SSHkt" is 1 or "SSHkDSA" is set, else
// ECDSA when "SSHkEC" is set; nullopt otherwise.
[[nodiscard]] std::optional<int> HostKeyTypeInUse(int32_t keyType, int32_t rsa, int32_t dsa,
                                                  int32_t ec);
// The file of that type's key below the base path "DJ": the base itself, ".dsa" or ".ecdsa".
[[nodiscard]] std::string HostKeyFile(const std::string& base, int type);
// Loads `file` with `passPhrase`; a relative path that does not load as it is is tried once more
// below the data folder. 0 or the key pair's result code.
[[nodiscard]] int LoadHostKeyFile(ssh::CSSHKeyPair& keys, const std::string& file,
                                  const std::string& passPhrase);
// Each byte as two upper-case hexadecimal digits, joined by ":".
[[nodiscard]] std::string FingerprintText(const std::vector<uint8_t>& digest);
