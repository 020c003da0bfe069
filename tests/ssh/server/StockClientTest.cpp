// Stock SSH clients against the transport: OpenSSH's ssh and ssh-keyscan, ssh-audit and paramiko
// complete key exchange with every method, host key, cipher and MAC and reach authentication.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LoggedSshServer.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test {
namespace {

// ssh prints this in its debug output when the server refuses a login and names the methods left.
// Seeing it proves that key exchange finished and that encrypted packets were read correctly in
// both directions.
constexpr const char* kReachedAuthentication =
    "Authentications that can continue: password,publickey";
constexpr const char* kAllKex =
    "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group14-sha256,"
    "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
    "diffie-hellman-group-exchange-sha1,diffie-hellman-group-exchange-sha256,ecdh-sha2-nistp256,"
    "ecdh-sha2-nistp384,ecdh-sha2-nistp521,curve25519-sha256,curve25519-sha256@libssh.org";

// Splits at commas without trimming. An empty list gives no items, and a trailing comma adds none.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream s(list);
  for (std::string item; std::getline(s, item, ',');) items.push_back(item);
  return items;
}

// Gives a test a server that already has an RSA host key but doesn't listen yet, so that the test
// can add keys and change settings before it calls Listen. The Run helpers connect a client to
// this server and check that it got as far as a refused login; what was negotiated is left for the
// test to find in the returned output.
class StockClientTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(server.KeyPair().GenerateKey(ssh::kKeyRsa, 2048), 0); }

  // ssh -vvv with the options; the output, after checking it reached user authentication.
  std::string RunSsh(const std::vector<std::string>& options) {
    // The command must not depend on the machine or wait for input. With /dev/null as the
    // configuration, no user or system settings apply; with /dev/null as the known hosts, the
    // newly made host key can't clash with a stored one. BatchMode rules out a password prompt,
    // and as password is the sole method preferred, the client gives up after the server's first
    // refusal.
    std::vector<std::string> argv = {"ssh",
                                     "-vvv",
                                     "-F",
                                     "/dev/null",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "GlobalKnownHostsFile=/dev/null",
                                     "-o",
                                     "PreferredAuthentications=password",
                                     "-o",
                                     "ConnectTimeout=30",
                                     "-p",
                                     std::to_string(server.Port()),
                                     "-l",
                                     "tester"};
    // The options have to precede the remote command, since ssh takes what follows the command's
    // start as part of it. ssh keeps the first value it sees for a setting, so a caller can't
    // override the ones above.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"127.0.0.1", "true"});
    const ProgramRun run = RunProgram(argv);
    const std::string output = run.out + run.err;
    // 255 is the status ssh uses for its own errors. Had the login been accepted, the remote
    // command true would have given 0. As a failed connection also gives 255, the text check below
    // is needed too.
    EXPECT_EQ(run.status, 255) << output;
    EXPECT_NE(output.find(kReachedAuthentication), std::string::npos) << output;
    return output;
  }

  // paramiko_client.py with the options (JSON); its result line.
  std::string RunParamiko(const std::string& options) {
    const ProgramRun run =
        RunProgram({kSystemPython, std::string(KEST_SSH_SERVER_TEST_DIR) + "/paramiko_client.py",
                    std::to_string(server.Port()), options});
    const std::string output = run.out + run.err;
    EXPECT_EQ(run.status, 0) << output;
    // The match includes the space after the colon, so the script's JSON has to keep that spacing.
    EXPECT_NE(output.find("\"auth\": \"failed\""), std::string::npos) << output;
    return output;
  }

  TempHome home;
  LoggedSshServer server;
};

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST_F(StockClientTest, OpenSshEveryKeyExchangeMethod) {
  ASSERT_EQ(server.KeyPair().GenerateKey(ssh::kKeyEcdsa, 256), 0);
  // The offer is set by hand because the default one, as the ssh-audit test below expects it, has
  // no ecdh or curve25519 methods. The client then proposes a single method per run, so the two
  // sides agree on that one or the connection fails.
  server.GetSettings().customKex = kAllKex;
  ASSERT_TRUE(server.Listen());
  for (const std::string& kex : Split(kAllKex)) {
    SCOPED_TRACE(kex);
    const std::string out = RunSsh({"-o", "KexAlgorithms=" + kex});
    EXPECT_TRUE(Has(out, "kex: algorithm: " + kex)) << out;
    // ssh logs this when the server's list carries the strict key exchange marker, so the marker
    // has to be sent along with a custom list as well.
    EXPECT_TRUE(Has(out, "will use strict KEX ordering")) << out;
  }
}

