/*
 * Runs a table of cases, each a chain of buttons that leads from the Setup or global settings
 * window into nested modal dialogs. SetUp() stores the user, group and notification the cases
 * choose from. Open() clicks one button, recurses into the dialog that appears, lets the case
 * change the innermost one, and clicks OK on the way back out. The test then counts the dialogs
 * opened and reads the stored value through a new store. Since a modal dialog blocks the click
 * that opens it, each answer is queued as a zero timer before that click.
 */
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "WidgetTestSupport.h"
#include "gui/widgets/CDlgGlobalWidget.h"
#include "gui/widgets/CDlgSetupWidget.h"
#include "gui/widgets/QtPrompter.h"
#include "records/CSGroup.h"
#include "records/CSNotification.h"

namespace {

// A button of the open window and the modal dialog it must bring up (its object or class name);
// `toggle`, a check box of the window clicked twice first: the window has changed, its value not.
struct Step {
  int button;
  const char* dialog;
  // Belongs to the window that owns the button, so Open() applies it in the dialog of the step
  // before; on the first step it would have no effect.
  int toggle = 0;
};

struct DrivenCase {
  const char* name;
  bool fromGlobal;          // the global settings window owns the first button, else Setup
  std::vector<Step> steps;  // each dialog opened from the one before
  std::function<void(QWidget*)> change;  // on the last dialog, before its OK
  // Judges the domain, the user and "askdm" as read back after the run; when empty, the case only
  // checks that its dialogs open.
  std::function<bool(const CSDomain&, const CSUser&, int askdm)> stored;
  bool restartQuestion = false;  // "askdm" 0: OK of a changed domain asks
};

// GoogleTest finds this by its name and uses it to print the parameter; otherwise it would show
// the bytes of the struct.
void PrintTo(const DrivenCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr int32_t kUser = 7;
constexpr int32_t kGroup = 3;
constexpr int32_t kNotification = 44;

template <class T>
T* Find(QWidget* window, int id) {
  // EXPECT is used because ASSERT cannot return from a function with a result. A missing control
  // is reported with its number and null is returned.
  T* control = window->findChild<T*>(ControlName(id));
  EXPECT_NE(control, nullptr) << "control " << id;
  return control;
}

void SetText(QWidget* dialog, int id, const char* text) {
  Find<QLineEdit>(dialog, id)->setText(text);
}

// Answers the next `count` message boxes with Yes, each after checking it is a question.
void AnswerYes(int count) {
  if (count == 0) return;
  // The timer fires once a box runs its event loop. The next answer is queued before Yes is
  // clicked, so it is already waiting when the following box opens. With count 2, the first box
  // queues AnswerYes(1) and closes; the second queues AnswerYes(0), which does nothing, and
  // closes.
  QTimer::singleShot(0, [count] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr) << "a message box";
    AnswerYes(count - 1);
    box->button(QMessageBox::Yes)->click();
  });
}

// A file dialog that offers only programs: the chosen program.
void ChooseProgram(QWidget* dialog, const std::string& program) {
  auto* files = qobject_cast<QFileDialog*>(dialog);
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->nameFilters(), QStringList{QStringLiteral("Executable file (*)")});
  files->selectFile(QString::fromStdString(program));
  // accept() is protected in QFileDialog, so it is called by name through the meta-object.
  QMetaObject::invokeMethod(files, "accept");
}

// A program in the test's KEST_HOME.
std::string Program() {
  // KEST_HOME must be set, as a string cannot be made from null. The cases call this only inside
  // their lambdas, so it is read while a test runs and not when the table is built.
  return std::string(std::getenv("KEST_HOME")) + "/post.sh";
}

