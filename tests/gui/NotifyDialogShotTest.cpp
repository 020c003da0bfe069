/*
 * Saves a notification with a description, then passes six dialogs by name to ExpectDialogPng.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DialogShot.h"
#include "GuiTestSupport.h"

namespace {

using NotifyDialogShotTest = GuiStoreTest;

TEST_F(NotifyDialogShotTest, RendersTheNotificationLoggingAndReportDialogs) {
  CSNotification ops = PlainMailSender(44, "mail.example.com");
  ops.description = "ops";
  ASSERT_TRUE(store_->SaveNotification(ops));
  ASSERT_TRUE(store_->SaveConfig());
  for (const std::string dialog : {"CDlgNotifications", "CDlgNotify", "CDlgNotifySelect",
                                   "CDlgLogging", "CDlgLogOpt", "CDlgReports"}) {
    SCOPED_TRACE(dialog);
    // A fatal failure inside the helper leaves only the helper; this wrapper ends the loop at that
    // dialog.
    ASSERT_NO_FATAL_FAILURE(ExpectDialogPng(dialog, kDomain));
  }
}

}  // namespace
