/*
 * Builds a store whose users live in a database table: the table is made first, the configuration
 * that turns ODBC on is written before the base fixture sets up, and the connection settings and
 * two users follow.
 */
#pragma once

#include <string>

#include "GuiTestSupport.h"
#include "store/MachineRegistry.h"
#include "store/UserAdmin.h"
#include "tests/kestdb/OdbcTestSource.h"

// Users kept in a SQLite database through the SQLite ODBC driver.
class DatabaseUsersTest : public GuiStoreTest {
protected:
  void SetUp() override {
    ASSERT_EQ(source_.error(), "");
    std::string message;
    ASSERT_TRUE(source_.CreateUsersTable(message)) << message;
    WriteConfig("[Global]\r\nodbc=1\r\n");
    GuiStoreTest::SetUp();
    std::string password = source_.password();
    ASSERT_TRUE(store_->EncryptValue(password));
    ASSERT_EQ(
        WriteMachineString(machine::kGlobal, "ODBC1", kest::test::OdbcTestSource::kDataSource), 0);
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC2", source_.user()), 0);
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC3", password), 0);
    ASSERT_TRUE(store_->InitUserDatabase());
    // The names are added against alphabetical order, so a sorted list can be told from one in
    // order of insertion.
    for (const char* name : {"zoe", "Anna"}) {
      CSUser user;
      user.domainId = kDomain;
      user.name = name;
      ASSERT_TRUE(UserAdmin(*store_).AddUser(user, 100, true).Done());
    }
  }

  kest::test::OdbcTestSource source_{kest::test::DbKind::SQLite};
};
