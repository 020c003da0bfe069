#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "GuiTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace {

using NotifyDialogShotTest = GuiStoreTest;

TEST_F(NotifyDialogShotTest, RendersTheNotificationLoggingAndReportDialogs) {
  CSNotification ops = PlainMailSender(44, "mail.example.com");
  ops.description = "ops";
  ASSERT_TRUE(store_->SaveNotification(ops));
  ASSERT_TRUE(store_->SaveConfig());
  const std::filesystem::path folder = KEST_TEST_ARTEFACTS;
  std::filesystem::create_directories(folder);
  for (const std::string dialog : {"CDlgNotifications", "CDlgNotify", "CDlgNotifySelect",
                                   "CDlgLogging", "CDlgLogOpt", "CDlgReports"}) {
    SCOPED_TRACE(dialog);
    const std::filesystem::path png = folder / (dialog + ".png");
    std::filesystem::remove(png);
    kest::test::ChildProcess shot(
        {"xvfb-run", "-a", (kest::test::BinFolder() / "kest-dialog-shot").string(), "--dialog",
         dialog, "--domain", std::to_string(kDomain), "--png", png.string()});
    EXPECT_EQ(shot.Wait(std::chrono::seconds(60)), 0) << shot.Errors();
    EXPECT_EQ(shot.Errors().find("ERROR: LeakSanitizer"), std::string::npos) << shot.Errors();
    ASSERT_TRUE(std::filesystem::exists(png));
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
  }
}

}  // namespace
