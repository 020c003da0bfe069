// The crash notice: shown through the GUI's window in GUI mode only, naming the report's folder.
#include "app/CrashNotice.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "app/CserverApp.h"
#include "tests/support/TempHome.h"

namespace {

class RecordingWindow final : public CrashNoticeWindow {
public:
  void Post(std::string title, std::string text) override {
    const std::scoped_lock lock(lock_);
    notices.emplace_back(std::move(title), std::move(text));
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

}  // namespace
