#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "common/MachineRegistry.h"
#include "common/UserAdmin.h"
#include "gui/model/CDlgPickUser.h"
#include "gui/model/CDlgSetup.h"
#include "gui/model/CUserProps.h"
#include "tests/kestdb/OdbcTestSource.h"

namespace {

using kest::test::DbKind;
using kest::test::OdbcTestSource;

// Users kept in a SQLite database through the SQLite ODBC driver.
class DatabaseUsersTest : public GuiStoreTest {
protected:
  void SetUp() override {
    ASSERT_EQ(source_.error(), "");
    std::string message;
    ASSERT_TRUE(source_.Run(
        std::string("CREATE TABLE USERS (ID INTEGER PRIMARY KEY, USERNAME VARCHAR(100), DATA ") +
            source_.BlobType() + ")",
        message))
        << message;
    WriteConfig("[Global]\r\nodbc=1\r\n");
    GuiStoreTest::SetUp();
    std::string password = source_.password();
    ASSERT_TRUE(store_->EncryptValue(password));
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC1", OdbcTestSource::kDataSource), 0);
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC2", source_.user()), 0);
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC3", password), 0);
    ASSERT_TRUE(store_->InitUserDatabase());
    for (const char* name : {"zoe", "Anna"}) {
      CSUser user;
      user.domainId = kDomain;
      user.name = name;
      ASSERT_TRUE(UserAdmin(*store_).AddUser(user, 100, true).Done());
    }
  }

  OdbcTestSource source_{DbKind::SQLite};
};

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
