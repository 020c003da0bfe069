/*
 * Takes a certificate request from the wizard's first page to an installed certificate, with the
 * openssl program as independent checker and as the signing authority. WalkToPreview fills the
 * pages in order and checks when Next is enabled; the tests then press Finish and look at the
 * request file or the error page. The reply test uses the wizard's model directly, signs its
 * request with a temporary authority and installs the answer through the install dialog. Finishing
 * has to come before installing, since the certificate is matched with the request's private key.
 */
#include "gui/model/CUT_CertRequestWizard.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "CertTestSupport.h"
#include "gui/model/TextViewer.h"
#include "gui/widgets/CUT_CertRequestWizardWidget.h"
#include "gui/widgets/CUT_CertificateInstallDlgWidget.h"
#include "net/CUT_ERR.h"
#include "platform/AtomicFile.h"

namespace {

using Page = CUT_CertRequestWizard::Page;
using kest::test::ProgramRun;

// Notes the paths it is asked to open, so no real viewer starts.
class RecordingViewer : public TextViewer {
public:
  bool OpenFile(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
  std::vector<std::string> opened;
};

class CUT_CertRequestWizardTest : public CertDialogTest {
protected:
  // The wizard on `page` with Next (Finish on the preview) as it is now.
  bool CanGoOn(CUT_CertRequestWizardWidget& wizard) {
    // The preview is the last page of the walk and has Finish in place of Next.
    const auto button =
        wizard.currentId() == Page::kPreview ? QWizard::FinishButton : QWizard::NextButton;
    return wizard.button(button)->isEnabled();
  }

  template <class T = QLineEdit>
  T* Field(CUT_CertRequestWizardWidget& wizard, int id) {
    // Looks on the current page alone, so a control of another page isn't found even if its id is
    // right.
    return Control<T>(wizard.currentPage(), id);
  }

  // Walks the wizard to the preview with a request named `commonName`, checking each page's rule.
  void WalkToPreview(CUT_CertRequestWizardWidget& wizard, const std::string& commonName) {
    // A failed ASSERT ends this helper but not the calling test, which would then go on from
    // whatever page is showing.
    ASSERT_EQ(wizard.currentId(), Page::kKey);
    EXPECT_FALSE(CanGoOn(wizard));
    EXPECT_EQ(Field<QComboBox>(wizard, 1111)->currentText(), "2048");
    Field(wizard, 1110)->setText("web key");
    EXPECT_TRUE(CanGoOn(wizard));
    wizard.next();
    // The new page starts without a common name, so Next is disabled again.
    EXPECT_FALSE(CanGoOn(wizard));
    Field(wizard, 1102)->setText(QString::fromStdString(commonName));
    EXPECT_TRUE(CanGoOn(wizard));
    wizard.next();
    Field(wizard, 1116)->setText("Kest AG");
    // Organisation and unit are both required; one of them alone doesn't enable Next.
    EXPECT_FALSE(CanGoOn(wizard)) << "the unit is missing";
    Field(wizard, 1117)->setText("IT");
    EXPECT_TRUE(CanGoOn(wizard));
    wizard.next();
    EXPECT_EQ(Field(wizard, 1107)->text(), "US");
    EXPECT_EQ(Field(wizard, 1107)->maxLength(), 2);
    Field(wizard, 1107)->setText("CH");
    Field(wizard, 1108)->setText("Zurich");
    EXPECT_FALSE(CanGoOn(wizard)) << "the city is missing";
    Field(wizard, 1109)->setText("Winterthur");
    EXPECT_TRUE(CanGoOn(wizard));
    wizard.next();
    EXPECT_TRUE(CanGoOn(wizard)) << "contact details are optional";
    Field(wizard, 1104)->setText("admin@kest.example");
    wizard.next();
    QLineEdit* file = Field(wizard, 1129);
    EXPECT_EQ(file->text().toStdString(), (home_.path() / "certs" / "CertReq.txt").string());
    // Without a file name there is nothing to open, so the viewer check box is disabled together
    // with Next.
    file->clear();
    EXPECT_FALSE(CanGoOn(wizard));
    EXPECT_FALSE(Field<QCheckBox>(wizard, 1130)->isEnabled());
    // Moves the request from the suggested certs folder to the home folder, which is where the
    // tests look for it.
    file->setText(QString::fromStdString((home_.path() / "CertReq.txt").string()));
    EXPECT_TRUE(Field<QCheckBox>(wizard, 1130)->isEnabled());
    EXPECT_TRUE(CanGoOn(wizard));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), Page::kPreview);
    EXPECT_TRUE(CanGoOn(wizard));
  }
};

