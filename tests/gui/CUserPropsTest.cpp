/*
 * Checks how the user properties dialog moves values between a user record and its pages, using
 * the model without widgets. Open loads user_ into the page fields, a test edits those fields, and
 * OnOK checks them and writes them back to the same user_, where the results are read. The general
 * page is saved on every successful OK, while the other pages count only after PageShown was
 * called for them. A refused OK shows a message and leaves the dialog usable.
 */
#include "gui/model/CUserProps.h"

#include <climits>

#include "GuiTestSupport.h"
#include "records/CSUser.h"

namespace {

// A fixed clock, handed to the dialog by Open, so that computed dates can be compared exactly.
constexpr std::time_t kNow = 1700000000;

// Open can be called again within a test: it replaces the dialog, which ends references to the
// earlier one, while user_ keeps what was saved. Reopening therefore shows how stored values load.
class CUserPropsTest : public GuiStoreTest {
protected:
  // The dialog on `user_`, at kNow.
  CUserProps& Open(bool isNew = false) {
    dialog_ = std::make_unique<CUserProps>(*store_, prompter_, user_, isNew, [] { return kNow; });
    dialog_->OnInitDialog();
    return *dialog_;
  }

  // Declared before dialog_ so that it is destroyed after it; the dialog works on this very
  // record.
  CSUser user_;
  std::unique_ptr<CUserProps> dialog_;
};

TEST_F(CUserPropsTest, OkAtOnceSavesOnlyTheGeneralPage) {
  user_.name = "anna";
  user_.userLog = "/var/log/anna.log";
  user_.sftpV4 = 1;
  user_.keyFile = "/keys/anna.pub";
  (void)user_.SetPermission("/srv/anna/", "R--------");
  const CSUser before = user_;
  CUserProps& dialog = Open();
  // Edits on three pages that were not passed to PageShown, so OnOK must leave their stored values
  // alone.
  dialog.misc.userLog = "changed";
  dialog.perms.OnDelete();
  dialog.security.keyFile = "changed";
  ASSERT_TRUE(dialog.OnOK());
  EXPECT_EQ(user_.userLog, before.userLog);
  EXPECT_EQ(user_.keyFile, before.keyFile);
  EXPECT_EQ(user_.Permissions(), before.Permissions());
  EXPECT_EQ(user_.sftpV4, 1);
}

TEST_F(CUserPropsTest, ShownPagesSaveAndSftpV4IsCarried) {
  user_.sftpV4 = 1;
  CUserProps& dialog = Open();
  for (const auto page : {CUserProps::kPermissions, CUserProps::kMisc, CUserProps::kScript})
    dialog.PageShown(page);
  dialog.misc.userLog = "/var/log/u.log";
  dialog.script.uploadResult = "-111";
  // The comma in the path must survive, although a comma also separates path and rights in the
  // stored rule. A new rule starts with nine dashes, no right granted.
  dialog.perms.OnAdd("/srv/a,b/", prompter_);
  ASSERT_TRUE(dialog.OnOK());
  EXPECT_EQ(user_.userLog, "/var/log/u.log");
  EXPECT_EQ(user_.postUploadResult, -111);
  EXPECT_EQ(user_.Permissions(), std::vector<std::string>{"/srv/a,b/,---------"});
  EXPECT_EQ(user_.sftpV4, 1);
}

TEST_F(CUserPropsTest, UncheckedLimitsStoreZero) {
  user_.maxPerAddress = 3;
  user_.quota = 50;
  CUserProps& dialog = Open();
  EXPECT_EQ(dialog.general.perAddressOn, 1);
  // Only the boxes are cleared. The limits loaded from 3 and 50 are still stored as 0, and a
  // stored 0 loads as an unchecked box again.
  dialog.general.perAddressOn = 0;
  dialog.general.quotaOn = 0;
  ASSERT_TRUE(dialog.OnOK());
  EXPECT_EQ(user_.maxPerAddress, 0);
  EXPECT_EQ(user_.quota, 0);
  EXPECT_EQ(Open().general.perAddressOn, 0);
}

TEST_F(CUserPropsTest, DatesBefore1971AreNoDate) {
  struct Case {
    int checked;
    int64_t time;
    int32_t stored;
  };
  // 86400 is 2 January 1970 and is dropped; 31536000 is 365 days, 1 January 1971, the first moment
  // that is kept. With the box off, 0 is stored whatever the time says.
  for (const Case& c : {Case{1, 86400, 0}, Case{1, 31536000, 31536000}, Case{0, 1800000000, 0},
                        Case{1, 1800000000, 1800000000}}) {
    CUserProps& dialog = Open();
    dialog.general.removeOn = c.checked;
    dialog.general.removeTime = c.time;
    ASSERT_TRUE(dialog.OnOK());
    EXPECT_EQ(user_.removeOn, c.stored) << c.time;
  }
}

TEST_F(CUserPropsTest, PasswordChangeRule) {
  struct Case {
    const char* name;
    int32_t loadedFirst, loadedEvery, loadedDate;
    int check;
    const char* first;
    const char* every;
    int32_t pwd, pwed, dtpw;
  };
  const int32_t now = static_cast<int32_t>(kNow);
  for (const Case& c : {
           // Each row holds the loaded values, the input and the expected result. A changed day
           // count restarts the date from now: first days 3 to 4 gives now + 4 * 86400. With no
           // first days, the every days set the date, now + 7 * 86400. With both empty, -1 is
           // stored with a date one day back. Two billion days do not fit 32 bits of seconds, so
           // the date stops at INT32_MAX.
           Case{"unchecked", 3, 7, now, 0, "3", "7", 0, 0, 0},
           Case{"both empty", 0, 0, 0, 1, "", "", -1, 0, now - 86400},
           Case{"first changed", 3, 7, now + 5, 1, "4", "7", 4, 7, now + 4 * 86400},
           Case{"every only", 0, 0, 0, 1, "", "7", 0, 7, now + 7 * 86400},
           Case{"unchanged", -1, 0, now - 86400, 1, "-1", "", -1, 0, now - 86400},
           Case{"huge first", 0, 0, 0, 1, "2000000000", "", 2000000000, 0, INT32_MAX},
       }) {
    SCOPED_TRACE(c.name);
    // Loaded afresh for each case, because the OnOK of the case before has changed these fields.
    user_.firstPasswordChange = c.loadedFirst;
    user_.passwordInterval = c.loadedEvery;
    user_.passwordDate = c.loadedDate;
    CUserProps& dialog = Open();
    dialog.general.forceChange = c.check;
    dialog.general.firstDays = c.first;
    dialog.general.everyDays = c.every;
    ASSERT_TRUE(dialog.OnOK());
    EXPECT_EQ(user_.firstPasswordChange, c.pwd);
    EXPECT_EQ(user_.passwordInterval, c.pwed);
    EXPECT_EQ(user_.passwordDate, c.dtpw);
  }
}

TEST_F(CUserPropsTest, TextsAndNumbersThatCannotBeStoredKeepTheDialogOpen) {
  struct Case {
    // A pointer to member lets one loop put a bad text into a different field each time.
    std::string CUserPropsGeneral::*field;
    std::string text;
  };
  std::string accents;
  // Counted in characters this is below the 99 that pass at the end of the test, counted in bytes
  // it is above.
  for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";  // 60 characters, 120 bytes
  // The refused inputs are texts one over the limit of 99, a home of 260 characters, a character
  // beyond Latin-1, a line break, a letter O among digits, a negative number and one too large for
  // 32 bits.
  for (const Case& c :
       {Case{&CUserPropsGeneral::userName, std::string(100, 'n')},
        Case{&CUserPropsGeneral::password, std::string(100, 'p')},
        Case{&CUserPropsGeneral::password, accents},
        Case{&CUserPropsGeneral::home, "/" + std::string(259, 'h')},
        Case{&CUserPropsGeneral::userName, "\xC4\x80"},
        Case{&CUserPropsGeneral::userName, "two\nlines"}, Case{&CUserPropsGeneral::maxUpload, "1O"},
        Case{&CUserPropsGeneral::idleTimeout, "-5"},
        Case{&CUserPropsGeneral::maxLogins, "99999999999"}}) {
    SCOPED_TRACE(c.text);
    user_.name = "anna";
    const CSUser before = user_;
    CUserProps& dialog = Open();
    dialog.general.*c.field = c.text;
    // Emptied so that the count below is this case's single message.
    prompter_.shown.clear();
    EXPECT_FALSE(dialog.OnOK());
    EXPECT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(user_.name, before.name);
  }
  CUserProps& dialog = Open();
  dialog.general.userName = std::string(99, 'n');
  dialog.general.password = std::string(99, 'p');
  EXPECT_TRUE(dialog.OnOK());
}

TEST_F(CUserPropsTest, ANewUserNamedLikeAnotherStaysOpen) {
  AddUser(7, "anna");
  user_.domainId = kDomain;
  CUserProps& dialog = Open(true);
  dialog.general.userName = "anna";
  EXPECT_FALSE(dialog.OnOK());
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Username already exists..."});
  // The same dialog is used on after the refusal, and a free name is then accepted.
  dialog.general.userName = "bert";
  EXPECT_TRUE(dialog.OnOK());
  EXPECT_EQ(user_.name, "bert");
}

TEST_F(CUserPropsTest, RightsBoxesRewriteTheSelectedRow) {
  (void)user_.SetPermission("/srv/a/", "R--------");
  (void)user_.SetPermission("/srv/b/", "RWAD-LCRI");
  CUserProps& dialog = Open();
  dialog.PageShown(CUserProps::kPermissions);
  dialog.perms.Select(0);
  // Box 1 is the second of the nine positions, so R-------- becomes RW-------. It applies to the
  // row selected just before; the other row keeps its rights.
  dialog.perms.SetBox(1, true);
  ASSERT_TRUE(dialog.OnOK());
  EXPECT_EQ(user_.Permissions(),
            (std::vector<std::string>{"/srv/a/,RW-------", "/srv/b/,RWAD-LCRI"}));
}

TEST_F(CUserPropsTest, TheTwoHundredthRuleIsRefused) {
  CUserProps& dialog = Open();
  // 199 rules are added without a message; the next one is refused and the list stays at 199.
  for (int i = 0; i < 199; ++i) dialog.perms.OnAdd("/srv/" + std::to_string(i) + "/", prompter_);
  EXPECT_TRUE(prompter_.shown.empty());
  dialog.perms.OnAdd("/srv/last/", prompter_);
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Max permissions reached..."});
  EXPECT_EQ(dialog.perms.Rows().size(), 199u);
  prompter_.folders = {std::nullopt};
  // Without a selection nothing is removed, so only the second OnDelete counts: 199 - 1 = 198.
  // That also takes the list below its limit, so that the empty path below gets as far as the
  // folder choice.
  dialog.perms.OnDelete();
  dialog.perms.Select(0);
  dialog.perms.OnDelete();
  dialog.perms.OnAdd("", prompter_);
  EXPECT_EQ(dialog.perms.Rows().size(), 198u) << "a cancelled folder choice adds nothing";
}

TEST_F(CUserPropsTest, OneTimeCodeButtons) {
  user_.id = 7;
  user_.otpSender = 44;
  user_.otpAddress = "anna@example.com";
  user_.otpCode = "123456";
  user_.otpTime = 1000;
  // A user that is still new cannot be sent a code, even with sender and address filled in.
  EXPECT_FALSE(Open(true).security.CanSend());
  CUserProps& dialog = Open();
  EXPECT_TRUE(dialog.security.CanSend());
  dialog.PageShown(CUserProps::kSecurity);
  // Answers are used in order: yes to the reset, no to the first cancel, yes to the second. The
  // code is therefore still there after the first cancel.
  prompter_.yesNo = {true, false, true};
  dialog.security.OnReset(prompter_);
  dialog.security.OnCancel(prompter_);
  EXPECT_TRUE(dialog.security.otpCode.has_value());
  dialog.security.OnCancel(prompter_);
  ASSERT_TRUE(dialog.OnOK());
  EXPECT_EQ(user_.otpTime, 0);
  EXPECT_FALSE(user_.otpCode.has_value());
  // Without an address OnReset shows a message and asks nothing, which matters as the three
  // answers are used up.
  dialog.security.otpAddress.clear();
  prompter_.shown.clear();
  dialog.security.OnReset(prompter_);
  EXPECT_EQ(prompter_.shown,
            std::vector<std::string>{"Select notification server/contact before proceeding..."});
}

}  // namespace
