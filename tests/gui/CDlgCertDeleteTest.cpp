/*
 * Runs the certificate picker against certificates that MakeCertificate puts into the machine's MY
 * store. The tests fill the rows with OnInitDialog, pick one with Select and then call OnSelect or
 * OnDelete, comparing the messages in prompter_.shown and the store as MachineMy reads it back.
 * One test goes through the real widgets, opening the picker from the certificate properties
 * dialog.
 */
#include "gui/model/CDlgCertDelete.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <fstream>

#include "CertTestSupport.h"
#include "gui/model/CDlgCertProps.h"
#include "gui/widgets/CertificateDialogs.h"

namespace {

class CDlgCertDeleteTest : public CertDialogTest {
protected:
  // A self-signed certificate named `name` made by CDlgCertProps (the domain's ".p12" replaced).
  void MakeCertificate(const std::string& name) {
    CDlgCertProps props(prompter_, app_, kDomain);
    props.SetPasswordConfirmer([] { return std::optional<std::string>("secret1"); });
    FillCertificateForm(props, name, "secret1");
    props.keyBits = "2048";
    // The .p12 path depends on the domain, not on the name, so a second call finds the first
    // call's file and needs this Yes to overwrite it.
    prompter_.yesNo = {true};
    ASSERT_TRUE(props.OnOK());
    // Emptied so that a test can compare the whole list with its own messages.
    prompter_.shown.clear();
  }
};

std::vector<std::string> Thumbprints(const std::vector<CertificateContextRef>& certs) {
  std::vector<std::string> thumbprints;
  for (const CertificateContextRef& cert : certs) thumbprints.push_back(cert->thumbprint);
  std::sort(thumbprints.begin(), thumbprints.end());
  return thumbprints;
}

TEST_F(CDlgCertDeleteTest, RowsCarryTheThumbprintSoTwoOfOneNameStayApart) {
  MakeCertificate("kest.example");
  MakeCertificate("kest.example");
  MakeCertificate("another.example");
  CDlgCertDelete dialog(prompter_);
  ASSERT_TRUE(dialog.OnInitDialog());
  ASSERT_EQ(dialog.Rows().size(), 3u);
  EXPECT_EQ(dialog.Rows()[0].name, "another.example") << "sorted by name";
  EXPECT_EQ(dialog.Rows()[1].name, "kest.example");
  EXPECT_EQ(dialog.Rows()[2].name, "kest.example");

  EXPECT_FALSE(dialog.OnSelect()) << "nothing selected";
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Can't locate certificate"});

  // Rows 1 and 2 share a name, so only the thumbprint can prove later which of the two was
  // deleted.
  const std::string deleted = dialog.Rows()[2].thumbprint;
  dialog.Select(2);
  prompter_.yesNo = {false};
  dialog.OnDelete();
  EXPECT_EQ(MachineMy().size(), 3u) << "No keeps it";
  EXPECT_EQ(prompter_.shown.back(), "Delete kest.example?");
  // The same selection is used again: answering No left both the row and the certificate in place.
  prompter_.yesNo = {true};
  dialog.OnDelete();
  ASSERT_EQ(dialog.Rows().size(), 2u);
  const std::vector<std::string> left = Thumbprints(MachineMy());
  EXPECT_EQ(std::count(left.begin(), left.end(), deleted), 0);
  EXPECT_EQ(dialog.Rows()[1].name, "kest.example") << "the other one of that name stays";

  // A certificate gone from the store since the list was filled.
  CUT_CertificateStore store;
  CUT_Certificate cert;
  // Deletes the certificate of row 0 behind the dialog's back. The rows are not refilled, so row 0
  // now names a thumbprint the store lacks.
  ASSERT_EQ(store.FindCertificate(cert, dialog.Rows()[0].thumbprint,
                                  CUT_CertificateStore::FindType::kThumbprint),
            0);
  ASSERT_EQ(store.DeleteCertificate(cert), 0);
  prompter_.shown.clear();
  dialog.Select(0);
  EXPECT_FALSE(dialog.OnSelect());
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Can't locate certificate"});
  // A failed OnSelect must leave found at 0, so a caller cannot take the stale row for a choice.
  EXPECT_EQ(dialog.found, 0);

  dialog.Select(1);
  EXPECT_TRUE(dialog.OnSelect());
  EXPECT_EQ(dialog.found, 1);
  EXPECT_EQ(dialog.chosenName, "kest.example");
}

TEST_F(CDlgCertDeleteTest, CertsPicksACertificateForTheDomainWithoutMakingOne) {
  MakeCertificate("kest.example");
  CSDomain domain;
  domain.id = kDomain;
  WhenShown("CDlgCertProps", [](QWidget* props) {
    // Registered before the click on 1092 that opens the picker, because that dialog has to be
    // answered while the outer one is still open.
    WhenShown("CDlgCertDelete", [](QWidget* pick) {
      Control<QListWidget>(pick, 1397)->setCurrentRow(0);
      Control<QPushButton>(pick, 1399)->click();
    });
    Control<QPushButton>(props, 1092)->click();
  });
  ASSERT_TRUE(RunDomainCertProps(nullptr, prompter_, app_, domain));
  EXPECT_EQ(domain.certificate, "kest.example");
  EXPECT_EQ(domain.certCommonName, "kest.example");
  // Still one certificate: picking an existing one fills the domain's fields without generating
  // another.
  EXPECT_EQ(MachineMy().size(), 1u);
}

TEST_F(CDlgCertDeleteTest, AStoreThatCannotBeOpenedClosesTheDialog) {
  // A regular file at the path where the store's folder belongs makes opening the store fail.
  const std::filesystem::path my = net::StoreFolder(net::StoreLocation::kLocalMachine, "MY");
  std::filesystem::create_directories(my.parent_path());
  { std::ofstream(my) << "not a folder"; }
  CDlgCertDelete dialog(prompter_);
  EXPECT_FALSE(dialog.OnInitDialog());
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"No permission to access certificates"});
}

}  // namespace
