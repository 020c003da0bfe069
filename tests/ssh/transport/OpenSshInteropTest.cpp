// Our keys, key files and signatures against OpenSSH's ssh-keygen and paramiko.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "TestBytes.h"
#include "ssh/transport/Base64Encode.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/SshResult.h"
#include "ssh/transport/cryptECDH.h"
#include "ssh/transport/cryptoDSS.h"
#include "ssh/transport/cryptoED25519.h"
#include "ssh/transport/cryptoRSA.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace ssh {
namespace {

using kest::test::Bytes;
using kest::test::FromHex;
using kest::test::ProgramRun;
using kest::test::RandomBytes;
using kest::test::ReadFile;
using kest::test::RunProgram;
using kest::test::ToHex;

struct KeyCase {
  int type;
  int bits;
  const char* keygenType;  // ssh-keygen -t
};
constexpr KeyCase kKeyCases[] = {{kKeyRsa, 2048, "rsa"},    {kKeyDsa, 1024, "dsa"},    {kKeyEcdsa, 256, "ecdsa"},
                                 {kKeyEcdsa, 384, "ecdsa"}, {kKeyEcdsa, 521, "ecdsa"}};

// Without a newline, find returns npos and substr keeps the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// "type base64" of an OpenSSH public key line (the comment dropped).
std::string WithoutComment(const std::string& line) {
  // "ssh-rsa AAAA me" becomes "ssh-rsa AAAA". If there is no space at all, first + 1 wraps to 0,
  // the second search fails as well, and the line is kept apart from its line ending.
  const size_t first = line.find(' ');
  const size_t second = line.find(' ', first + 1);
  return FirstLine(second == std::string::npos ? line : line.substr(0, second));
}

std::string Md5Text(const std::vector<uint8_t>& digest) {
  std::string text = "MD5";
  // The colon goes before each byte, the first included, so the bytes 0x12 0x34 give "MD5:12:34",
  // the form ssh-keygen prints.
  for (const uint8_t b : digest) text += ":" + ToHex(&b, 1);
  return text;
}

std::string Sha256Text(const std::vector<uint8_t>& digest) {
  // A 32-byte digest becomes 44 Base64 characters, which fits the buffer. The padding is stripped
  // afterwards because ssh-keygen prints SHA-256 fingerprints without it.
  char b64[64];
  const int len = Base64Encode(digest.data(), digest.size(), b64, sizeof b64);
  std::string text(b64, static_cast<size_t>(len));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

TEST(OpenSshInteropTest, SshKeygenReadsOurKeyFilesAndBlocksAndAgreesOnFingerprints) {
  kest::test::TempHome home;
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(std::string(c.keygenType) + " " + std::to_string(c.bits));
    CSSHKeyPair keys;
    ASSERT_EQ(keys.GenerateKey(c.type, c.bits), 0);
    const auto pem = home.path() / "our.pem";
    ASSERT_EQ(keys.SavePrivateKey(c.type, pem, "pass phrase"), 0);
    std::string line, block;
    ProgramRun run;
    ASSERT_EQ(keys.GetPublicKeyLine(c.type, line), 0);
    ASSERT_EQ(keys.GetSSH2PublicKey(c.type, block), 0);

    // With -y, ssh-keygen derives the public key from the private file, so a match shows that it
    // could decrypt the file and found the same key.
    ASSERT_EQ(
        (run = RunProgram({"ssh-keygen", "-y", "-P", "pass phrase", "-f", pem.string()})).status,
        0);
    EXPECT_EQ(WithoutComment(run.out), line);

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ssh-keygen opens it. The same holds for our.pub below.
    std::ofstream(home.path() / "block.txt", std::ios::binary) << block;
    ASSERT_EQ((run = RunProgram({"ssh-keygen", "-i", "-m", "RFC4716", "-f",
                                 (home.path() / "block.txt").string()}))
                  .status,
              0);
    EXPECT_EQ(WithoutComment(run.out), line);

    std::ofstream(home.path() / "our.pub") << line << "\n";
    std::vector<uint8_t> md5, sha256;
    // Without a third argument the fingerprint is MD5; SHA-256 has to be asked for.
    ASSERT_EQ(keys.GetFingerprintBytes(c.type, md5), 0);
    ASSERT_EQ(keys.GetFingerprintBytes(c.type, sha256, kFingerprintSha256), 0);
    ASSERT_EQ((run = RunProgram(
                   {"ssh-keygen", "-l", "-E", "md5", "-f", (home.path() / "our.pub").string()}))
                  .status,
              0);
    // The surrounding spaces make the search match the whole fingerprint column rather than part
    // of a longer text.
    EXPECT_NE(run.out.find(" " + Md5Text(md5) + " "), std::string::npos) << run.out;
    ASSERT_EQ((run = RunProgram(
                   {"ssh-keygen", "-l", "-E", "sha256", "-f", (home.path() / "our.pub").string()}))
                  .status,
              0);
    EXPECT_NE(run.out.find(" " + Sha256Text(sha256) + " "), std::string::npos) << run.out;
  }
}

TEST(OpenSshInteropTest, KeysMadeBySshKeygenInPemFormLoad) {
  kest::test::TempHome home;
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(std::string(c.keygenType) + " " + std::to_string(c.bits));
    // Type and size together make the name unique. ssh-keygen asks before overwriting a file, so a
    // name shared by the three ECDSA cases would get in the way.
    const auto file = home.path() / ("made_" + std::to_string(c.type) + "_" + std::to_string(c.bits));
    ProgramRun run;
    // "-m PEM" is needed because current ssh-keygen versions write their own private key format by
    // default. The empty -C leaves the comment out of the public key file.
    ASSERT_EQ(
        (run = RunProgram({"ssh-keygen", "-q", "-t", c.keygenType, "-b", std::to_string(c.bits),
                           "-m", "PEM", "-N", "their phrase", "-C", "", "-f", file.string()}))
            .status,
        0);
    CSSHKeyPair keys;
    // The wrong passphrase is tried first on the same object, so this also shows that a failed
    // load does not prevent a later good one.
    EXPECT_EQ(keys.LoadPrivateKey(file, "wrong phrase"), kKeyImportFailed);
    ASSERT_EQ(keys.LoadPrivateKey(file, "their phrase"), 0);
    int bits = 0;
    ASSERT_EQ(keys.GetKeyBits(c.type, bits), 0);
    EXPECT_EQ(bits, c.bits);
    std::string line;
    ASSERT_EQ(keys.GetPublicKeyLine(c.type, line), 0);
    EXPECT_EQ(line, WithoutComment(ReadFile(file.string() + ".pub")));
  }
}

