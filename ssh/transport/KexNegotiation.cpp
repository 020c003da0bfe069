/*
 * Builds the server's SSH key-exchange offer and picks the algorithms both sides will use.
 * BuildServerKexInit writes the lists, custom or default, and keeps the default ones it sent;
 * NegotiateAlgorithms later reads the client's lists and takes, for each family, the first client
 * name that the server also accepts. The same settings must be passed to both calls, because
 * acceptance rebuilds the server's lists from them. A successful KexChoice then goes to
 * InstallPendingAlgorithms, which hands unkeyed ciphers and MACs to the packet layer.
 */
#include "ssh/transport/KexNegotiation.h"

#include <algorithm>
#include <array>

#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/CSSHPacketLayer.h"
#include "ssh/transport/SshAlgorithms.h"

namespace ssh {
namespace {

constexpr uint8_t kMsgKexInit = 20;
// Used in both directions: the random bytes written into the server's message and the prefix
// skipped in the client's.
constexpr uint32_t kCookieBytes = 16;

// The key-exchange methods the transport runs.
constexpr std::array<std::string_view, 12> kKexMethods = {
    "diffie-hellman-group1-sha1",
    "diffie-hellman-group14-sha1",
    "diffie-hellman-group14-sha256",
    "diffie-hellman-group16-sha512",
    "diffie-hellman-group18-sha512",
    "diffie-hellman-group-exchange-sha1",
    "diffie-hellman-group-exchange-sha256",
    "ecdh-sha2-nistp256",
    "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp521",
    "curve25519-sha256",
    "curve25519-sha256@libssh.org",
};

// The client's name-lists in the order they arrive. "In" is client to server and "Out" is server
// to client, so the names are from the server's point of view.
struct ClientLists {
  std::string kex;
  std::string hostKeys;
  std::string cipherIn;
  std::string cipherOut;
  std::string macIn;
  std::string macOut;
  std::string compressionIn;
  std::string compressionOut;
};

// Expects the fields to start at the cookie, with the message number already removed. Reading
// stops after the last wanted list, so the language lists and the trailing flag are not examined.
bool ReadClientLists(std::span<const uint8_t> fields, bool readCompression, ClientLists& lists) {
  if (fields.size() < kCookieBytes) return false;
  CSSHBuffer in;
  in.Append(fields.subspan(kCookieBytes));
  std::string* targets[] = {&lists.kex,    &lists.hostKeys, &lists.cipherIn,      &lists.cipherOut,
                            &lists.macIn,  &lists.macOut,   &lists.compressionIn, &lists.compressionOut};
  // Eight lists with compression and six without; in the second case both compression strings stay
  // empty.
  const size_t count = readCompression ? std::size(targets) : std::size(targets) - 2;
  for (size_t i = 0; i < count; ++i) {
    const SecureBytes list = in.GetString();
    // Tested after each read, so a list that was cut short is never stored as if it were complete.
    if (in.Truncated()) return false;
    targets[i]->assign(list.view());
  }
  return true;
}

// The first non-empty item of the comma-separated list that qualifies; empty when none does.
template <typename Qualifies>
std::string_view FindItem(std::string_view list, Qualifies qualifies) {
  size_t start = 0;
  // The bound is inclusive so that an empty last item is handled like any other: for "a," the
  // second pass has start 2, equal to the size, finds an empty item, and sets start to 3, which
  // ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = list.substr(start, end - start);
    if (!item.empty() && qualifies(item)) return item;
    start = end + 1;
  }
  return {};
}

// Returns an owned copy, so the choice stays valid after the client's lists are gone. Scanning the
// client's list rather than the server's is what makes the client's preference decide.
template <typename Qualifies>
std::string FirstMatch(std::string_view clientList, Qualifies qualifies) {
  return std::string(FindItem(clientList, qualifies));
}

// Without a comma, find returns npos and substr yields the whole list; an empty list yields an
// empty name.
std::string_view FirstItem(std::string_view list) { return list.substr(0, list.find(',')); }

// One RSA key serves three names, since they differ in the signature hash and not in the key. An
// ECDSA key serves only the name of its own curve.
bool HoldsKeyFor(const HostKeySet& keys, std::string_view name) {
  if (name == "ssh-rsa" || name == "rsa-sha2-256" || name == "rsa-sha2-512") return keys.rsa;
  if (name == "ssh-dss") return keys.dsa;
  if (name == "ecdsa-sha2-nistp256") return keys.ecdsaNid == NID_X9_62_prime256v1;
  if (name == "ecdsa-sha2-nistp384") return keys.ecdsaNid == NID_secp384r1;
  if (name == "ecdsa-sha2-nistp521") return keys.ecdsaNid == NID_secp521r1;
  return false;
}

// An unknown curve gives an empty name, which AppendItem then leaves out of the list.
std::string_view EcdsaHostKeyName(int nid) {
  switch (nid) {
    case NID_X9_62_prime256v1:
      return "ecdsa-sha2-nistp256";
    case NID_secp384r1:
      return "ecdsa-sha2-nistp384";
    case NID_secp521r1:
      return "ecdsa-sha2-nistp521";
    default:
      return {};
  }
}

// The added text may itself be a comma-separated list. Skipping empty text and adding the comma
// only between parts keeps empty items out of the offer.
void AppendItem(std::string& list, std::string_view items) {
  if (items.empty()) return;
  if (!list.empty()) list += ',';
  list += items;
}

// Finite-field methods are offered only beside an RSA or DSA key and the ECDH methods only beside
// an ECDSA key; with both kinds the finite-field names come first. With no host key at all the
// result is empty. The FIPS flags change only the finite-field part.
std::string DefaultKexList(const KexSettings& s) {
  std::string list;
  if (s.hostKeys.rsa || s.hostKeys.dsa) {
    list = s.fips ? (s.fipsSha2Only ? kexlists::kKexFipsSha2 : kexlists::kKexFips) : kexlists::kKex;
  }
  if (s.hostKeys.ecdsaNid != 0) AppendItem(list, kexlists::kKexEcdh);
  return list;
}

std::string DefaultHostKeyList(const KexSettings& s) {
  const HostKeySet& keys = s.hostKeys;
  // With no key held, the RSA names still go out, but HoldsKeyFor refuses them later, so
  // negotiation ends without a host-key algorithm.
  if (!keys.rsa && !keys.dsa && keys.ecdsaNid == 0) return std::string(kexlists::kHostKeysRsa);
  std::string list;
  // As an example, an RSA key and a P-256 key with both FIPS flags set give
  // "rsa-sha2-256,rsa-sha2-512,ecdsa-sha2-nistp256".
  if (keys.rsa) AppendItem(list, s.fips && s.fipsSha2Only ? kexlists::kHostKeysRsaFipsSha2 : kexlists::kHostKeysRsa);
  if (keys.dsa) AppendItem(list, "ssh-dss");
  if (keys.ecdsaNid != 0) AppendItem(list, EcdsaHostKeyName(keys.ecdsaNid));
  return list;
}

std::string_view ServerCipherList(const KexSettings& s) {
  if (!s.customCiphers.empty()) return s.customCiphers;
  return s.fips ? kexlists::kCiphersFips : kexlists::kCiphers;
}

// The view points into the settings or the server record, so both must outlive it, and offeredKex
// must be filled before this is called for a default list.
std::string_view ServerKexList(const KexSettings& s, const ServerKexInit& server) {
  return s.customKex.empty() ? std::string_view(server.offeredKex) : std::string_view(s.customKex);
}

std::string_view ServerHostKeyList(const KexSettings& s, const ServerKexInit& server) {
  return s.customHostKeys.empty() ? std::string_view(server.offeredHostKeys) : std::string_view(s.customHostKeys);
}

// A cipher must be in the table, be on the server's list, pass the FIPS exclusion and be
// constructible. The last test keeps a name that cannot be created from being chosen and failing
// only at installation.
bool CipherQualifies(const KexSettings& s, std::string_view name) {
  const CipherInfo* row = FindCipher(name);
  if (row == nullptr || !NameListContains(ServerCipherList(s), name)) return false;
  // Needed because a custom list replaces the FIPS default and may name excluded ciphers.
  if (s.fips && row->fipsExcluded) return false;
  return CreateCipher(name) != nullptr;
}

// The MAC of a direction: none beside an AEAD cipher, else the client's first offered one.
std::string ChooseMac(const KexSettings& s, const std::string& cipher, std::string_view clientList, bool& found) {
  const std::unique_ptr<cryptoSSH2> object = cipher.empty() ? nullptr : CreateCipher(cipher);
  // A nonzero tag length marks a cipher that authenticates its own packets. Setting found with an
  // empty name lets the caller tell "no MAC needed" from "no MAC matched".
  if (object != nullptr && object->TagLength() != 0) {
    found = true;
    return {};
  }
  std::string mac = FirstMatch(clientList, [&](std::string_view name) {
    // "none" is refused even when a custom MAC list names it.
    return name != "none" && FindMac(name) != nullptr && IsMacOffered(s, name);
  });
  found = !mac.empty();
  return mac;
}

// The client's first recognised name wins: "none,zlib" gives no compression, while "zlib,none"
// gives zlib. A list without a known name also means no compression.
CompressionMethod ChooseCompression(std::string_view clientList) {
  const std::string name = FirstMatch(clientList, [](std::string_view item) {
    return item == "zlib@openssh.com" || item == "zlib" || item == "none";
  });
  if (name == "zlib@openssh.com") return CompressionMethod::kZlibDelayed;
  return name == "zlib" ? CompressionMethod::kZlib : CompressionMethod::kNone;
}

// One length is used for all derived blocks, so it must cover the largest need of either
// direction. Block sizes count because the IVs are derived too: a 32-byte cipher key, a 16-byte
// block and a 64-byte MAC key give 64.
uint32_t KeyMaterialLength(const KexChoice& c) {
  int length = 0;
  for (const std::string* name : {&c.cipherIn, &c.cipherOut}) {
    const std::unique_ptr<cryptoSSH2> cipher = CreateCipher(*name);
    if (cipher != nullptr) length = std::max({length, cipher->KeyLength(), cipher->BlockSize()});
  }
  for (const std::string* name : {&c.macIn, &c.macOut}) {
    const std::unique_ptr<cryptoMAC> mac = CreateMac(*name);
    if (mac != nullptr) length = std::max(length, mac->KeyLength());
  }
  return static_cast<uint32_t>(length);
}

// Records a failure after the key-exchange method was agreed; at least one flag must be set. Every
// missing family is logged, but the disconnect text names just one, in the order host key, cipher,
// MAC.
void FailOthers(const KexSettings& s, const ServerKexInit& server, const ClientLists& client, bool hostKeyMissing,
                bool macMissing, bool cipherMissing, KexChoice& c) {
  if (hostKeyMissing) {
    c.log.emplace_back("No matching kex/hostkey alg...");
    c.log.emplace_back(ServerHostKeyList(s, server));
  }
  if (macMissing) {
    c.log.emplace_back("No matching hmac");
    c.log.push_back(client.macIn);
    c.log.push_back(client.macOut);
    c.log.emplace_back(ServerMacList(s));
  }
  if (cipherMissing) {
    c.log.emplace_back("No matching ciphers");
    c.log.push_back(client.cipherIn);
    c.log.push_back(client.cipherOut);
    c.log.emplace_back(s.customCiphers.empty() ? std::string("Server - Any cipher") : s.customCiphers);
  }
  c.sendDisconnect = true;
  if (hostKeyMissing) {
    c.disconnectText = "No matching kex\n" + std::string(ServerHostKeyList(s, server));
  } else if (cipherMissing) {
    c.disconnectText = "No matching ciphers\n" + (s.customCiphers.empty() ? client.cipherOut : s.customCiphers);
  } else {
    c.disconnectText = "No matching hmac\n" + std::string(ServerMacList(s));
  }
  c.result = 0;
}

}  // namespace

