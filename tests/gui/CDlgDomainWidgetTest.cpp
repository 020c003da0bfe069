/*
 * Opens the setup dialog on a test store, works it and the dialogs it opens through numeric
 * control ids, and then checks what reached the store or the config file. A modal dialog blocks
 * inside the click that opens it, so a test first queues the code for that dialog and clicks
 * afterwards; dialogs within dialogs are queued from inside the outer action. Values are read back
 * through a newly opened store, and tests that cancel compare the raw bytes of the config file
 * from before and after.
 */
#include "gui/widgets/CDlgDomainWidget.h"

#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "DialogShot.h"
#include "WidgetTestSupport.h"
#include "gui/model/CDlgDomain.h"
#include "gui/widgets/CDlgSetupWidget.h"

namespace {

// Setup's domain New and Edit through the domain dialog, driven by control names.
class CDlgDomainWidgetTest : public WidgetTest {
protected:
  // The base set-up has to run first, because store_ and home_ are used right after it.
  void SetUp() override {
    WidgetTest::SetUp();
    setup_ = std::make_unique<CDlgSetupWidget>(*store_, prompter_, [] {});
    // The host key path that a new domain receives is expected below this folder, so it must be
    // set before a domain is created.
    setup_->SetCertFolder(home_.path() / "certs");
    setup_->show();
  }

