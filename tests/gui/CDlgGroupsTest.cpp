/*
 * Runs the group list through its model without a window: groups are added, copied, deleted and
 * chosen. The fixture owns the list and the name that its group dialog callback reads. Results are
 * mostly read back through a newly opened store, so they show what was saved and not what the list
 * holds in memory.
 */
#include "gui/model/CDlgGroups.h"

#include "GuiTestSupport.h"
#include "gui/model/CDlgGroup.h"
#include "records/CSGroup.h"

namespace {

class CDlgGroupsTest : public GuiStoreTest {
protected:
  void SaveGroup(int32_t id, const std::string& name) {
    CSGroup group;
    group.id = id;
    group.name = name;
    ASSERT_TRUE(store_->SaveGroup(group));
    ASSERT_TRUE(store_->SaveConfig());
  }

  // The group list; New and Edit name the group `name_` through the group dialog.
  CDlgGroups& Open() {
    // The callback captures `this` and reads name_ when it runs, so a test may change name_ up to
    // the moment it calls OnNew.
    groups_ = std::make_unique<CDlgGroups>(*store_, prompter_, [this](CSGroup& group) {
      CDlgGroup dialog(prompter_, group);
      dialog.OnInitDialog();
      dialog.general.name = name_;
      dialog.PageShown(CDlgGroup::kPermissions);
      dialog.perms.OnAdd("/srv/team/", prompter_);
      return dialog.OnOK();
    });
    groups_->OnInitDialog();
    return *groups_;
  }

  std::vector<std::string> StoredNames() const {
    auto reader = OpenStore();
    std::vector<std::string> names;
    for (const long id : reader->RecordIds("Groups")) {
      CSGroup group;
      // The id has to be set before LoadGroup, which uses it to find the record. Groups that fail
      // to load are left out of the result.
      group.id = static_cast<int32_t>(id);
      if (reader->LoadGroup(group)) names.push_back(std::to_string(id) + ":" + group.name);
    }
    return names;
  }

  std::unique_ptr<CDlgGroups> groups_;
  std::string name_ = "team";
};

TEST_F(CDlgGroupsTest, NewAndCopiedGroupsTakeFreeIdsAndKeepEveryRecord) {
  // With the counter at 10 the next id would be 11, which "old" has taken. The new group gets 111,
  // the copy gets 112, and the counter ends at 112.
  ASSERT_TRUE(store_->WriteInt("Global", "UserCnt", 10));
  SaveGroup(11, "old");
  CDlgGroups& groups = Open();
  groups.OnNew();
  groups.SetSelection({0});
  groups.OnCopy();
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"11:old", "111:team", "112:old"}));
  EXPECT_EQ(OpenStore()->ReadInt("Global", "UserCnt", 0), 112);
  CSGroup made;
  made.id = 111;
  ASSERT_TRUE(OpenStore()->LoadGroup(made));
  EXPECT_EQ(made.Permissions(), std::vector<std::string>{"/srv/team/,---------"});
}

TEST_F(CDlgGroupsTest, DeleteRemovesExactlyTheSelectedGroups) {
  for (int32_t id = 1; id <= 4; ++id) SaveGroup(id, "g" + std::to_string(id));
  CDlgGroups& groups = Open();
  // The selection holds zero-based rows, so {1, 3} means the groups with ids 2 and 4.
  groups.SetSelection({1, 3});
  groups.OnDelete();
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"1:g1", "3:g3"}));
  ASSERT_EQ(groups.Rows().size(), 2u);
  EXPECT_EQ(groups.Rows()[0].texts[0], "g1");
  EXPECT_EQ(groups.Rows()[1].texts[0], "g3");
}

TEST_F(CDlgGroupsTest, SelectHandsOverTheFirstSelectedGroup) {
  SaveGroup(1, "g1");
  SaveGroup(2, "g2");
  CDlgGroups& groups = Open();
  groups.OnSelect();
  EXPECT_EQ(groups.chosenId, 0);
  // Row 0 wins although 1 is listed first: the choice goes by row order, not by the order of
  // selection.
  groups.SetSelection({1, 0});
  groups.OnSelect();
  EXPECT_EQ(groups.chosenId, 1);
  EXPECT_EQ(groups.chosenName, "g1");
}

TEST_F(CDlgGroupsTest, AGroupNameTheFileCannotKeepIsRefused) {
  // UTF-8 for U+0100, the first character above U+00FF.
  name_ = "\xC4\x80";
  const std::string before = FileText(ConfigPath());
  Open().OnNew();
  EXPECT_EQ(FileText(ConfigPath()), before);
  EXPECT_TRUE(groups_->Rows().empty());
}

}  // namespace
