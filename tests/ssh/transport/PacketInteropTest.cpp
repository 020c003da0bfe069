// Our frames read by paramiko's Packetizer, and its frames read by us, with the same keys.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "PacketPair.h"
#include "TestBytes.h"
#include "ssh/transport/SshAlgorithms.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace ssh {
namespace {

using kest::test::Bytes;
using kest::test::DirectionKeys;
using kest::test::FromHex;
using kest::test::ToHex;

// One cipher, MAC and compression choice with its own random keys, plus the payloads to carry
// under them. Both directions reuse these keys, and each payload starts with its message number.
struct InteropCase {
  std::string cipher;
  std::string mac;
  bool zlib;
  DirectionKeys keys;
  std::vector<Bytes> payloads;
};

// The empty braces leave `keys` to its default initialisers, so each case draws fresh random keys.
InteropCase MakeCase(const std::string& cipher, const std::string& mac, bool zlib) {
  InteropCase c{cipher, mac, zlib, {}, {}};
  for (const size_t size : {size_t{0}, size_t{100}, size_t{5000}}) {
    Bytes payload = kest::test::RandomBytes(size);
    // The message number goes in front of the random bytes, so the payloads are 1, 101 and 5001
    // bytes long: one with no body, one short, one large. None is empty, which Frame depends on
    // for its first byte.
    payload.insert(payload.begin(), 94);
    c.payloads.push_back(payload);
  }
  return c;
}

// Every cipher paramiko can run with an encrypt-and-MAC and an encrypt-then-MAC MAC, and every
// MAC with a CTR and a CBC cipher; zlib on every other case.
std::vector<InteropCase> Cases() {
  std::vector<InteropCase> cases;
  for (const CipherInfo& cipher : CipherTable()) {
    // A cipher with a tag of its own needs no separate MAC, so it has no place in these pairings.
    // The name test comes first, so no object is created for "none".
    if (std::string(cipher.name) == "none" || CreateCipher(cipher.name)->TagLength() != 0) continue;
    for (const char* mac : {"hmac-sha1", "hmac-sha2-256-etm@openssh.com"}) {
      // Each cipher adds two cases, so the count is even at hmac-sha1 and odd at the
      // encrypt-then-MAC one: the second always gets zlib here.
      cases.push_back(MakeCase(cipher.name, mac, cases.size() % 2 == 1));
    }
  }
  for (const MacInfo& mac : MacTable()) {
    if (std::string(mac.name) == "none") continue;
    for (const char* cipher : {"aes192-ctr", "aes256-cbc"}) {
      // The count is even when this loop starts, so aes192-ctr runs with zlib and aes256-cbc
      // without.
      cases.push_back(MakeCase(cipher, mac.name, cases.size() % 2 == 0));
    }
  }
  return cases;
}

// The case as one input line of the script, with our frames of its payloads.
std::string InputLine(const InteropCase& c) {
  CSSHPacketLayer sender;
  // EXPECT rather than ASSERT, since a gtest ASSERT can't be used in a function that returns a
  // value.
  EXPECT_TRUE(kest::test::KeySend(sender, c.cipher, c.mac, c.zlib, c.keys));
  for (const Bytes& payload : c.payloads) EXPECT_TRUE(kest::test::Frame(sender, payload));
  // Made only to ask for lengths: the key fields hold 64 random bytes, and the script gets just
  // the part that the cipher and MAC use.
  const auto cipher = CreateCipher(c.cipher);
  const auto mac = CreateMac(c.mac);
  std::ostringstream line;
  line << c.cipher << ' ' << c.mac << ' ' << (c.zlib ? 1 : 0) << ' '
       << ToHex(c.keys.cipherKey.data(), static_cast<size_t>(cipher->KeyLength())) << ' '
       << ToHex(c.keys.iv.data(), static_cast<size_t>(cipher->BlockSize())) << ' '
       << ToHex(c.keys.macKey.data(), static_cast<size_t>(mac->KeyLength())) << ' '
       << ToHex(kest::test::TakeOutput(sender)) << ' ';
  for (size_t i = 0; i < c.payloads.size(); ++i) line << (i == 0 ? "" : ",") << ToHex(c.payloads[i]);
  line << '\n';
  return line.str();
}

TEST(PacketInteropTest, ParamikoReadsOurFramesAndWeReadItsFrames) {
  kest::test::TempHome home;
  const std::vector<InteropCase> cases = Cases();
  std::string input;
  // One script run serves all cases, so its answers are matched to them purely by order.
  for (const InteropCase& c : cases) input += InputLine(c);
  const kest::test::ProgramRun run = kest::test::RunProgram(
      {kest::test::kSystemPython, KEST_SSH_TRANSPORT_TEST_DIR "/paramiko_packets.py"},
      std::chrono::seconds(60), input);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  for (const InteropCase& c : cases) {
    SCOPED_TRACE(c.cipher + " " + c.mac + (c.zlib ? " zlib" : ""));
    std::string status;
    std::string frames;
    ASSERT_TRUE(lines >> status);
    if (status != "ok") {
      std::string reason;
      // The rest of the line is consumed so that the next case starts reading at its own status
      // word.
      std::getline(lines, reason);
      ADD_FAILURE() << "paramiko: " << reason;
      continue;
    }
    ASSERT_TRUE(lines >> frames);
    CSSHPacketLayer receiver;
    ASSERT_TRUE(kest::test::KeyReceive(receiver, c.cipher, c.mac, c.zlib, c.keys));
    const Bytes wire = FromHex(frames);
    receiver.AppendInput(wire.data(), static_cast<uint32_t>(wire.size()));
    for (const Bytes& payload : c.payloads) {
      const uint8_t message = receiver.ReadPacket();
      // A wrong message number ends the test, as the packets after it could no longer be matched
      // to payloads.
      ASSERT_EQ(message, payload[0]);
      EXPECT_EQ(kest::test::PayloadOf(receiver, message), payload);
    }
    // With the payloads read, a 0 shows that the frames hold no further message.
    EXPECT_EQ(receiver.ReadPacket(), 0);
  }
}

}  // namespace
}  // namespace ssh
