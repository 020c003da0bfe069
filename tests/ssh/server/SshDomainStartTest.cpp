/*
 * Starts a domain's SSH server on loopback and checks the outcome: none with SSH off, the same
 * host keys after a restart, log lines when the key folder can't be made, and a listener that
 * opens once a busy port is free. The fixture fills one domain record and one context, and a test
 * changes the fields it needs before it starts a server. Host keys are judged from outside, by
 * what ssh-keyscan reads.
 */
#include "ssh/server/SshDomainStart.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/AddressFailures.h"
#include "common/LogSink.h"
#include "platform/UniqueFd.h"
#include "records/CSDomain.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace kest::test {
namespace {

// Reads the address as IPv4, which holds because the fixture's domain listens on 127.0.0.1. The
// port is stored in network byte order, hence ntohs.
uint16_t PortOf(const sockaddr_storage* address) {
  return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

class SshDomainStartTest : public StoreTest {
protected:
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    store_ = OpenStore();
    domain_.id = 1;
    domain_.sshOn = 1;
    domain_.address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so a test has to ask the listener which one it got.
    domain_.sshPort = 0;
    // ssh-keyscan opens a connection per key type at once.
    domain_.connectionLimit = 0;
    domain_.perAddressLimit = 0;
    domain_.baseFolder = home_.path().string() + "/";
    domain_.hostKeyBase = (home_.path() / "missing" / "host").string();
    context_.store = store_.get();
    context_.failures = &failures_;
    context_.keyFolder = home_.path() / "certs";
  }

  // The host key lines ssh-keyscan reads, sorted.
  std::vector<std::string> KeyScan(uint16_t port) {
    const ProgramRun run = RunProgram(
        {"ssh-keyscan", "-p", std::to_string(port), "-t", "rsa,dsa,ecdsa,ed25519", "127.0.0.1"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string& output = run.out;
    std::vector<std::string> keys;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != '#') keys.push_back(line.substr(line.find(' ') + 1));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  std::unique_ptr<CRegFuncSrvr> store_;
  CSDomain domain_;
  AddressFailures failures_;
  ssh::SshDomainStartContext context_;
};

TEST_F(SshDomainStartTest, NoServerWithoutSsh) {
  domain_.sshOn = 0;
  EXPECT_EQ(ssh::StartDomainSshServer(domain_, context_).server, nullptr);
}

TEST_F(SshDomainStartTest, HostKeysOfEachChoiceAreMadeOnceAndKept) {
  struct Case {
    const char* name;
    int rsa;
    int dsa;
    int ecdsa;
    int curve;
    std::vector<std::string> types;
    int rsaSize = 0;
  };
  const Case cases[] = {
      {"default", 0, 0, 0, 0, {"ssh-rsa"}},
      {"ecdsa384", 0, 0, 1, 384, {"ecdsa-sha2-nistp384"}},
      {"rsa and ecdsa", 1, 0, 1, 256, {"ecdsa-sha2-nistp256", "ssh-rsa"}},
      {"dsa", 0, 1, 0, 0, {"ssh-dss"}},
      // A size keys are not made in (they are made with 2048 bits) is no reason to make one again.
      {"rsa 3072", 1, 0, 0, 0, {"ssh-rsa"}, 3072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A base name of its own keeps a case apart from the keys that earlier cases left in the
    // shared key folder.
    domain_.hostKeyBase = (home_.path() / "missing" / c.name).string();
    domain_.rsaHostKey = c.rsa;
    domain_.dsaHostKey = c.dsa;
    domain_.ecdsaHostKey = c.ecdsa;
    domain_.ecdsaCurveSize = c.curve;
    domain_.rsaKeySize = c.rsaSize;
    std::vector<std::string> first;
    // The first server is destroyed at the end of its pass, before the second starts. Pass 0
    // compares the keys with themselves; pass 1 is the real check that none was made anew.
    for (int start = 0; start < 2; ++start) {
      ssh::DomainSshStart started = ssh::StartDomainSshServer(domain_, context_);
      ASSERT_NE(started.server, nullptr);
      ASSERT_FALSE(started.listenFailed);
      const std::vector<std::string> keys = KeyScan(PortOf(started.server->ListenerAddress(0)));
      std::vector<std::string> types;
      for (const std::string& key : keys) types.push_back(key.substr(0, key.find(' ')));
      EXPECT_EQ(types, c.types);
      if (start == 0) first = keys;
      EXPECT_EQ(keys, first);
    }
    for (const auto& entry : std::filesystem::directory_iterator(context_.keyFolder)) {
      // The mode must be exactly 0600: nothing for group or others.
      EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << entry.path();
    }
  }
}

TEST_F(SshDomainStartTest, AKeyFolderThatCannotBeMadeIsLogged) {
  // A regular file as the parent makes creating the folder fail even for root, whom permission
  // bits wouldn't stop.
  std::ofstream(home_.path() / "file") << "not a folder";
  context_.keyFolder = home_.path() / "file" / "certs";
  LogSink window;
  context_.logWindow = &window;
  context_.logWindowNeedsSystemLog = false;
  const ssh::DomainSshStart started = ssh::StartDomainSshServer(domain_, context_);
  ASSERT_NE(started.server, nullptr);
  std::vector<std::string> lines;
  while (std::optional<LogMessage> message = window.TryTake())
    if (message->msg) lines.push_back(message->msg->Text());
  const auto logged = [&lines](std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [text](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(logged("Can't write to 'certs' directory, change path or run as administrator..."));
  EXPECT_TRUE(logged("Could not save key..."));
}

TEST_F(SshDomainStartTest, BusyPortIsRetriedUntilItOpens) {
  // Binding to port 0 and then asking getsockname yields a port this socket already holds. It
  // keeps listening, so the server's own attempt on that port fails.
  platform::UniqueFd busy(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(busy.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(busy.get(), 1), 0);
  ASSERT_EQ(::getsockname(busy.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  domain_.sshPort = ntohs(address.sin_port);
  ssh::DomainSshStart started = ssh::StartDomainSshServer(domain_, context_);
  ASSERT_NE(started.server, nullptr);
  // A failed listen still hands back the server object, which the retries work on. A retry returns
  // nonzero while the port is taken and 0 once it is open.
  EXPECT_TRUE(started.listenFailed);
  EXPECT_FALSE(started.server->IsStarted());
  EXPECT_NE(ssh::RetryDomainSshListen(*started.server, domain_), 0);
  busy.Reset();
  EXPECT_EQ(ssh::RetryDomainSshListen(*started.server, domain_), 0);
  EXPECT_TRUE(started.server->IsStarted());
  EXPECT_EQ(started.server->ListenerCount(), 1);
  EXPECT_TRUE(started.server->AccessListsActive());
}

}  // namespace
}  // namespace kest::test
