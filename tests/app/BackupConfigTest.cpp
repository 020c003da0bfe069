// The periodic copy of the configuration file.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "app/service/CserverApp.h"
#include "store/MachineRegistry.h"
#include "tests/support/TempHome.h"

namespace {

class BackupConfigTest : public ::testing::Test {
protected:
  // The configuration file and its path "Cfg" exist from the start.
  void SetUp() override { (void)CRegFuncSrvr().OpenConfig(); }

  std::filesystem::path Backup() const { return ReadMachineString64("", "Cfg") + ".bk"; }

  kest::test::TempHome home_;
};

TEST_F(BackupConfigTest, CopiesTheConfigurationWhenTheIntervalHasPassed) {
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  struct Case {
    const char* what;
    int32_t last;
    const char* interval;
    bool copied;
  };
  const Case cases[] = {
      {"backups off (0)", 0, "", false},
      {"backups off (1)", 1, "", false},
      {"30 days by default, not yet", now - 29 * 86400, "", false},
      {"30 days by default, passed", now - 31 * 86400, "", true},
      {"own interval, not yet", now - 4 * 86400, "5", false},
      {"own interval, passed", now - 6 * 86400, "5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Backup());
    // A new application object each time, so its once-a-minute check starts afresh.
    CserverApp app(CommandLine{});
    (void)app.Store().OpenConfig();
    (void)app.Store().WriteInt("Global", "bkcfgdt", c.last);
    (void)app.Store().WriteString("Global", "bkcfgcnt", c.interval);
    (void)app.Store().SaveConfig();
    app.BackupConfig();
    EXPECT_EQ(std::filesystem::exists(Backup()), c.copied);
    if (c.copied) {
      EXPECT_NEAR(app.Store().ReadInt("Global", "bkcfgdt", 0), now, 60);
      // Looked at once a minute at most.
      std::filesystem::remove(Backup());
      (void)app.Store().WriteInt("Global", "bkcfgdt", c.last);
      app.BackupConfig();
      EXPECT_FALSE(std::filesystem::exists(Backup()));
    }
  }
}

}  // namespace
