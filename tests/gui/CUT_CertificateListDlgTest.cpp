/*
 * Checks the certificate list dialog in two forms: the plain model, whose tree, rows and menu
 * flags are read from its methods, and the Qt widget, whose tree, list and popup menu are worked
 * as a user would. Certificates reach the dialog through the stores, so a test adds them before it
 * opens the dialog and selects the store. On the model the order is OnInit, OnStoreSelected, then
 * sorting, marking a row and acting on it. A dialog that blocks is handled by a callback set up
 * before it opens.
 */
#include "gui/model/CUT_CertificateListDlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <ctime>

#include "CertTestSupport.h"
#include "ListResets.h"
#include "TestPki.h"
#include "gui/model/TextViewer.h"
#include "gui/widgets/CUT_CertificateListDlgWidget.h"
#include "gui/widgets/CertificateDialogs.h"

namespace {

using net::StoreLocation;

// Locations count as tree items too: 0 is Current User, 1 to 4 are its stores and 5 is Local
// Machine, so 6 is the first store below that.
constexpr int kMachineMy = 6;  // tree item of the local machine's "MY"

class CUT_CertificateListDlgTest : public CertDialogTest {
protected:
  // Adds a self-signed certificate named `name` that expires `days` from now; its thumbprint.
  static std::string Add(StoreLocation location, const std::string& store, const std::string& name,
                         long days) {
    kest::test::tls::CertOptions options;
    options.commonName = name;
    options.notAfterDays = days;
    const CUT_Certificate cert = kest::test::tls::MakeIdentity(options).Certificate();
    CUT_CertificateStore stores;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_EQ(stores.OpenStore(store, net::FlagsFromLocation(location)), 0);
    EXPECT_EQ(stores.AddCertificate(cert), 0);
    return cert.GetContext()->thumbprint;
  }

