#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/transport/PacketCompression.h"

namespace ssh {

class CSSHPacketLayer;

// Which host keys the server holds: an RSA key, a DSA key, and the curve of its ECDSA key
// (NID 415 P-256, 715 P-384, 716 P-521; 0 when none).
struct HostKeySet {
  bool rsa = false;
  bool dsa = false;
  int ecdsaNid = 0;
};

// The SSH settings of a domain that the algorithm lists depend on. An empty custom list leaves
// that family's default in force.
struct KexSettings {
  HostKeySet hostKeys;
  // FIPS mode restricts the default lists; fipsSha2Only drops their SHA-1 based entries.
  bool fips = false;
  bool fipsSha2Only = false;
  std::string customKex;
  std::string customHostKeys;
  std::string customCiphers;
  std::string customMacs;
  // The session's compression setting: "zlib@openssh.com,zlib,none" is offered instead of
  // "none,none".
  bool compressionEnabled = false;
};

// The server's SSH_MSG_KEXINIT.
struct ServerKexInit {
  // The byte 20 and the fields: I_S of the exchange hash, and the message to send.
  std::vector<uint8_t> payload;
  // The key-exchange and host-key lists built from the defaults (empty when a custom list was
  // sent instead); acceptance checks against them.
  std::string offeredKex;
  std::string offeredHostKeys;
  // A custom cipher list is in force (the server's cipher selector becomes 99).
  bool customCiphers = false;
};

// The outcome of negotiating against a client's KEXINIT.
struct KexChoice {
  // 1 when every algorithm was chosen, 0 when negotiation failed.
  int result = 0;
  std::string kex;
  std::string hostKey;
  // Client to server (receive) and server to client (send).
  std::string cipherIn;
  std::string cipherOut;
  // Empty beside an AEAD cipher (the MAC is "none" then).
  std::string macIn;
  std::string macOut;
  CompressionMethod compressIn = CompressionMethod::kNone;
  CompressionMethod compressOut = CompressionMethod::kNone;
  // Bytes each key derivation must produce.
  uint32_t keyMaterialLength = 32;
  // The client asked for SSH_MSG_EXT_INFO ("ext-info-c") and it may be sent.
  bool extInfoWanted = false;
  // No host-key algorithm could be chosen: a guessed exchange packet is to be ignored.
  bool ignoreNextKexPacket = false;
  // The client announced strict key exchange ("kex-strict-c-v00@openssh.com").
  bool clientStrictKex = false;
  // The client's first key-exchange and host-key names (to judge a guessed packet).
  std::string clientFirstKex;
  std::string clientFirstHostKey;
  // Session log lines (level 5), in order.
  std::vector<std::string> log;
  // On failure: send SSH_MSG_DISCONNECT with reason 2 and this description, then pause 100 ms.
  bool sendDisconnect = false;
  std::string disconnectText;
};

// Names offered and accepted as the transport's defaults (constant texts, sent exactly as
// written). "none" is never offered as a MAC.
namespace kexlists {
inline constexpr std::string_view kKex =
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,diffie-hellman-group16-sha512,"
    "diffie-hellman-group18-sha512,diffie-hellman-group-exchange-sha1,diffie-hellman-group14-sha1,"
    "diffie-hellman-group1-sha1";
inline constexpr std::string_view kKexFipsSha2 =
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,diffie-hellman-group16-sha512,"
    "diffie-hellman-group18-sha512";
inline constexpr std::string_view kKexFips =
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1";
inline constexpr std::string_view kKexEcdh = "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521";
inline constexpr std::string_view kStrictKexServer = "kex-strict-s-v00@openssh.com";
inline constexpr std::string_view kStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr std::string_view kHostKeysRsaFipsSha2 = "rsa-sha2-256,rsa-sha2-512";
inline constexpr std::string_view kHostKeysRsa = "rsa-sha2-256,rsa-sha2-512,ssh-rsa";
inline constexpr std::string_view kCiphers =
    "aes128-cbc,aes128-ctr,3des-cbc,blowfish-cbc,aes192-cbc,aes192-ctr,aes256-cbc,aes256-ctr,rijndael128-cbc,"
    "rijndael192-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se,aes128-gcm@openssh.com,aes256-gcm@openssh.com";
inline constexpr std::string_view kCiphersFips =
    "aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,aes256-gcm@openssh.com";
inline constexpr std::string_view kMacs = "hmac-sha2-256,hmac-sha2-512,hmac-sha2-384,hmac-sha1,hmac-md5";
inline constexpr std::string_view kMacsFipsSha2 = "hmac-sha2-256,hmac-sha2-512,hmac-sha2-384";
inline constexpr std::string_view kMacsFips = "hmac-sha2-256,hmac-sha2-512,hmac-sha2-384,hmac-sha1";
inline constexpr std::string_view kCompression = "zlib@openssh.com,zlib,none";
inline constexpr std::string_view kNoCompression = "none,none";
}  // namespace kexlists

// True when `name` is one whole item of the comma-separated list (false for an empty name).
[[nodiscard]] bool NameListContains(std::string_view list, std::string_view name);

// The MAC list the server sends: the custom list, or the default for the FIPS settings.
[[nodiscard]] std::string_view ServerMacList(const KexSettings& settings);
// True when the name is on the server's MAC list.
[[nodiscard]] bool IsMacOffered(const KexSettings& settings, std::string_view name);

// Builds the server's KEXINIT with a fresh random cookie. The first KEXINIT of a connection
// also names strict key exchange in its key-exchange list.
[[nodiscard]] ServerKexInit BuildServerKexInit(const KexSettings& settings, bool firstKexInit);

// Chooses the algorithms from the client's KEXINIT fields (the payload after the message
// number), the client's preference deciding, against what `server` offered.
[[nodiscard]] KexChoice NegotiateAlgorithms(const KexSettings& settings, const ServerKexInit& server,
                                            std::span<const uint8_t> clientFields);

// Creates the chosen ciphers and MACs and makes them the packet layer's pending objects, with
// the chosen compression flags. False when an object cannot be made.
[[nodiscard]] bool InstallPendingAlgorithms(const KexChoice& choice, CSSHPacketLayer& layer);

}  // namespace ssh
