/*
 * Drives the Setup window's model without widgets: creating, copying, deleting and sorting
 * entries, and what closing does. Open builds a new model over the fixture's store, installs a
 * callback in place of the user dialog and selects the first domain. A test queues answers in the
 * scripted prompter, calls the model's handlers and then checks rows, messages and stored records,
 * often through a newly opened store so that unsaved changes don't count. The store outlives each
 * model, so a test can call Open again for its next case.
 */
#include "gui/model/CDlgSetup.h"

#include <ctime>

#include "GuiTestSupport.h"
#include "gui/model/CUserProps.h"
#include "records/CSUser.h"
#include "store/MachineRegistry.h"

namespace {

class CDlgSetupTest : public GuiStoreTest {
protected:
  // The Setup window with `main` selected; new users are named by `newName` through the user
  // dialog's own checks.
  CDlgSetup& Open() {
    // Replaces the previous model, so a reference returned by an earlier Open is dangling after
    // this.
    setup_ = std::make_unique<CDlgSetup>(*store_, prompter_, [this] { ++backups_; });
    setup_->SetUserEditor([this](CSUser& user, bool isNew) {
      CUserProps dialog(*store_, prompter_, user, isNew);
      dialog.OnInitDialog();
      // Set after OnInitDialog, as a user would type into a dialog already filled. The name is
      // read when the editor runs, so a test may change newName_ after Open.
      dialog.general.userName = newName_;
      return dialog.OnOK();
    });
    // Loads the domain list, which has to exist before row 0 can be selected.
    setup_->OnInitDialog();
    setup_->SelectDomain(0);
    return *setup_;
  }

  std::unique_ptr<CDlgSetup> setup_;
  std::string newName_ = "anna";
  int backups_ = 0;
};

TEST_F(CDlgSetupTest, NewUserGetsAFolderBelowTheBaseDirectoryMadeOnYes) {
  CDlgSetup& setup = Open();
  // One queued Yes for the question whether to create the home folder.
  prompter_.yesNo = {true};
  setup.OnUserNew();
  ASSERT_EQ(setup.UserRows().size(), 1u);
  const std::string home = baseFolder_ + "anna/";
  EXPECT_TRUE(std::filesystem::is_directory(home));
  const CSUser stored = StoredUser(static_cast<int32_t>(setup.UserRows()[0].id));
  EXPECT_EQ(stored.name, "anna");
  EXPECT_EQ(stored.home, home);
  EXPECT_EQ(stored.Permissions(), std::vector<std::string>{home + ",RWAD-LCRI"});
  EXPECT_EQ(setup.UsersLabel(), "Users (1)");
  EXPECT_EQ(setup.TotalUsersLabel(), "Total users (1)");
}

TEST_F(CDlgSetupTest, NewUserAnsweredNoHasNoFolderButIsSaved) {
  CDlgSetup& setup = Open();
  // No answer is queued, and the prompter then counts as answering No. The home path is stored
  // even though the folder doesn't exist.
  setup.OnUserNew();
  EXPECT_FALSE(std::filesystem::exists(baseFolder_ + "anna/"));
  EXPECT_EQ(StoredUser(static_cast<int32_t>(setup.UserRows().at(0).id)).home,
            baseFolder_ + "anna/");
}

TEST_F(CDlgSetupTest, NewUserTakesTheFirstFreeIdEveryHundred) {
  struct Case {
    std::vector<int32_t> taken;
    int32_t expected;
  };
  // The search starts at the counter plus one and goes on in steps of 100: from 5000 it tries
  // 5001, and with 5001 and 5101 taken it ends at 5201. The counter then holds the id that was
  // used.
  for (const Case& c : {Case{{}, 5001}, Case{{5001}, 5101}, Case{{5001, 5101}, 5201}}) {
    SCOPED_TRACE(c.expected);
    ASSERT_TRUE(store_->WriteInt("Global", "UserCnt", 5000));
    for (const int32_t id : c.taken) AddUser(id, "taken" + std::to_string(id));
    newName_ = "anna";
    CDlgSetup& setup = Open();
    setup.OnUserNew();
    EXPECT_EQ(StoredUser(c.expected).name, "anna");
    EXPECT_EQ(OpenStore()->ReadInt("Global", "UserCnt", 0), c.expected);
    for (const int32_t id : c.taken) EXPECT_EQ(StoredUser(id).name, "taken" + std::to_string(id));
    // Removes this case's users so that the next case starts with an empty domain; the counter is
    // set back at the top of the loop.
    for (const int32_t id : c.taken) {
      CSUser user;
      user.id = id;
      user.domainId = kDomain;
      ASSERT_TRUE(store_->DeleteUser(user));
    }
    CSUser made;
    made.id = c.expected;
    made.domainId = kDomain;
    ASSERT_TRUE(store_->DeleteUser(made));
    ASSERT_TRUE(store_->SaveConfig());
  }
}

TEST_F(CDlgSetupTest, RefusedNewNamesLeaveConfigUnchanged) {
  const std::string before = FileText(ConfigPath());
  // Covers an empty name, path parts and separators, a control character, excessive length and a
  // letter outside Latin-1. The literal with \x01 is split because the b after it would otherwise
  // be read as another hex digit.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "a\\b",
                                                          "a\x01"
                                                          "b",
                                                          std::string(100, 'n'), "\xC4\x80"}) {
    SCOPED_TRACE(name);
    newName_ = name;
    prompter_.shown.clear();
    CDlgSetup& setup = Open();
    setup.OnUserNew();
    EXPECT_TRUE(setup.UserRows().empty());
    EXPECT_FALSE(prompter_.shown.empty());
  }
  // Comparing the whole file also catches side effects other than a new user record.
  EXPECT_EQ(FileText(ConfigPath()), before);
}

