/*
 * Saves an encrypted RSA key below the test's home, points the domain's host key settings at it
 * and passes three SSH dialogs to ExpectDialogPng.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DialogShot.h"
#include "GuiTestSupport.h"
#include "SshDialogTestSupport.h"

namespace {

using SshDialogShotTest = GuiStoreTest;

TEST_F(SshDialogShotTest, RendersTheSshDialogsIntoPngs) {
  const std::filesystem::path key = home_.path() / "certs" / "00000005";
  std::filesystem::create_directories(key.parent_path());
  ssh_dialog_test::SaveKey(ssh::kKeyRsa, 1024, key, "pass-phrase");
  ASSERT_NO_FATAL_FAILURE(ChangeDomain([&key](CSDomain& domain) {
    domain.hostKeyBase = key.string();
    // Has to match the pass phrase given to SaveKey, or the key could not be decrypted.
    domain.certificatePassword = "pass-phrase";
    domain.hostKeyList = "ACD";
  }));
  for (const std::string dialog : {"CDlgSSHhostkey", "CDlgSSHHostKeys", "CDlgGenCerts"}) {
    SCOPED_TRACE(dialog);
    ASSERT_NO_FATAL_FAILURE(ExpectDialogPng(dialog, kDomain));
  }
}

}  // namespace
