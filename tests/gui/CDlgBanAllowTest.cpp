// The access rules, their other options and the reverse look-up: rule texts, stored entries,
// import, per-user mode, saves that reach config.dat at once, and Reload into servers running in
// this process and in the service.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>

#include "AppTestSupport.h"
#include "BanTestSupport.h"
#include "DialogShot.h"
#include "WidgetTestSupport.h"
#include "app/service/CserverApp.h"
#include "gui/model/CDlgBanOther.h"
#include "gui/model/CDlgBanReverseLookup.h"
#include "gui/widgets/CDlgBanAllowWidget.h"
#include "gui/widgets/CDlgBanOtherWidget.h"
#include "gui/widgets/CUserPropsWidget.h"
#include "store/MachineRegistry.h"

namespace {

using namespace std::chrono_literals;

using BanAllowTest = WidgetTest;

// Reads through a store of its own, so the answer is what was saved to disk and not what store_ or
// a dialog still holds in memory.
std::vector<std::string> StoredRules() {
  CRegFuncSrvr reader;
  EXPECT_TRUE(reader.OpenConfig());
  return reader.ReadStringList("Access");
}

// Runs each text through OnAdd in both modes. Single addresses, ranges within one address family
// and whole-part wildcards pass in both; host names pass in allow mode alone. Spaces at the ends,
// half ranges, mixed families, partial wildcards such as 1*.0.0.0 and question marks are refused
// in both.
TEST_F(BanAllowTest, AddTakesOnlyRulesTheServersReadAsMeant) {
  struct Case {
    std::string text;
    bool allow;  // accepted in allow mode
    bool deny;   // accepted in deny mode
  };
  const Case cases[] = {
      {"10.0.0.1", true, true},
      {"::1", true, true},
      {"::ffff:10.0.0.1", true, true},
      {"10.0.0.1-10.0.0.9", true, true},
      {"2001:db8::1-2001:db8::ff", true, true},
      {"10.0.*.*", true, true},
      {"*.*.*.*", true, true},
      {"host.example.org", true, false},
      {"my-host", true, false},
      {"", false, false},
      {"10.0.0.1 ", false, false},
      {" 10.0.0.1", false, false},
      {"10.0.0.1-::1", false, false},
      {"10.0.0.1-", false, false},
      {"10.0.0.*-10.0.0.9", false, false},
      {"10.0.0", false, false},
      {"10.0.0.256", false, false},
      {"1*.0.0.0", false, false},
      {"10.0.0.*.*", false, false},
      {"host???", false, false},
      {"domain????", false, false},
      {"a\\b", false, false},
      {"[::1]", false, false},
      {"host,name", false, false},
      {"bad_name", false, false},
  };
  for (const Case& c : cases) {
    for (const int mode : {CDlgBanAllow::kAllow, CDlgBanAllow::kDeny}) {
      SCOPED_TRACE("\"" + c.text + "\" in mode " + std::to_string(mode));
      prompter_.shown.clear();
      // A new dialog for each text and mode keeps rows of an earlier case out of the comparison.
      CDlgBanAllow dialog(*store_, prompter_);
      dialog.OnInitDialog();
      dialog.mode = mode;
      dialog.ruleText = c.text;
      const bool accepted = mode == CDlgBanAllow::kAllow ? c.allow : c.deny;
      EXPECT_EQ(dialog.OnAdd(), accepted);
      if (accepted) {
        EXPECT_EQ(dialog.Rows(), (std::vector<AccessRuleRow>{{mode, c.text}}));
        EXPECT_TRUE(prompter_.shown.empty());
      } else {
        EXPECT_TRUE(dialog.Rows().empty());
        // A refusal must add no row and show one message that quotes the text exactly, spaces
        // included.
        EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Not a valid rule: " + c.text});
      }
    }
  }
}

TEST_F(BanAllowTest, StoredEntriesLoadAsTheyAreAndOkSavesAtOnce) {
  const std::vector<std::string> stored = {"1,10.0.0.*", "no comma", "0,domain????"};
  ASSERT_TRUE(store_->WriteStringList(stored, "Access"));
  ASSERT_TRUE(store_->SaveConfig());
  CDlgBanAllow dialog(*store_, prompter_);
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.mode, CDlgBanAllow::kDeny);
  EXPECT_EQ(dialog.Rows(), (std::vector<AccessRuleRow>{{1, "10.0.0.*"}, {0, "domain????"}}));
  // Update checks the new text; an allow row keeps its type.
  dialog.SetSelection({1});
  // Selecting the row takes over its type, which moves the mode from deny, where the dialog
  // starts, to allow. That is what lets the host name below pass, since deny mode refuses names.
  EXPECT_EQ(dialog.mode, CDlgBanAllow::kAllow);
  EXPECT_FALSE(dialog.OnUpdate()) << "the stored text is no valid rule";
  dialog.ruleText = "gateway.example";
  EXPECT_TRUE(dialog.OnUpdate());
  ASSERT_TRUE(dialog.OnOK());
  // Saving writes the list from the rows, so the entry that was not loaded is gone from the file
  // too.
  EXPECT_EQ(StoredRules(), (std::vector<std::string>{"1,10.0.0.*", "0,gateway.example"}));
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 1u);
}