TEST_F(CDlgSetupTest, DuplicateNamesFollowTheDomainsCaseRule) {
  AddUser(7, "Anna");
  newName_ = "anna";
  Open().OnUserNew();
  EXPECT_EQ(setup_->UserRows().size(), 2u) << "names differing in case are distinct without DNC";
  // From here on "ANNA" collides with the names already present, so the count stays at 2.
  IgnoreNameCase();
  newName_ = "ANNA";
  prompter_.shown.clear();
  Open().OnUserNew();
  EXPECT_EQ(setup_->UserRows().size(), 2u);
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Username already exists..."});
}

TEST_F(CDlgSetupTest, CopiesKeepTheirNamesAndNeverOverwriteARecord) {
  AddUser(7, "anna");
  AddUser(8, "bert");
  // The first copy tries 101, finds "kept" there and moves on by 100 to 201. The counter is then
  // 201, so the second copy gets 202.
  ASSERT_TRUE(store_->WriteInt("Global", "UserCnt", 100));
  AddUser(101, "kept");
  CDlgSetup& setup = Open();
  setup.SelectUsers({0, 1});
  setup.OnUserCopy();
  EXPECT_EQ(StoredUser(101).name, "kept");
  EXPECT_EQ(StoredUser(201).name, "anna");
  EXPECT_EQ(StoredUser(202).name, "bert");
  EXPECT_EQ(setup.UserRows().size(), 5u);
}

TEST_F(CDlgSetupTest, DeleteAsksUnlessTold) {
  struct Case {
    int askdu;
    std::optional<bool> answer;
    bool deleted;
    int askduAfter;
  };
  // With askdu at 1 no question is asked. Otherwise the answer false deletes once, true deletes
  // and stores askdu as 1, and nullopt cancels the deletion.
  for (const Case& c : {Case{1, std::nullopt, true, 1}, Case{0, false, true, 0},
                        Case{0, true, true, 1}, Case{0, std::nullopt, false, 0}}) {
    // Gives a distinct number per case for the failure output, for example 1 x 10 - 1 = 9 for the
    // first.
    SCOPED_TRACE(c.askdu * 10 + (c.answer ? *c.answer : -1));
    // Written again under the same ids, so whatever the previous case left over doesn't change the
    // starting count of two.
    AddUser(7, "anna");
    AddUser(8, "bert");
    ASSERT_TRUE(store_->WriteInt("Global", "askdu", c.askdu));
    ASSERT_TRUE(store_->SaveConfig());
    prompter_.shown.clear();
    prompter_.dontAsk = {c.answer};
    CDlgSetup& setup = Open();
    setup.SelectUsers({0});
    setup.OnUserDelete();
    EXPECT_EQ(prompter_.shown.size(), c.askdu == 1 ? 0u : 1u);
    auto reader = OpenStore();
    EXPECT_EQ(reader->UserIds(kDomain).size(), c.deleted ? 1u : 2u);
    EXPECT_EQ(reader->ReadInt("Global", "askdu", 0), c.askduAfter);
    if (c.deleted) {
      // The selection moves to the user that took the deleted row's place.
      EXPECT_EQ(setup.SelectedUserRows(), std::vector<int>{0});
    }
  }
}

