// The crash notice: shown through the GUI's window in GUI mode only, naming the report's folder,
// also after an exception in an FTP or SSH session thread of the window's servers.
#include "app/service/CrashNotice.h"

#include <gtest/gtest.h>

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

// The hook: the window's log sink throws, once, on the session thread that posts a line naming
// the user "crasher", as a fault inside the session would.
struct SessionCase {
  const char* kind;
  const char* title;
};

class SessionCrashNoticeTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionCrashNoticeTest, AnExceptionInASessionThreadShowsTheNoticeOnce) {
  using namespace std::chrono_literals;
  namespace app = kest::test::app;
  kest::test::TempHome home;
  app::TestDomain domain = app::MakeDomain(1, "example", home.path() / "example");
  domain.ftpPort = app::FreePort();
  domain.ssh = true;
  domain.sshPort = app::FreePort();
  app::WriteSite({domain});
  RecordingWindow window;
  CserverApp server(CommandLine{});
  server.OpenSite();
  server.SetCrashNoticeWindow(&window);
  LogSink sink;
  std::atomic<bool> thrown{false};
  sink.SetNotify([&sink, &thrown] {
    bool crash = false;
    while (const std::optional<LogMessage> message = sink.TryTake()) {
      crash = crash || (message->msg && message->msg->Text().find("crasher") != std::string::npos);
    }
    if (crash && !thrown.exchange(true)) throw std::runtime_error("session fault");
  });
  CSDomain record;
  record.id = domain.id;
  ASSERT_TRUE(server.Store().LoadDomain(record));
  ASSERT_GT(server.StartDomainInWindow(record, sink, {}), 0u);
  const bool ssh = std::string(GetParam().kind) == "ssh";
  const int port = ssh ? domain.sshPort : domain.ftpPort;
  {
    app::BridgeClient client(GetParam().kind, port, "127.0.0.1", {"crasher", "wrong"});
    (void)client.Ready();
    EXPECT_TRUE(app::WaitUntil([&] { return !window.Titles().empty(); }, 20s));
  }
  server.StopDomains();
  EXPECT_TRUE(thrown);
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

}  // namespace