  // Runs `act` on the next modal dialog, which must be `name`; counts the runs in `ran_`.
  void OnNextDialog(const char* name, std::function<void(QWidget*)> act) {
    // A zero timer fires when an event loop next runs, which is the loop the modal dialog starts
    // inside click(). Call this directly before the click that opens the dialog: two actions
    // queued together would both fire in the first dialog. The pointer `name` is kept until then,
    // which suits string literals. A failed ASSERT leaves only this lambda, before ran_ is raised,
    // so ran_ counts actions that really started.
    QTimer::singleShot(0, [this, name, act = std::move(act)] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr);
      ASSERT_EQ(modal->objectName().toStdString(), name);
      ++ran_;
      act(modal);
    });
  }

  // Runs the domain dialog of the first domain with `act`.
  void EditDomain(std::function<void(QWidget*)> act) {
    // Clearing the selection first leaves the first domain as the one selected row that the button
    // acts on. The click returns after the dialog has closed, so callers can check results at
    // once.
    auto* domains = Control<QTreeWidget>(setup_.get(), 1204);
    domains->clearSelection();
    domains->topLevelItem(0)->setSelected(true);
    OnNextDialog("CDlgDomain", std::move(act));
    Control<QPushButton>(setup_.get(), 1208)->click();
  }

  // Comparing whole files catches a change to a setting the test doesn't name. A file that can't
  // be opened gives an empty string.
  std::string ConfigBytes() const {
    std::ifstream file(ConfigPath(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  // The id is filled in first because it tells LoadDomain which record to read. A failed load is
  // recorded by EXPECT_TRUE, and the record is still returned.
  CSDomain StoredDomain(uint32_t id) const {
    CSDomain domain;
    domain.id = id;
    EXPECT_TRUE(OpenStore()->LoadDomain(domain));
    return domain;
  }

  std::unique_ptr<CDlgSetupWidget> setup_;
  // Runs add up over a whole test and include nested dialogs.
  int ran_ = 0;
};

TEST_F(CDlgDomainWidgetTest, NewDomainStoresWhatIsTyped) {
  OnNextDialog("CDlgDomain", [this](QWidget* dialog) {
    EXPECT_TRUE(Control<QCheckBox>(dialog, 1482)->isChecked()) << "a new domain is IPv4";
    EXPECT_EQ(Control<QLineEdit>(dialog, 1219)->text(), "21");
    EXPECT_TRUE(Control<QPushButton>(dialog, 1418)->isEnabled()) << "the SSH settings dialog";
    Control<QLineEdit>(dialog, 1206)->setText("web");
    Control<QLineEdit>(dialog, 1219)->setText("21,2121");
    Control<QLineEdit>(dialog, 1220)->setText(QString::fromStdString(baseFolder_));
    Control<QPushButton>(dialog, 1)->click();
  });
  Control<QPushButton>(setup_.get(), 1277)->click();
  ASSERT_EQ(ran_, 1);
  const std::vector<long> ids = OpenStore()->RecordIds("Domains");
  // One domain exists before the test, so the new one makes two; ids.back() relies on the new id
  // being listed last.
  ASSERT_EQ(ids.size(), 2u);
  const uint32_t id = static_cast<uint32_t>(ids.back());
  const CSDomain domain = StoredDomain(id);
  EXPECT_EQ(domain.name, "web");
  // The address wasn't typed, so this checks a default.
  EXPECT_EQ(domain.address, "localhost");
  // Of the typed list "21,2121", ftpPort keeps the first number and ftpPorts the whole text.
  EXPECT_EQ(domain.ftpPort, 21);
  EXPECT_EQ(domain.ftpPorts, "21,2121");
  EXPECT_EQ(domain.baseFolder, baseFolder_);
  // The key path ends in the id padded with zeros to eight digits, so id 2 would give "00000002".
  // A 32-bit id has at most ten digits, which fits the buffer.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08u", id);
  EXPECT_EQ(domain.hostKeyBase, (home_.path() / "certs" / digits).string());
  EXPECT_EQ(domain.ipv4Only, 1);
}

// The inner dialogs are accepted with button 1, and only the domain dialog is left with button 2.
// Values already taken over from them must therefore be dropped together with the domain's own
// edits.
TEST_F(CDlgDomainWidgetTest, CancelAfterSubDialogsStoresNothing) {
  const std::string before = ConfigBytes();
  int logged = 0;
  setup_->SetDomainDialogSetup([&logged](CDlgDomainWidget& domain) {
    // The editor changes the record and returns true, as an accepted dialog would, so there is a
    // real change for Cancel to discard. It opens no window and is counted in `logged`, not in
    // ran_.
    domain.Model().SetLoggingEditor([&logged](CSDomain& record) {
      record.logAll = 1;
      return ++logged != 0;
    });
  });
  EditDomain([this](QWidget* dialog) {
    Control<QPushButton>(dialog, 1379)->click();
    OnNextDialog("CDlgFTPSettings", [](QWidget* ftp) {
      Control<QCheckBox>(ftp, 1240)->setChecked(true);
      Control<QComboBox>(ftp, 1573)->setEditText("1252");
      Control<QPushButton>(ftp, 1)->click();
    });
    Control<QPushButton>(dialog, 1431)->click();
    OnNextDialog("CDlgHttpsSettings", [](QWidget* https) {
      Control<QLineEdit>(https, 1425)->setText("8443");
      Control<QPushButton>(https, 1)->click();
    });
    Control<QPushButton>(dialog, 1434)->click();
    Control<QPushButton>(dialog, 2)->click();
  });
  // The three runs are the domain, FTP and HTTPS dialogs.
  EXPECT_EQ(ran_, 3);
  EXPECT_EQ(logged, 1) << "the logging button runs the dialog it is given";
  EXPECT_EQ(ConfigBytes(), before);
}

TEST_F(CDlgDomainWidgetTest, CodePageAndSymbolicLinkAnswerAreStoredAndShownAgain) {
  EditDomain([this](QWidget* dialog) {
    OnNextDialog("CDlgFTPSettings", [](QWidget* ftp) {
      EXPECT_TRUE(Control<QCheckBox>(ftp, 1354)->isChecked());
      EXPECT_TRUE(Control<QCheckBox>(ftp, 1677)->isChecked());
      EXPECT_TRUE(Control<QCheckBox>(ftp, 1364)->isEnabled()) << "TLS 1.3 can be switched on";
      Control<QComboBox>(ftp, 1573)->setEditText("1252");
      Control<QPushButton>(ftp, 1)->click();
    });
    Control<QPushButton>(dialog, 1431)->click();
    OnNextDialog("CDlgDomainMisc", [](QWidget* misc) {
      EXPECT_EQ(Control<QComboBox>(misc, 3140)->currentIndex(), 1);
      EXPECT_EQ(Control<QLineEdit>(misc, 1156)->text(), "600");
      // Whatever the click toggles, the box must be off once the question has been answered No;
      // followSymlinks is then expected to be stored as 0.
      Control<QCheckBox>(misc, 3006)->click();
      EXPECT_FALSE(Control<QCheckBox>(misc, 3006)->isChecked()) << "answered No";
      Control<QPushButton>(misc, 1)->click();
    });
    Control<QPushButton>(dialog, 1367)->click();
    Control<QPushButton>(dialog, 1)->click();
  });
  EXPECT_EQ(ran_, 3);
  // The code page is typed as text and stored as the number 1252.
  EXPECT_EQ(StoredDomain(kDomain).charsetMode, 1252);
  EXPECT_EQ(StoredDomain(kDomain).followSymlinks, 0);
  // The second visit shows that the stored number turns back into the text "1252". Both dialogs
  // are left with button 2, and their two runs take ran_ from 3 to 5.
  EditDomain([this](QWidget* dialog) {
    OnNextDialog("CDlgFTPSettings", [](QWidget* ftp) {
      EXPECT_EQ(Control<QComboBox>(ftp, 1573)->currentText(), "1252");
      Control<QPushButton>(ftp, 2)->click();
    });
    Control<QPushButton>(dialog, 1431)->click();
    Control<QPushButton>(dialog, 2)->click();
  });
  EXPECT_EQ(ran_, 5);
}

TEST_F(CDlgDomainWidgetTest, RefusedValueAndDisabledDomain) {
  const std::string before = ConfigBytes();
  EditDomain([this](QWidget* dialog) {
    Control<QLineEdit>(dialog, 1346)->setText("0");
    Control<QPushButton>(dialog, 1)->click();
    EXPECT_TRUE(dialog->isVisible());
    // The size is asserted before shown[0] is read, since an empty list has no first element.
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_NE(prompter_.shown[0].find("\"Max connections\""), std::string::npos);

    // Unchecking this box disables the domain's inputs, while the box itself and buttons 1 and 2
    // stay usable, so that the domain can be enabled again or the dialog closed.
    Control<QCheckBox>(dialog, 1215)->click();
    for (const int id : {1206, 1219, 1216, 1311, 1315, 1346}) {
      EXPECT_FALSE(Control<QWidget>(dialog, id)->isEnabled()) << id;
    }
    for (const int id : {1215, 1, 2}) EXPECT_TRUE(Control<QWidget>(dialog, id)->isEnabled()) << id;
    // Enabling the domain again must not simply enable every control: 1333 has a condition of its
    // own and stays disabled.
    Control<QCheckBox>(dialog, 1215)->click();
    EXPECT_TRUE(Control<QWidget>(dialog, 1206)->isEnabled());
    EXPECT_FALSE(Control<QWidget>(dialog, 1333)->isEnabled()) << "its rule applies again";
    EXPECT_EQ(Control<QLineEdit>(dialog, 1346)->text(), "0") << "typed text kept";
    Control<QPushButton>(dialog, 2)->click();
  });
  // The refused value left the same dialog open, so all these steps count as one run.
  EXPECT_EQ(ran_, 1);
  EXPECT_EQ(ConfigBytes(), before);
}

TEST_F(CDlgDomainWidgetTest, DialogsRenderIntoPngs) {
  for (const std::string dialog :
       {"CDlgDomain", "CDlgFTPSettings", "CDlgHttpsSettings", "CDlgDomainMisc", "CDlgDomainBan",
        "CDlgDomainAdvConn", "CDlgDomainUsersAdv", "CDlgKeyOpts", "CDlgDomainAdv"}) {
    SCOPED_TRACE(dialog);
    // A fatal failure inside the helper would otherwise return only from the helper; this macro
    // ends the test there, and the trace names the dialog.
    ASSERT_NO_FATAL_FAILURE(ExpectDialogPng(dialog, kDomain));
  }
}

}  // namespace