// Maps an SSH algorithm name to a key object with no key in it yet; the caller fills it through
// SetPublicBlob. Any name not listed, ssh-ed25519 among them, gives an Ed25519 object.
std::unique_ptr<cryptoKEX> EmptyKeyObject(const std::string& name) {
  if (name == "ssh-rsa") return std::make_unique<cryptoRSA>();
  if (name == "rsa-sha2-256") return std::make_unique<cryptoRSA_SHA2_256>();
  if (name == "rsa-sha2-512") return std::make_unique<cryptoRSA_SHA2_512>();
  if (name == "ssh-dss") return std::make_unique<cryptoDSS>();
  if (name == "ecdsa-sha2-nistp256") return std::make_unique<cryptECDH256>();
  if (name == "ecdsa-sha2-nistp384") return std::make_unique<cryptECDH384>();
  if (name == "ecdsa-sha2-nistp521") return std::make_unique<cryptECDH521>();
  return std::make_unique<cryptoED25519>();
}

// The macro is a string literal that the compiler joins with the file name.
std::string ParamikoScript() { return KEST_SSH_TRANSPORT_TEST_DIR "/paramiko_keys.py"; }

TEST(OpenSshInteropTest, ParamikoSignaturesVerifyAndFailAfterOneFlippedByte) {
  kest::test::TempHome home;
  const Bytes data = RandomBytes(64);
  ProgramRun run;
  ASSERT_EQ((run = RunProgram(
                 {"/usr/bin/python3", ParamikoScript(), "sign", ToHex(data), home.path().string()}))
                .status,
            0);
  std::istringstream lines(run.out);
  std::string name, blobHex, sigHex;
  int count = 0;
  // The script prints three words per signature: algorithm name, public blob in hex and signature
  // in hex. The loop ends at the first incomplete group, so the count check after it is what
  // catches empty or short output.
  while (lines >> name >> blobHex >> sigHex) {
    SCOPED_TRACE(name);
    ++count;
    std::unique_ptr<cryptoKEX> key = EmptyKeyObject(name);
    CSSHBuffer blob;
    blob.Append(FromHex(blobHex));
    ASSERT_EQ(key->SetPublicBlob(blob), 1);
    const Bytes sig = FromHex(sigHex);
    EXPECT_EQ(key->Verify(sig, data), 1);
    // Flip one byte of the signature value (the blob's last byte) and one of the data.
    Bytes badSig = sig;
    badSig.back() ^= 0x01;
    // Only 1 means a valid signature. Anything else counts as refusal, whether the altered
    // signature fails to parse or merely does not match.
    EXPECT_NE(key->Verify(badSig, data), 1);
    Bytes badData = data;
    badData[7] ^= 0x80;
    EXPECT_NE(key->Verify(sig, badData), 1);
  }
  EXPECT_EQ(count, 8);
}