std::vector<DrivenCase> Cases() {
  const Step domain{1208, "CDlgDomain"};
  const Step commands{1411, "CDlgDomainAdv"};
  return {
      {"group of the user dialog",
       false,
       {{1214, "CUserProps"}, {1193, "CDlgGroups"}},
       [](QWidget* d) { Find<QTreeWidget>(d, 1265)->topLevelItem(0)->setSelected(true); },
       [](const CSDomain&, const CSUser& u, int) { return u.groupId == kGroup; }},
      {"virtual path added",
       false,
       {domain, {1315, "CDlgVirtual"}, {1316, "CDlgVirtSettings"}},
       [](QWidget* d) {
         SetText(d, 1322, "docs");
         SetText(d, 1323, "/srv/docs/");
         SetText(d, 1325, "/docs/");
       },
       [](const CSDomain& d, const CSUser&, int) {
         // The three fields are stored as one entry, joined by commas in the order 1322, 1323,
         // 1325.
         return d.virtualPaths == std::vector<std::string>{"docs,/srv/docs/,/docs/"};
       }},
      {"base user picked",
       false,
       {domain, {1334, "CDlgPickUser"}},
       [](QWidget* d) { Find<QListWidget>(d, 1335)->setCurrentRow(0); },
       [](const CSDomain& d, const CSUser&, int) { return d.templateUser == kUser; }},
      {"directory base",
       false,
       {domain, {1336, "CDlgDomainUsersAdv"}},
       [](QWidget* d) { SetText(d, 1445, "dc=example,dc=org"); },
       [](const CSDomain& d, const CSUser&, int) {
         return d.directoryPath == "dc=example,dc=org";
       }},
      {"auto-ban seconds",
       false,
       {domain, {1438, "CDlgDomainBan"}},
       [](QWidget* d) { SetText(d, 1557, "600"); },
       [](const CSDomain& d, const CSUser&, int) { return d.banSeconds == 600; }},
      {"accept maximum",
       false,
       {domain, {1440, "CDlgDomainAdvConn"}},
       [](QWidget* d) { SetText(d, 1093, "25"); },
       [](const CSDomain& d, const CSUser&, int) { return d.listenBacklog == 25; }},
      {"key bypass after two questions",
       false,
       {domain, {1668, "CDlgKeyOpts"}},
       [](QWidget* d) {
         Find<QCheckBox>(d, 1676)->setChecked(true);
         // Queued here because Open() clicks OK right after this change, and the questions would
         // block that click.
         AnswerYes(2);
       },
       [](const CSDomain& d, const CSUser& u, int) {
         return d.keyBypassOption == 1 && u.noKeyNeeded == 1;
       }},
      {"FIPS options of the SSH settings",
       false,
       {domain, {1418, "CDlgSSHhostkey"}, {3141, "CDlgSSHFIPS"}},
       [](QWidget* d) { Find<QCheckBox>(d, 3142)->setChecked(false); },
       [](const CSDomain& d, const CSUser&, int) { return d.fipsVariant == 1; }},
      {"post upload program",
       false,
       {domain, commands, {3131, "QFileDialog"}},
       [](QWidget* d) { ChooseProgram(d, Program()); },
       [](const CSDomain& d, const CSUser&, int) { return d.postUploadCommand == Program(); }},
      {"post download program",
       false,
       {domain, commands, {3132, "QFileDialog"}},
       [](QWidget* d) { ChooseProgram(d, Program()); },
       [](const CSDomain& d, const CSUser&, int) { return d.postDownloadCommand == Program(); }},
      {"post upload notification",
       false,
       {domain, commands, {3133, "CDlgNotifySelect"}},
       [](QWidget* d) { Find<QTreeWidget>(d, 1612)->topLevelItem(0)->setSelected(true); },
       [](const CSDomain& d, const CSUser&, int) { return d.uploadNotification == kNotification; }},
      {"post download notification",
       false,
       {domain, commands, {3134, "CDlgNotifySelect"}},
       [](QWidget* d) { Find<QTreeWidget>(d, 1612)->topLevelItem(0)->setSelected(true); },
       [](const CSDomain& d, const CSUser&, int) {
         return d.downloadNotification == kNotification;
       }},
      {"restart notice not asked again",
       false,
       {domain, {1, "CDlgPrompt", 1216}},
       [](QWidget* d) { Find<QCheckBox>(d, 1229)->setChecked(true); },
       [](const CSDomain&, const CSUser&, int askdm) { return askdm == 1; },
       true},
      {"hidden cipher list", true, {{1383, "CDlgCiphers"}}, [](QWidget*) {}, nullptr},
  };
}

