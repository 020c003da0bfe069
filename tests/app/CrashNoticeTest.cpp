// The crash notice: shown through the GUI's window in GUI mode only, naming the report's folder,
// also after an exception in an FTP or SSH session thread or an SSH accept thread of the window's
// servers.
#include "app/service/CrashNotice.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "BridgeClient.h"
#include "app/service/CserverApp.h"
#include "common/CLogMsg.h"
#include "common/LogSink.h"
#include "platform/UniqueFd.h"
#include "tests/support/TempHome.h"

namespace {

class RecordingWindow final : public CrashNoticeWindow {
public:
  void Post(std::string title, std::string text) override {
    const std::scoped_lock lock(lock_);
    notices.emplace_back(std::move(title), std::move(text));
  }
  [[nodiscard]] std::vector<std::string> Titles() {
    const std::scoped_lock lock(lock_);
    std::vector<std::string> titles;
    for (const auto& notice : notices) titles.push_back(notice.first);
    return titles;
  }
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> notices;  // guarded by lock_
};

TEST(CrashNoticeTest, OnlyGuiModeShowsTheNoticeAndItNamesTheReportsFolder) {
  kest::test::TempHome home;
  const struct {
    std::vector<std::string> args;
    size_t shown;
  } cases[] = {{{}, 1}, {{"-service"}, 0}};
  for (const auto& c : cases) {
    RecordingWindow window;
    CserverApp app(CommandLine{c.args});
    app.SetCrashNoticeWindow(&window);
    // The crashed thread posts and goes on.
    std::thread crashed([&app] { app.ShowCrashNotice("Critical Error - CFTPThread"); });
    crashed.join();
    ASSERT_EQ(window.notices.size(), c.shown);
    if (c.shown == 0) continue;
    EXPECT_EQ(window.notices[0].first, "Critical Error - CFTPThread");
    const std::string& text = window.notices[0].second;
    EXPECT_EQ(text.rfind("Kest FTP has detected a problem and may be unstable...\r\n", 0), 0u);
    EXPECT_NE(text.find("generated in " + home.path().string() + "."), std::string::npos) << text;
    EXPECT_NE(text.find("Please send this file to "), std::string::npos);
  }
  CserverApp noWindow(CommandLine{});
  noWindow.ShowCrashNotice("Critical Error - Main");
}

// A domain serving FTP and SSH on free ports, its files in the home.
kest::test::app::TestDomain FtpAndSshDomain(const kest::test::TempHome& home) {
  namespace app = kest::test::app;
  app::TestDomain domain = app::MakeDomain(1, "example", home.path() / "example");
  domain.ftpPort = kest::test::ReservedPort();
  domain.ssh = true;
  domain.sshPort = kest::test::ReservedPort();
  return domain;
}

// The application running a domain's servers as the window does, its crash notices recorded.
// The hook: the window's log sink throws `what`, once, on the thread that posts a line holding
// `marker`, as a fault in that thread would.
struct WindowServers {
  WindowServers(uint32_t domainId, std::string marker, std::string what) {
    server.OpenSite();
    server.SetCrashNoticeWindow(&window);
    sink.SetNotify([this, marker = std::move(marker), what = std::move(what)] {
      bool crash = false;
      while (const std::optional<LogMessage> message = sink.TryTake())
        crash = crash || (message->msg && message->msg->Text().find(marker) != std::string::npos);
      if (crash && !thrown.exchange(true)) throw std::runtime_error(what);
    });
    CSDomain record;
    record.id = domainId;
    started = server.Store().LoadDomain(record) && server.StartDomainInWindow(record, sink, {}) > 0;
  }