// The match is exact and case-sensitive, so "ssh-rsa" is not found in "ssh-rsa2,ssh-dss". A name
// longer than the list cannot be one of its items, which saves the scan.
bool NameListContains(std::string_view list, std::string_view name) {
  if (name.empty() || name.size() > list.size()) return false;
  return !FindItem(list, [&](std::string_view item) { return item == name; }).empty();
}

std::string_view ServerMacList(const KexSettings& s) {
  if (!s.customMacs.empty()) return s.customMacs;
  if (!s.fips) return kexlists::kMacs;
  return s.fipsSha2Only ? kexlists::kMacsFipsSha2 : kexlists::kMacsFips;
}

bool IsMacOffered(const KexSettings& s, std::string_view name) { return NameListContains(ServerMacList(s), name); }

ServerKexInit BuildServerKexInit(const KexSettings& s, bool firstKexInit) {
  ServerKexInit out;
  CSSHBuffer msg;
  msg.PutByte(kMsgKexInit);
  uint8_t* cookie = msg.AppendSpace(kCookieBytes);
  if (RAND_bytes(cookie, kCookieBytes) != 1) std::fill_n(cookie, kCookieBytes, 0);

  // Must be stored before ServerKexList reads it on the next line, and is kept so that negotiation
  // checks against exactly these names.
  if (s.customKex.empty()) out.offeredKex = DefaultKexList(s);
  std::string kex(ServerKexList(s, out));
  // The marker goes into the sent text only, not into offeredKex, because it announces a feature
  // and must not be selectable as a method.
  if (firstKexInit) AppendItem(kex, kexlists::kStrictKexServer);
  msg.PutCString(kex);

  if (s.customHostKeys.empty()) out.offeredHostKeys = DefaultHostKeyList(s);
  msg.PutCString(ServerHostKeyList(s, out));

  out.customCiphers = !s.customCiphers.empty();
  const std::string_view ciphers = ServerCipherList(s);
  // Written twice, once for each direction; the MAC and compression lists below follow the same
  // pattern.
  msg.PutCString(ciphers);
  msg.PutCString(ciphers);
  const std::string_view macs = ServerMacList(s);
  msg.PutCString(macs);
  msg.PutCString(macs);
  const std::string_view compression = s.compressionEnabled ? kexlists::kCompression : kexlists::kNoCompression;
  msg.PutCString(compression);
  msg.PutCString(compression);
  // The two language lists, both empty. They must still be written, since the client reads the
  // fields by position.
  msg.PutCString("");
  msg.PutCString("");
  msg.PutByte(0);  // first_kex_packet_follows
  msg.PutInt(0);   // reserved
  const std::span<const uint8_t> bytes = msg.Unread();
  out.payload.assign(bytes.begin(), bytes.end());
  return out;
}

