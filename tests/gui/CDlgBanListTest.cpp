// The ban lists: bans made by failed ftplib logins from 127.0.0.1 and ::1, listed and lifted in
// this process and through the service; the waits for a stand-in service region on an injected
// clock; a held command lock; a removal longer than one command.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <ctime>
#include <fstream>

#include "BanTestSupport.h"
#include "WidgetTestSupport.h"
#include "app/window/BridgeViews.h"
#include "common/BanLists.h"
#include "gui/widgets/CDlgBanListWidget.h"
#include "platform/AtomicFile.h"
#include "platform/NamedLock.h"

namespace {

using namespace std::chrono_literals;

// Sorted, so that a comparison does not depend on the order in which the bans are listed.
std::vector<std::string> Addresses(const CDlgBanList& list) {
  std::vector<std::string> addresses;
  for (const BanRow& row : list.Rows()) addresses.push_back(row.address);
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

void SelectAll(CDlgBanList& list) {
  std::vector<int> rows(list.Rows().size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  list.SetSelection(rows);
}

// Kept in sorted order to match Addresses: the digit 1 comes before a colon in ASCII.
const std::vector<std::string> kBoth = {"127.0.0.1", "::1"};

// Bans 127.0.0.1 and ::1 at the FTP server on the port: "root" is banned at its first try.
void BanBoth(int port) {
  for (const std::string& host : kBoth) EXPECT_NE(FtpLibLogin(host, port, "root", "x"), "");
}

// Gives the tests a list whose waits run on a clock they move by hand, so half a minute of tries
// takes no real time.
class BanListTest : public WidgetTest {
protected:
  // A list of `type` waiting on clock_, its first try made.
  CDlgBanList OpenList(int type) {
    // The clock function points into clock_, so the fixture has to outlive the list, as it does
    // when the list is a local of the test.
    CDlgBanList list(type, app_, bridge_, prompter_, clock_.Clock());
    list.OnInitDialog();
    return list;
  }

  CserverApp app_{CommandLine{}};
  BridgeViews bridge_;
  StepClock clock_;
};

TEST_F(BanListTest, BansInThisProcessAreListedAndLifted) {
  CSDomain domain;
  ASSERT_NO_FATAL_FAILURE(StartFtpDomain(*store_, kDomain, "127.0.0.1,::1", true, app_, domain));
  BanBoth(domain.ftpPort);
  // Another user name is turned away as well, so the ban is on the address and not on "root".
  EXPECT_EQ(FtpLibLogin("::1", domain.ftpPort, "nobody", "x"), "closed");

  // Both list types hold both addresses, and lifting the bans of the first type must leave those
  // of the second for the next round.
  for (const int type : {CDlgBanList::kServerBans, CDlgBanList::kTempBans}) {
    SCOPED_TRACE(type);
    CDlgBanList list(type, app_, bridge_, prompter_);
    // The bans may not be listed at once after the logins, so the list is loaded again until both
    // addresses are there.
    EXPECT_TRUE(kest::test::app::WaitUntil(
        [&] {
          list.OnInitDialog();
          return Addresses(list) == kBoth;
        },
        10s));
    EXPECT_FALSE(list.Waiting());
    SelectAll(list);
    prompter_.yesNo = {true};
    list.OnRemove();
    EXPECT_TRUE(list.Rows().empty());
    // Loading again shows that the bans are gone from the servers and not just from the rows.
    list.OnInitDialog();
    EXPECT_TRUE(list.Rows().empty());
  }
  // A "530" in place of "closed" means that the login is reached again, so neither kind of ban is
  // left on the address.
  for (const std::string& host : kBoth)
    EXPECT_TRUE(FtpLibLogin(host, domain.ftpPort, "nobody", "x").starts_with("530")) << host;
  EXPECT_TRUE(prompter_.shown == std::vector<std::string>(2, "Remove selected items"));
  app_.StopDomains();
}

// With 30 tries, OpenList makes the first. The loop runs 29 times, but its first poll comes before
// any advance and makes none, so it adds tries 2 to 29, and the poll after it makes the thirtieth
// and gives up.
TEST_F(BanListTest, NoServiceAnswerLeavesTheListEmptyAfterThirtyTries) {
  CommandRegion region;
  ASSERT_TRUE(region.Made());
  CDlgBanList list = OpenList(CDlgBanList::kServerBans);
  EXPECT_EQ(region.Command(), "1::");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(list.Poll()) << "no try before its second";
  for (int i = 1; i < CDlgBanList::kTries; ++i) {
    EXPECT_TRUE(list.Poll());
    clock_.Advance();
  }
  EXPECT_FALSE(list.Poll());
  EXPECT_TRUE(list.Rows().empty());
  EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(BanListTest, AnsweredDumpIsListedAndTwoRemovalsGoAsOneCommand) {
  CommandRegion region;
  CDlgBanList list = OpenList(CDlgBanList::kServerBans);
  // Taking the command plays the service's part; a command left in the region would block the
  // removal sent later.
  EXPECT_EQ(region.Take(), "1::");
  // The dump has lines ending in two carriage returns and a newline, a blank line to be skipped,
  // and a last entry without an expiry, which is read as 0.
  ASSERT_EQ(platform::WriteFileAtomically(GetServerBanDumpPath(),
                                          "127.0.0.1,1,1700000000\r\r\n\r\n::1,2\r\r\n"),
            0);
  clock_.Advance();
  EXPECT_FALSE(list.Poll());
  ASSERT_EQ(list.Rows(), (std::vector<BanRow>{{"127.0.0.1", 1, 1700000000}, {"::1", 2, 0}}));
  EXPECT_FALSE(std::filesystem::exists(GetServerBanDumpPath())) << "deleted after reading";
  const std::vector<std::string> texts = CDlgBanList::RowTexts(list.Rows()[0]);
  char expires[32];
  const std::time_t when = 1700000000;
  std::tm local{};
  // The expected text is built in local time, so the test holds in whatever time zone it runs.
  std::strftime(expires, sizeof expires, "%Y%m%d %H:%M:%S", localtime_r(&when, &local));
  EXPECT_EQ(texts, (std::vector<std::string>{"127.0.0.1", "1", expires}));
  EXPECT_EQ(CDlgBanList::RowTexts(list.Rows()[1])[2], "");

  SelectAll(list);
  prompter_.yesNo = {true};
  list.OnRemove();
  EXPECT_FALSE(list.Waiting());
  // Both addresses travel in one command, each ended by a carriage return and newline, and the
  // rows go without waiting for an answer.
  EXPECT_EQ(region.Take(), "2::127.0.0.1\r\n::1\r\n");
  EXPECT_TRUE(list.Rows().empty());
}

TEST_F(BanListTest, HeldCommandLockKeepsTheRows) {
  CommandRegion region;
  CDlgBanList list = OpenList(CDlgBanList::kTempBans);
  EXPECT_EQ(region.Take(), "3::");
  ASSERT_EQ(platform::WriteFileAtomically(GetTempBanDumpPath(), "127.0.0.1,1,0\r\r\n"), 0);
  // The clock has not moved since the first try, yet the dump is found: a poll looks for the
  // answer even when no new try is due.
  EXPECT_FALSE(list.Poll());
  ASSERT_EQ(list.Rows().size(), 1u);
  // Taken after the list has loaded, since loading sends a command of its own and would need the
  // lock too.
  const platform::NamedLock held(kCommandLockName, 0ms);
  ASSERT_TRUE(held.Held());
  SelectAll(list);
  prompter_.yesNo = {true};
  list.OnRemove();
  EXPECT_FALSE(list.Waiting());
  // Nothing was sent, so the rows must stay; dropping them would show bans as lifted that are
  // still in force.
  EXPECT_EQ(list.Rows().size(), 1u);
  EXPECT_EQ(region.Command(), "");
  EXPECT_EQ(prompter_.shown.back(),
            "Couldn't get the command lock - nothing was sent to the service");
}

// An earlier command fills the region and is not taken, so the list's own request has to wait.
// Tries 2 to 29 find it still there, the thirtieth gives up with a message, and the earlier
// command must be intact at the end.
TEST_F(BanListTest, ACommandTheServiceNeverTakesIsNotOverwritten) {
  CommandRegion region;
  const BridgeCommand kick{BridgeCommandKind::kDisconnect, "127.0.0.1", "anna", {}};
  ASSERT_EQ(bridge_.WriteBridgeCommand(kick), 0);
  CDlgBanList list = OpenList(CDlgBanList::kServerBans);  // the first try
  for (int i = 2; i < CDlgBanList::kTries; ++i) {
    clock_.Advance();
    EXPECT_TRUE(list.Poll());
  }
  clock_.Advance();
  EXPECT_FALSE(list.Poll());
  EXPECT_EQ(region.Command(), FormatBridgeCommand(kick));
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"The service did not take the command"});
}

TEST_F(BanListTest, DumpThatCannotBeReadEndsTheWaitWithItsError) {
  CommandRegion region;
  CDlgBanList list = OpenList(CDlgBanList::kServerBans);
  // A directory under the dump's name makes reading fail with error 21 (EISDIR on Linux) even for
  // a user whom file permissions would not stop.
  std::filesystem::create_directories(GetServerBanDumpPath());
  EXPECT_FALSE(list.Poll());
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Can't get list - error=21, Is a directory"});
}

// The 7000 addresses come to roughly 247,000 bytes with their line ends, and the loop allows five
// commands at most to carry them.
TEST_F(BanListTest, LongRemovalGoesAsCommandsThatEachFitTheRegion) {
  CommandRegion region;
  CDlgBanList list = OpenList(CDlgBanList::kServerBans);
  (void)region.Take();
  std::string dump;
  std::vector<std::string> all;
  for (int i = 0; i < 7000; ++i) {
    char address[64];
    // Splitting the index over the last two groups makes the addresses differ: 6999 gives 27 and
    // 87, written 1b:57.
    std::snprintf(address, sizeof address, "2001:db8:ffff:ffff:ffff:ffff:%x:%x", i / 256, i % 256);
    all.emplace_back(address);
    dump += std::string(address) + ",1,0\r\r\n";
  }
  ASSERT_EQ(platform::WriteFileAtomically(GetServerBanDumpPath(), dump), 0);
  EXPECT_FALSE(list.Poll());
  ASSERT_EQ(list.Rows().size(), all.size());

  SelectAll(list);
  prompter_.yesNo = {true};
  list.OnRemove();
  std::vector<std::string> sent;
  // Goes on while the list has more to send or a sent command still lies in the region, so the
  // last command is read too.
  for (int commands = 0; list.Waiting() || !region.Command().empty(); ++commands) {
    ASSERT_LT(commands, 5);
    const std::string text = region.Take();
    ASSERT_TRUE(text.starts_with("2::"));
    EXPECT_LT(text.size() + 1, kBridgeUsedSize);
    const std::optional<BridgeCommand> command = ParseBridgeCommand(text);
    ASSERT_TRUE(command);
    sent.insert(sent.end(), command->addresses.begin(), command->addresses.end());
    EXPECT_EQ(list.Rows().size(), all.size() - sent.size()) << "rows stay until sent";
    // The next part can go out just after Take has emptied the region, and the clock must move for
    // another try to be due.
    clock_.Advance();
    (void)list.Poll();
  }
  // Comparing the whole sequence shows that no address was lost, doubled or moved where one
  // command ends and the next begins.
  EXPECT_EQ(sent, all);
  EXPECT_TRUE(list.Rows().empty());
  EXPECT_TRUE(prompter_.shown.size() == 1) << "only the question";
}

TEST_F(BanListTest, WidgetWaitsOnItsTimerAndCancelEndsTheWait) {
  CommandRegion region;
  int calls = 0;
  auto start = std::chrono::steady_clock::now();
  // Every reading of the clock is a second later: the tries follow each other at every tick.
  const CDlgBanList::Clock clock = [&] { return start + std::chrono::seconds(++calls); };
  {
    CDlgBanListWidget dialog(CDlgBanList::kServerBans, app_, bridge_, prompter_, clock, 1ms);
    dialog.show();
    dialog.Start();
    EXPECT_EQ(region.Take(), "1::");
    ASSERT_EQ(platform::WriteFileAtomically(GetServerBanDumpPath(), "::1,3,0\r\r\n"), 0);
    QElapsedTimer waited;
    waited.start();
    // The dialog's timer fires only while events are processed; the 10 second limit keeps a list
    // that does not finish from hanging the test.
    while (dialog.Model().Waiting() && waited.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    QTreeWidget* list = Control<QTreeWidget>(&dialog, 1408);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "::1");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "3");
    EXPECT_TRUE(Control<QPushButton>(&dialog, 1426)->isEnabled());
  }
  // Nobody answers this second list, so it is still waiting when checked: its remove button is
  // disabled until then, and button 2 ends the wait.
  CDlgBanListWidget dialog(CDlgBanList::kTempBans, app_, bridge_, prompter_, {}, 1ms);
  dialog.show();
  dialog.Start();
  EXPECT_TRUE(dialog.Model().Waiting());
  EXPECT_FALSE(Control<QPushButton>(&dialog, 1426)->isEnabled());
  Control<QPushButton>(&dialog, 2)->click();
  EXPECT_FALSE(dialog.Model().Waiting());
}

TEST_F(BanServiceTest, BansAreListedAndLiftedThroughTheService) {
  // Has to be set before Start, which writes the site the service reads.
  domain_.autoBans = true;
  Start();
  BanBoth(domain_.ftpPort);
  BridgeViews bridge;
  bridge.OpenBridgeViews();
  for (const int type : {CDlgBanList::kServerBans, CDlgBanList::kTempBans}) {
    SCOPED_TRACE(type);
    CDlgBanList list(type, app_, bridge, prompter_);
    list.OnInitDialog();
    // The answer comes from another process, so the wait runs on the real clock, once for the list
    // and again for the removal.
    ASSERT_TRUE(PollUntilDone(list, 40s));
    EXPECT_EQ(Addresses(list), kBoth);
    SelectAll(list);
    prompter_.yesNo = {true};
    list.OnRemove();
    ASSERT_TRUE(PollUntilDone(list, 40s));
    EXPECT_TRUE(list.Rows().empty());
  }
  EXPECT_EQ(prompter_.shown, std::vector<std::string>(2, "Remove selected items"));
  // Checked after both types are lifted. Start added the account bob, so a "230" shows that the
  // address can log in again; the tries allow for the service lifting the bans a little later.
  for (const std::string& host : kBoth) {
    EXPECT_TRUE(kest::test::app::WaitUntil(
        [&] { return FtpLibLogin(host, domain_.ftpPort, "bob", "bob-pw").starts_with("230"); },
        20s))
        << host;
  }
}

}  // namespace
