#pragma once

#include <filesystem>
#include <string_view>

#include <openssl/types.h>

namespace platform {

// The PEM form of a private key file.
enum class PemKeyForm {
  kPkcs8,        // "BEGIN PRIVATE KEY"
  kTraditional,  // the key type's own form ("BEGIN RSA PRIVATE KEY", ...)
};

enum class PemKeyWrite { kOk, kEncodeFailed, kFileFailed };

// Writes `key` in PEM to `path` (mode 0600; the old file is replaced at once), encrypted with
// DES-EDE3-CFB under `passPhrase` when one is given. The text is built in wiped memory.
[[nodiscard]] PemKeyWrite WritePrivateKeyPem(const std::filesystem::path& path, EVP_PKEY* key,
                                             PemKeyForm form, std::string_view passPhrase = {});

}  // namespace platform