// Failure has three forms, all with result 0: truncated fields return an otherwise untouched
// choice, a missing key-exchange method adds log lines only, and a missing host key, cipher or MAC
// also requests a disconnect through FailOthers.
KexChoice NegotiateAlgorithms(const KexSettings& s, const ServerKexInit& server,
                              std::span<const uint8_t> clientFields) {
  KexChoice c;
  ClientLists client;
  if (!ReadClientLists(clientFields, s.compressionEnabled, client)) return c;
  // Taken before any filtering, because a client's guessed packet is built for its own first
  // names, whether or not the server accepts them.
  c.clientFirstKex = FirstItem(client.kex);
  c.clientFirstHostKey = FirstItem(client.hostKeys);
  // This marker and "ext-info-c" travel in the key-exchange list but are not methods; their
  // absence from kKexMethods keeps them from being chosen below.
  c.clientStrictKex = NameListContains(client.kex, kexlists::kStrictKexClient);
  c.extInfoWanted = NameListContains(client.kex, "ext-info-c") &&
                    (s.customHostKeys.empty() || NameListContains(s.customHostKeys, "rsa-sha2-256") ||
                     NameListContains(s.customHostKeys, "rsa-sha2-512"));

  const std::string_view kexList = ServerKexList(s, server);
  // The second test matters for custom lists, which may name methods the transport does not run.
  // The curve25519 names are absent from the default lists and so can be chosen only through a
  // custom one.
  c.kex = FirstMatch(client.kex, [&](std::string_view name) {
    return NameListContains(kexList, name) &&
           std::find(kKexMethods.begin(), kKexMethods.end(), name) != kKexMethods.end();
  });
  if (c.kex.empty()) {
    c.log.emplace_back("No matching DH...");
    c.log.push_back(client.kex + ",");
    c.log.emplace_back(kexList);
    return c;
  }

  const std::string_view hostKeyList = ServerHostKeyList(s, server);
  c.hostKey = FirstMatch(client.hostKeys, [&](std::string_view name) {
    return NameListContains(hostKeyList, name) && HoldsKeyFor(s.hostKeys, name);
  });
  c.ignoreNextKexPacket = c.hostKey.empty();

  const auto cipherQualifies = [&](std::string_view name) { return CipherQualifies(s, name); };
  c.cipherIn = FirstMatch(client.cipherIn, cipherQualifies);
  c.cipherOut = FirstMatch(client.cipherOut, cipherQualifies);
  bool macInFound = false;
  bool macOutFound = false;
  // The ciphers must be chosen first, since ChooseMac skips the MAC when the cipher of that
  // direction carries a tag.
  c.macIn = ChooseMac(s, c.cipherIn, client.macIn, macInFound);
  c.macOut = ChooseMac(s, c.cipherOut, client.macOut, macOutFound);

  const bool cipherMissing = c.cipherIn.empty() || c.cipherOut.empty();
  const bool macMissing = !macInFound || !macOutFound;
  if (c.hostKey.empty() || cipherMissing || macMissing) {
    FailOthers(s, server, client, c.hostKey.empty(), macMissing, cipherMissing, c);
    return c;
  }

  const std::unique_ptr<cryptoMAC> macIn = CreateMac(c.macIn);
  const std::unique_ptr<cryptoMAC> macOut = CreateMac(c.macOut);
  c.log.push_back("dh/kex " + c.kex + " " + c.hostKey);
  c.log.push_back("client " + c.cipherIn + " " + macIn->GetName());
  c.log.push_back("server " + c.cipherOut + " " + macOut->GetName());

  if (s.compressionEnabled) {
    c.compressIn = ChooseCompression(client.compressionIn);
    c.compressOut = ChooseCompression(client.compressionOut);
  }
  // Computed last because it creates the chosen ciphers and MACs by the names now stored in the
  // choice.
  c.keyMaterialLength = KeyMaterialLength(c);
  c.result = 1;
  return c;
}

// All four objects are created before the layer is touched, so a failure leaves its pending state
// as it was. They carry no keys yet; ApplyKexKeys supplies those once the exchange has produced
// them.
bool InstallPendingAlgorithms(const KexChoice& choice, CSSHPacketLayer& layer) {
  std::unique_ptr<cryptoSSH2> cipherIn = CreateCipher(choice.cipherIn);
  std::unique_ptr<cryptoSSH2> cipherOut = CreateCipher(choice.cipherOut);
  std::unique_ptr<cryptoMAC> macIn = CreateMac(choice.macIn);
  std::unique_ptr<cryptoMAC> macOut = CreateMac(choice.macOut);
  if (cipherIn == nullptr || cipherOut == nullptr || macIn == nullptr || macOut == nullptr) return false;
  layer.SetPendingReceive(std::move(cipherIn), std::move(macIn), choice.compressIn);
  layer.SetPendingSend(std::move(cipherOut), std::move(macOut), choice.compressOut);
  return true;
}

}  // namespace ssh
