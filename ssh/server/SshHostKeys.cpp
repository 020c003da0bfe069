/*
 * Gets a server's host keys in three stages: from the configured path, from a fallback folder
 * under the same file name, and finally by making new ones in that folder. The stages share a
 * small table of key kinds whose `loaded` flags carry over, so a key obtained in one stage is not
 * fetched again in the next. Progress and failures are reported through the caller's log function.
 */
#include "ssh/server/SshHostKeys.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "records/CSDomain.h"

namespace ssh {
namespace {

struct KeyKind {
  int type;
  const char* name;
  const char* suffix;
  bool inUse = false;
  int bits = 0;  // configured size; 0: keep the loaded key's
  bool loaded = false;
};

// Size for a key whose own size is not configured. Text that is no number counts as 0. For ECDSA,
// 0 becomes 521 and 1024 becomes 256, while 384 passes through; the other types take the number
// unchanged.
int FallbackBits(const CSDomain& domain, int type) {
  const int c9 = std::atoi(domain.fallbackKeySize.c_str());
  if (type != kKeyEcdsa) return c9;
  if (c9 == 0) return 521;
  return c9 == 1024 ? 256 : c9;
}

// 0 stands for "size could not be read".
int LoadedBits(const CSSHKeyPair& keys, int type) {
  int bits = 0;
  return keys.GetKeyBits(type, bits) == 0 ? bits : 0;
}

// One attempt over the kinds not loaded yet, stopping at the first failure.
bool LoadAll(CSSHKeyPair& keys, std::array<KeyKind, 3>& kinds, const std::filesystem::path& base,
             const std::string& passPhrase, const std::function<void(std::string_view)>& log) {
  for (KeyKind& kind : kinds) {
    // Kinds finished in an earlier pass are skipped, so a second pass with another base only fills
    // the gaps.
    if (!kind.inUse || kind.loaded) continue;
    const std::filesystem::path file = base.string() + kind.suffix;
    if (keys.LoadPrivateKey(file, passPhrase) != 0) return false;
    kind.loaded = true;
    // Compares with the size a new key would really get, not the configured number, so that a size
    // the generator adjusts does not cause a new key at each start.
    if (kind.bits == 0 ||
        CSSHKeyPair::GeneratedBits(kind.type, kind.bits) == LoadedBits(keys, kind.type))
      continue;
    std::string text;
    // The new key is saved to the path the old one was just loaded from. If that fails, the kind
    // counts as not loaded and goes on to the next stage.
    kind.loaded = GenerateHostKey(keys, kind.type, kind.bits, file, passPhrase, text) == 0;
    log(text);
    if (!kind.loaded) return false;
  }
  return true;
}

}  // namespace

// `text` is filled on each path, success included, so callers can log it without looking at the
// result. Saving comes second because it writes the key just generated into `keys`.
int GenerateHostKey(CSSHKeyPair& keys, int type, int bits, const std::filesystem::path& file,
                    std::string_view passPhrase, std::string& text) {
  const char* name = type == kKeyRsa     ? "RSA"
                     : type == kKeyDsa   ? "DSA"
                     : type == kKeyEcdsa ? "EC"
                                         : "unknown";
  if (const int result = keys.GenerateKey(type, bits); result != 0) {
    text = std::string("Could not generate new ") + name + " key - " + std::to_string(bits) +
           " bytes...";
    return result;
  }
  if (const int result = keys.SavePrivateKey(type, file, passPhrase); result != 0) {
    text = std::string("Could not save new ") + name + " key - " + file.string() + "...";
    return result;
  }
  text = std::string("Generated ") + name + " key (" + std::to_string(bits) + "), " +
         file.string() + "...";
  return 0;
}

bool LoadHostKeys(CSSHKeyPair& keys, const CSDomain& domain, const std::filesystem::path& keyFolder,
                  const std::function<void(std::string_view)>& log) {
  std::array<KeyKind, 3> kinds{
      {{kKeyRsa, "RSA", ""}, {kKeyDsa, "DSA", ".dsa"}, {kKeyEcdsa, "EC", ".ecdsa"}}};
  // RSA is the default when nothing else is chosen. With no flags set, `hostKeyType` 0 gives RSA
  // and 1 gives DSA; with 0 and only the DSA flag set, RSA stays out.
  kinds[0].inUse = domain.rsaHostKey != 0 ||
                   (domain.hostKeyType == 0 && domain.dsaHostKey == 0 && domain.ecdsaHostKey == 0);
  kinds[1].inUse = domain.dsaHostKey != 0 || domain.hostKeyType == 1;
  kinds[2].inUse = domain.ecdsaHostKey != 0;
  kinds[0].bits = domain.rsaKeySize;
  kinds[1].bits = domain.dsaKeySize;
  kinds[2].bits = domain.ecdsaCurveSize;
  const std::string& passPhrase = domain.certificatePassword;

  std::filesystem::path base = domain.hostKeyBase;
  log("Loading cert '" + base.string() + "'...");
  bool done = !base.empty() && LoadAll(keys, kinds, base, passPhrase, log);
  // A base that is empty or ends in a separator has no file name, so "hostkey" is used. A base of
  // "keys/host" is looked for as "host", "host.dsa" and "host.ecdsa" in the folder.
  const std::filesystem::path name =
      base.filename().empty() ? std::filesystem::path("hostkey") : base.filename();
  if (!done) {
    base = keyFolder / name;
    log("Loading cert '" + base.string() + "'...");
    done = LoadAll(keys, kinds, base, passPhrase, log);
  }
  if (done) return true;
  log("Cert load failed, generating new key...");
  // The error_code overload does not throw on a file system error; the error is logged and key
  // making is still tried.
  std::error_code error;
  std::filesystem::create_directories(keyFolder, error);
  if (error) log("Can't write to 'certs' directory, change path or run as administrator...");
  bool saved = true;
  for (KeyKind& kind : kinds) {
    if (!kind.inUse || kind.loaded) continue;
    // `base` is the path inside `keyFolder` by now, so new keys land there and not at the
    // configured path.
    const int bits = kind.bits != 0 ? kind.bits : FallbackBits(domain, kind.type);
    std::string text;
    kind.loaded =
        GenerateHostKey(keys, kind.type, bits, base.string() + kind.suffix, passPhrase, text) == 0;
    saved = kind.loaded;
    log(text);
  }
  if (!saved) log("Could not save key...");
  return std::all_of(kinds.begin(), kinds.end(),
                     [](const KeyKind& k) { return !k.inUse || k.loaded; });
}

}  // namespace ssh
