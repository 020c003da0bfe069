// The channel table with a raw client (windows, EOF and CLOSE), and the path check of channels.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LoggedSshServer.h"
#include "RawSshClient.h"
#include "accounts/PathRights.h"
#include "ssh/server/CSSH2Channel.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"
#include "tests/support/TempHome.h"

namespace kest::test {
namespace {

using ssh::CSSHBuffer;

// Every password login is accepted; every path right is granted.
class AcceptingServer final : public LoggedSshServer {
public:
  ~AcceptingServer() override { WaitForSessionThreads(); }
  LoginAnswer OnLoginAttempt(ssh::CSSHUser&, std::string_view, std::string_view, bool) override {
    return {LoginAnswer::Kind::kAccepted, {}, {}};
  }
  int CheckPathAccess(ssh::CSSHUser&, const std::string&, int, int) override {
    return kRightAllowed;
  }
};

// A message built field by field.
class Builder {
public:
  explicit Builder(uint8_t number) { b_.PutByte(number); }
  Builder& Str(std::string_view s) {
    b_.PutCString(s);
    return *this;
  }
  Builder& Int(uint32_t v) {
    b_.PutInt(v);
    return *this;
  }
  Builder& Byte(uint8_t v) {
    b_.PutByte(v);
    return *this;
  }
  Bytes Done() const { return Bytes(b_.GetData(), b_.GetData() + b_.GetLength()); }

private:
  CSSHBuffer b_;
};

constexpr uint32_t kClientChannel = 7;

class CSSHUserChannelsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(server.KeyPair().GenerateKey(ssh::kKeyEcdsa, 256), 0);
    server.GetSettings().customKex = "curve25519-sha256@libssh.org";
  }

  // The next message that is not IGNORE, EXT_INFO or a WINDOW_ADJUST.
  int Next(RawSshClient& client, Bytes& payload) {
    for (;;) {
      const int number = client.Receive(payload, 5000);
      if (number != ssh::SSH_MSG_IGNORE && number != ssh::SSH_MSG_EXT_INFO &&
          number != ssh::SSH_MSG_CHANNEL_WINDOW_ADJUST)
        return number;
    }
  }

  // Logs in and opens a session channel: the server's channel number.
  uint32_t LogInAndOpen(RawSshClient& client) {
    EXPECT_TRUE(client.Connect(server.Port()));
    EXPECT_TRUE(client.Handshake());
    Bytes payload;
    EXPECT_TRUE(client.Send(Builder(ssh::SSH_MSG_SERVICE_REQUEST).Str("ssh-userauth").Done()));
    EXPECT_EQ(Next(client, payload), ssh::SSH_MSG_SERVICE_ACCEPT);
    EXPECT_TRUE(client.Send(Builder(ssh::SSH_MSG_USERAUTH_REQUEST)
                                .Str("user")
                                .Str("ssh-connection")
                                .Str("password")
                                .Byte(0)
                                .Str("pw")
                                .Done()));
    EXPECT_EQ(Next(client, payload), ssh::SSH_MSG_USERAUTH_SUCCESS);
    return OpenSession(client);
  }

  // Opens a session channel of the logged-in client: the server's channel number.
  uint32_t OpenSession(RawSshClient& client) {
    EXPECT_TRUE(client.Send(Builder(ssh::SSH_MSG_CHANNEL_OPEN)
                                .Str("session")
                                .Int(kClientChannel)
                                .Int(1 << 20)
                                .Int(32768)
                                .Done()));
    Bytes payload;
    EXPECT_EQ(Next(client, payload), ssh::SSH_MSG_CHANNEL_OPEN_CONFIRMATION);
    CSSHBuffer reply;
    reply.Append(Bytes(payload.begin() + 1, payload.end()));
    EXPECT_EQ(reply.GetInt(), kClientChannel);
    const uint32_t local = reply.GetInt();
    EXPECT_EQ(reply.GetInt(), ssh::kChannelWindow);
    return local;
  }

  // True when the session still answers: a global request gets its failure.
  bool Answers(RawSshClient& client) {
    if (!client.Send(Builder(ssh::SSH_MSG_GLOBAL_REQUEST).Str("ping").Byte(1).Done())) return false;
    Bytes payload;
    return Next(client, payload) == ssh::SSH_MSG_REQUEST_FAILURE;
  }

  TempHome home;
  AcceptingServer server;
};