TEST_F(CUT_CertRequestWizardTest, PagesFollowTheirRulesAndFinishWritesAVerifiedRequest) {
  RecordingViewer viewer;
  CUT_CertRequestWizardWidget wizard(prompter_, viewer, home_.path() / "certs",
                                     net::CERT_SYSTEM_STORE_CURRENT_USER);
  wizard.show();
  WalkToPreview(wizard, "www.kest.example");
  wizard.button(QWizard::FinishButton)->click();
  EXPECT_EQ(prompter_.shown,
            std::vector<std::string>{"Certificate Request was successfully created."});
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
  EXPECT_EQ(wizard.Model().ResultCode(), 0);
  const std::string file = (home_.path() / "CertReq.txt").string();
  EXPECT_EQ(viewer.opened, std::vector<std::string>{file});
  // Checks the request's signature with its own public key and prints the subject.
  const ProgramRun verify = Openssl({"req", "-verify", "-noout", "-subject", "-in", file});
  EXPECT_EQ(verify.status, 0) << verify.err;
  // The compared text ends at the country, so state, city and e-mail address are not covered here.
  EXPECT_NE(verify.out.find("CN = www.kest.example, O = Kest AG, OU = IT, C = CH"),
            std::string::npos)
      << verify.out;
  // Both streams are searched because openssl versions differ in where they print this line.
  EXPECT_NE((verify.out + verify.err).find("verify OK"), std::string::npos);
}

TEST_F(CUT_CertRequestWizardTest, AFailedFinishShowsTheErrorPageAndBackReturnsToThePreview) {
  RecordingViewer viewer;
  CUT_CertRequestWizardWidget wizard(prompter_, viewer, home_.path() / "certs",
                                     net::CERT_SYSTEM_STORE_CURRENT_USER);
  wizard.show();
  // The asterisk passes the page's rule, which WalkToPreview expects to enable Next, and is
  // rejected when the request is made.
  WalkToPreview(wizard, "bad*name");
  wizard.button(QWizard::FinishButton)->click();
  const std::string text = CUT_ERR::GetErrorString(CUT_ERR::kInvalidCharacters);
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{text + " error(137)"});
  EXPECT_TRUE(wizard.isVisible());
  ASSERT_EQ(wizard.currentId(), Page::kError);
  EXPECT_EQ(Control<QLabel>(wizard.currentPage(), 1106)->text().toStdString(), text);
  EXPECT_FALSE(wizard.button(QWizard::FinishButton)->isEnabled()) << "Back only";
  EXPECT_TRUE(viewer.opened.empty());
  // Going back leaves the error page and enables Finish again, so the user can retry without
  // starting over.
  wizard.back();
  EXPECT_EQ(wizard.currentId(), Page::kPreview);
  EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled());
}

