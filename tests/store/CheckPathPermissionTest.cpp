#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "accounts/AccountAccess.h"
#include "accounts/PathRights.h"
#include "records/CSDomain.h"
#include "records/CSGroup.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"

namespace {

namespace fs = std::filesystem;

class CheckPathPermissionTest : public StoreTest {
protected:
  void SetUp() override {
    base_ = fs::canonical(home_.path()).string() + "/";
    for (const char* folder : {"data/sub", "open", "private", "home"}) fs::create_directories(base_ + folder);
    ::chmod((base_ + "open").c_str(), 0755);
    ::chmod((base_ + "private").c_str(), 0700);
    WriteConfig("[Global]\r\ndbgperms=1\r\n");
    store_ = OpenStore();
    ::chmod(base_.c_str(), 0755);
  }

  std::string P(std::string_view relative) const { return base_ + std::string(relative); }

  int Check(const CSUser& user, std::string_view relative, int kind, const AccountToken* token = nullptr) {
    return store_->CheckPathPermission(user, P(relative), kind, P("home/"), token, &reason_);
  }

  std::string base_;
  std::string reason_;
  std::unique_ptr<CRegFuncSrvr> store_;
};

TEST_F(CheckPathPermissionTest, GroupEntriesComeAfterTheUsersOwn) {
  CSGroup group;
  group.id = 40;
  group.name = "readers";
  ASSERT_TRUE(group.SetPermission(P("data"), "R--------"));
  ASSERT_TRUE(store_->SaveGroup(group));
  CSUser user;
  user.id = 3;
  user.domainId = 1;
  user.groupId = 40;
  ASSERT_TRUE(user.SetPermission(P("data"), "RWAD-LCRI"));
  EXPECT_EQ(Check(user, "data/", kAccessWrite), 0);
  EXPECT_EQ(reason_, "Perms/failure - " + P("data/") + "\r\n" + P("data") + ",RWAD-LCRI");
  EXPECT_EQ(Check(user, "data/", kAccessRead), 1);
  EXPECT_EQ(Check(user, "data/sub/", kAccessWrite), 1);  // the group entry does not inherit
  user.groupId = 41;                                     // no such group: the user's entries alone
  EXPECT_EQ(Check(user, "data/", kAccessWrite), 1);
}

TEST_F(CheckPathPermissionTest, SystemAccountsNeedTheirToken) {
  CSUser user;
  user.id = CRegFuncSrvr::kLoginSystemAccount;
  user.name = "someone";
  EXPECT_EQ(Check(user, "open/", kAccessRead), 0);
  if (::geteuid() != 0) GTEST_SKIP() << "the rights of another identity need root";
  AccountToken token;
  token.ids = platform::AccountIds{54321, 54321, {54321}};
  EXPECT_EQ(Check(user, "open/", kAccessRead, &token), 1) << reason_;
  EXPECT_EQ(Check(user, "open/", kAccessWrite, &token), 0);
  EXPECT_EQ(Check(user, "private/", kAccessList, &token), 0);
  EXPECT_EQ(Check(user, "open/../private/", kAccessRead, &token), 0);
  EXPECT_EQ(Check(user, "open/a\x01", kAccessRead, &token), 0);
  EXPECT_EQ(reason_, "Bad characters - " + P("open/a\x01"));
}

TEST_F(CheckPathPermissionTest, DirectoryAccountsUseTheirSystemAccountOrTheTemplate) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rights of another identity need root";
  CSUser user;
  user.id = CRegFuncSrvr::kLoginDirectoryAccount;
  user.domainId = 1;
  user.name = "nobody";  // a system account of every Debian machine
  EXPECT_EQ(Check(user, "open/", kAccessRead), 1) << reason_;
  EXPECT_EQ(Check(user, "private/", kAccessRead), 0);

  user.name = "kest-directory-only";
  EXPECT_EQ(Check(user, "open/", kAccessRead), 0);
  EXPECT_EQ(reason_, "No account rights - " + P("open/"));

  CSUser templ;
  templ.id = 9;
  templ.domainId = 1;
  templ.name = "base";
  ASSERT_TRUE(templ.SetPermission(P("data"), "R----L--I"));
  ASSERT_TRUE(store_->SaveUser(templ));
  CSDomain domain;
  domain.id = 1;
  domain.templateUser = 9;
  ASSERT_TRUE(store_->SaveDomain(domain));
  EXPECT_EQ(Check(user, "data/sub/", kAccessRead), 1) << reason_;
  EXPECT_EQ(Check(user, "data/", kAccessWrite), 0);
  EXPECT_EQ(Check(user, "open/", kAccessRead), 0);
}

}  // namespace
