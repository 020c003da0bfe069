// The lists the dialogs refill: a click or double click on a row is handled without deleting the
// list's items while Qt still works on the clicked one; what the click does follows.
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "ListResets.h"
#include "WidgetTestSupport.h"
#include "gui/widgets/CDlgGroupsWidget.h"
#include "gui/widgets/CDlgNotificationsWidget.h"
#include "gui/widgets/CDlgSetupWidget.h"
#include "records/CSGroup.h"
#include "records/CSNotification.h"

namespace {

using ListClicksTest = WidgetTest;

// Row 0 holds anna and row 1 bert if the list follows the order of the ids; the checks need just
// the two rows to exist, not which user is which.
TEST_F(ListClicksTest, SetupListsKeepTheirItemsWhileTheirClicksAreHandled) {
  AddUser(7, "anna");
  AddUser(8, "bert");
  CDlgSetupWidget setup(*store_, prompter_, [] {});
  int domainEdits = 0;
  int userEdits = 0;
  // Both callbacks only count and return false, so no modal editor is opened that would have to be
  // closed.
  setup.Model().SetDomainEditor([&](CSDomain&) {
    ++domainEdits;
    return false;
  });
  setup.Model().SetUserEditor([&](CSUser&, bool) {
    ++userEdits;
    return false;
  });
  setup.show();
  auto* domains = Control<QTreeWidget>(&setup, 1204);
  auto* users = Control<QTreeWidget>(&setup, 1205);

  // The domain click comes first because the user rows are addressed by index below and must be
  // listed by then.
  EXPECT_EQ(ResetsDuringClick(domains, 0, false), 0);
  EXPECT_EQ(users->topLevelItemCount(), 2) << "the domain's users";
  EXPECT_EQ(ResetsDuringClick(users, 1, false), 0);
  EXPECT_TRUE(Control<QPushButton>(&setup, 1212)->isEnabled()) << "a user to delete";
  EXPECT_EQ(ResetsDuringClick(users, 0, true), 0);
  // The edit may start only when the event loop runs again, so the count is polled instead of read
  // right after the click.
  EXPECT_TRUE(QTest::qWaitFor([&] { return userEdits == 1; }));
  EXPECT_EQ(ResetsDuringClick(domains, 0, true), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return domainEdits == 1; }));
}

TEST_F(ListClicksTest, ADoubleClickedRowIsEditedAfterTheClick) {
  CSGroup group;
  group.id = 3;
  group.name = "staff";
  ASSERT_TRUE(store_->SaveGroup(group));
  CSNotification notification;
  notification.id = 44;
  notification.description = "ops";
  ASSERT_TRUE(store_->SaveNotification(notification));
  ASSERT_TRUE(store_->SaveConfig());

  struct Case {
    const char* editor;  // the dialog a double click opens
    int list;
    std::function<std::unique_ptr<QDialog>()> open;
  };
  // Each dialog is built by its factory when its turn comes and destroyed at the end of its round.
  const Case cases[] = {{"CDlgGroup", 1265,
                         [this] { return std::make_unique<CDlgGroupsWidget>(*store_, prompter_); }},
                        {"CDlgNotify", 1599, [this] {
                           return std::make_unique<CDlgNotificationsWidget>(*store_, prompter_);
                         }}};
  int edits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.editor);
    const std::unique_ptr<QDialog> dialog = c.open();
    dialog->show();
    // The counter runs on across the cases: the first goes from 0 to 1, the second from 1 to 2.
    const int before = edits;
    // Must be armed before the double click. A timer looks for the modal editor every 5 ms and
    // rejects it; without that the editor would stay open.
    WhenShown(c.editor, [&edits](QWidget* editor) {
      ++edits;
      static_cast<QDialog*>(editor)->reject();
    });
    EXPECT_EQ(ResetsDuringClick(Control<QTreeWidget>(dialog.get(), c.list), 0, true), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return edits == before + 1; }));
  }
}

}  // namespace
