/*
 * Tests the list of notifications, the picker that chooses one and the user dialog buttons that
 * open the picker. List changes are written to the store at once, so Cancel on the list takes
 * nothing back, while Cancel on the picker leaves the caller's id alone. Dialogs open from within
 * dialogs, so a handler for the next one is registered before the click that opens it. Answers to
 * yes/no questions are queued in prompter_.yesNo, and the texts shown collect in prompter_.shown.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <vector>

#include "NotifyTestSupport.h"
#include "gui/model/CDlgNotifications.h"
#include "gui/model/CUserProps.h"
#include "gui/widgets/CDlgNotificationsWidget.h"
#include "gui/widgets/CDlgNotifySelectWidget.h"
#include "gui/widgets/CUserPropsWidget.h"

namespace {

// Clears first so that exactly one row ends up selected. The row must exist, because topLevelItem
// returns null past the end and the result is used unchecked.
void SelectRow(QTreeWidget* list, int row) {
  list->clearSelection();
  list->topLevelItem(row)->setSelected(true);
}

std::vector<std::string> Column(QTreeWidget* list, int column) {
  std::vector<std::string> texts;
  for (int row = 0; row < list->topLevelItemCount(); ++row)
    texts.push_back(list->topLevelItem(row)->text(column).toStdString());
  return texts;
}

// Fills the notification dialog and ends it with OK.
void FillNotify(const std::string& description, const std::string& server) {
  // This just registers the handler, so call FillNotify before the click that opens the dialog.
  // The strings are captured by copy because the handler runs after this function has returned.
  OnNextModal("CDlgNotify", [description, server](QWidget* dialog) {
    dialog->findChild<QLineEdit*>("c1630")->setText(QString::fromStdString(description));
    dialog->findChild<QLineEdit*>("c1602")->setText(QString::fromStdString(server));
    dialog->findChild<QLineEdit*>("c1601")->setText("kest@example.com");
    dialog->findChild<QPushButton*>("c1")->click();
  });
}

class NotificationsTest : public WidgetTest {
protected:
  // The descriptions of the stored notifications, as another process reads config.dat now.
  static std::vector<std::string> StoredDescriptions() {
    // Opens a new store on each call, so changes that exist only in a dialog's memory do not show
    // up.
    std::vector<std::string> names;
    auto reader = OpenStore();
    for (const ListRow& row : CDlgNotifications::LoadRows(*reader)) names.push_back(row.texts[0]);
    return names;
  }
};

// Walks one record through the buttons: 1596 adds, 1598 edits, 1600 duplicates and 1597 deletes.
// Most steps are followed by a look at the stored list while the dialog is still open, which
// proves the saving does not wait for a closing button.
TEST_F(NotificationsTest, EveryChangeOfTheListIsSavedAtOnce) {
  CDlgNotificationsWidget dialog(*store_, prompter_);
  dialog.show();
  QTreeWidget* list = Control<QTreeWidget>(&dialog, 1599);
  FillNotify("ops", "mail.example.com");
  Control<QPushButton>(&dialog, 1596)->click();
  EXPECT_EQ(Column(list, 0), std::vector<std::string>{"ops"});
  EXPECT_EQ(Column(list, 1), std::vector<std::string>{"mail.example.com"});
  EXPECT_EQ(StoredDescriptions(), std::vector<std::string>{"ops"});

  SelectRow(list, 0);
  OnNextModal("CDlgNotify", [](QWidget* notify) {
    EXPECT_EQ(notify->findChild<QLineEdit*>("c1630")->text(), "ops");
    notify->findChild<QLineEdit*>("c1630")->setText("ops team");
    notify->findChild<QPushButton*>("c1")->click();
  });
  Control<QPushButton>(&dialog, 1598)->click();
  EXPECT_EQ(StoredDescriptions(), std::vector<std::string>{"ops team"});

  SelectRow(list, 0);
  // Answers are used in order: the first "Duplicate?" gets No and leaves one row, the second gets
  // Yes and makes two.
  prompter_.yesNo = {false, true};
  Control<QPushButton>(&dialog, 1600)->click();
  EXPECT_EQ(list->topLevelItemCount(), 1) << "No keeps the list";
  SelectRow(list, 0);
  Control<QPushButton>(&dialog, 1600)->click();
  EXPECT_EQ(StoredDescriptions(), (std::vector<std::string>{"ops team", "ops team"}));
  const std::vector<ListRow> rows = CDlgNotifications::LoadRows(*store_);
  ASSERT_EQ(rows.size(), 2u);
  // The copy has the same description, so the id is what tells the two records apart.
  EXPECT_NE(rows[0].id, rows[1].id);

  SelectRow(list, 1);
  prompter_.yesNo = {true};
  Control<QPushButton>(&dialog, 1597)->click();
  EXPECT_EQ(list->topLevelItemCount(), 1);
  Control<QPushButton>(&dialog, 2)->click();
  EXPECT_EQ(StoredDescriptions(), std::vector<std::string>{"ops team"}) << "Cancel undoes nothing";
  EXPECT_EQ(prompter_.shown, (std::vector<std::string>{"Duplicate?", "Duplicate?", "Delete?"}));
}

TEST_F(NotificationsTest, TwoMadeInOneSecondAreBothKept) {
  StoreOptions options;
  // A frozen clock makes both records ask for the same id. The first gets 1700000000 and the
  // second has to move on to 1700000001 instead of overwriting it.
  options.clock = [] { return std::time_t{1700000000}; };
  auto store = OpenStore(options);
  int made = 0;
  CDlgNotifications model(*store, prompter_, [&made](CSNotification& record) {
    record.description = "n" + std::to_string(++made);
    return true;
  });
  model.OnInitDialog();
  model.OnNew();
  model.OnNew();
  ASSERT_EQ(model.Rows().size(), 2u);
  model.Select(0);
  // No answer is queued in yesNo, and the question is expected to count as not confirmed.
  model.OnDuplicate();
  EXPECT_EQ(model.Rows().size(), 2u) << "not confirmed";
  EXPECT_EQ(StoredDescriptions(), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(model.Rows()[0].id, 1700000000);
  EXPECT_EQ(model.Rows()[1].id, 1700000001);
}

TEST_F(NotificationsTest, EditOfARemovedNotificationIsReported) {
  ASSERT_TRUE(store_->SaveNotification(PlainMailSender(44, "localhost:25")));
  bool edited = false;
  // The assignment doubles as the return value: the callback notes that it ran and reports OK. It
  // must not run here, as there is no record left to edit.
  CDlgNotifications model(*store_, prompter_, [&edited](CSNotification&) { return edited = true; });
  model.OnInitDialog();
  model.Select(0);
  // Deleted behind the model's back after OnInitDialog, so the model still has a row for a record
  // that is gone. Edit reports this directly; duplicate asks first and fails when it loads the
  // record. The texts are compared letter for letter, so they have to change together with the
  // dialog's.
  ASSERT_TRUE(store_->DeleteNotification(44));
  model.OnEdit();
  prompter_.yesNo = {true};
  model.OnDuplicate();
  EXPECT_FALSE(edited);
  EXPECT_EQ(prompter_.shown, (std::vector<std::string>{"Could not find notificaiton", "Duplicate?",
                                                       "Error loading notification..."}));
}

TEST_F(NotificationsTest, PickerChoosesAndItsSetupRefills) {
  ASSERT_TRUE(store_->SaveNotification([] {
    CSNotification n = PlainMailSender(44, "localhost:25");
    n.description = "ops";
    return n;
  }()));
  int32_t id = 7;
  std::string name;
  OnNextModal("CDlgNotifySelect", [](QWidget* picker) {
    auto* list = picker->findChild<QTreeWidget*>("c1612");
    EXPECT_EQ(list->topLevelItemCount(), 1);
    // Three dialogs deep: the picker's button 4 opens the list, whose button 1596 opens the
    // notification dialog. The list is left with Cancel, yet the picker must refill, because
    // "audit" was already saved.
    OnNextModal("CDlgNotifications", [](QWidget* setup) {
      FillNotify("audit", "mail.example.com");
      setup->findChild<QPushButton*>("c1596")->click();
      setup->findChild<QPushButton*>("c2")->click();
    });
    picker->findChild<QPushButton*>("c4")->click();
    ASSERT_EQ(list->topLevelItemCount(), 2) << "refilled after the list was cancelled";
    SelectRow(list, 1);
    picker->findChild<QPushButton*>("c1")->click();
  });
  ASSERT_TRUE(RunCDlgNotifySelect(nullptr, *store_, prompter_, id, name));
  EXPECT_EQ(name, "audit");
  EXPECT_EQ(id, CDlgNotifications::LoadRows(*store_)[1].id);

  // The id still names "audit" on entry, but the picker does not preselect it. OK without a
  // selection therefore counts as a choice of none: the call returns true, with id 0 and the name
  // "none".
  OnNextModal("CDlgNotifySelect",
              [](QWidget* picker) { picker->findChild<QPushButton*>("c1")->click(); });
  ASSERT_TRUE(RunCDlgNotifySelect(nullptr, *store_, prompter_, id, name));
  EXPECT_EQ(id, 0) << "nothing selected";
  EXPECT_EQ(name, "none");

  id = 44;
  OnNextModal("CDlgNotifySelect",
              [](QWidget* picker) { picker->findChild<QPushButton*>("c2")->click(); });
  EXPECT_FALSE(RunCDlgNotifySelect(nullptr, *store_, prompter_, id, name));
  EXPECT_EQ(id, 44);
}

TEST_F(NotificationsTest, UserDialogPickersSetTheNotifications) {
  AddUser(7, "anna");
  CSNotification ops = PlainMailSender(44, "localhost:25");
  ops.description = "ops";
  ASSERT_TRUE(store_->SaveNotification(ops));
  struct Row {
    CUserProps::Page page;
    int button;
    int label;
    // A pointer to member lets one loop check a different field of the user in each row.
    int32_t CSUser::*field;
  } rows[] = {{CUserProps::kScript, 1475, 1610, &CSUser::uploadNotification},
              {CUserProps::kScript, 1466, 1608, &CSUser::downloadNotification},
              {CUserProps::kSecurity, 3112, 3111, &CSUser::otpSender}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.button);
    // Loaded anew for each row, so a choice made in one pass is not carried over in the user
    // object.
    CSUser user = StoredUser(7);
    const auto dialog = ShowUserDialog(user, false, row.page);
    QLabel* label = Control<QLabel>(dialog.get(), row.label);
    EXPECT_EQ(label->text(), "none");
    OnNextModal("CDlgNotifySelect", [](QWidget* picker) {
      SelectRow(picker->findChild<QTreeWidget*>("c1612"), 0);
      picker->findChild<QPushButton*>("c1")->click();
    });
    Control<QPushButton>(dialog.get(), row.button)->click();
    EXPECT_EQ(label->text(), "ops");
    Control<QPushButton>(dialog.get(), 1)->click();
    EXPECT_EQ(user.*row.field, 44);
  }
}

}  // namespace