TEST_F(BanAllowTest, ImportAddsValidLinesInTheModeAndReportsTheRefusedOnes) {
  const std::filesystem::path file = home_.path() / "rules.txt";
  std::ofstream(file) << "10.0.0.1,10.0.0.9\r\nhost???\n,skipped\n10.0.0.5\nbad line\n";
  CDlgBanAllow dialog(*store_, prompter_);
  dialog.OnInitDialog();
  // The options work on the rules dialog's rows, so the import is seen in dialog.Rows() and takes
  // that dialog's mode, deny by default, hence type 1 in both rows.
  CDlgBanOther other(dialog, prompter_);
  prompter_.files = {file.string()};
  other.OnImport();
  EXPECT_EQ(dialog.Rows(), (std::vector<AccessRuleRow>{{1, "10.0.0.1-10.0.0.9"}, {1, "10.0.0.5"}}));
  EXPECT_EQ(prompter_.shown,
            std::vector<std::string>{"Rules added: 2, lines refused: 2\nhost???\nbad line"});
  EXPECT_TRUE(StoredRules().empty()) << "nothing is saved before the rules dialog saves";

  // The first answer is no and must leave both rows; the second is yes and clears them.
  prompter_.yesNo = {false, true};
  other.OnDeleteAll();
  EXPECT_EQ(dialog.Rows().size(), 2u);
  other.OnDeleteAll();
  EXPECT_TRUE(dialog.Rows().empty());
}

// Here the rules come from and go back to dialog.rules, so the store's Access list and the dbr
// value stay as they were.
TEST_F(BanAllowTest, PerUserModeWritesNothing) {
  // The first callback answers true, so it is the per-user mode and not a lack of servers that
  // makes CanReload false below.
  CDlgBanAllow dialog(*store_, prompter_, {[] { return true; }, [] {}});
  // The mode and the rules have to be set before OnInitDialog, which builds the rows from them.
  dialog.perUser = 1;
  dialog.rules = {"0,10.0.0.1", "broken"};
  dialog.OnInitDialog();
  EXPECT_FALSE(dialog.CanReload());
  dialog.ruleText = "10.0.0.2";
  ASSERT_TRUE(dialog.OnAdd());
  ASSERT_TRUE(dialog.OnOK());
  // "broken" has no comma and is lost on the way through the rows; the added rule gets type 1 from
  // the default deny mode.
  EXPECT_EQ(dialog.rules, (std::vector<std::string>{"0,10.0.0.1", "1,10.0.0.2"}));
  EXPECT_TRUE(StoredRules().empty());
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 0u);
}

// The dnsbl value is not edited here but must come through the save unchanged, with its semicolon
// and second name.
TEST_F(BanAllowTest, ReverseLookupReachesConfigAtOnceAndCarriesDnsbl) {
  ASSERT_TRUE(store_->WriteString("Global", "dnsbl", "bl.example;bl2.example"));
  ASSERT_TRUE(store_->SaveConfig());
  CDlgBanReverseLookup dialog(*store_, prompter_);
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.reverseLookup, 0);
  dialog.reverseLookup = 1;
  ASSERT_TRUE(dialog.OnOK());
  // A second store opens the saved file, which shows that OnOK wrote to disk without a SaveConfig
  // call by the test.
  CRegFuncSrvr reader;
  ASSERT_TRUE(reader.OpenConfig());
  EXPECT_EQ(reader.ReadInt("Global", "revlkup", 0), 1);
  EXPECT_EQ(reader.ReadStringWhole("Global", "dnsbl"), "bl.example;bl2.example");
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 1u);
}

