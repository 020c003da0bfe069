/*
 * Maps SSH algorithm names to factory functions through two constant tables, one for ciphers and
 * one for MACs. The Find functions look a name up, and the Create functions build the object from
 * the row found. Supporting another algorithm takes one more row.
 */
#include "ssh/transport/SshAlgorithms.h"

#include "ssh/transport/cryptoAESctr.h"
#include "ssh/transport/cryptoAESgcm.h"
#include "ssh/transport/cryptoCHACHA20.h"

namespace ssh {
namespace {

// Gives each cipher class a factory with the same signature, so a table row can store it as a
// plain function pointer.
template <typename T>
std::unique_ptr<cryptoSSH2> MakeCipher() {
  return std::make_unique<T>();
}

template <typename T>
std::unique_ptr<cryptoMAC> MakeMac() {
  return std::make_unique<T>();
}

constexpr CipherInfo kCiphers[] = {
    {"none", false, MakeCipher<cryptoSSH2>},
    {"aes128-cbc", true, MakeCipher<cryptoAES128>},
    {"aes192-cbc", true, MakeCipher<cryptoAES192>},
    {"aes256-cbc", true, MakeCipher<cryptoAES256>},
    {"rijndael128-cbc", true, MakeCipher<cryptoRijndael128>},
    {"rijndael192-cbc", true, MakeCipher<cryptoRijndael192>},
    {"rijndael256-cbc", true, MakeCipher<cryptoRijndael256>},
    {"rijndael-cbc@lysator.liu.se", true, MakeCipher<cryptoRijndaelCBC>},
    {"aes128-ctr", false, MakeCipher<cryptoAES128ctr>},
    {"aes192-ctr", false, MakeCipher<cryptoAES192ctr>},
    {"aes256-ctr", false, MakeCipher<cryptoAES256ctr>},
    {"aes128-gcm@openssh.com", false, MakeCipher<cryptoAES128gcm>},
    {"aes256-gcm@openssh.com", false, MakeCipher<cryptoAES256gcm>},
    {"3des-cbc", true, MakeCipher<crypto2DES3>},
    {"blowfish-cbc", true, MakeCipher<cryptoBF2>},
    {"cast128-cbc", true, MakeCipher<cryptoCAST128>},
    {"chacha20-poly1305@openssh.com", true, MakeCipher<cryptoCHACHA20>},
};

constexpr MacInfo kMacs[] = {
    {"hmac-sha1", MakeMac<cryptoSHA1>},
    {"hmac-sha2-256", MakeMac<cryptoSHA2_256>},
    {"hmac-sha2-384", MakeMac<cryptoSHA2_384>},
    {"hmac-sha2-512", MakeMac<cryptoSHA2_512>},
    {"hmac-sha2-256-etm@openssh.com", MakeMac<cryptoSHA2_256_etm>},
    {"hmac-sha2-512-etm@openssh.com", MakeMac<cryptoSHA2_512_etm>},
    {"hmac-md5", MakeMac<cryptoMD5>},
    {"none", MakeMac<cryptoMAC>},
};

}  // namespace

std::span<const CipherInfo> CipherTable() { return kCiphers; }
std::span<const MacInfo> MacTable() { return kMacs; }

const CipherInfo* FindCipher(std::string_view name) {
  // The row must be bound by reference: its address is returned, and it stays valid because the
  // table lives as long as the program. Names match exactly, case included.
  for (const CipherInfo& row : kCiphers) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

const MacInfo* FindMac(std::string_view name) {
  for (const MacInfo& row : kMacs) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::unique_ptr<cryptoSSH2> CreateCipher(std::string_view name) {
  const CipherInfo* row = FindCipher(name);
  if (row == nullptr) return nullptr;
  std::unique_ptr<cryptoSSH2> cipher = row->make();
  // A listed name can still give null when the cipher reports itself unavailable, so null does not
  // prove that the name is unknown; FindCipher tells the two apart.
  if (!cipher->Available()) return nullptr;
  return cipher;
}

std::unique_ptr<cryptoMAC> CreateMac(std::string_view name) {
  // An empty name gives the same plain cryptoMAC object as "none", while an unknown name gives
  // null. CreateCipher has no such case: an empty name matches no row there and gives null.
  if (name.empty()) return std::make_unique<cryptoMAC>();
  const MacInfo* row = FindMac(name);
  return row == nullptr ? nullptr : row->make();
}

}  // namespace ssh