  RecordingWindow window;
  CserverApp server{CommandLine{}};
  std::atomic<bool> thrown{false};
  LogSink sink;
  bool started = false;
};

// A session thread posts a line naming the user "crasher".
struct SessionCase {
  const char* kind;
  const char* title;
};

class SessionCrashNoticeTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionCrashNoticeTest, AnExceptionInASessionThreadShowsTheNoticeOnce) {
  using namespace std::chrono_literals;
  namespace app = kest::test::app;
  kest::test::TempHome home;
  const app::TestDomain domain = FtpAndSshDomain(home);
  app::WriteSite({domain});
  WindowServers running(domain.id, "crasher", "session fault");
  ASSERT_TRUE(running.started);
  RecordingWindow& window = running.window;
  const bool ssh = std::string(GetParam().kind) == "ssh";
  const int port = ssh ? domain.sshPort : domain.ftpPort;
  {
    app::BridgeClient client(GetParam().kind, port, "127.0.0.1", {"crasher", "wrong"});
    (void)client.Ready();
    EXPECT_TRUE(app::WaitUntil([&] { return !window.Titles().empty(); }, 20s));
  }
  running.server.StopDomains();
  EXPECT_TRUE(running.thrown);
  EXPECT_EQ(window.Titles(), std::vector<std::string>{GetParam().title});
  std::ifstream in(home.path() / "coredump.log");
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(report.find("Exception text: session fault"), std::string::npos)
      << report.substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionCrashNoticeTest,
                         ::testing::Values(SessionCase{"ftp", "Critical Error - CFTPThread"},
                                           SessionCase{"ssh", "Critical Error - CSSHLoop"}),
                         [](const auto& info) { return std::string(info.param.kind); });

// A connection from `source` to the port; what the server sends within `wait` (empty when nothing
// comes). The connection stays open when `keep` is given.
std::string FirstBytes(int port, const char* source, std::chrono::milliseconds wait,
                       platform::UniqueFd* keep = nullptr) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  (void)::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    return "no connection";
  }
  pollfd readable{fd.get(), POLLIN, 0};
  char bytes[256];
  ssize_t n = 0;
  if (::poll(&readable, 1, static_cast<int>(wait.count())) == 1)
    n = ::recv(fd.get(), bytes, sizeof bytes, 0);
  if (keep != nullptr) *keep = std::move(fd);
  return std::string(bytes, static_cast<size_t>(std::max<ssize_t>(n, 0)));
}

// The accept thread of the SSH listener a client of 127.0.0.3 reaches posts its "connecting".
TEST(AcceptCrashNoticeTest, AnExceptionInAnSshAcceptLoopEndsThatListenerOnly) {
  using namespace std::chrono_literals;
  namespace app = kest::test::app;
  kest::test::TempHome home;
  app::TestDomain domain = FtpAndSshDomain(home);
  const int crashing = kest::test::ReservedPort();
  domain.sshPorts = std::to_string(domain.sshPort) + "," + std::to_string(crashing);
  app::WriteSite({domain});
  ASSERT_EQ(app::RunServer({"-adduser", "example", "bob", "Bob-Pw1"}).status, 0);
  WindowServers running(domain.id, "[127.0.0.3] connecting", "accept fault");
  ASSERT_TRUE(running.started);
  RecordingWindow& window = running.window;
  app::BridgeClient sshSession("ssh", crashing, "127.0.0.1", {"bob", "Bob-Pw1"});
  ASSERT_TRUE(sshSession.Ready()) << sshSession.Failure();
  app::BridgeClient ftpSession("ftp", domain.ftpPort, "127.0.0.1", {"bob", "Bob-Pw1"});
  ASSERT_TRUE(ftpSession.Ready()) << ftpSession.Failure();

  platform::UniqueFd faulting;
  EXPECT_EQ(FirstBytes(crashing, "127.0.0.3", 0ms, &faulting), "");
  ASSERT_TRUE(app::WaitUntil([&] { return !window.Titles().empty(); }, 20s));
  EXPECT_EQ(window.Titles(), std::vector<std::string>{"Critical Error - AcceptConnections (ssh)"});
  std::ifstream in(home.path() / "coredump.log");
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(report.find("Exception in Exception - AcceptConnections (ssh)"), std::string::npos)
      << report.substr(0, 300);
  EXPECT_NE(report.find("Exception text: accept fault"), std::string::npos);

  // The sessions and the other listeners serve on; that listener accepts no more.
  EXPECT_EQ(sshSession.Noop(), "alive");
  EXPECT_EQ(ftpSession.Noop(), "alive");
  app::BridgeClient sshLogin("ssh", domain.sshPort, "127.0.0.1", {"bob", "Bob-Pw1"});
  EXPECT_TRUE(sshLogin.Ready()) << sshLogin.Failure();
  app::BridgeClient ftpLogin("ftp", domain.ftpPort, "127.0.0.1", {"bob", "Bob-Pw1"});
  EXPECT_TRUE(ftpLogin.Ready()) << ftpLogin.Failure();
  EXPECT_EQ(FirstBytes(crashing, "127.0.0.1", 2s), "");
  running.server.StopDomains();
}

}  // namespace
