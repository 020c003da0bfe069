/*
 * Takes the fixture's two users through the pick dialog and Setup, tries a clashing name, then
 * deletes one user and at last the whole domain. The steps share one store, so each count builds
 * on the step before.
 */
#include <gtest/gtest.h>

#include "DatabaseUsers.h"
#include "gui/model/CDlgPickUser.h"
#include "gui/model/CDlgSetup.h"
#include "gui/model/CUserProps.h"

namespace {

TEST_F(DatabaseUsersTest, AreListedPickedCheckedAndDeleted) {
  EXPECT_TRUE(store_->RecordIds("Domains\\5\\Users").empty()) << "kept in the database only";
  CDlgPickUser picker(*store_, kDomain);
  picker.OnInitDialog();
  ASSERT_EQ(picker.Rows().size(), 2u);
  picker.OnOK(0);
  EXPECT_EQ(picker.chosenName, "Anna");
  EXPECT_EQ(picker.chosenId, 102);

  CDlgSetup setup(*store_, prompter_, {});
  setup.SetUserEditor([this](CSUser& user, bool isNew) {
    CUserProps dialog(*store_, prompter_, user, isNew);
    dialog.OnInitDialog();
    // IgnoreNameCase() runs before OnUserNew() calls this editor, so "ANNA" counts as the stored
    // "Anna" and is refused.
    dialog.general.userName = "ANNA";
    return dialog.OnOK();
  });
  setup.OnInitDialog();
  setup.SelectDomain(0);
  ASSERT_EQ(setup.UserRows().size(), 2u);
  IgnoreNameCase();
  setup.OnUserNew();
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Username already exists..."});

  ASSERT_TRUE(store_->WriteInt("Global", "askdu", 1));
  setup.SelectUsers({0});
  setup.OnUserDelete();
  EXPECT_EQ(store_->UserIds(kDomain).size(), 1u);
  ASSERT_EQ(setup.UserRows().size(), 1u);
  prompter_.yesNo = {true};
  setup.OnDomainDelete();
  EXPECT_TRUE(store_->UserIds(kDomain).empty()) << "a deleted domain's database users go with it";
}

}  // namespace