TEST_F(StockClientTest, OpenSshEveryHostKeyAlgorithm) {
  ASSERT_EQ(server.KeyPair().GenerateKey(ssh::kKeyDsa, 1024), 0);
  // A server here holds one ECDSA key, and its curve fixes the algorithm name, so each curve needs
  // a server of its own. The RSA and DSA names don't depend on the curve and are tried just once,
  // with 256: five runs there and one each for 384 and 521.
  const std::map<int, std::vector<std::string>> byCurve = {
      {256, {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512", "ssh-dss", "ecdsa-sha2-nistp256"}},
      {384, {"ecdsa-sha2-nistp384"}},
      {521, {"ecdsa-sha2-nistp521"}}};
  for (const auto& [bits, names] : byCurve) {
    LoggedSshServer curveServer;
    ASSERT_EQ(curveServer.KeyPair().GenerateKey(ssh::kKeyRsa, 2048), 0);
    ASSERT_EQ(curveServer.KeyPair().GenerateKey(ssh::kKeyDsa, 1024), 0);
    ASSERT_EQ(curveServer.KeyPair().GenerateKey(ssh::kKeyEcdsa, bits), 0);
    ASSERT_TRUE(curveServer.Listen());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      // RunSsh connects to the fixture's server, so the command is written out again with the port
      // of curveServer.
      const ProgramRun run = RunProgram({"ssh",       "-vvv",
                                         "-F",        "/dev/null",
                                         "-o",        "BatchMode=yes",
                                         "-o",        "StrictHostKeyChecking=no",
                                         "-o",        "UserKnownHostsFile=/dev/null",
                                         "-o",        "GlobalKnownHostsFile=/dev/null",
                                         "-o",        "PreferredAuthentications=password",
                                         "-o",        "HostKeyAlgorithms=" + name,
                                         "-p",        std::to_string(curveServer.Port()),
                                         "-l",        "tester",
                                         "127.0.0.1", "true"});
      const std::string out = run.out + run.err;
      EXPECT_EQ(run.status, 255) << out;
      EXPECT_TRUE(Has(out, kReachedAuthentication)) << out;
      EXPECT_TRUE(Has(out, "kex: host key algorithm: " + name)) << out;
    }
  }
}

TEST_F(StockClientTest, OpenSshEveryCipher) {
  const std::string ciphers =
      "aes128-cbc,aes192-cbc,aes256-cbc,aes128-ctr,aes192-ctr,aes256-ctr,3des-cbc,aes128-gcm@openssh.com,"
      "aes256-gcm@openssh.com,chacha20-poly1305@openssh.com";
  server.GetSettings().customCiphers = ciphers;
  ASSERT_TRUE(server.Listen());
  for (const std::string& cipher : Split(ciphers)) {
    SCOPED_TRACE(cipher);
    const std::string out = RunSsh({"-o", "Ciphers=" + cipher});
    // SSH negotiates the two directions separately, so both are checked.
    EXPECT_TRUE(Has(out, "kex: server->client cipher: " + cipher)) << out;
    EXPECT_TRUE(Has(out, "kex: client->server cipher: " + cipher)) << out;
  }
}

TEST_F(StockClientTest, OpenSshEveryMac) {
  const std::string macs =
      "hmac-sha1,hmac-sha2-256,hmac-sha2-512,hmac-md5,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com";
  server.GetSettings().customMacs = macs;
  ASSERT_TRUE(server.Listen());
  for (const std::string& mac : Split(macs)) {
    SCOPED_TRACE(mac);
    // The cipher is fixed to one without built-in authentication. With a GCM or chacha20-poly1305
    // cipher no separate MAC is used, and the requested name wouldn't show up.
    const std::string out = RunSsh({"-o", "Ciphers=aes128-ctr", "-o", "MACs=" + mac});
    EXPECT_TRUE(Has(out, "cipher: aes128-ctr MAC: " + mac + " compression")) << out;
  }
}

TEST_F(StockClientTest, OpenSshCompressionAndDefaultLists) {
  server.GetSettings().compression = true;
  ASSERT_TRUE(server.Listen());
  std::string out = RunSsh({"-C"});
  // SSH takes the first name on the client's list that the server offers too. The cipher and MAC
  // expected here therefore rest on the default lists of both sides, including those of the
  // installed ssh.
  EXPECT_TRUE(Has(out, "kex: server->client cipher: aes128-ctr MAC: hmac-sha2-256 compression: zlib")) << out;
  // Without -C the client asks for no compression, and a server that has it switched on must still
  // agree to that.
  out = RunSsh({});
  EXPECT_TRUE(Has(out, "compression: none")) << out;
  EXPECT_TRUE(Has(out, "kex: algorithm: diffie-hellman-group-exchange-sha256")) << out;
  EXPECT_TRUE(Has(out, "server-sig-algs=<rsa-sha2-256,rsa-sha2-512>")) << out;
}

TEST_F(StockClientTest, SshKeyscanReadsEveryHostKey) {
  ASSERT_EQ(server.KeyPair().GenerateKey(ssh::kKeyDsa, 1024), 0);
  ASSERT_EQ(server.KeyPair().GenerateKey(ssh::kKeyEcdsa, 384), 0);
  ASSERT_TRUE(server.Listen());
  const ProgramRun run = RunProgram(
      {"ssh-keyscan", "-p", std::to_string(server.Port()), "-t", "rsa,ecdsa,dsa", "127.0.0.1"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> scanned;
  std::stringstream lines(run.out);
  const std::string host = "[127.0.0.1]:" + std::to_string(server.Port()) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(host, 0) == 0) scanned.insert(line.substr(host.size()));
  }
  std::set<std::string> ours;
  for (const int type : {ssh::kKeyRsa, ssh::kKeyDsa, ssh::kKeyEcdsa}) {
    std::string line;
    ASSERT_EQ(server.KeyPair().GetPublicKeyLine(type, line), 0);
    ours.insert(line);
  }
  EXPECT_EQ(scanned, ours) << run.out + run.err;
}

TEST_F(StockClientTest, SshAuditSeesTheListsOfEachFipsSetting) {
  struct Case {
    bool fips;
    bool sha2Only;
    std::string kex, key, enc, mac;
  };
  // The lists are compared as text, so the order of names counts as well as their presence. Both
  // FIPS cases lose the CBC ciphers, hmac-md5 and the group1 exchange. With SHA-2 only, ssh-rsa,
  // hmac-sha1 and the SHA-1 exchanges go too, while group14-sha256, group16 and group18 stay;
  // without it, those three are missing and group14-sha1 is kept.
  const Case cases[] = {
      {false, false,
       "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,diffie-hellman-group16-sha512,"
       "diffie-hellman-group18-sha512,diffie-hellman-group-exchange-sha1,diffie-hellman-group14-sha1,"
       "diffie-hellman-group1-sha1,kex-strict-s-v00@openssh.com",
       "rsa-sha2-256,rsa-sha2-512,ssh-rsa",
       "aes128-cbc,aes128-ctr,3des-cbc,blowfish-cbc,aes192-cbc,aes192-ctr,aes256-cbc,aes256-ctr,rijndael128-cbc,"
       "rijndael192-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se,aes128-gcm@openssh.com,aes256-gcm@openssh.com",
       "hmac-sha2-256,hmac-sha2-512,hmac-sha2-384,hmac-sha1,hmac-md5"},
      {true, true,
       "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,diffie-hellman-group16-sha512,"
       "diffie-hellman-group18-sha512,kex-strict-s-v00@openssh.com",
       "rsa-sha2-256,rsa-sha2-512", "aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,aes256-gcm@openssh.com",
       "hmac-sha2-256,hmac-sha2-512,hmac-sha2-384"},
      {true, false,
       "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1,"
       "kex-strict-s-v00@openssh.com",
       "rsa-sha2-256,rsa-sha2-512,ssh-rsa",
       "aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,aes256-gcm@openssh.com",
       "hmac-sha2-256,hmac-sha2-512,hmac-sha2-384,hmac-sha1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fips ? "FIPS" : "no FIPS") + (c.sha2Only ? " SHA-2 only" : ""));
    LoggedSshServer audited;
    ASSERT_EQ(audited.KeyPair().GenerateKey(ssh::kKeyRsa, 2048), 0);
    audited.GetSettings().fipsMode = c.fips;
    audited.GetSettings().fipsSha2Only = c.sha2Only;
    ASSERT_TRUE(audited.Listen());
    const ProgramRun run =
        RunProgram({kSystemPython, std::string(KEST_SSH_SERVER_TEST_DIR) + "/ssh_audit_lists.py",
                    std::to_string(audited.Port())},
                   std::chrono::seconds(120));
    const std::string out = run.out + run.err;
    ASSERT_EQ(run.status, 0) << out;
    EXPECT_TRUE(Has(out, "banner=SSH-2.0-KestFTP-0.3.4\n")) << out;
    // The newline ties the match to the end of the line, so an extra name after the expected list
    // makes it fail.
    EXPECT_TRUE(Has(out, "kex=" + c.kex + "\n")) << out;
    EXPECT_TRUE(Has(out, "key=" + c.key + "\n")) << out;
    EXPECT_TRUE(Has(out, "enc=" + c.enc + "\n")) << out;
    EXPECT_TRUE(Has(out, "mac=" + c.mac + "\n")) << out;
    EXPECT_TRUE(Has(out, "compression=none,none\n")) << out;
  }
}

TEST_F(StockClientTest, ParamikoCiphersAndMacOpenSshLacks) {
  // The last entry, aes128-ctr, is there for the MAC run after the loop as well: that run asks for
  // it, and a custom list replaces the default offer. The MAC comes from the server's default
  // list, which customMacs leaves alone here.
  const std::string ciphers =
      "blowfish-cbc,cast128-cbc,rijndael128-cbc,rijndael192-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se,"
      "aes128-ctr";
  server.GetSettings().customCiphers = ciphers;
  ASSERT_TRUE(server.Listen());
  for (const std::string& cipher : Split(ciphers)) {
    SCOPED_TRACE(cipher);
    const std::string out = RunParamiko("{\"cipher\": \"" + cipher + "\"}");
    EXPECT_TRUE(Has(out, "\"cipher\": \"" + cipher + "\"")) << out;
    EXPECT_TRUE(Has(out, "\"remote_cipher\": \"" + cipher + "\"")) << out;
  }
  const std::string out = RunParamiko(R"({"cipher": "aes128-ctr", "mac": "hmac-sha2-384"})");
  EXPECT_TRUE(Has(out, "\"mac\": \"hmac-sha2-384\"")) << out;
  EXPECT_TRUE(Has(out, "\"remote_mac\": \"hmac-sha2-384\"")) << out;
}

TEST_F(StockClientTest, ParamikoGroupExchangeSizes) {
  // The client asks for a group of n bits between min and max, and bits is the size it must
  // receive. With old set it uses the earlier request form, which carries n alone.
  struct Case {
    const char* kex;
    int min, n, max;
    bool old;
    int bits;
  };
  // The expected group is the next larger size on hand: 3072 gives 4096 and 7000 gives 8192, while
  // 2048 and 4096 are met exactly. The smallest is 2048, so a request for 768 gets that even
  // though its maximum is 1024.
  const Case cases[] = {
      {"diffie-hellman-group-exchange-sha256", 1024, 2048, 8192, false, 2048},
      {"diffie-hellman-group-exchange-sha256", 1024, 3072, 8192, false, 4096},
      {"diffie-hellman-group-exchange-sha1", 1024, 7000, 8192, false, 8192},
      {"diffie-hellman-group-exchange-sha256", 512, 768, 1024, false, 2048},
      {"diffie-hellman-group-exchange-sha1", 1024, 2048, 8192, true, 2048},
      {"diffie-hellman-group-exchange-sha256", 1024, 4096, 8192, true, 4096},
  };
  ASSERT_TRUE(server.Listen());
  for (const Case& c : cases) {
    const std::string options = std::string("{\"kex\": \"") + c.kex + "\", \"gex\": [" + std::to_string(c.min) +
                                ", " + std::to_string(c.n) + ", " + std::to_string(c.max) +
                                "], \"old_gex\": " + (c.old ? "true" : "false") + "}";
    SCOPED_TRACE(options);
    const std::string out = RunParamiko(options);
    EXPECT_TRUE(Has(out, "\"kex\": \"" + std::string(c.kex) + "\"")) << out;
    EXPECT_TRUE(Has(out, "\"gex_bits\": " + std::to_string(c.bits))) << out;
  }
}

TEST_F(StockClientTest, ParamikoReKeysManyTimesInARow) {
  ASSERT_TRUE(server.Listen());
  const std::string out = RunParamiko(R"({"rekeys": 25})");
  EXPECT_TRUE(Has(out, "\"rekeys\": 25")) << out;
  // The first key exchange of the connection counts as well: 1 + 25 = 26.
  EXPECT_TRUE(Has(out, "\"kexinits_received\": 26")) << out;
}

TEST_F(StockClientTest, ParamikoFollowsAReKeyTheServerStarts) {
  ssh::RekeyLimits limits;
  // The client is asked for 100 ignore packets, well past this limit of 40, so the server has to
  // start an exchange by itself. Together with the first one that makes at least 2; the exact
  // number isn't fixed.
  limits.packets = 40;
  server.GetSettings().rekeyLimits = limits;
  ASSERT_TRUE(server.Listen());
  const std::string out = RunParamiko(R"({"ignore_packets": 100})");
  const std::string field = "\"kexinits_received\": ";
  const size_t at = out.find(field);
  // Must stop the test here: adding the field's length to npos would wrap round to a small offset,
  // and stoi would read unrelated text.
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GE(std::stoi(out.substr(at + field.size())), 2) << out;
}

}  // namespace
}  // namespace kest::test
