#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "GuiTestSupport.h"
#include "SshDialogTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace {

using SshDialogShotTest = GuiStoreTest;

TEST_F(SshDialogShotTest, RendersTheSshDialogsIntoPngs) {
  const std::filesystem::path key = home_.path() / "certs" / "00000005";
  std::filesystem::create_directories(key.parent_path());
  ssh_dialog_test::SaveKey(ssh::kKeyRsa, 1024, key, "pass-phrase");
  CSDomain domain;
  domain.id = kDomain;
  ASSERT_TRUE(store_->LoadDomain(domain));
  domain.hostKeyBase = key.string();
  domain.certificatePassword = "pass-phrase";
  domain.hostKeyList = "ACD";
  ASSERT_TRUE(store_->SaveDomain(domain));
  ASSERT_TRUE(store_->SaveConfig());
  const std::filesystem::path folder = KEST_TEST_ARTEFACTS;
  std::filesystem::create_directories(folder);
  for (const std::string dialog : {"CDlgSSHhostkey", "CDlgSSHHostKeys", "CDlgGenCerts"}) {
    SCOPED_TRACE(dialog);
    const std::filesystem::path png = folder / (dialog + ".png");
    std::filesystem::remove(png);
    kest::test::ChildProcess shot(
        {"xvfb-run", "-a", (kest::test::BinFolder() / "kest-dialog-shot").string(), "--dialog",
         dialog, "--domain", std::to_string(kDomain), "--png", png.string()});
    EXPECT_EQ(shot.Wait(std::chrono::seconds(60)), 0) << shot.Errors();
    EXPECT_TRUE(shot.Errors().find("ERROR: LeakSanitizer") == std::string::npos) << shot.Errors();
    ASSERT_TRUE(std::filesystem::exists(png));
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
  }
}

}  // namespace