TEST_F(BanAllowTest, DialogStartsInDenyModeAndAClickedAllowRowStaysAllowAtUpdate) {
  ASSERT_TRUE(store_->WriteStringList(std::vector<std::string>{"0,10.0.0.1"}, "Access"));
  ASSERT_TRUE(store_->SaveConfig());
  CDlgBanAllowWidget dialog(*store_, prompter_, nullptr, {}, {});
  dialog.show();
  EXPECT_TRUE(Control<QRadioButton>(&dialog, 1197)->isChecked());
  // With no row selected there is nothing for Update to change, so its button starts disabled.
  EXPECT_FALSE(Control<QPushButton>(&dialog, 1201)->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(&dialog, 1279)->isEnabled()) << "no servers to reload";
  EXPECT_TRUE(
      Control<QLabel>(&dialog, 1223)->text().endsWith("host.name\t - allow a host by its name\n"));
  QTreeWidget* list = Control<QTreeWidget>(&dialog, 1222);
  list->topLevelItem(0)->setSelected(true);
  EXPECT_TRUE(Control<QRadioButton>(&dialog, 1196)->isChecked());
  EXPECT_EQ(Control<QLineEdit>(&dialog, 1225)->text(), "10.0.0.1");
  Control<QLineEdit>(&dialog, 1225)->setText("10.0.0.2");
  Control<QPushButton>(&dialog, 1201)->click();
  EXPECT_EQ(list->topLevelItem(0)->text(0), "Allow");
  EXPECT_EQ(list->topLevelItem(0)->text(1), "10.0.0.2");
  Control<QPushButton>(&dialog, 1)->click();
  EXPECT_EQ(StoredRules(), std::vector<std::string>{"0,10.0.0.2"});
}

// The ban list buttons depend on the callback: with an empty one they are disabled, with a real
// one they pass the list type to it. The callback here just records the types, so no ban list has
// to open.
TEST_F(BanAllowTest, OtherOptionsHideExportAndOpenBanListsOnlyWithServers) {
  CDlgBanAllow rules(*store_, prompter_);
  std::vector<int> opened;
  CDlgBanOtherWidget without(rules, *store_, prompter_, {});
  CDlgBanOtherWidget with(rules, *store_, prompter_,
                          [&](int type, QWidget*) { opened.push_back(type); });
  for (CDlgBanOtherWidget* dialog : {&without, &with}) {
    dialog->show();
    EXPECT_TRUE(Control<QPushButton>(dialog, 1094)->isHidden());
    EXPECT_TRUE(Control<QPushButton>(dialog, 1464)->isEnabled());
  }
  EXPECT_FALSE(Control<QPushButton>(&without, 1508)->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(&without, 1407)->isEnabled());
  Control<QPushButton>(&with, 1508)->click();
  Control<QPushButton>(&with, 1407)->click();
  EXPECT_EQ(opened, (std::vector<int>{CDlgBanList::kServerBans, CDlgBanList::kTempBans}));
}

// Adding and deleting touch the dialog's rows and not the store: the list goes from one row to two
// and back to one, yet after button 2 the saved entry is the old one and dbr is still 0.
TEST_F(BanAllowTest, CancelLeavesTheRulesAfterAddAndDelete) {
  ASSERT_TRUE(store_->WriteStringList(std::vector<std::string>{"1,10.0.0.1"}, "Access"));
  ASSERT_TRUE(store_->SaveConfig());
  CDlgBanAllowWidget dialog(*store_, prompter_, nullptr, {}, {});
  dialog.show();
  Control<QLineEdit>(&dialog, 1225)->setText("10.0.0.3");
  Control<QPushButton>(&dialog, 1198)->click();
  QTreeWidget* list = Control<QTreeWidget>(&dialog, 1222);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  list->topLevelItem(0)->setSelected(true);
  Control<QPushButton>(&dialog, 1199)->click();
  EXPECT_EQ(list->topLevelItemCount(), 1);
  Control<QPushButton>(&dialog, 2)->click();
  EXPECT_EQ(StoredRules(), std::vector<std::string>{"1,10.0.0.1"});
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 0u);
}