// A session channel consumes nothing until a request gives it a job: the window granted at the
// open is all the client may send.
TEST_F(CSSHUserChannelsTest, DataBeyondTheWindowEndsTheSession) {
  ASSERT_TRUE(server.Listen());
  struct Case {
    uint32_t bytes;
    bool disconnected;
  };
  for (const Case c : {Case{ssh::kChannelWindow, false}, Case{ssh::kChannelWindow + 1, true}}) {
    SCOPED_TRACE(c.bytes);
    RawSshClient client;
    const uint32_t channel = LogInAndOpen(client);
    for (uint32_t sent = 0; sent < c.bytes;) {
      const uint32_t n = std::min<uint32_t>(c.bytes - sent, 32768);
      ASSERT_TRUE(client.Send(
          Builder(ssh::SSH_MSG_CHANNEL_DATA).Int(channel).Str(std::string(n, 'x')).Done()));
      sent += n;
    }
    if (!c.disconnected) {
      EXPECT_TRUE(Answers(client));
      continue;
    }
    std::string text;
    EXPECT_EQ(client.ReadUntilClosed(&text), ssh::SSH_DISCONNECT_PROTOCOL_ERROR);
    EXPECT_EQ(text, "Channel window exceeded");
  }
}

TEST_F(CSSHUserChannelsTest, EofIsAnsweredWithEofAndOneClose) {
  ASSERT_TRUE(server.Listen());
  RawSshClient client;
  const uint32_t channel = LogInAndOpen(client);
  ASSERT_TRUE(client.Send(Builder(ssh::SSH_MSG_CHANNEL_EOF).Int(channel).Done()));
  Bytes payload;
  EXPECT_EQ(Next(client, payload), ssh::SSH_MSG_CHANNEL_EOF);
  EXPECT_EQ(Next(client, payload), ssh::SSH_MSG_CHANNEL_CLOSE);
  ASSERT_TRUE(client.Send(Builder(ssh::SSH_MSG_CHANNEL_CLOSE).Int(channel).Done()));
  // No second CLOSE: the next message answers the request.
  EXPECT_TRUE(Answers(client));
  // The channel is gone, and a new one takes a new number.
  ASSERT_TRUE(client.Send(Builder(ssh::SSH_MSG_CHANNEL_DATA).Int(channel).Str("x").Done()));
  EXPECT_EQ(Next(client, payload), ssh::SSH_MSG_CHANNEL_FAILURE);
  EXPECT_EQ(OpenSession(client), channel + 1);
}

TEST(CSSH2ChannelPathTest, ResolvePathStaysInTheArea) {
  namespace fs = std::filesystem;
  TempHome home;
  const std::string root = fs::canonical(home.path()).string() + "/";
  const std::string user = root + "user/";
  const std::string shared = root + "shared/";
  for (const std::string& folder : {user + "docs", shared, root + "outside"})
    fs::create_directories(folder);
  for (const std::string& file : {user + "docs/a.txt", shared + "s.txt", root + "outside/x.txt"})
    std::ofstream(file) << "x";
  fs::create_symlink(root + "outside/x.txt", user + "leak");

  AcceptingServer server;
  server.VirtualFolders().AddEntry("share", shared, user);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ::close(fds[1]);
  ssh::CSSHUser session(server, fds[0], nullptr, 0);
  session::FileArea& area = session.Area();
  ASSERT_EQ(area.SetRoot(root), 1);
  area.SetLocked(true);
  area.SetLockedHome(user);
  area.SetCurrentFolder(user);
  area.SetRights([](const std::string&, int, int) { return kRightAllowed; },
                 [](const std::string&, const std::string&, bool) { return false; },
                 [] { return false; });
  ssh::CSSH2Channel channel(&session);

  struct Case {
    std::string path;
    session::ReachState result;
    std::string real;  // when reached
  };
  const Case cases[] = {
      {"docs/a.txt", session::ReachState::kReached, user + "docs/a.txt"},
      {"/docs/a.txt", session::ReachState::kReached, user + "docs/a.txt"},
      {"docs/../docs/a.txt", session::ReachState::kReached, user + "docs/a.txt"},
      {"../outside/x.txt", session::ReachState::kOutside, ""},
      {"/../../outside/x.txt", session::ReachState::kOutside, ""},
      // A local path is a client path below the home, where it does not exist.
      {root + "outside/x.txt", session::ReachState::kMissing, ""},
      {"leak", session::ReachState::kOutside, ""},
      {"share/s.txt", session::ReachState::kReached, shared + "s.txt"},
      // The rest follows the folder's own component, not an earlier text that contains it.
      {"noshare/share/s.txt", session::ReachState::kReached, shared + "s.txt"},
      {"share/../outside/x.txt", session::ReachState::kOutside, ""},
      {std::string(ssh::kMaxChannelPath + 1, 'a'), session::ReachState::kOutside, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    const session::AreaReach reach = channel.ResolvePath(session::FileOp::kRead, c.path);
    EXPECT_EQ(reach.state, c.result);
    if (c.result == session::ReachState::kReached) {
      EXPECT_EQ(reach.entry.real, c.real);
    }
  }
}

}  // namespace
}  // namespace kest::test
