// Channels with real clients: TCP forwarding both ways, refused commands and shells.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopbackSshServer.h"
#include "common/AddressFailures.h"
#include "ssh/server/DomainSshServer.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace kest::test {
namespace {

constexpr uint32_t kDomain = 1;
constexpr const char* kUser = "demo";
constexpr const char* kPassword = "Right-Pw1";

// The server is already running when a test body starts, so the tests differ only in what their
// clients ask for. It serves one domain with one user, saved without further edits.
class CSSH2ChannelTest : public StoreTest {
protected:
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    store_ = OpenStore();
    const std::filesystem::path root = home_.path() / "root";
    std::filesystem::create_directories(root);
    SaveTestUser(*store_, kDomain, 1, kUser, kPassword, {});
    session::LoginSettings login;
    login.autoBansOff = true;
    ssh::DomainSshServer::Domain domain{*store_, static_cast<int>(kDomain), login, &failures_, {},
                                        {},      root.string() + "/",       {}};
    server_ = StartLoopbackSshServer(std::move(domain));
    ASSERT_NE(server_, nullptr);
  }

  std::string Port() const {
    return std::to_string(
        ntohs(reinterpret_cast<const sockaddr_in*>(server_->ListenerAddress(0))->sin_port));
  }

  // forward_client.py in a mode: its output.
  std::string Forward(const std::vector<std::string>& args) {
    // The mode goes before the connection details and the remaining arguments after them:
    // {"remote", "free", "5000"} becomes remote, port, user, password, free, 5000. So args must
    // hold at least the mode. -u stops Python from buffering its output, so what was printed
    // before a hang or crash still arrives.
    std::vector<std::string> argv = {
        kSystemPython, "-u",   std::string(KEST_SSH_SERVER_TEST_DIR) + "/forward_client.py",
        args.front(),  Port(), kUser,
        kPassword};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    const ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    // Standard output comes first, which lets RefusedForwards test how the text begins.
    return run.out + run.err;
  }

  // OpenSSH with a command (none: a shell); the run.
  ProgramRun Ssh(const std::vector<std::string>& command) {
    // The first -p gives sshpass the password, the second gives ssh the port. As in any ssh call,
    // what follows the host is the command; with nothing there the client asks for a shell. -T
    // requests no terminal.
    std::vector<std::string> argv = {"sshpass",
                                     "-p",
                                     kPassword,
                                     "ssh",
                                     "-F",
                                     "/dev/null",
                                     "-T",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "PreferredAuthentications=password",
                                     "-o",
                                     "PubkeyAuthentication=no",
                                     "-p",
                                     Port(),
                                     "-l",
                                     kUser,
                                     "127.0.0.1"};
    argv.insert(argv.end(), command.begin(), command.end());
    return RunProgram(argv, std::chrono::seconds(60));
  }

  // server_ stays last so that it is destroyed first, before the store and the failure table it
  // was given.
  std::unique_ptr<CRegFuncSrvr> store_;
  AddressFailures failures_;
  std::unique_ptr<ssh::DomainSshServer> server_;
};

// More than one window of data each way, with the answer sent after the client's EOF.
TEST_F(CSSH2ChannelTest, ForwardsCarryDataBothWaysAcrossEof) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  // Port 0 in a remote forward asks the server to choose a port and report it, hence the extra
  // "allocated " in that case. Each expected text must occur somewhere in the output.
  const Case cases[] = {
      {{"local", "300000"}, {"echoed 300000"}},
      {{"local", "1"}, {"echoed 1"}},
      {{"remote", "0", "300000"}, {"allocated ", "echoed 300000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const std::string output = Forward(c.args);
    for (const std::string& text : c.expected)
      EXPECT_NE(output.find(text), std::string::npos) << output;
  }
}

TEST_F(CSSH2ChannelTest, RemoteForwardOnAChosenPort) {
  // Here "free" stands where the case above had 0, and no "allocated " line is expected.
  const std::string output = Forward({"remote", "free", "5000"});
  EXPECT_NE(output.find("echoed 5000"), std::string::npos) << output;
}

// The target is read only while the client's window has room.
TEST_F(CSSH2ChannelTest, ForwardKeepsToTheClientsWindow) {
  const std::string output = Forward({"window", "1048576"});
  // The newline pins the number: without it "held 327680" would match as well. 32768 is a
  // thirty-second of the 1048576 bytes, and the next check makes sure the rest follows once the
  // window opens.
  EXPECT_NE(output.find("held 32768\n"), std::string::npos) << output;
  EXPECT_NE(output.find("received 1048576"), std::string::npos) << output;
}

TEST_F(CSSH2ChannelTest, RefusedForwards) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  // In the first case 2 is the SSH reason code for a failed connection. Ports 80 and 1023 are
  // refused, the latter being the highest below 1024, while 0 is accepted and shows that listening
  // as such works.
  const Case cases[] = {
      // Port 1 on the loopback address: nothing listens there.
      {{"direct", "1"}, "failed 2 Connect failed"},
      {{"listen", "80"}, "refused"},
      {{"listen", "1023"}, "refused"},
      {{"listen", "0"}, "bound "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const std::string output = Forward(c.args);
    // rfind with position 0 matches only at the very start, so the expected text further down the
    // output doesn't count.
    EXPECT_EQ(output.rfind(c.expected, 0), 0u) << output;
  }
}

TEST_F(CSSH2ChannelTest, CommandsAndShellsAreRefused) {
  // ssh exits with 255 for its own errors and otherwise passes on the status of the remote
  // command, so 255 shows that ls did not run.
  const ProgramRun command = Ssh({"ls"});
  EXPECT_EQ(command.status, 255) << command.err;
  EXPECT_NE(command.err.find("exec request failed"), std::string::npos) << command.err;
  // A shell request ends the session.
  const ProgramRun shell = Ssh({});
  EXPECT_EQ(shell.status, 255) << shell.err;
  EXPECT_NE(shell.err.find("shell request failed"), std::string::npos) << shell.err;
}

}  // namespace
}  // namespace kest::test
