#include "ssh/server/UserKeyFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "net/CBase64Coding.h"
#include "tests/support/TempHome.h"

namespace kest::test {
namespace {

// The blob "ssh-ed25519" with 32 key bytes, and its base64.
const std::string kBlob = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'k');

std::string Base64(const std::string& bytes) {
  return CBase64Coding::Encode(bytes);
}

bool Lists(const std::string& text) {
  return ssh::KeyFileLists(text,
                           std::span(reinterpret_cast<const uint8_t*>(kBlob.data()), kBlob.size()));
}

TEST(UserKeyFileTest, OneLineKeysAndRfc4716Blocks) {
  const std::string b64 = Base64(kBlob);
  const std::string other = Base64(kBlob.substr(0, kBlob.size() - 1) + "x");
  struct Case {
    std::string text;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"ssh-ed25519 " + b64 + "\n", true},
      {"ssh-ed25519 " + b64 + " me@host\r\n", true},
      {"# comment\n\nssh-ed25519 " + other + "\nssh-ed25519 " + b64, true},
      {"no-pty,command=\"x\" ssh-ed25519 " + b64 + " me", true},
      {"ssh-ed25519 " + other + "\n", false},
      {"ssh-ed25519 " + b64.substr(0, 20) + "\n", false},
      {"---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"a long \\\ncomment: AAAA\"\n" +
           b64.substr(0, 30) + "\n" + b64.substr(30) + "\n---- END SSH2 PUBLIC KEY ----\n",
       true},
      {"---- BEGIN SSH2 PUBLIC KEY ----\r\nSubject: me\r\n" + b64 +
           "\r\n---- END SSH2 PUBLIC KEY ----\r\n",
       true},
      // A block without its end marker lists nothing.
      {"---- BEGIN SSH2 PUBLIC KEY ----\n" + b64 + "\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Lists(c.text), c.listed) << c.text;
}

TEST(UserKeyFileTest, WholeFileUpToOneMebibyte) {
  TempHome home;
  const std::string line = "ssh-ed25519 " + Base64(kBlob) + "\n";
  const std::filesystem::path path = home.path() / "keys";
  for (const size_t padding :
       {ssh::kMaxUserKeyFile - line.size(), ssh::kMaxUserKeyFile - line.size() + 1}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(padding - 1, '#') << "\n"
                                                            << line;
    std::string text;
    const bool fits = padding + line.size() <= ssh::kMaxUserKeyFile;
    EXPECT_EQ(ssh::ReadUserKeyFile(path.string(), text), fits);
    if (fits) {
      EXPECT_TRUE(Lists(text));
    }
  }
  std::string text;
  EXPECT_FALSE(ssh::ReadUserKeyFile((home.path() / "none").string(), text));
}

}  // namespace
}  // namespace kest::test