TEST(OpenSshInteropTest, ParamikoVerifiesOurSignatures) {
  kest::test::TempHome home;
  // One key pair object holds an RSA, a DSA and an ECDSA key at the same time. It is declared
  // before the signers and therefore destroyed after them. The three RSA signers share one key and
  // differ in their signature algorithm.
  CSSHKeyPair keys;
  ASSERT_EQ(keys.GenerateKey(kKeyRsa, 1024), 0);
  ASSERT_EQ(keys.GenerateKey(kKeyDsa, 1024), 0);
  ASSERT_EQ(keys.GenerateKey(kKeyEcdsa, 521), 0);
  std::vector<std::unique_ptr<cryptoKEX>> signers;
  signers.push_back(std::make_unique<cryptoRSA>(keys.RsaKey()));
  signers.push_back(std::make_unique<cryptoRSA_SHA2_256>(keys.RsaKey()));
  signers.push_back(std::make_unique<cryptoRSA_SHA2_512>(keys.RsaKey()));
  signers.push_back(std::make_unique<cryptoDSS>(keys.DsaKey()));
  signers.push_back(std::make_unique<cryptECDH521>(keys.EcKey()));
  auto ed = std::make_unique<cryptoED25519>();
  const Bytes secret = RandomBytes(32);
  // OpenSSL takes the 32-byte seed and derives the public half from it. SetSecretKey wants 64
  // bytes, the seed followed by the public key, which is why sk is enlarged before the public key
  // is written at offset 32.
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), 32);
  Bytes sk = secret;
  sk.resize(64);
  // Holds the size of the output space going in, and the number of bytes written coming out.
  size_t len = 32;
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(pkey, sk.data() + 32, &len), 1);
  EVP_PKEY_free(pkey);
  ed->SetSecretKey(std::span<const uint8_t, 64>(sk.data(), 64));
  signers.push_back(std::move(ed));

  const Bytes data = RandomBytes(50);
  std::string input;
  for (const auto& signer : signers) {
    std::vector<uint8_t> sig;
    // Sign reports success as 0, whereas Verify reports it as 1.
    ASSERT_EQ(signer->Sign(sig, data), 0) << signer->GetName();
    const CSSHBuffer& blob = signer->GetPublicBlob();
    // One line per signer, in the order name, public blob, signature, data, with the last three in
    // hex. The script reads these lines from its standard input.
    input += std::string(signer->GetName()) + " " + ToHex(blob.GetData(), blob.GetLength()) + " " + ToHex(sig) + " " +
             ToHex(data) + "\n";
  }
  ProgramRun run;
  ASSERT_EQ((run = RunProgram({"/usr/bin/python3", ParamikoScript(), "verify"},
                              std::chrono::seconds(60), input))
                .status,
            0);
  // The results come back in the order the signers were added, so reordering them means changing
  // this text too.
  EXPECT_EQ(run.out,
            "ssh-rsa ok\nrsa-sha2-256 ok\nrsa-sha2-512 ok\nssh-dss ok\necdsa-sha2-nistp521 "
            "ok\nssh-ed25519 ok\n");
}

}  // namespace
}  // namespace ssh
