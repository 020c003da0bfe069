/*
 * Checks SSH algorithm negotiation from both ends: the KEXINIT message the server builds from its
 * settings, and the choice made when a client's lists meet it. Most tests change a few lists in a
 * Client that would otherwise succeed, and Negotiate() then builds the server message, serialises
 * the client fields and returns a KexChoice to inspect. ListsOf() goes the other way and parses a
 * server payload back into its name-lists. The last test hands a choice to a packet layer, where
 * the algorithms stay pending until each direction is activated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/obj_mac.h>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/CSSHPacketLayer.h"
#include "ssh/transport/KexNegotiation.h"

namespace ssh {
namespace {

// A client's KEXINIT fields (after the message number).
struct Client {
  // The defaults negotiate successfully against RsaServer(), so a test sets only the lists it is
  // about and any failure comes from those. "In" is the client-to-server direction and "Out" the
  // server-to-client one, as the "client" and "server" log lines show.
  std::string kex = "diffie-hellman-group14-sha256";
  std::string hostKeys = "rsa-sha2-256";
  std::string cipherIn = "aes128-ctr";
  std::string cipherOut = "aes128-ctr";
  std::string macIn = "hmac-sha2-256";
  std::string macOut = "hmac-sha2-256";
  std::string compressionIn = "none";
  std::string compressionOut = "none";

  // Writes the fields in wire order: a 16-byte cookie, eight algorithm lists, two empty language
  // lists, a zero flag byte and a zero 32-bit word. With the default lists this gives 156 bytes, a
  // size the truncation test relies on.
  std::vector<uint8_t> Fields() const {
    CSSHBuffer b;
    const uint8_t cookie[16] = {};
    b.Append(cookie, sizeof cookie);
    // The lists carry no label on the wire, only their position, so this order must stay as it is.
    // Swapping two entries would make the server read one list as another.
    for (const std::string* list : {&kex, &hostKeys, &cipherIn, &cipherOut, &macIn, &macOut, &compressionIn,
                                    &compressionOut}) {
      b.PutCString(*list);
    }
    b.PutCString("");
    b.PutCString("");
    b.PutByte(0);
    b.PutInt(0);
    // Copies the bytes into the returned vector, because the buffer is destroyed when the method
    // returns.
    return {b.GetData(), b.GetData() + b.GetLength()};
  }
};

// Turns on the RSA host key alone and leaves the rest at the KexSettings defaults, so compression,
// FIPS mode and custom lists come into play only where a test sets them.
KexSettings RsaServer() {
  KexSettings s;
  s.hostKeys.rsa = true;
  return s;
}

// Passes true to get the message of a first key exchange. The server message must be built from
// the same settings that are then given to NegotiateAlgorithms, as the lists offered and the rules
// applied have to agree.
KexChoice Negotiate(const KexSettings& s, const Client& c) {
  const ServerKexInit server = BuildServerKexInit(s, true);
  return NegotiateAlgorithms(s, server, c.Fields());
}

// The ten name-lists of a KEXINIT payload (byte 20 first).
std::vector<std::string> ListsOf(const ServerKexInit& init) {
  // Reads the payload strictly in order and also checks its tail, so a missing or extra field
  // shows up here. The checks are EXPECTs and the loop runs ten times regardless, so callers can
  // index entries 0 to 9 even after a failed check.
  CSSHBuffer b;
  b.Append(init.payload.data(), static_cast<uint32_t>(init.payload.size()));
  EXPECT_EQ(b.GetByte(), 20);
  b.Consume(16);
  std::vector<std::string> lists;
  // Builds a std::string from each view at once, since the object returned by GetString() lives
  // only until the end of the statement.
  for (int i = 0; i < 10; ++i) lists.emplace_back(b.GetString().view());
  EXPECT_EQ(b.GetByte(), 0);
  EXPECT_EQ(b.GetInt(), 0u);
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_FALSE(b.Truncated());
  return lists;
}

// Items match only as whole entries between commas: "sha1" is not found inside "hmac-sha1", and a
// name that is merely the start of a longer item does not count. An empty name matches nothing,
// and an empty list contains nothing.
TEST(KexNegotiationTest, NameListContainsWholeItemsOnly) {
  EXPECT_TRUE(NameListContains("hmac-sha1,hmac-md5", "hmac-md5"));
  EXPECT_TRUE(NameListContains("hmac-sha1,hmac-md5", "hmac-sha1"));
  EXPECT_FALSE(NameListContains("hmac-sha1,hmac-md5", "sha1"));
  EXPECT_FALSE(NameListContains("hmac-sha2-256-etm@openssh.com", "hmac-sha2-256"));
  EXPECT_FALSE(NameListContains("", "none"));
  EXPECT_FALSE(NameListContains("none", ""));
  EXPECT_FALSE(NameListContains("a", "abc"));
}

// One settings combination with the lists expected from it. The string_view members point at
// literals or kexlists constants, while the kex text is owned because one expected value is joined
// at run time.
struct KexInitCase {
  const char* what;
  KexSettings settings;
  std::string kex;
  std::string hostKeys;
  std::string_view ciphers;
  std::string_view macs;
};

TEST(KexNegotiationTest, ServerKexInitListsFollowTheKeysAndFipsSettings) {
  // A nid of 0 stands for having no ECDSA host key. Custom lists are left unset, so the server's
  // own defaults are what gets compared.
  auto settings = [](bool rsa, bool dsa, int nid, bool fips, bool sha2) {
    KexSettings s;
    s.hostKeys = {rsa, dsa, nid};
    s.fips = fips;
    s.fipsSha2Only = sha2;
    return s;
  };
  const std::string ecdh = std::string(kexlists::kKexEcdh);
  // An RSA or DSA key brings in the general key-exchange list and an ECDSA key adds the ECDH list
  // after it, so ECDSA alone yields ECDH only. With no keys at all the key-exchange list is empty,
  // yet the three RSA host key names are still listed. The SHA-2-only FIPS setting drops ssh-rsa
  // but keeps ssh-dss.
  const KexInitCase kCases[] = {
      {"rsa", settings(true, false, 0, false, false), std::string(kexlists::kKex), "rsa-sha2-256,rsa-sha2-512,ssh-rsa",
       kexlists::kCiphers, "hmac-sha2-256,hmac-sha2-512,hmac-sha2-384,hmac-sha1,hmac-md5"},
      {"rsa dsa ecdsa", settings(true, true, NID_secp384r1, false, false),
       std::string(kexlists::kKex) + "," + ecdh,
       "rsa-sha2-256,rsa-sha2-512,ssh-rsa,ssh-dss,ecdsa-sha2-nistp384", kexlists::kCiphers,
       kexlists::kMacs},
      {"fips", settings(true, false, 0, true, false), std::string(kexlists::kKexFips), "rsa-sha2-256,rsa-sha2-512,ssh-rsa",
       kexlists::kCiphersFips, "hmac-sha2-256,hmac-sha2-512,hmac-sha2-384,hmac-sha1"},
      {"fips sha2", settings(true, true, 0, true, true), std::string(kexlists::kKexFipsSha2),
       "rsa-sha2-256,rsa-sha2-512,ssh-dss", kexlists::kCiphersFips, "hmac-sha2-256,hmac-sha2-512,hmac-sha2-384"},
      {"ecdsa only", settings(false, false, NID_secp521r1, false, false), ecdh, "ecdsa-sha2-nistp521",
       kexlists::kCiphers, kexlists::kMacs},
      {"no keys", settings(false, false, 0, false, false), "", "rsa-sha2-256,rsa-sha2-512,ssh-rsa",
       kexlists::kCiphers, kexlists::kMacs},
  };
  for (const KexInitCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // False asks for the message of a later exchange, which has no strict-kex marker, so the first
    // list can be compared directly with offeredKex.
    const ServerKexInit init = BuildServerKexInit(c.settings, false);
    const std::vector<std::string> lists = ListsOf(init);
    EXPECT_EQ(lists[0], c.kex);
    EXPECT_EQ(init.offeredKex, c.kex);
    EXPECT_EQ(lists[1], c.hostKeys);
    EXPECT_EQ(init.offeredHostKeys, c.hostKeys);
    EXPECT_EQ(lists[2], c.ciphers);
    EXPECT_EQ(lists[3], c.ciphers);
    EXPECT_EQ(lists[4], c.macs);
    EXPECT_EQ(lists[5], c.macs);
    // With compression disabled the server's list is this exact text, the repeated name included.
    // Index 8 below is the first of the two language lists.
    EXPECT_EQ(lists[6], "none,none");
    EXPECT_EQ(lists[8], "");
    EXPECT_FALSE(init.customCiphers);
  }
}

TEST(KexNegotiationTest, FirstKexInitNamesStrictKexAndCustomListsReplaceDefaults) {
  KexSettings s = RsaServer();
  s.compressionEnabled = true;
  const std::vector<std::string> first = ListsOf(BuildServerKexInit(s, true));
  EXPECT_EQ(first[0], std::string(kexlists::kKex) + ",kex-strict-s-v00@openssh.com");
  EXPECT_EQ(first[6], "zlib@openssh.com,zlib,none");
  // The strict-kex marker belongs to the first message only; the same settings in a later exchange
  // give the plain list.
  EXPECT_EQ(ListsOf(BuildServerKexInit(s, false))[0], kexlists::kKex);

  // FIPS is switched on together with custom lists to show that each custom list goes out exactly
  // as written, not replaced by the FIPS defaults.
  s.fips = true;
  s.customKex = "curve25519-sha256@libssh.org";
  s.customHostKeys = "ssh-rsa";
  s.customCiphers = "aes256-ctr";
  s.customMacs = "hmac-sha2-512-etm@openssh.com";
  const ServerKexInit init = BuildServerKexInit(s, false);
  const std::vector<std::string> lists = ListsOf(init);
  EXPECT_EQ(lists[0], "curve25519-sha256@libssh.org");
  // A custom key-exchange list is sent on the wire but leaves offeredKex empty, so the two must
  // not be treated as interchangeable.
  EXPECT_EQ(init.offeredKex, "");
  EXPECT_EQ(lists[1], "ssh-rsa");
  EXPECT_EQ(lists[2], "aes256-ctr");
  EXPECT_EQ(lists[3], "aes256-ctr");
  EXPECT_EQ(lists[4], "hmac-sha2-512-etm@openssh.com");
  EXPECT_TRUE(init.customCiphers);
}

// One negotiation and its outcome. An empty cipher or mac means none was chosen; mac is compared
// only when result is 1, and a null firstLog skips the log check.
struct ChoiceCase {
  const char* what;
  KexSettings settings;
  Client client;
  int result;
  const char* kex;
  const char* hostKey;
  const char* cipher;  // both directions
  const char* mac;     // both directions
  const char* firstLog;
};

TEST(KexNegotiationTest, ChoosesTheClientsFirstQualifyingItem) {
  // Each variant starts as a copy of an earlier one, so customCtrFips and customCbcFips keep both
  // FIPS flags. Changing fipsSha2 therefore changes the cases built on it as well.
  KexSettings fipsSha2 = RsaServer();
  fipsSha2.fips = true;
  fipsSha2.fipsSha2Only = true;
  KexSettings fipsSha2RsaDsa = fipsSha2;
  fipsSha2RsaDsa.hostKeys.dsa = true;
  KexSettings customCtrFips = fipsSha2;
  customCtrFips.customCiphers = "aes256-ctr";
  KexSettings customCbcFips = customCtrFips;
  customCbcFips.customCiphers = "aes256-cbc";
  KexSettings customMacNone = RsaServer();
  customMacNone.customMacs = "none,hmac-sha1";

  Client kexGuess;
  // The ordinary server takes the first name. Under the SHA-2-only FIPS setting neither name is
  // accepted and the negotiation fails.
  kexGuess.kex = "diffie-hellman-group14-sha1,ecdh-sha2-nistp256";
  Client rsaFirst;
  // The client's order decides: ssh-rsa wins although the server lists rsa-sha2-256 first. When
  // the server no longer offers ssh-rsa, the second name is used.
  rsaFirst.hostKeys = "ssh-rsa,rsa-sha2-256";
  Client ctr256;
  ctr256.cipherIn = ctr256.cipherOut = "aes256-ctr";
  Client cbc256;
  cbc256.cipherIn = cbc256.cipherOut = "aes256-cbc";
  Client castFirst;
  // The first two names are missing from the default server list, so the walk goes on to
  // blowfish-cbc and stops there without reaching aes128-ctr.
  castFirst.cipherIn = castFirst.cipherOut = "cast128-cbc,chacha20-poly1305@openssh.com,blowfish-cbc,aes128-ctr";
  Client gcm;
  gcm.cipherIn = gcm.cipherOut = "aes128-gcm@openssh.com";
  // This MAC name would fail with an ordinary cipher. GCM authenticates by itself, so the
  // negotiation still succeeds and the MAC name stays empty.
  gcm.macIn = gcm.macOut = "unknown-mac";
  Client macNone;
  macNone.macIn = macNone.macOut = "none";
  Client etm;
  etm.macIn = etm.macOut = "hmac-sha2-256-etm@openssh.com,hmac-sha2-384";
  Client chachaFips;
  chachaFips.cipherIn = chachaFips.cipherOut = "chacha20-poly1305@openssh.com,3des-cbc,aes192-ctr";

  const ChoiceCase kCases[] = {
      {"kex group14-sha1", RsaServer(), kexGuess, 1, "diffie-hellman-group14-sha1", "rsa-sha2-256", "aes128-ctr",
       "hmac-sha2-256", "dh/kex diffie-hellman-group14-sha1 rsa-sha2-256"},
      {"kex under fips sha2", fipsSha2, kexGuess, 0, "", "", "", "", "No matching DH..."},
      {"ssh-rsa first", RsaServer(), rsaFirst, 1, "diffie-hellman-group14-sha256", "ssh-rsa", "aes128-ctr",
       "hmac-sha2-256", nullptr},
      {"ssh-rsa not offered", fipsSha2RsaDsa, rsaFirst, 1, "diffie-hellman-group14-sha256", "rsa-sha2-256",
       "aes128-ctr", "hmac-sha2-256", nullptr},
      {"custom ctr in fips", customCtrFips, ctr256, 1, "diffie-hellman-group14-sha256", "rsa-sha2-256", "aes256-ctr",
       "hmac-sha2-256", nullptr},
      {"custom cbc in fips", customCbcFips, cbc256, 0, "diffie-hellman-group14-sha256", "rsa-sha2-256", "", "",
       "No matching ciphers"},
      {"cast not in the default list", RsaServer(), castFirst, 1, "diffie-hellman-group14-sha256", "rsa-sha2-256",
       "blowfish-cbc", "hmac-sha2-256", nullptr},
      {"chacha and cbc excluded in fips", fipsSha2, chachaFips, 1, "diffie-hellman-group14-sha256", "rsa-sha2-256",
       "aes192-ctr", "hmac-sha2-256", nullptr},
      {"gcm ignores the mac lists", RsaServer(), gcm, 1, "diffie-hellman-group14-sha256", "rsa-sha2-256",
       "aes128-gcm@openssh.com", "", nullptr},
      {"mac none refused", RsaServer(), macNone, 0, "diffie-hellman-group14-sha256", "rsa-sha2-256", "aes128-ctr", "",
       "No matching hmac"},
      {"mac none refused in fips", fipsSha2, macNone, 0, "diffie-hellman-group14-sha256", "rsa-sha2-256", "aes128-ctr", "",
       "No matching hmac"},
      {"mac none refused from a custom list", customMacNone, macNone, 0, "diffie-hellman-group14-sha256",
       "rsa-sha2-256", "aes128-ctr", "", "No matching hmac"},
      {"etm not offered by default", RsaServer(), etm, 1, "diffie-hellman-group14-sha256", "rsa-sha2-256",
       "aes128-ctr", "hmac-sha2-384", nullptr},
  };
  for (const ChoiceCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const KexChoice choice = Negotiate(c.settings, c.client);
    EXPECT_EQ(choice.result, c.result);
    // Key exchange and host key are compared on failure too: a cipher or MAC mismatch leaves them
    // filled in, while a key-exchange mismatch leaves both empty.
    EXPECT_EQ(choice.kex, c.kex);
    EXPECT_EQ(choice.hostKey, c.hostKey);
    EXPECT_EQ(choice.cipherIn, c.cipher);
    EXPECT_EQ(choice.cipherOut, c.cipher);
    if (c.result == 1) {
      EXPECT_EQ(choice.macIn, c.mac);
      EXPECT_EQ(choice.macOut, c.mac);
    }
    if (c.firstLog != nullptr) {
      ASSERT_FALSE(choice.log.empty());
      EXPECT_EQ(choice.log[0], c.firstLog);
    }
  }
}

TEST(KexNegotiationTest, SuccessLogsNameTheChoicesAndAeadHasAnEmptyMacName) {
  Client c;
  c.cipherIn = "aes128-gcm@openssh.com";
  c.cipherOut = "aes256-ctr";
  c.macOut = "hmac-sha2-384";
  const KexChoice choice = Negotiate(RsaServer(), c);
  ASSERT_EQ(choice.result, 1);
  // The "client" line ends in a space because the empty MAC name follows the separator. The log
  // also writes hmac-sha384 for the negotiated hmac-sha2-384, so log text cannot be compared with
  // wire names.
  EXPECT_EQ(choice.log, (std::vector<std::string>{"dh/kex diffie-hellman-group14-sha256 rsa-sha2-256",
                                                  "client aes128-gcm@openssh.com ", "server aes256-ctr hmac-sha384"}));
  EXPECT_FALSE(choice.sendDisconnect);
}

TEST(KexNegotiationTest, FailureLogsAndDisconnectTexts) {
  Client c;
  // Host key, cipher and MAC all fail in one run, the last two in the server-to-client direction
  // only. The log collects every mismatch, host key first, then MAC, then cipher, whereas the
  // disconnect text names just the host key.
  c.hostKeys = "ssh-ed25519";
  c.cipherIn = "aes128-ctr";
  c.cipherOut = "twofish-cbc";
  c.macIn = "hmac-sha1";
  c.macOut = "umac-64@openssh.com";
  KexChoice choice = Negotiate(RsaServer(), c);
  EXPECT_EQ(choice.result, 0);
  EXPECT_TRUE(choice.ignoreNextKexPacket);
  EXPECT_TRUE(choice.sendDisconnect);
  EXPECT_EQ(choice.disconnectText, "No matching kex\nrsa-sha2-256,rsa-sha2-512,ssh-rsa");
  const std::vector<std::string> expected = {
      "No matching kex/hostkey alg...",
      "rsa-sha2-256,rsa-sha2-512,ssh-rsa",
      "No matching hmac",
      "hmac-sha1",
      "umac-64@openssh.com",
      std::string(kexlists::kMacs),
      "No matching ciphers",
      "aes128-ctr",
      "twofish-cbc",
      "Server - Any cipher",
  };
  EXPECT_EQ(choice.log, expected);

  // With the host key repaired, the cipher and MAC mismatches remain and the cipher one supplies
  // the disconnect text. It quotes the client's list by default, but the server's list when custom
  // ciphers are set.
  c.hostKeys = "rsa-sha2-512";
  choice = Negotiate(RsaServer(), c);
  EXPECT_FALSE(choice.ignoreNextKexPacket);
  EXPECT_EQ(choice.disconnectText, "No matching ciphers\ntwofish-cbc");
  KexSettings custom = RsaServer();
  custom.customCiphers = "aes128-ctr";
  EXPECT_EQ(Negotiate(custom, c).disconnectText, "No matching ciphers\naes128-ctr");
  // Repairing the cipher leaves only the MAC mismatch, whose text quotes the server's MAC list.
  c.cipherOut = "aes128-ctr";
  EXPECT_EQ(Negotiate(RsaServer(), c).disconnectText, std::string("No matching hmac\n") + std::string(kexlists::kMacs));

  // A key-exchange failure only logs: the client's list with a comma, then the server's list.
  c.kex = "sntrup761x25519-sha512@openssh.com";
  // The MAC lists in this client still do not match, yet the log has no MAC entry: a failed key
  // exchange ends the negotiation before the later lists are reported.
  choice = Negotiate(RsaServer(), c);
  EXPECT_FALSE(choice.sendDisconnect);
  EXPECT_EQ(choice.log, (std::vector<std::string>{"No matching DH...", "sntrup761x25519-sha512@openssh.com,",
                                                  std::string(kexlists::kKex)}));
}

TEST(KexNegotiationTest, ExtensionInfoStrictKexAndClientGuesses) {
  Client c;
  // The last two names are signals rather than methods, and they set extInfoWanted and
  // clientStrictKex. The clientFirst fields record what the client put first even if the server
  // does not offer it, as with ssh-ed25519 here.
  c.kex = "curve25519-sha256,diffie-hellman-group14-sha256,ext-info-c,kex-strict-c-v00@openssh.com";
  c.hostKeys = "ssh-ed25519,rsa-sha2-512";
  KexChoice choice = Negotiate(RsaServer(), c);
  EXPECT_TRUE(choice.extInfoWanted);
  EXPECT_TRUE(choice.clientStrictKex);
  EXPECT_EQ(choice.clientFirstKex, "curve25519-sha256");
  EXPECT_EQ(choice.clientFirstHostKey, "ssh-ed25519");

  KexSettings custom = RsaServer();
  // The client still sends ext-info-c, but extension info is wanted only if the server's host key
  // list also has an RSA SHA-2 name. With ssh-rsa alone it is off, and adding rsa-sha2-512 turns
  // it back on.
  custom.customHostKeys = "ssh-rsa";
  c.hostKeys = "ssh-rsa";
  choice = Negotiate(custom, c);
  EXPECT_EQ(choice.result, 1);
  EXPECT_FALSE(choice.extInfoWanted);
  custom.customHostKeys = "ssh-rsa,rsa-sha2-512";
  EXPECT_TRUE(Negotiate(custom, c).extInfoWanted);
  c.kex = "diffie-hellman-group14-sha256";
  EXPECT_FALSE(Negotiate(RsaServer(), c).extInfoWanted);
  EXPECT_FALSE(Negotiate(RsaServer(), c).clientStrictKex);
}

TEST(KexNegotiationTest, LongClientListsAreReadWhole) {
  Client c;
  // The only usable name comes last, so cutting the list short would lose it. Here it occupies
  // offsets 1991 to 2019 of a 2020-character list; the second list is 200,030 characters long.
  c.kex = std::string(1990, 'x') + ",diffie-hellman-group16-sha512";
  EXPECT_EQ(Negotiate(RsaServer(), c).kex, "diffie-hellman-group16-sha512");
  c.kex = std::string(200000, 'y') + ",diffie-hellman-group18-sha512";
  EXPECT_EQ(Negotiate(RsaServer(), c).kex, "diffie-hellman-group18-sha512");
}

TEST(KexNegotiationTest, UnreadableClientListsFailAtOnce) {
  const std::vector<uint8_t> fields = Client().Fields();
  // Each cut ends inside a different part of the 156 bytes: before anything, in the cookie (bytes
  // 0 to 15), in the key-exchange list (16 to 48), and at 126, one byte short of the end of the
  // second MAC list. All fail silently, unlike a mismatch, which is logged.
  for (const size_t cut : {size_t{0}, size_t{10}, size_t{40}, fields.size() - 30}) {
    SCOPED_TRACE(cut);
    const KexChoice choice =
        NegotiateAlgorithms(RsaServer(), BuildServerKexInit(RsaServer(), true), {fields.data(), cut});
    EXPECT_EQ(choice.result, 0);
    EXPECT_TRUE(choice.log.empty());
    EXPECT_FALSE(choice.sendDisconnect);
  }
}

TEST(KexNegotiationTest, CompressionFollowsTheFirstKnownClientItem) {
  struct CompressionCase {
    const char* list;
    CompressionMethod method;
  };
  // Unknown names are skipped, so "foo,zlib" gives zlib. A list with no known name falls back to
  // no compression and the negotiation still succeeds, unlike an unmatched cipher or MAC. The
  // outgoing list stays at zlib to show that the directions are decided separately.
  constexpr CompressionCase kCases[] = {
      {"none,zlib", CompressionMethod::kNone},
      {"zlib@openssh.com,zlib,none", CompressionMethod::kZlibDelayed},
      {"zlib,zlib@openssh.com", CompressionMethod::kZlib},
      {"foo,zlib", CompressionMethod::kZlib},
      {"foo", CompressionMethod::kNone}};
  KexSettings s = RsaServer();
  s.compressionEnabled = true;
  for (const CompressionCase& k : kCases) {
    SCOPED_TRACE(k.list);
    Client c;
    c.compressionIn = k.list;
    c.compressionOut = "zlib";
    const KexChoice choice = Negotiate(s, c);
    ASSERT_EQ(choice.result, 1);
    EXPECT_EQ(choice.compressIn, k.method);
    EXPECT_EQ(choice.compressOut, CompressionMethod::kZlib);
  }
  // Compression switched off for the session: the lists are not looked at.
  Client c;
  c.compressionIn = c.compressionOut = "zlib";
  const KexChoice off = Negotiate(RsaServer(), c);
  EXPECT_EQ(off.compressIn, CompressionMethod::kNone);
  EXPECT_EQ(off.compressOut, CompressionMethod::kNone);
}

TEST(KexNegotiationTest, KeyMaterialLengthIsTheLargestKeyOrBlock) {
  struct LengthCase {
    const char* cipher;
    const char* mac;
    uint32_t length;
  };
  // The expected length is the largest of cipher key, IV or block, and MAC key. AES-256 with
  // HMAC-SHA-512 needs max(32, 16, 64) = 64, AES-128 with HMAC-SHA-1 max(16, 16, 20) = 20, and
  // 3DES with MD5 max(24, 8, 16) = 24. GCM uses no separate MAC, so its 64-byte MAC key is left
  // out and 16 remains.
  constexpr LengthCase kCases[] = {{"aes256-ctr", "hmac-sha2-512", 64},
                                   {"aes128-ctr", "hmac-sha1", 20},
                                   {"chacha20-poly1305@openssh.com", "hmac-sha1", 64},
                                   {"3des-cbc", "hmac-md5", 24},
                                   {"aes128-gcm@openssh.com", "hmac-sha2-512", 16}};
  for (const LengthCase& k : kCases) {
    SCOPED_TRACE(k.cipher);
    KexSettings s = RsaServer();
    // Custom lists put exactly this pair on offer, which is needed because the default cipher list
    // lacks chacha20-poly1305.
    s.customCiphers = k.cipher;
    s.customMacs = k.mac;
    Client c;
    c.cipherIn = c.cipherOut = k.cipher;
    c.macIn = c.macOut = k.mac;
    const KexChoice choice = Negotiate(s, c);
    ASSERT_EQ(choice.result, 1);
    EXPECT_EQ(choice.keyMaterialLength, k.length);
  }
}

TEST(KexNegotiationTest, InstallsTheChosenObjectsAsPending) {
  KexSettings s = RsaServer();
  s.compressionEnabled = true;
  Client c;
  // Every direction-specific value differs, so swapping receive and send during installation would
  // be noticed. The receive MAC becomes "none" although the client listed hmac-sha2-256, because
  // GCM needs no MAC.
  c.cipherIn = "aes128-gcm@openssh.com";
  c.cipherOut = "aes256-cbc";
  c.macOut = "hmac-md5";
  c.compressionOut = "zlib";
  const KexChoice choice = Negotiate(s, c);
  ASSERT_EQ(choice.result, 1);
  CSSHPacketLayer layer;
  ASSERT_TRUE(InstallPendingAlgorithms(choice, layer));
  EXPECT_STREQ(layer.PendingReceiveCipher()->GetName(), "aes128-gcm@openssh.com");
  EXPECT_STREQ(layer.PendingReceiveMac()->SshName(), "none");
  EXPECT_STREQ(layer.PendingSendCipher()->GetName(), "aes256-cbc");
  EXPECT_STREQ(layer.PendingSendMac()->SshName(), "hmac-md5");
  // Each direction is activated on its own, and its compression state is read after that: on for
  // sending, off for receiving.
  ASSERT_TRUE(layer.ActivateSendKeys());
  EXPECT_TRUE(layer.SendCompression());
  ASSERT_TRUE(layer.ActivateReceiveKeys());
  EXPECT_FALSE(layer.ReceiveCompression());
}

}  // namespace
}  // namespace ssh
