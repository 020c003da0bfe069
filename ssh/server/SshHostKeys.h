#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ssh/transport/CSSHKeyPair.h"

struct CSDomain;

namespace ssh {

// Loads the host keys a domain names ("DJ", with ".dsa" and ".ecdsa" for the DSA and ECDSA keys;
// pass phrase "DI"; kinds "SSHkt", "SSHkRSA", "SSHkDSA", "SSHkEC"; sizes "SSHkRSABytes",
// "SSHkDSABytes", "SSHkECType", else "C9"). A key of another size than the one a key of the
// configured size is made with is made again. A key that cannot be loaded is looked for under the
// same name in `keyFolder`, and made there (readable by the owner only) when it is not found
// either. Every step is logged. True when every key in use is loaded or made.
[[nodiscard]] bool LoadHostKeys(CSSHKeyPair& keys, const CSDomain& domain,
                                const std::filesystem::path& keyFolder,
                                const std::function<void(std::string_view)>& log);

// Makes a new key of that kind and size and saves it: 0, or the failure's code, with the text
// to log in `text`.
int GenerateHostKey(CSSHKeyPair& keys, int type, int bits, const std::filesystem::path& file,
                    std::string_view passPhrase, std::string& text);

}  // namespace ssh
