#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <openssl/core_names.h>
#include <openssl/pem.h>

#include "TestBytes.h"
#include "ssh/transport/AnsiText.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/PkeyOps.h"
#include "ssh/transport/SshResult.h"
#include "ssh/transport/cryptoDSS.h"
#include "tests/support/TempHome.h"

namespace ssh {
namespace {

using kest::test::Bytes;
using kest::test::RandomBytes;
using kest::test::ReadFile;

void WritePem(const std::filesystem::path& path, EVP_PKEY* key) {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  ASSERT_NE(bio, nullptr);
  ASSERT_EQ(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  BIO_free(bio);
}

TEST(CSSHKeyPairTest, NewObjectHasNoKeysAndDefaultSizes) {
  CSSHKeyPair keys;
  int bits = -1;
  ASSERT_EQ(keys.GetKeyBits(kKeyRsa, bits), 0);
  EXPECT_EQ(bits, 1024);
  ASSERT_EQ(keys.GetKeyBits(kKeyDsa, bits), 0);
  EXPECT_EQ(bits, 1024);
  ASSERT_EQ(keys.GetKeyBits(kKeyEcdsa, bits), 0);
  EXPECT_EQ(bits, 0);
  EXPECT_EQ(keys.GetKeyBits(3, bits), kKeysNotLoaded);

  std::string text;
  std::vector<uint8_t> bytes;
  SecureBytes secret;
  for (const int type : {kKeyRsa, kKeyDsa, kKeyEcdsa}) {
    EXPECT_EQ(keys.GetPublicKeyLine(type, text), kInvalidKeyType);
    EXPECT_EQ(keys.GetSSH2PublicKey(type, text), kInvalidKeyType);
    EXPECT_EQ(keys.GetPublicKeyBytes(type, bytes), kKeysNotLoaded);
    EXPECT_EQ(keys.GetPublicKeyText(type, text), kKeysNotLoaded);
    EXPECT_EQ(keys.GetPrivateKeyBytes(type, secret), kKeysNotLoaded);
    EXPECT_EQ(keys.GetFingerprintBytes(type, bytes), kKeysNotLoaded);
  }
  EXPECT_EQ(keys.GetRSAKeyLine(text), kInvalidKeyType);
  EXPECT_EQ(keys.GetFingerprintBytes(5, bytes), kE_FAIL);
  EXPECT_EQ(keys.GetPublicKeyBytes(5, bytes), kKeysNotLoaded);
}

TEST(CSSHKeyPairTest, GenerateKeySizes) {
  struct Case {
    int type;
    int bits;
    int result;
    int recorded;
  };
  for (const Case& c : {Case{kKeyRsa, 512, 0, 2048}, Case{kKeyRsa, 3000, 0, 2048}, Case{kKeyRsa, 1024, 0, 1024},
                        Case{kKeyEcdsa, 384, 0, 384}, Case{kKeyEcdsa, 521, 0, 521}, Case{kKeyEcdsa, 0, kKeyGenerateFailed, 0},
                        Case{kKeyEcdsa, 1024, kKeyGenerateFailed, 0}, Case{3, 2048, kInvalidKeyType, 0}}) {
    CSSHKeyPair keys;
    EXPECT_EQ(keys.GenerateKey(c.type, c.bits), c.result) << c.type << "/" << c.bits;
    if (c.result != 0) continue;
    int bits = 0;
    ASSERT_EQ(keys.GetKeyBits(c.type, bits), 0);
    EXPECT_EQ(bits, c.recorded);
  }
}

TEST(CSSHKeyPairTest, FailedEcdsaGenerationEmptiesTheMember) {
  CSSHKeyPair keys;
  ASSERT_EQ(keys.GenerateKey(kKeyEcdsa, 256), 0);
  EXPECT_EQ(keys.GenerateKey(kKeyEcdsa, 300), kKeyGenerateFailed);
  EXPECT_EQ(keys.EcKey(), nullptr);
}

TEST(CSSHKeyPairTest, BigRsaKeyWithExponent35) {
  CSSHKeyPair keys;
  ASSERT_EQ(keys.GenerateKey(kKeyRsa, 4096), 0);
  EXPECT_EQ(keys.RsaBits(), 4096);
  const BignumPtr e = PkeyBignum(keys.RsaKey(), OSSL_PKEY_PARAM_RSA_E);
  EXPECT_EQ(BN_get_word(e.get()), 35u);
  std::string line;
  ASSERT_EQ(keys.GetRSAKeyLine(line), 0);
  EXPECT_EQ(line.rfind("4096 35 ", 0), 0u) << line;
}

TEST(CSSHKeyPairTest, DsaKeysOfEverySizeCanSign) {
  CSSHKeyPair keys;
  ASSERT_EQ(keys.GenerateKey(kKeyDsa, 2048), 0);
  const BignumPtr q = PkeyBignum(keys.DsaKey(), OSSL_PKEY_PARAM_FFC_Q);
  EXPECT_EQ(BN_num_bits(q.get()), 160);
  cryptoDSS dss(keys.DsaKey());
  std::vector<uint8_t> sig;
  const Bytes data = RandomBytes(40);
  ASSERT_EQ(dss.Sign(sig, data), 0);
  EXPECT_EQ(dss.Verify(sig, data), 1);
}

TEST(CSSHKeyPairTest, SaveChecksPassPhraseAndWritesPrivateFiles) {
  kest::test::TempHome home;
  CSSHKeyPair keys;
  ASSERT_EQ(keys.GenerateKey(kKeyRsa, 1024), 0);
  const auto plain = home.path() / "plain.pem";
  const auto encrypted = home.path() / "encrypted.pem";
  EXPECT_EQ(keys.SavePrivateKey(kKeyRsa, home.path() / "short.pem", "abc"), kPasswordTooShort);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "short.pem"));
  ASSERT_EQ(keys.SavePrivateKey(kKeyRsa, encrypted, "abcd"), 0);
  ASSERT_EQ(keys.SavePrivateKey(kKeyRsa, plain), 0);
  EXPECT_NE(ReadFile(encrypted).find("DEK-Info: DES-EDE3-CFB,"), std::string::npos);
  EXPECT_EQ(ReadFile(plain).rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  for (const auto& path : {plain, encrypted}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  EXPECT_EQ(keys.SavePrivateKey(kKeyDsa, home.path() / "none.pem"), kKeysNotLoaded);
  EXPECT_EQ(keys.SavePrivateKey(3, home.path() / "none.pem"), kInvalidKeyType);
  EXPECT_EQ(keys.SavePrivateKey(kKeyRsa, home.path() / "missing" / "k.pem"), kFileCreateFailed);
}

TEST(CSSHKeyPairTest, SavedKeysLoadBackWithTheRightPassPhraseOnly) {
  kest::test::TempHome home;
  CSSHKeyPair keys;
  ASSERT_EQ(keys.GenerateKey(kKeyRsa, 1024), 0);
  ASSERT_EQ(keys.GenerateKey(kKeyDsa, 1024), 0);
  ASSERT_EQ(keys.GenerateKey(kKeyEcdsa, 384), 0);
  for (const int type : {kKeyRsa, kKeyDsa, kKeyEcdsa}) {
    const auto path = home.path() / ("key" + std::to_string(type) + ".pem");
    ASSERT_EQ(keys.SavePrivateKey(type, path, "secret phrase"), 0);
    CSSHKeyPair loaded;
    EXPECT_EQ(loaded.LoadPrivateKey(path), kKeyImportFailed);
    EXPECT_EQ(loaded.LoadPrivateKey(path, "wrong phrase"), kKeyImportFailed);
    ASSERT_EQ(loaded.LoadPrivateKey(path, "secret phrase"), 0);
    std::string original, reloaded;
    ASSERT_EQ(keys.GetPublicKeyLine(type, original), 0);
    ASSERT_EQ(loaded.GetPublicKeyLine(type, reloaded), 0);
    EXPECT_EQ(reloaded, original);
  }
  CSSHKeyPair loaded;
  ASSERT_EQ(loaded.LoadPrivateKey(home.path() / "key2.pem", "secret phrase"), 0);
  EXPECT_EQ(loaded.CurveNid(), NID_secp384r1);
  EXPECT_EQ(loaded.EcBits(), 384);
  EXPECT_EQ(loaded.RsaKey(), nullptr) << "other members stay untouched";
}

TEST(CSSHKeyPairTest, LoadRefusals) {
  kest::test::TempHome home;
  CSSHKeyPair keys;
  EXPECT_EQ(keys.LoadPrivateKey(""), kKeyFileOpenFailed);
  EXPECT_EQ(keys.LoadPrivateKey(home.path() / "absent.pem"), kKeyFileOpenFailed);
  std::ofstream(home.path() / "garbage.pem") << "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
  EXPECT_EQ(keys.LoadPrivateKey(home.path() / "garbage.pem"), kKeyImportFailed);

  EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  WritePem(home.path() / "ed25519.pem", ed);
  EVP_PKEY_free(ed);
  EXPECT_EQ(keys.LoadPrivateKey(home.path() / "ed25519.pem"), kUnknownKeyFormat);

  ASSERT_EQ(keys.GenerateKey(kKeyEcdsa, 256), 0);
  EVP_PKEY* k1 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1");
  WritePem(home.path() / "k1.pem", k1);
  EVP_PKEY_free(k1);
  EXPECT_EQ(keys.LoadPrivateKey(home.path() / "k1.pem"), kUnknownKeyFormat);
  EXPECT_EQ(keys.EcKey(), nullptr) << "a refused curve empties the EC member";
}

TEST(CSSHKeyPairTest, ExplicitCurveParametersAreRecognised) {
  kest::test::TempHome home;
  // The same kind of key written with explicit curve parameters instead of the curve's name.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_EC_ENCODING,
                                                          const_cast<char*>(OSSL_PKEY_EC_ENCODING_EXPLICIT), 0),
                         OSSL_PARAM_END};
  ASSERT_EQ(EVP_PKEY_set_params(key, params), 1);
  WritePem(home.path() / "explicit.pem", key);
  EVP_PKEY_free(key);
  ASSERT_EQ(ReadFile(home.path() / "explicit.pem").find("prime256v1"), std::string::npos);
  CSSHKeyPair keys;
  ASSERT_EQ(keys.LoadPrivateKey(home.path() / "explicit.pem"), 0);
  EXPECT_EQ(keys.CurveNid(), NID_X9_62_prime256v1);
  std::string line;
  ASSERT_EQ(keys.GetPublicKeyLine(kKeyEcdsa, line), 0);
  EXPECT_EQ(line.rfind("ecdsa-sha2-nistp256 ", 0), 0u);
}

TEST(CSSHKeyPairTest, PrivateBlobsRoundTripAndRefuseOtherTypes) {
  CSSHKeyPair keys;
  ASSERT_EQ(keys.GenerateKey(kKeyRsa, 1024), 0);
  ASSERT_EQ(keys.GenerateKey(kKeyDsa, 1024), 0);
  ASSERT_EQ(keys.GenerateKey(kKeyEcdsa, 521), 0);
  for (const int type : {kKeyRsa, kKeyDsa, kKeyEcdsa}) {
    SecureBytes blob;
    ASSERT_EQ(keys.GetPrivateKeyBytes(type, blob), 0);
    CSSHKeyPair copy;
    ASSERT_EQ(copy.SetPrivateKeyBytes(type, blob.span()), 0) << type;
    std::vector<uint8_t> a, b;
    ASSERT_EQ(keys.GetPublicKeyBytes(type, a), 0);
    ASSERT_EQ(copy.GetPublicKeyBytes(type, b), 0);
    EXPECT_EQ(a, b);
    SecureBytes again;
    ASSERT_EQ(copy.GetPrivateKeyBytes(type, again), 0);
    EXPECT_TRUE(ConstantTimeEquals(blob.span(), again.span()));

    SecureBytes text;
    ASSERT_EQ(keys.GetPrivateKeyText(type, text), 0);
    CSSHKeyPair fromText;
    EXPECT_EQ(fromText.SetPrivateKeyText(type, text.view()), 0);

    const int other = (type + 1) % 3;
    CSSHKeyPair wrong;
    ASSERT_EQ(wrong.GenerateKey(other, other == kKeyEcdsa ? 256 : 1024), 0);
    EXPECT_EQ(wrong.SetPrivateKeyBytes(other, blob.span()), kInvalidKeyType) << type << " as " << other;
    std::vector<uint8_t> none;
    EXPECT_EQ(wrong.GetPublicKeyBytes(other, none), kKeysNotLoaded);
  }
  EXPECT_EQ(keys.SetPrivateKeyBytes(kKeyRsa, std::span<const uint8_t>()), kE_FAIL);
  EXPECT_NE(keys.RsaKey(), nullptr);
}

TEST(CSSHKeyPairTest, PublicExports) {
  CSSHKeyPair keys;
  ASSERT_EQ(keys.GenerateKey(kKeyEcdsa, 256), 0);
  std::vector<uint8_t> blob;
  ASSERT_EQ(keys.GetPublicKeyBytes(kKeyEcdsa, blob), 0);
  EXPECT_EQ(blob.size(), 4u + 19 + 4 + 8 + 4 + 65);
  std::string text;
  ASSERT_EQ(keys.GetPublicKeyText(kKeyEcdsa, text), 0);
  const auto back = TextToBytes(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::vector<uint8_t>(back->data(), back->data() + back->size()), blob);

  std::string line, block;
  ASSERT_EQ(keys.GetPublicKeyLine(kKeyEcdsa, line), 0);
  EXPECT_EQ(line.rfind("ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABB", 0), 0u);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  ASSERT_EQ(keys.GetSSH2PublicKey(kKeyEcdsa, block), 0);
  EXPECT_EQ(block.rfind("---- BEGIN SSH2 PUBLIC KEY ----\r\n", 0), 0u);
  EXPECT_EQ(block.substr(block.size() - 31), "---- END SSH2 PUBLIC KEY ----\r\n");
}

TEST(CSSHKeyPairTest, Base64LinesEndEveryLineWithOneCrLf) {
  const std::string body = Base64Lines(RandomBytes(105));
  ASSERT_EQ(body.size(), 140u + 4u);
  EXPECT_EQ(body.substr(70, 2), "\r\n");
  EXPECT_EQ(body.substr(142, 2), "\r\n");
  EXPECT_EQ(body.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(Base64Lines(RandomBytes(3)).size(), 4u + 2u);
}

TEST(CSSHKeyPairTest, FingerprintLengthsByChoice) {
  CSSHKeyPair keys;
  ASSERT_EQ(keys.GenerateKey(kKeyRsa, 1024), 0);
  struct Case {
    std::optional<int> choice;
    size_t len;
  };
  for (const Case& c : {Case{2, 32}, Case{1, 20}, Case{7, 16}, Case{std::nullopt, 16}}) {
    std::vector<uint8_t> digest;
    ASSERT_EQ(keys.GetFingerprintBytes(kKeyRsa, digest, c.choice), 0);
    EXPECT_EQ(digest.size(), c.len);
    std::string text;
    ASSERT_EQ(keys.GetFingerprint(kKeyRsa, text, c.choice), 0);
    const auto back = TextToBytes(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::vector<uint8_t>(back->data(), back->data() + back->size()), digest);
  }
}

}  // namespace
}  // namespace ssh