TEST_F(CUT_CertRequestWizardTest, RepliesSignedByACaInstallFromFileAndTextAsPemAndPkcs7) {
  const std::filesystem::path ca = home_.path() / "ca";
  // -nodes leaves the authority's key unencrypted, so the signing below runs without a passphrase
  // prompt.
  ASSERT_EQ(Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                     "-nodes", "-keyout", ca.string() + ".key", "-out", ca.string() + ".pem",
                     "-subj", "/CN=Throwaway CA", "-days", "2"})
                .status,
            0);
  const CertificateContextRef caCert = CertificateContext::FromFile(ca.string() + ".pem");
  ASSERT_NE(caCert, nullptr);
  struct Case {
    const char* name;
    bool pkcs7;
    bool fromFile;
  };
  // Covers the four combinations of reply format and source, each with its own key, name and
  // files.
  const Case cases[] = {{"pem-file", false, true},
                        {"pem-text", false, false},
                        {"p7-file", true, true},
                        {"p7-text", true, false}};
  RecordingViewer viewer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = (home_.path() / c.name).string();
    CUT_CertRequestWizard request(prompter_, viewer, home_.path(),
                                  net::CERT_SYSTEM_STORE_CURRENT_USER);
    request.keyName = c.name;
    request.commonName = std::string(c.name) + ".kest.example";
    request.requestFile = base + ".req";
    // The viewer isn't part of this test.
    request.openInViewer = 0;
    // Creates the key pair and writes the request; the private key stays behind for the
    // installation to find.
    ASSERT_TRUE(request.OnFinish());
    ASSERT_EQ(
        Openssl({"x509", "-req", "-in", base + ".req", "-CA", ca.string() + ".pem", "-CAkey",
                 ca.string() + ".key", "-set_serial", "7", "-days", "30", "-out", base + ".pem"})
            .status,
        0);
    std::string leaf;
    std::string caPem;
    ASSERT_EQ(platform::ReadWholeFile(base + ".pem", leaf), 0);
    ASSERT_EQ(platform::ReadWholeFile(ca.string() + ".pem", caPem), 0);
    // The reply carries the authority's certificate after the new one, so the installation has to
    // sort two certificates into different stores.
    std::string reply = leaf + caPem;
    if (c.pkcs7) {
      // With -nocrl this packs the same two certificates into a PKCS #7 structure, which openssl
      // writes as PEM text and which can therefore be pasted too.
      const ProgramRun p7 = Openssl(
          {"crl2pkcs7", "-nocrl", "-certfile", base + ".pem", "-certfile", ca.string() + ".pem"});
      ASSERT_EQ(p7.status, 0) << p7.err;
      reply = p7.out;
    }
    ASSERT_EQ(platform::WriteFileAtomically(base + ".reply", reply), 0);

    prompter_.shown.clear();
    CUT_CertificateInstallDlgWidget install(prompter_);
    install.show();
    if (c.fromFile) {
      Control<QLineEdit>(&install, 1131)->setText(QString::fromStdString(base + ".reply"));
    } else {
      // Chooses the text source first, because the text box is disabled while the file source is
      // selected.
      Control<QRadioButton>(&install, 1134)->click();
      Control<QPlainTextEdit>(&install, 1135)->setPlainText(QString::fromStdString(reply));
    }
    Control<QPushButton>(&install, 1)->click();
    EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Certificate was successfully installed."});
    EXPECT_EQ(install.result(), QDialog::Accepted);
    // Becomes true when the certificate is found under its common name and has a private key, that
    // is, when it was joined with the key from the request.
    bool installed = false;
    for (const CertificateContextRef& cert :
         StoreCertificates(net::StoreLocation::kCurrentUser, "MY")) {
      if (CUT_Certificate(cert).SubjectDisplayName() == request.commonName)
        installed = cert->HasPrivateKey();
    }
    EXPECT_TRUE(installed);
    const std::vector<CertificateContextRef> cas =
        StoreCertificates(net::StoreLocation::kCurrentUser, "CA");
    // Still one after the fourth round: installing the same authority again adds no duplicate.
    ASSERT_EQ(cas.size(), 1u);
    EXPECT_EQ(cas[0]->thumbprint, caCert->thumbprint);
  }
}

TEST_F(CUT_CertRequestWizardTest, InstallNeedsTheChosenSourceAndAFailureKeepsTheDialogOpen) {
  CUT_CertificateInstallDlgWidget install(prompter_);
  install.show();
  QPushButton* button = Control<QPushButton>(&install, 1);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(Control<QPlainTextEdit>(&install, 1135)->isEnabled());
  Control<QRadioButton>(&install, 1134)->click();
  EXPECT_TRUE(Control<QPlainTextEdit>(&install, 1135)->isEnabled());
  EXPECT_FALSE(Control<QLineEdit>(&install, 1131)->isEnabled());
  // Any text enables the button; whether it is a certificate is decided when installing.
  Control<QPlainTextEdit>(&install, 1135)->setPlainText("not a certificate");
  EXPECT_TRUE(button->isEnabled());
  // The button follows the chosen source, so the text still in the other box doesn't count.
  Control<QRadioButton>(&install, 1133)->click();
  EXPECT_FALSE(button->isEnabled()) << "the file edit is empty";
  // The queued answer for the file chooser that the browse button opens. The path doesn't exist,
  // yet it is enough to enable the button.
  prompter_.files = {std::string("/nonexistent/reply.cer")};
  Control<QPushButton>(&install, 1132)->click();
  EXPECT_EQ(Control<QLineEdit>(&install, 1131)->text(), "/nonexistent/reply.cer");
  EXPECT_TRUE(button->isEnabled());
  // Reading the file fails, which gives a message and leaves the dialog open for another attempt.
  button->click();
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Failed to install the certificate."});
  EXPECT_TRUE(install.isVisible());
  EXPECT_NE(install.result(), QDialog::Accepted);
}

}  // namespace
