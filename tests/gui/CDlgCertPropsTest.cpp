/*
 * Tests the dialog that makes a self-signed certificate, from the typed subject to the .p12 file,
 * the MY store, the remembered registry values and the domain record. Some tests set the model's
 * fields and call OnOK directly, while others drive the widgets through RunDomainCertProps with
 * nested WhenShown handlers. OnOK checks the fields, asks for the password again, makes sure of
 * the certificate folder and asks before overwriting, and the tests stop it at each of these
 * points. The openssl program serves as the independent judge of what was written and of what the
 * FTP server presents.
 */
#include "gui/model/CDlgCertProps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "AppTestSupport.h"
#include "CertTestSupport.h"
#include "gui/widgets/CSecureEdit.h"
#include "gui/widgets/CertificateDialogs.h"
#include "platform/AtomicFile.h"
#include "store/MachineRegistry.h"

namespace {

using CDlgCertPropsTest = CertDialogTest;

constexpr const char* kPassword = "secret1";
// Written in the layout of openssl's own subject output, since it is compared with text from both
// x509 and s_client.
constexpr const char* kSubjectLine =
    "C = CH, ST = Zurich, L = Winterthur, O = Kest AG, OU = IT, CN = kest.example, emailAddress = "
    "admin@kest.example";

// The subject of kSubjectLine and the password.
void Fill(CDlgCertProps& dialog) {
  FillCertificateForm(dialog, "kest.example", kPassword);
}

// Types the subject of kSubjectLine and the password into the dialog's widgets.
class SubjectTyping : public CDlgCertPropsTest {
public:
  // Static, so that lambdas given to WhenShown can call it without the fixture object.
  static void TypeSubject(QWidget* dialog) {
    Control<QLineEdit>(dialog, 1252)->setText("kest.example");
    const std::pair<int, const char*> edits[] = {
        {1253, "admin@kest.example"}, {1255, "Kest AG"}, {1256, "IT"},
        {1257, "Winterthur"},         {1258, "Zurich"},  {1107, "CH"}};
    for (const auto& [id, text] : edits) Control<QLineEdit>(dialog, id)->setText(text);
    // The password goes in as key presses after a clear, unlike the other boxes, which take
    // setText.
    Control<CSecureEdit>(dialog, 1260)->clear();
    QTest::keyClicks(Control<CSecureEdit>(dialog, 1260), kPassword);
  }
};

// Stands in for the confirmation dialog by repeating the right password; an empty optional would
// mean that the user cancelled.
std::optional<std::string> Confirmed() {
  return kPassword;
}

bool Holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST_F(CDlgCertPropsTest, OkPutsTheTypedSubjectIntoMachineMyAndTheDomainServesIt) {
  CSDomain domain;
  domain.id = kDomain;
  ASSERT_TRUE(store_->LoadDomain(domain));
  CDlgCertProps dialog(prompter_, app_, kDomain);
  dialog.SetPasswordConfirmer(Confirmed);
  dialog.LoadFromDomain(domain);
  dialog.OnInitDialog();
  Fill(dialog);
  ASSERT_TRUE(dialog.OnOK()) << (prompter_.shown.empty() ? "" : prompter_.shown.back());
  EXPECT_TRUE(prompter_.shown.empty());

  const std::vector<CertificateContextRef> my = MachineMy();
  ASSERT_EQ(my.size(), 1u);
  ASSERT_TRUE(my[0]->HasPrivateKey());
  struct stat key {};
  ASSERT_EQ(::stat(my[0]->keyFile.c_str(), &key), 0);
  // The mask drops the file type bits, leaving the permissions: 0600 lets only the owner read and
  // write the private key.
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  const kest::test::ProgramRun subject =
      Openssl({"x509", "-noout", "-subject", "-in", my[0]->file});
  EXPECT_EQ(subject.out, std::string("subject=") + kSubjectLine + "\n") << subject.err;
  const std::string p12 = dialog.Pkcs12Path();
  EXPECT_EQ(p12, (home_.path() / "certs" / "00000005.p12").string());
  const kest::test::ProgramRun info = Openssl(
      {"pkcs12", "-info", "-in", p12, "-passin", std::string("pass:") + kPassword, "-nokeys"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(Holds(info.out, "friendlyName: kest.example")) << info.out;
  // A successful OK also remembers the subject and the key settings in the registry, where a later
  // dialog's OnInitDialog can find them.
  EXPECT_EQ(ReadMachineString("Global", "CC1"), "kest.example");
  EXPECT_EQ(ReadMachineString("Global", "CC7"), "CH");
  EXPECT_EQ(ReadMachineString("Global", "CC8"), "sha256");
  EXPECT_EQ(ReadMachineString("Global", "CC9"), "2048");

  // OnOK leaves the domain record alone; the new certificate's name, subject and password reach it
  // only through this call.
  dialog.StoreToDomain(domain);
  EXPECT_EQ(domain.certificate, "kest.example");
  EXPECT_EQ(domain.certCountry, "CH");
  EXPECT_EQ(domain.certificatePassword, kPassword);
  domain.address = "127.0.0.1";
  domain.ftpPort = kest::test::ReservedPort();
  ASSERT_TRUE(store_->SaveDomain(domain));
  // The record must be saved to the configuration before the application's store opens it, or the
  // server would start without the new certificate.
  ASSERT_TRUE(store_->SaveConfig());
  ASSERT_TRUE(app_.Store().OpenConfig());
  ASSERT_GT(app_.StartDomain(domain), 0u);
  // With -starttls ftp, openssl first speaks plain FTP and then switches to TLS, so this shows the
  // certificate a client of the domain would get. The exit status is not checked, only the printed
  // subject.
  const kest::test::ProgramRun served = Openssl(
      {"s_client", "-starttls", "ftp", "-connect", "127.0.0.1:" + std::to_string(domain.ftpPort)});
  // Stopped before the expectation; the output is already held in served.
  app_.StopDomains();
  EXPECT_TRUE(Holds(served.out, std::string("subject=") + kSubjectLine))
      << served.out << served.err;
}

TEST_F(CDlgCertPropsTest, RefusalsKeepTheDialogOpenAndWriteNothing) {
  struct Case {
    const char* what;
    // Applied after Fill, so each case spoils one field of an otherwise valid form, or none when
    // the confirmation is what differs.
    std::function<void(CDlgCertProps&)> edit;
    // What the password confirmation returns; an empty optional is a cancelled confirmation, which
    // ends OnOK without a message.
    std::optional<std::string> confirmation;
    const char* message;  // nullptr: none
    // The control that should get the focus. Only the short password names one, 1260, the password
    // box; the other cases expect 0.
    int focus;
  };
  const std::string wide(26, 'x');
  // Lengths are tried just past their limits: 65 characters against 64 for the common name and 21
  // against 20 for the state. Four password characters are refused, while five pass and get as far
  // as the confirmation.
  const Case cases[] = {
      {"password of 4", [](CDlgCertProps& d) { d.password = "abcd"; }, kPassword,
       "A password is required and needs to be longer than 4 characters", 1260},
      {"password of 5 reaches the confirmation", [](CDlgCertProps& d) { d.password = "abcde"; },
       std::nullopt, nullptr, 0},
      {"empty country", [](CDlgCertProps& d) { d.country.clear(); }, kPassword,
       "All fields are required to proceed", 0},
      {"three-letter country", [](CDlgCertProps& d) { d.country = "CHE"; }, kPassword,
       "Country needs to be 2 characters", 0},
      {"common name of 65", [](CDlgCertProps& d) { d.commonName.assign(65, 'c'); }, kPassword,
       "\"Common Name\" is longer than 64 characters.", 0},
      {"state of 21", [](CDlgCertProps& d) { d.state.assign(21, 's'); }, kPassword,
       "\"State/Province\" is longer than 20 characters.", 0},
      {"city of 26 two-byte characters",
       [](CDlgCertProps& d) {
         d.city.clear();
         // Each character takes two bytes in UTF-8, so 26 of them make 52 bytes and break the
         // 50-byte limit, which counts bytes and not characters.
         for (int i = 0; i < 26; ++i) d.city += "\xC3\xBC";
       },
       kPassword, "\"City/Town\" takes more than 50 bytes in the certificate.", 0},
      {"confirmation differs", [](CDlgCertProps&) {}, "secret2", "Passwords do not match...", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompter_.shown.clear();
    CDlgCertProps dialog(prompter_, app_, kDomain);
    dialog.SetPasswordConfirmer([&c] { return c.confirmation; });
    Fill(dialog);
    c.edit(dialog);
    EXPECT_FALSE(dialog.OnOK());
    EXPECT_EQ(prompter_.shown,
              c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    EXPECT_EQ(dialog.FocusControl(), c.focus);
    EXPECT_TRUE(MachineMy().empty());
    // Nothing is remembered either: CC1 is written only once the form and the confirmation have
    // passed.
    EXPECT_EQ(ReadMachineString("Global", "CC1"), "");
  }
}

TEST_F(CDlgCertPropsTest, KeySizeHashCodeAndSubjectBuffer) {
  (void)WriteMachineString("Global", "CC9", "1024");
  CDlgCertProps stored(prompter_, app_, kDomain);
  stored.OnInitDialog();
  EXPECT_EQ(stored.keyBits, "2048") << "a stored size below 2048 shows 2048";
  EXPECT_EQ(stored.hashName, "sha256") << "an empty hash becomes sha256";

  struct Case {
    const char* bits;
    int keyBits;
    const char* hash;
    int hashCode;
  };
  // Sizes 3000 and 1024 both fall back to 2048. Hash names are matched by case: "sha256" gives 3,
  // but "SHA256" is not recognised and gives 0.
  const Case cases[] = {{"3000", 2048, "SHA256", 0},
                        {"4096", 4096, "sha256", 3},
                        {"1024", 2048, "sha", 2},
                        {"2048", 2048, "md5", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    CDlgCertProps dialog(prompter_, app_, kDomain);
    dialog.keyBits = c.bits;
    dialog.hashName = c.hash;
    EXPECT_EQ(dialog.KeyBits(), c.keyBits);
    EXPECT_EQ(dialog.HashCode(), c.hashCode);
  }

  CDlgCertProps dialog(prompter_, app_, kDomain);
  Fill(dialog);
  // The longest common name allowed, to show that it still leaves room for its terminating zero.
  dialog.commonName.assign(64, 'c');
  const std::string buffer = dialog.SubjectBuffer();
  // The buffer has fields at fixed offsets, each text ending in a zero byte. The common name
  // starts at 157 and takes 64 + 1 bytes, so the e-mail address follows at 157 + 65 = 222.
  ASSERT_EQ(buffer.size(), 263u);
  // The length is passed because a plain C string would end at the zero byte and lose it from the
  // comparison.
  EXPECT_EQ(buffer.substr(0, 3), std::string("CH\0", 3));
  EXPECT_EQ(buffer.substr(157, 65), std::string(64, 'c') + '\0');
  EXPECT_EQ(buffer.substr(222, 19), std::string("admin@kest.example\0", 19));
}

TEST_F(CDlgCertPropsTest, AnExistingP12IsOverwrittenOnlyAfterYes) {
  CDlgCertProps dialog(prompter_, app_, kDomain);
  dialog.SetPasswordConfirmer(Confirmed);
  Fill(dialog);
  // The folder has to exist first, or the old file below could not be created.
  ASSERT_TRUE(app_.EnsureCertDirectory());
  { std::ofstream(dialog.Pkcs12Path()) << "old"; }
  // No answer is queued, and the prompt then counts as No.
  EXPECT_FALSE(dialog.OnOK());
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0],
            "Certificate exists... Overwrite?\n\nWarning:  All clients will need to re-accept the "
            "new certificate");
  std::string bytes;
  ASSERT_EQ(platform::ReadWholeFile(dialog.Pkcs12Path(), bytes), 0);
  EXPECT_EQ(bytes, "old");
  EXPECT_TRUE(MachineMy().empty());
  // The subject is stored before the overwrite question, so declining keeps what was typed for the
  // next time.
  EXPECT_EQ(ReadMachineString("Global", "CC1"), "kest.example") << "the subject is remembered";

  // The same dialog object is used again, as a refused OK keeps the form and its values.
  prompter_.yesNo = {true};
  EXPECT_TRUE(dialog.OnOK());
  EXPECT_EQ(MachineMy().size(), 1u);
}

TEST_F(CDlgCertPropsTest, AFailedImportKeepsTheDialogOpenAndTheDomainUnchanged) {
  // With a regular file in place of the MY folder, the certificate can be made but not imported.
  const std::filesystem::path my = net::StoreFolder(net::StoreLocation::kLocalMachine, "MY");
  std::filesystem::create_directories(my.parent_path());
  { std::ofstream(my) << "not a folder"; }
  CSDomain domain;
  domain.id = kDomain;
  domain.certificate = "old.example";
  domain.certCommonName = "old.example";
  domain.certificatePassword = "oldpass";
  // Compared field by field at the end, to show that a failed OK followed by Cancel leaves the
  // record as it was.
  const CSDomain before = domain;
  bool stayedOpen = false;
  WhenShown("CDlgCertProps", [&](QWidget* dialog) {
    SubjectTyping::TypeSubject(dialog);
    // Registered before the click on OK, because that click does not return until the confirmation
    // has been answered.
    WhenShown("CDlgPassword", [](QWidget* confirm) {
      Control<QLineEdit>(confirm, 1261)->setText(kPassword);
      Control<QPushButton>(confirm, 1)->click();
    });
    Control<QPushButton>(dialog, 1)->click();
    // Read after the click has run the whole of OnOK: a dialog still visible here means that OK
    // was refused.
    stayedOpen = dialog->isVisible();
    // Cancel is needed to end the dialog, since RunDomainCertProps returns only when it closes.
    Control<QPushButton>(dialog, 2)->click();
  });
  EXPECT_FALSE(RunDomainCertProps(nullptr, prompter_, app_, domain));
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{
                                 "Couldn't import certificate into store (check permissions)..."});
  // The failed import must leave no .p12 behind, or the next try would meet the overwrite
  // question.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "certs" / "00000005.p12"));
  EXPECT_EQ(domain.certificate, before.certificate);
  EXPECT_EQ(domain.certCommonName, before.certCommonName);
  EXPECT_EQ(domain.certCountry, before.certCountry);
  EXPECT_EQ(domain.certificatePassword, before.certificatePassword);
}

// A certificate folder that cannot be made: the question, then CDlgCertPath; the chosen folder
// becomes "Certs" and takes the certificate.
TEST_F(CDlgCertPropsTest, AFolderThatCannotBeMadeIsReplacedByAChosenOne) {
  { std::ofstream(home_.path() / "file") << "not a folder"; }
  // No folder can be made below a regular file, so creating this path fails.
  app_.SetCertDirectory(home_.path() / "file" / "certs");
  const std::filesystem::path chosen = home_.path() / "chosen";
  constexpr const char* kQuestion =
      "Could not write to the certificate directory, would you like to choose a new path?";

  // No: nothing is chosen or stored.
  CDlgCertProps declined(prompter_, app_, kDomain);
  declined.SetPasswordConfirmer(Confirmed);
  declined.SetCertPathChooser([](const std::string&) -> std::optional<std::string> {
    ADD_FAILURE() << "chooser after No";
    return std::nullopt;
  });
  Fill(declined);
  EXPECT_FALSE(declined.OnOK());
  ASSERT_FALSE(prompter_.shown.empty());
  EXPECT_EQ(prompter_.shown[0], kQuestion);
  // Declining leaves the stored folder setting at the path that failed.
  EXPECT_EQ(ReadMachineString64("", machine::kCertFolder),
            (home_.path() / "file" / "certs").string());

  // Yes, through the dialogs as a user answers them.
  prompter_.shown.clear();
  prompter_.yesNo = {true};
  CSDomain domain;
  domain.id = kDomain;
  std::string offered;
  WhenShown("CDlgCertProps", [&](QWidget* dialog) {
    SubjectTyping::TypeSubject(dialog);
    WhenShown("CDlgPassword", [&](QWidget* confirm) {
      // The path dialog follows the confirmation, so its handler is set up before the click that
      // closes the confirmation.
      WhenShown("CDlgCertPath", [&](QWidget* path) {
        // Read before it is replaced, to check that the dialog starts from the folder that failed.
        offered = Control<QLineEdit>(path, 1237)->text().toStdString();
        Control<QLineEdit>(path, 1237)->setText(QString::fromStdString(chosen.string()));
        Control<QPushButton>(path, 1)->click();
      });
      Control<QLineEdit>(confirm, 1261)->setText(kPassword);
      Control<QPushButton>(confirm, 1)->click();
    });
    Control<QPushButton>(dialog, 1)->click();
  });
  EXPECT_TRUE(RunDomainCertProps(nullptr, prompter_, app_, domain));
  // One question and no error: after the new path is chosen, the same OK carries on to the end.
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{kQuestion});
  EXPECT_EQ(offered, (home_.path() / "file" / "certs").string());
  EXPECT_EQ(ReadMachineString64("", machine::kCertFolder), chosen.string());
  EXPECT_EQ(app_.CertFolder(), chosen);
  EXPECT_TRUE(std::filesystem::exists(chosen / "00000005.p12"));
}

}  // namespace