  // The first number of days from now whose expiry month lies in [first, last], after `after`.
  static long DaysToMonth(int first, int last, long after) {
    // The loop ends within about a year, as the months come round again. If today is 15 March, (2,
    // 9, 0) gives 1 and (10, 12, 1) gives 200, which is 1 October.
    for (long days = after + 1;; ++days) {
      const std::time_t when = std::time(nullptr) + days * 86400;
      std::tm utc{};
      gmtime_r(&when, &utc);
      // tm_mon counts from 0, so October is 9 there and needs the + 1 to be compared with calendar
      // months.
      if (utc.tm_mon + 1 >= first && utc.tm_mon + 1 <= last) return days;
    }
  }
};

// Never opens anything.
class NoViewer : public TextViewer {
public:
  // The widget's constructor wants a viewer; the tests that pass this one do not trigger "View".
  bool OpenFile(const std::string&) override { return false; }
};

// Keeps the dialog's current row order, so comparing the result with a list checks the sorting as
// well as the texts.
std::vector<std::string> Column(const CUT_CertificateListDlg& dialog, int column) {
  std::vector<std::string> texts;
  for (const CUT_CertificateListDlg::Row& row : dialog.Rows()) texts.push_back(row.texts[column]);
  return texts;
}

TEST_F(CUT_CertificateListDlgTest,
       TreeShowsTheStandardStoresOfBothLocationsAndMenusFollowTheStore) {
  // Two more store folders exist before the dialog reads the stores; the exact comparison below
  // shows that neither gets a tree item.
  ASSERT_TRUE(net::OpenStoreFolder(StoreLocation::kCurrentUser, "REQUEST", true));
  ASSERT_TRUE(net::OpenStoreFolder(StoreLocation::kLocalMachine, "Other", true));
  CUT_CertificateListDlg dialog(prompter_);
  dialog.OnInit();
  const std::vector<std::string> stores{
      "My - Personal", "Root - Trusted Root Certification Authorities", "Trust - Enterprise Trust",
      "CA - Intermediate Certification Authorities"};
  std::vector<std::string> expected{"Current User"};
  expected.insert(expected.end(), stores.begin(), stores.end());
  expected.push_back("Local Machine");
  expected.insert(expected.end(), stores.begin(), stores.end());
  std::vector<std::string> texts;
  for (const CUT_CertificateListDlg::TreeItem& item : dialog.Tree()) texts.push_back(item.text);
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(dialog.SelectedTreeItem(), 1) << "the first store";

  struct Case {
    int item;
    bool shown;
    bool store;  // delete and request offered
  };
  // Items 1 and 6 are the "My" stores of the two locations, which alone offer delete and request.
  // Items 0 and 5 are the locations themselves, without a menu, and 9 is the last item of the
  // tree.
  const Case cases[] = {{0, false, false}, {1, true, true},   {2, true, false}, {3, true, false},
                        {4, true, false},  {5, false, false}, {6, true, true},  {9, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    dialog.OnStoreSelected(c.item);
    const CUT_CertificateListDlg::Menu menu = dialog.ContextMenu();
    EXPECT_EQ(menu.shown, c.shown);
    EXPECT_EQ(menu.showDelete, c.store);
    EXPECT_EQ(menu.showRequest, c.store);
    EXPECT_FALSE(menu.canView) << "no certificate marked";
  }

  NoViewer viewer;
  CUT_CertificateListDlgWidget widget(prompter_, viewer, home_.path(),
                                      CUT_CertificateListDlg::kBrowse);
  // QMenu::actions() returns separators as well, and their text is empty; the "" entries match
  // those.
  const struct {
    int item;
    QStringList actions;
  } menus[] = {{1, {"&Refresh", "", "&View", "&Delete", "", "&Certificate Request"}},
               {2, {"&Refresh", "", "&View"}}};
  for (const auto& m : menus) {
    widget.Model().OnStoreSelected(m.item);
    // The caller owns the menu it gets, so the unique_ptr deletes it before the next round.
    std::unique_ptr<QMenu> menu(widget.MakeContextMenu());
    ASSERT_NE(menu, nullptr);
    QStringList actions;
    for (QAction* action : menu->actions()) actions << action->text();
    EXPECT_EQ(actions, m.actions);
  }
  widget.Model().OnStoreSelected(0);
  EXPECT_EQ(widget.MakeContextMenu(), nullptr) << "no menu for a location";
}

TEST_F(CUT_CertificateListDlgTest, ColumnsSortAndExpireDateSortsByDate) {
  // The two expiry months are picked so that text order and date order disagree: a month of 2 to 9
  // begins with a higher digit than 10, 11 or 12. January is left out because it begins with 1 as
  // well.
  const long early = DaysToMonth(2, 9, 0);
  // Counting on from the early day keeps this one later. In November a count from today would stop
  // at once, before next year's February that the early search found.
  const long late = DaysToMonth(10, 12, early);
  Add(StoreLocation::kLocalMachine, "MY", "b.example", early);
  Add(StoreLocation::kLocalMachine, "MY", "a.example", late);
  CUT_CertificateListDlg dialog(prompter_);
  dialog.OnInit();
  dialog.OnStoreSelected(kMachineMy);
  ASSERT_EQ(dialog.Rows().size(), 2u);
  EXPECT_EQ(dialog.Rows()[0].texts[CUT_CertificateListDlg::kPublicKey], "ECC (256)");
  // A self-signed certificate is its own issuer. Before a header is clicked, the certificate added
  // first is in the first row.
  EXPECT_EQ(dialog.Rows()[0].texts[CUT_CertificateListDlg::kIssuedBy], "b.example");

  dialog.OnColumnClick(CUT_CertificateListDlg::kIssuedTo);
  EXPECT_EQ(Column(dialog, 0), (std::vector<std::string>{"a.example", "b.example"}));
  // A second click on the same column turns the direction round, here to descending.
  dialog.OnColumnClick(CUT_CertificateListDlg::kIssuedTo);
  EXPECT_EQ(Column(dialog, 0), (std::vector<std::string>{"b.example", "a.example"}));
  // Changing the column keeps the descending direction, so the later expiry of a.example comes
  // first; the next click on it turns to ascending.
  dialog.OnColumnClick(CUT_CertificateListDlg::kExpireDate);
  EXPECT_EQ(Column(dialog, 0), (std::vector<std::string>{"a.example", "b.example"}))
      << "the direction stays; the later date first";
  dialog.OnColumnClick(CUT_CertificateListDlg::kExpireDate);
  const std::vector<std::string> dates = Column(dialog, CUT_CertificateListDlg::kExpireDate);
  EXPECT_EQ(Column(dialog, 0), (std::vector<std::string>{"b.example", "a.example"}))
      << dates[0] << " before " << dates[1] << " although its text sorts after";
  // Proves that the chosen dates do test something: sorted as text, these two rows would stand the
  // other way round.
  EXPECT_GT(dates[0], dates[1]);
}

TEST_F(CUT_CertificateListDlgTest, ViewDeleteAndRequestActOnTheMarkedCertificate) {
  const std::string thumbprint = Add(StoreLocation::kLocalMachine, "MY", "view.example", 30);
  // A second certificate shows that deleting takes the marked one and leaves its neighbour.
  Add(StoreLocation::kLocalMachine, "MY", "keep.example", 30);
  CUT_CertificateListDlg dialog(prompter_);
  std::string viewed;
  // Title and text are joined with a bar, so one search can check the end of the title together
  // with the start of the text.
  dialog.SetViewer(
      [&](const std::string& title, const std::string& text) { viewed = title + "|" + text; });
  std::vector<uint32_t> requests;
  dialog.SetRequestWizard([&](uint32_t flags) { requests.push_back(flags); });
  dialog.OnInit();
  dialog.OnStoreSelected(kMachineMy);
  // Sorting by name fixes the rows, keep.example at 0 and view.example at 1, so that row 1 is the
  // one to mark.
  dialog.OnColumnClick(CUT_CertificateListDlg::kIssuedTo);
  dialog.SelectRow(1);
  ASSERT_EQ(dialog.Rows()[1].texts[0], "view.example");
  EXPECT_TRUE(dialog.ContextMenu().canView);

  dialog.OnView();
  EXPECT_NE(viewed.find("view.example|Certificate:"), std::string::npos) << viewed;
  EXPECT_NE(viewed.find("Subject: CN = view.example"), std::string::npos) << viewed;
  EXPECT_NE(viewed.find("Thumbprint: " + thumbprint), std::string::npos) << viewed;

  dialog.OnCertificateRequest();
  EXPECT_EQ(requests, std::vector<uint32_t>{net::CERT_SYSTEM_STORE_LOCAL_MACHINE});

  prompter_.yesNo = {false};
  dialog.OnDelete();
  // MachineMy reads the store's folder again instead of asking the dialog, so this checks what is
  // really stored after the "no".
  EXPECT_EQ(MachineMy().size(), 2u);
  EXPECT_EQ(prompter_.shown.back().rfind("Warning: This will permanently delete", 0), 0u);
  prompter_.yesNo = {true};
  // No new SelectRow is needed: the mark outlives the declined deletion.
  dialog.OnDelete();
  EXPECT_EQ(Column(dialog, 0), std::vector<std::string>{"keep.example"});
  ASSERT_EQ(MachineMy().size(), 1u);
  EXPECT_NE(MachineMy()[0]->thumbprint, thumbprint);
}

TEST_F(CUT_CertificateListDlgTest, SelectModeDoubleClickChoosesTheMarkedCertificate) {
  Add(StoreLocation::kLocalMachine, "MY", "chosen.example", 30);
  // RunCertificateSelect returns only once its dialog has closed, so the steps inside it are
  // handed to WhenShown first.
  const auto choose = [&](bool markRow) {
    WhenShown("CUT_CertificateListDlg", [markRow](QWidget* dialog) {
      auto* tree = Control<QTreeWidget>(dialog, 1678);
      tree->setCurrentItem(tree->topLevelItem(1)->child(0));
      auto* list = Control<QTreeWidget>(dialog, 1099);
      ASSERT_EQ(list->topLevelItemCount(), 1);
      if (markRow) list->setCurrentItem(list->topLevelItem(0));
      // The double click goes to the dialog's own corner, not to a list row; what counts is the
      // marked row, not the place clicked.
      QTest::mouseDClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
    });
    return RunCertificateSelect(nullptr, prompter_, home_.path());
  };
  EXPECT_EQ(choose(false), std::nullopt) << "nothing marked: nothing chosen";
  EXPECT_EQ(choose(true), "chosen.example");
}

TEST_F(CUT_CertificateListDlgTest, ContextMenuRefreshRefillsTheListAfterTheRightClick) {
  Add(StoreLocation::kLocalMachine, "MY", "menu.example", 30);
  NoViewer viewer;
  CUT_CertificateListDlgWidget widget(prompter_, viewer, home_.path(),
                                      CUT_CertificateListDlg::kBrowse);
  widget.show();
  auto* tree = Control<QTreeWidget>(&widget, 1678);
  tree->setCurrentItem(tree->topLevelItem(1)->child(0));
  auto* list = Control<QTreeWidget>(&widget, 1099);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  // Polls for the popup, since the menu opens later from the event loop. Until then
  // activePopupWidget() is null and the callback just waits for its next turn.
  QTimer menus;
  QObject::connect(&menus, &QTimer::timeout, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      if (action->text() == "&Refresh") action->trigger();
    }
    // Triggering an action from code does not close its menu, so it is closed here.
    menu->close();
  });
  menus.start(5);
  // Counting starts after the store was selected, so filling the list for the selection is not
  // taken for a refresh.
  const ListResets resets(list);
  emit list->customContextMenuRequested(QPoint(5, 5));
  EXPECT_EQ(resets.Count(), 0) << "the menu comes after the click's signal";
  // qWaitFor runs the event loop, which lets the menu open and the timer above pick its action.
  EXPECT_TRUE(QTest::qWaitFor([&] { return resets.Count() > 0; })) << "Refresh refills the list";
  EXPECT_EQ(list->topLevelItemCount(), 1);
}

}  // namespace
