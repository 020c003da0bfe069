#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "GuiTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace {

using DialogShotTest = GuiStoreTest;

int Shoot(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xvfb-run", "-a",
                                (kest::test::BinFolder() / "kest-dialog-shot").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  kest::test::ChildProcess shot(argv);
  const int status = shot.Wait(std::chrono::seconds(60));
  EXPECT_TRUE(shot.Errors().find("ERROR: LeakSanitizer") == std::string::npos) << shot.Errors();
  return status;
}

TEST_F(DialogShotTest, RendersTheDialogsIntoPngs) {
  AddUser(7, "anna");
  const std::filesystem::path folder = KEST_TEST_ARTEFACTS;
  std::filesystem::create_directories(folder);
  for (const std::string dialog : {"CDlgSetup", "CDlgGroup", "CUserProps"}) {
    SCOPED_TRACE(dialog);
    const std::filesystem::path png = folder / (dialog + ".png");
    std::filesystem::remove(png);
    EXPECT_EQ(Shoot({"--dialog", dialog, "--domain", std::to_string(kDomain), "--user", "7",
                     "--png", png.string()}),
              0);
    ASSERT_TRUE(std::filesystem::exists(png));
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
  }
}

TEST_F(DialogShotTest, AnUnknownClassFails) {
  const std::filesystem::path png = home_.path() / "x.png";
  EXPECT_NE(Shoot({"--dialog", "CNoSuchDialog", "--png", png.string()}), 0);
  EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
