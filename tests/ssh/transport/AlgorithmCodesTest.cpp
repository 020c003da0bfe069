#include <gtest/gtest.h>

#include <string>

#include <openssl/obj_mac.h>

#include "ssh/transport/AlgorithmCodes.h"

namespace ssh {
namespace {

struct LetterCase {
  char letter;
  const char* list;
};

TEST(AlgorithmCodesTest, EveryKeyExchangeLetter) {
  constexpr LetterCase kCases[] = {
      {'A', ""},
      {'B', "diffie-hellman-group14-sha1"},
      {'C', "diffie-hellman-group-exchange-sha1"},
      {'D', "diffie-hellman-group-exchange-sha256"},
      {'E', "ecdh-sha2-nistp256"},
      {'F', "ecdh-sha2-nistp384"},
      {'G', "ecdh-sha2-nistp521"},
      {'H', "curve25519-sha256,curve25519-sha256@libssh.org"},
      {'I', "diffie-hellman-group14-sha256"},
      {'J', "diffie-hellman-group16-sha512"},
      {'K', "diffie-hellman-group18-sha512"},
      {'L', ""},
  };
  for (const LetterCase& c : kCases) {
    SCOPED_TRACE(c.letter);
    const std::string code(1, c.letter);
    EXPECT_EQ(KexCodesToList(code, NID_secp384r1), c.list);
    // The ECDH rows need an ECDSA host key (of any curve).
    const bool ecdh = c.letter >= 'E' && c.letter <= 'G';
    EXPECT_EQ(KexCodesToList(code, 0), ecdh ? "" : c.list);
  }
  EXPECT_EQ(KexCodesToList("KEAB", NID_X9_62_prime256v1),
            "diffie-hellman-group18-sha512,ecdh-sha2-nistp256,diffie-hellman-group14-sha1");
  EXPECT_EQ(KexCodesToList("KEAB", 0), "diffie-hellman-group18-sha512,diffie-hellman-group14-sha1");
}

TEST(AlgorithmCodesTest, EveryHostKeyLetterWithTheCurveItNeeds) {
  struct HostKeyCase {
    char letter;
    const char* list;
    int nid;  // the curve the row needs, 0 none
  };
  constexpr HostKeyCase kCases[] = {
      {'A', "ssh-rsa", 0},
      {'B', "ssh-dss", 0},
      {'C', "rsa-sha2-256", 0},
      {'D', "rsa-sha2-512", 0},
      {'E', "ecdsa-sha2-nistp256", NID_X9_62_prime256v1},
      {'F', "ecdsa-sha2-nistp384", NID_secp384r1},
      {'G', "ecdsa-sha2-nistp521", NID_secp521r1},
      {'H', "", 0},
  };
  for (const HostKeyCase& c : kCases) {
    SCOPED_TRACE(c.letter);
    const std::string code(1, c.letter);
    for (const int curve : {0, NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
      const bool available = c.nid == 0 || c.nid == curve;
      EXPECT_EQ(HostKeyCodesToList(code, curve), available ? c.list : "");
    }
  }
  EXPECT_EQ(HostKeyCodesToList("ACDEFG", NID_secp521r1), "ssh-rsa,rsa-sha2-256,rsa-sha2-512,ecdsa-sha2-nistp521");
}

TEST(AlgorithmCodesTest, EveryCipherLetter) {
  constexpr LetterCase kCases[] = {
      {'A', ""},
      {'B', "3des-cbc"},
      {'C', "3des-cbc"},
      {'D',
       "aes128-cbc,aes192-cbc,aes256-cbc,rijndael128-cbc,rijndael192-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se"},
      {'E', "blowfish-cbc"},
      {'F', "aes128-cbc,rijndael128-cbc"},
      {'G', "aes192-cbc,rijndael192-cbc"},
      {'H', "aes256-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se"},
      {'I', "cast128-cbc"},
      {'J', "aes128-ctr,aes192-ctr,aes256-ctr"},
      {'K', "aes128-ctr"},
      {'L', "aes192-ctr"},
      {'M', "aes256-ctr"},
      {'N', "chacha20-poly1305@openssh.com"},
      {'O', "aes128-gcm@openssh.com"},
      {'P', "aes256-gcm@openssh.com"},
      {'Q', ""},
  };
  for (const LetterCase& c : kCases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(CipherCodesToList(std::string(1, c.letter)), c.list);
  }
  EXPECT_EQ(CipherCodesToList("AKNP"), "aes128-ctr,chacha20-poly1305@openssh.com,aes256-gcm@openssh.com");
}

TEST(AlgorithmCodesTest, CipherExpansionStopsOnceTheListPassesFiveHundredTwelveCharacters) {
  // "D" adds 109 characters with its comma: after five of them the list has 545 characters.
  const std::string list = CipherCodesToList("DDDDDDK");
  EXPECT_EQ(list.size(), 544u);
  EXPECT_EQ(list.find("aes128-ctr"), std::string::npos);
  // Four of them (436) still let the next letter in.
  EXPECT_EQ(CipherCodesToList("DDDDK").substr(436), "aes128-ctr");
}

TEST(AlgorithmCodesTest, EveryMacLetter) {
  constexpr LetterCase kCases[] = {
      {'A', ""},
      {'B', "hmac-sha1"},
      {'C', "hmac-sha2-256"},
      {'D', "hmac-sha2-384"},
      {'E', "hmac-sha2-512"},
      {'F', "hmac-sha2-256-etm@openssh.com"},
      {'G', "hmac-sha2-512-etm@openssh.com"},
      {'H', ""},
  };
  for (const LetterCase& c : kCases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(MacCodesToList(std::string(1, c.letter)), c.list);
  }
  EXPECT_EQ(MacCodesToList("GAC"), "hmac-sha2-512-etm@openssh.com,hmac-sha2-256");
}

TEST(AlgorithmCodesTest, EmptyAndUnknownCodesGiveAnEmptyList) {
  for (const char* code : {"", "A", "a", "Z", "@", "zz1"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(MacCodesToList(code), "");
    EXPECT_EQ(KexCodesToList(code, NID_X9_62_prime256v1), "");
  }
  EXPECT_EQ(KexCodeTable()[1].displayName, std::string("DH group 14 "));
  EXPECT_EQ(CipherCodeTable().size(), 16u);
}

}  // namespace
}  // namespace ssh
