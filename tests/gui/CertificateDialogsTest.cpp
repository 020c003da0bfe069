// Where the certificate dialogs are opened from: Setup's buttons, the global settings' functions,
// and kest-dialog-shot.
#include "gui/widgets/CertificateDialogs.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWizard>

#include "CertTestSupport.h"
#include "DialogShot.h"
#include "TestPki.h"
#include "gui/widgets/CDlgSetupWidget.h"

namespace {

using CertificateDialogsTest = CertDialogTest;

TEST_F(CertificateDialogsTest, SetupOpensTheRequestWizardAndTheInstallDialog) {
  CDlgSetupWidget setup(*store_, prompter_, {});
  const std::filesystem::path folder = home_.path() / "chosen";
  setup.SetCertFolder(folder);
  QString requestFile;
  // The click further down returns only when the wizard has closed, so the steps inside it are set
  // up first. Rejecting the wizard is what lets the test go on.
  WhenShown("CUT_CertRequestWizard", [&](QWidget* wizard) {
    auto* steps = static_cast<QWizard*>(wizard);
    for (int i = 0; i < 5; ++i) steps->next();
    // Read while the wizard still exists; the page proposes a request file in the folder given to
    // SetCertFolder.
    requestFile = Control<QLineEdit>(steps->currentPage(), 1129)->text();
    steps->reject();
  });
  Control<QPushButton>(&setup, 1287)->click();
  EXPECT_EQ(requestFile.toStdString(), (folder / "CertReq.txt").string()) << "nothing typed: stays";

  bool installShown = false;
  WhenShown("CUT_CertificateInstallDlg", [&](QWidget* install) {
    installShown = true;
    Control<QPushButton>(install, 2)->click();
  });
  Control<QPushButton>(&setup, 1288)->click();
  EXPECT_TRUE(installShown);
}

TEST_F(CertificateDialogsTest, CertificatePathTakesAFullFolderOnly) {
  const std::string chosen = (home_.path() / "keys").string();
  std::string folder = app_.CertFolder().string();
  bool refused = false;
  WhenShown("CDlgCertPath", [&](QWidget* dialog) {
    auto* edit = Control<QLineEdit>(dialog, 1237);
    EXPECT_EQ(edit->text().toStdString(), folder);
    edit->setText("relative");
    Control<QPushButton>(dialog, 1)->click();
    // Still visible after OK means the relative path was refused. It has to be noted here, since
    // the dialog is gone once RunCertPath returns.
    refused = dialog->isVisible();
    // Answers the folder choice that button 1239 opens; the second OK then accepts the full path,
    // and RunCertPath writes it to folder.
    prompter_.folders = {chosen};
    Control<QPushButton>(dialog, 1239)->click();
    Control<QPushButton>(dialog, 1)->click();
  });
  ASSERT_TRUE(RunCertPath(nullptr, prompter_, folder));
  EXPECT_TRUE(refused);
  EXPECT_EQ(prompter_.shown,
            std::vector<std::string>{"\"Path\" must be a full folder path (starting with \"/\")."});
  EXPECT_EQ(folder, chosen);
}

TEST_F(CertificateDialogsTest, TheCipherListStaysEmpty) {
  // Starts at -1 so that a 0 proves the callback ran and counted.
  int rows = -1;
  WhenShown("CDlgCiphers", [&](QWidget* dialog) {
    rows = Control<QListWidget>(dialog, 1140)->count();
    Control<QPushButton>(dialog, 1)->click();
  });
  EXPECT_TRUE(RunCiphers(nullptr));
  EXPECT_EQ(rows, 0);
}

TEST_F(CertificateDialogsTest, RendersTheCertificateDialogsIntoPngs) {
  kest::test::tls::CertOptions options;
  options.commonName = "shot.example";
  const CUT_Certificate cert = kest::test::tls::MakeIdentity(options).Certificate();
  // The certificate goes into "MY" of both locations, so the dialogs find one in either.
  for (const uint32_t location :
       {net::CERT_SYSTEM_STORE_CURRENT_USER, net::CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
    CUT_CertificateStore store;
    ASSERT_EQ(store.OpenStore("MY", location), 0);
    ASSERT_EQ(store.AddCertificate(cert), 0);
  }
  for (const std::string dialog :
       {"CDlgCertProps", "CDlgPassword", "CDlgCertDelete", "CUT_CertificateListDlg",
        "CUT_CertRequestWizard", "CUT_CertificateInstallDlg", "CDlgCertPath", "CDlgCiphers",
        "CertificateView"}) {
    SCOPED_TRACE(dialog);
    // A fatal failure inside the helper would leave only the helper; this macro ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(ExpectDialogPng(dialog, kDomain));
  }
}

}  // namespace
