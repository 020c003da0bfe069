#include <gtest/gtest.h>

#include <filesystem>

#include "DialogShot.h"
#include "GuiTestSupport.h"

namespace {

using DialogShotTest = GuiStoreTest;

TEST_F(DialogShotTest, RendersTheDialogsIntoPngs) {
  AddUser(7, "anna");
  for (const std::string dialog : {"CDlgSetup", "CDlgGroup", "CUserProps"}) {
    SCOPED_TRACE(dialog);
    ASSERT_NO_FATAL_FAILURE(ExpectDialogPng(dialog, kDomain, {"--user", "7"}));
  }
}

TEST_F(DialogShotTest, AnUnknownClassFails) {
  const std::filesystem::path png = home_.path() / "x.png";
  EXPECT_NE(ShootDialog({"--dialog", "CNoSuchDialog", "--png", png.string()}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