TEST_F(BanAllowTest, UserDialogEditsTheUsersOwnRules) {
  SaveTestUser(*store_, kDomain, 7, "anna", "pw",
               [](CSUser& user) { user.addressRules.AddEntry("0,10.1.1.1"); });
  ASSERT_TRUE(store_->SaveConfig());
  CSUser user = StoredUser(7);
  const auto dialog = ShowUserDialog(user, false, CUserProps::kSecurity);
  // An ASSERT inside the callback leaves just the callback, so this flag tells the test whether it
  // ran to its end.
  bool ran = false;
  // Queued before the click because the click opens a modal dialog and does not return until that
  // closes; the callback runs in the modal event loop and closes it with button 1.
  QTimer::singleShot(0, [&] {
    QWidget* rules = QApplication::activeModalWidget();
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(rules->objectName(), "CDlgBanAllow");
    EXPECT_EQ(Control<QTreeWidget>(rules, 1222)->topLevelItemCount(), 1);
    EXPECT_FALSE(Control<QPushButton>(rules, 1279)->isEnabled());
    Control<QLineEdit>(rules, 1225)->setText("10.2.2.2");
    Control<QPushButton>(rules, 1198)->click();
    Control<QPushButton>(rules, 1)->click();
    ran = true;
  });
  Control<QPushButton>(dialog.get(), 1556)->click();
  ASSERT_TRUE(ran);
  // The rules dialog was confirmed inside the click; confirming the user dialog as well is what
  // the checks on user below rely on.
  Control<QPushButton>(dialog.get(), 1)->click();
  ASSERT_EQ(user.addressRules.EntryCount(), 2);
  EXPECT_EQ(*user.addressRules.EntryText(1), "1,10.2.2.2");
  // The user's rules must not leak into the server-wide list, nor set the value that a server-wide
  // save sets.
  EXPECT_TRUE(StoredRules().empty());
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 0u);
}

TEST_F(BanAllowTest, ReloadMakesServersInThisProcessRefuseADeniedAddress) {
  CserverApp app{CommandLine{}};
  CSDomain domain;
  // Automatic bans are off, so the failed logins here cannot get an address banned and be mistaken
  // for the effect of the rule.
  ASSERT_NO_FATAL_FAILURE(StartFtpDomain(*store_, kDomain, "127.0.0.1", false, app, domain));
  EXPECT_TRUE(
      FtpLibLogin("127.0.0.1", domain.ftpPort, "nobody", "x", "127.0.0.2").starts_with("530"));

  CDlgBanAllow dialog(app.Store(), prompter_, CDlgBanAllow::ServersOf(app));
  dialog.OnInitDialog();
  ASSERT_TRUE(dialog.CanReload());
  dialog.ruleText = "127.0.0.2";
  ASSERT_TRUE(dialog.OnAdd());
  // Reload is called without OnOK, so it has to save the new rule itself as well as make the
  // running servers take it up; StoredRules below checks the saving.
  dialog.OnReload();
  EXPECT_EQ(FtpLibLogin("127.0.0.1", domain.ftpPort, "nobody", "x", "127.0.0.2"), "closed");
  // A neighbouring address must still reach the login, which shows that the rule and not a stopped
  // server closed the other connection.
  EXPECT_TRUE(
      FtpLibLogin("127.0.0.1", domain.ftpPort, "nobody", "x", "127.0.0.3").starts_with("530"));
  EXPECT_EQ(StoredRules(), std::vector<std::string>{"1,127.0.0.2"});
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 1u);
  EXPECT_EQ(ReadMachineDword("Global", "udrl"), 0u) << "no service runs";
  app.StopDomains();
}

// Same rule as in the test above, but the servers run in the kestsvc process and must be told to
// reload. A real account is used, so the change goes from "230" to "closed".
TEST_F(BanServiceTest, ReloadTellsTheServiceWhichThenRefusesTheDeniedAddress) {
  Start();
  const int port = domain_.ftpPort;
  EXPECT_TRUE(FtpLibLogin("127.0.0.1", port, "bob", "bob-pw", "127.0.0.2").starts_with("230"));
  CDlgBanAllow dialog(app_.Store(), prompter_, CDlgBanAllow::ServersOf(app_));
  dialog.OnInitDialog();
  dialog.ruleText = "127.0.0.2";
  ASSERT_TRUE(dialog.OnAdd());
  dialog.OnReload();
  // The service takes up the change in its own time, so the login is repeated until it is refused
  // or 30 seconds have passed.
  EXPECT_TRUE(kest::test::app::WaitUntil(
      [&] { return FtpLibLogin("127.0.0.1", port, "bob", "bob-pw", "127.0.0.2") == "closed"; },
      30s));
  EXPECT_TRUE(FtpLibLogin("127.0.0.1", port, "bob", "bob-pw", "127.0.0.3").starts_with("230"));
  EXPECT_TRUE(prompter_.shown.empty());
}

}  // namespace

namespace {

TEST_F(BanAllowTest, TheDialogsRenderIntoPngs) {
  for (const std::string dialog :
       {"CDlgBanAllow", "CDlgBanOther", "CDlgBanList", "CDlgBanReverseLookup"}) {
    SCOPED_TRACE(dialog);
    // Without this wrapper a fatal failure inside the helper would end just the helper and the
    // loop would go on to the next dialog.
    ASSERT_NO_FATAL_FAILURE(ExpectDialogPng(dialog, 0));
  }
}

}  // namespace