TEST_F(CDlgSetupTest, NewDomainCancelledLeavesTheCounterAndNoRecord) {
  ASSERT_TRUE(store_->WriteInt("Global", "DmnCnt", 40));
  ASSERT_TRUE(store_->SaveConfig());
  CDlgSetup& setup = Open();
  // An editor that returns false acts as Cancel; the id 41 stays unused and goes to the domain
  // created next.
  setup.SetDomainEditor([](CSDomain&) { return false; });
  setup.OnDomainNew();
  auto reader = OpenStore();
  EXPECT_EQ(reader->ReadInt("Global", "DmnCnt", 0), 40);
  EXPECT_EQ(reader->RecordIds("Domains"), std::vector<long>{kDomain});
  setup.SetDomainEditor([](CSDomain& domain) {
    domain.name = "second";
    return true;
  });
  setup.OnDomainNew();
  reader = OpenStore();
  EXPECT_EQ(reader->ReadInt("Global", "DmnCnt", 0), 41);
  CSDomain made;
  made.id = 41;
  ASSERT_TRUE(reader->LoadDomain(made));
  EXPECT_EQ(made.name, "second");
  EXPECT_EQ(setup.DomainRows().size(), 2u);
}

TEST_F(CDlgSetupTest, DomainCopyAndDeleteAreSavedAtOnce) {
  AddUser(7, "anna");
  CDlgSetup& setup = Open();
  setup.OnDomainCopy();
  ASSERT_EQ(setup.DomainRows().size(), 2u);
  EXPECT_EQ(setup.DomainRows()[1].texts[0], "main");
  EXPECT_EQ(setup.DomainRows()[1].id, CDlgSetup::kFirstDomainCount + 1);
  // Selects the original explicitly, so that the copy in row 1 survives the deletion. The users of
  // the deleted domain go with it.
  setup.SelectDomain(0);
  prompter_.yesNo = {true};
  setup.OnDomainDelete();
  auto reader = OpenStore();
  EXPECT_EQ(reader->RecordIds("Domains"), std::vector<long>{CDlgSetup::kFirstDomainCount + 1});
  EXPECT_TRUE(reader->UserIds(kDomain).empty());
  EXPECT_EQ(setup.DomainRows().size(), 1u);
}

TEST_F(CDlgSetupTest, ClosingSavesSignalsAndBacksUp) {
  CDlgSetup& setup = Open();
  // Deliberately not saved here, so finding it in a newly opened store shows that closing saved
  // it. dbr is set to 0 for the same reason.
  ASSERT_TRUE(store_->WriteString("Global", "probe", "1"));
  (void)WriteMachineDword("Global", "dbr", 0);
  setup.OnClose();
  EXPECT_EQ(OpenStore()->ReadString("Global", "probe"), "1");
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 1u);
  EXPECT_EQ(backups_, 1);
}

TEST_F(CDlgSetupTest, DateColumnsSortOnTheStoredTime) {
  // "April" sorts before "March" as text; the stored times put March 2020 first.
  SaveTestUser(*store_, kDomain, 7, "late", "", [](CSUser& user) { user.created = 1586000000; });
  SaveTestUser(*store_, kDomain, 8, "early", "", [](CSUser& user) { user.created = 1584000000; });
  ASSERT_TRUE(store_->SaveConfig());
  CDlgSetup& setup = Open();
  // The first sort on the date column is ascending, the second reverses it.
  setup.SortUsers(1);
  EXPECT_EQ(setup.UserRows()[0].texts[0], "early");
  setup.SortUsers(1);
  EXPECT_EQ(setup.UserRows()[0].texts[0], "late");
  setup.SortUsers(0);
  EXPECT_EQ(setup.UserRows()[0].texts[0], "late") << "text columns start descending";
}

}  // namespace
