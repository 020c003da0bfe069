/*
 * Changes the pass phrase of private host key files in two phases. The first writes a re-encrypted
 * copy beside each key file that loads, and the second renames the copies over the originals. The
 * list of written pairs links the phases and tells the cleanup which copies to delete.
 */
#include "gui/model/CDlgDomainHostKeys.h"

#include <system_error>

#include "ssh/transport/CSSHKeyPair.h"

namespace {

constexpr const char* kSuffixes[] = {"", ".dsa", ".ecdsa"};
constexpr const char* kTemporary = ".rekey";

struct Rewritten {
  std::filesystem::path file;
  std::filesystem::path temporary;
};

// The type of the one key `keys` holds.
int LoadedType(const ssh::CSSHKeyPair& keys) {
  if (keys.DsaKey() != nullptr) return ssh::kKeyDsa;
  if (keys.EcKey() != nullptr) return ssh::kKeyEcdsa;
  // RSA is the fallback: it is returned when neither a DSA nor an ECDSA key is present.
  return ssh::kKeyRsa;
}

void RemoveAll(const std::vector<Rewritten>& written) {
  // Errors are ignored because a copy that was already renamed no longer exists under its
  // temporary name.
  std::error_code ignored;
  for (const Rewritten& entry : written) std::filesystem::remove(entry.temporary, ignored);
}

}  // namespace

bool ReencryptHostKeys(const std::vector<std::filesystem::path>& bases,
                       std::string_view oldPassPhrase, std::string_view newPassPhrase,
                       std::string& error) {
  std::vector<Rewritten> written;
  for (const std::filesystem::path& base : bases) {
    for (const char* suffix : kSuffixes) {
      // A base "host" is tried as "host", "host.dsa" and "host.ecdsa"; the copy of the second is
      // "host.dsa.rekey".
      const std::filesystem::path file = base.string() + suffix;
      ssh::CSSHKeyPair keys;
      // A base need not have all three key types, so a file that does not load is skipped.
      if (keys.LoadPrivateKey(file, oldPassPhrase) != 0) continue;
      const std::filesystem::path temporary = file.string() + kTemporary;
      if (keys.SavePrivateKey(LoadedType(keys), temporary, newPassPhrase) != 0) {
        RemoveAll(written);
        error = "The SSH host key " + file.string() +
                " could not be saved with the new pass phrase (4 characters at least).";
        return false;
      }
      written.push_back({file, temporary});
    }
  }
  for (const Rewritten& entry : written) {
    std::error_code ec;
    // The copy lies in the same folder as its key, so the rename stays within one directory.
    std::filesystem::rename(entry.temporary, entry.file, ec);
    if (ec) {
      RemoveAll(written);
      error = "The SSH host key " + entry.file.string() + " could not be replaced: " + ec.message();
      return false;
    }
  }
  return true;
}