// The dialogs as a user drives them: each opened through its button from the window that owns
// it, one value changed, OK at every level, and the value read back from config.dat. The windows
// ask through the real QtPrompter, so its message boxes, "Don't ask again" prompt and file dialog
// are answered here too.
class DrivenDialogsTest : public WidgetTest, public testing::WithParamInterface<DrivenCase> {
protected:
  void SetUp() override {
    WidgetTest::SetUp();
    ChangeDomain([](CSDomain& domain) {
      domain.windowsLogins = 1;      // the base user picker
      domain.keyAuthentication = 2;  // key authentication only: its options
    });
    AddUser(kUser, "anna");
    CSGroup group;
    group.id = kGroup;
    group.name = "staff";
    ASSERT_TRUE(store_->SaveGroup(group));
    CSNotification notification;
    notification.id = kNotification;
    notification.description = "ops";
    ASSERT_TRUE(store_->SaveNotification(notification));
    // With "askdm" at 1 the OK of a changed domain asks nothing, so the other cases meet no extra
    // dialog. The restart case leaves it unset and has to bring it to 1 itself.
    if (!GetParam().restartQuestion) {
      ASSERT_TRUE(store_->WriteInt("Global", "askdm", 1));
    }
    ASSERT_TRUE(store_->SaveConfig());
    std::ofstream(Program()) << "#!/bin/sh\n";
  }

  // Clicks steps[index] in `window` and drives the dialog it opens.
  void Open(QWidget* window, const DrivenCase& c, size_t index) {
    const Step step = c.steps[index];
    // Shared with the lambda, so the flag still exists if the wait below times out and this
    // function returns before the timer fires.
    auto ran = std::make_shared<bool>(false);
    QTimer::singleShot(0, [this, &c, index, step, ran] {
      *ran = true;
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr) << step.button << " opened nothing";
      // The program's own dialogs are known by object name; the file dialog is matched by its
      // class name, QFileDialog.
      if (modal->objectName() != step.dialog &&
          modal->metaObject()->className() != std::string(step.dialog)) {
        ADD_FAILURE() << step.button << " opened " << modal->objectName().toStdString();
        // Closing the wrong dialog lets the blocked click return, so the test fails instead of
        // hanging.
        modal->close();
        return;
      }
      ++opened_;
      if (index + 1 < c.steps.size() && c.steps[index + 1].toggle != 0) {
        // Two clicks bring the box back to its first value but leave the dialog marked as changed,
        // which the restart question depends on.
        for (int i = 0; i < 2; ++i) Find<QCheckBox>(modal, c.steps[index + 1].toggle)->click();
      }
      if (index + 1 < c.steps.size()) {
        Open(modal, c, index + 1);
      } else {
        c.change(modal);
      }
      // The dialog may be closed already: ChooseProgram() accepts the file dialog itself, and in
      // the restart case the next step's button is this dialog's own OK, number 1. A second OK is
      // then skipped.
      if (modal->isVisible()) Find<QPushButton>(modal, 1)->click();
    });
    Find<QPushButton>(window, step.button)->click();
    // If the click opened nothing it returns at once with the timer still pending; waiting here
    // lets the lambda run and report that at this step.
    EXPECT_TRUE(QTest::qWaitFor([&ran] { return *ran; }));
  }

  QtPrompter qtPrompter_{nullptr};
  int opened_ = 0;
};

TEST_P(DrivenDialogsTest, ButtonOpensItsDialogAndOkStoresTheValue) {
  const DrivenCase& c = GetParam();
  std::unique_ptr<QDialog> window;
  if (c.fromGlobal) {
    window = std::make_unique<CDlgGlobalWidget>(*store_, qtPrompter_);
  } else {
    auto setup = std::make_unique<CDlgSetupWidget>(*store_, qtPrompter_, [] {});
    setup->SetCertFolder(home_.path() / "certs");
    // The order matters: the users list is filled only once a domain is selected, so 1204 comes
    // before 1205.
    for (const int list : {1204, 1205})
      Find<QTreeWidget>(setup.get(), list)->topLevelItem(0)->setSelected(true);
    window = std::move(setup);
  }
  window->show();
  Open(window.get(), c, 0);
  // Failures inside the timer lambdas leave only the lambda, so the count confirms that the whole
  // chain was reached.
  EXPECT_EQ(opened_, static_cast<int>(c.steps.size()));
  if (!c.stored) return;
  CSDomain domain;
  domain.id = kDomain;
  // The outer window gets no OK, so whatever a new store reads here was saved by the dialogs
  // opened from it.
  ASSERT_TRUE(OpenStore()->LoadDomain(domain));
  EXPECT_TRUE(c.stored(domain, StoredUser(kUser), OpenStore()->ReadInt("Global", "askdm", 0)));
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DrivenDialogsTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DrivenCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the rest is dropped: "auto-ban seconds" becomes
                           // "autobanseconds". Case names must still differ after that. The cast
                           // is needed because isalnum() is undefined for negative char values.
                           std::string name;
                           for (const char ch : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

}  // namespace
