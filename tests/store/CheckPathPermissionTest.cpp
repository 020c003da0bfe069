/*
 * Checks the path rights of three kinds of account against real folders with set modes. Database
 * users are judged by their own entries followed by those of their group, system accounts by the
 * file rights of the identity in their token, and directory accounts by the system account of
 * their name or else by a template user. Each case goes through CheckPathPermission, which also
 * gives a reason text. The last test adds rule placements, which keep the rules between checks for
 * as long as the configuration stays the same.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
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

// Holds four folders with known modes: open can be read by everybody, private only by its owner.
// The base folder is set to 0755 as well, because another identity has to pass through it to reach
// open.
class CheckPathPermissionTest : public StoreTest {
protected:
  void SetUp() override {
    // Resolves links in the temporary folder's path, so that rules and checked paths are built on
    // the real location.
    base_ = fs::canonical(home_.path()).string() + "/";
    for (const char* folder : {"data/sub", "open", "private", "home"}) fs::create_directories(base_ + folder);
    ::chmod((base_ + "open").c_str(), 0755);
    ::chmod((base_ + "private").c_str(), 0700);
    WriteConfig("[Global]\r\ndbgperms=1\r\n");
    store_ = OpenStore();
    ::chmod(base_.c_str(), 0755);
  }

  // Joins the texts as they are: no leading slash is expected, and a trailing one is kept, so
  // "data" and "data/" give different texts for the same folder.
  std::string P(std::string_view relative) const { return base_ + std::string(relative); }

  int Check(const CSUser& user, std::string_view relative, int kind, const AccountToken* token = nullptr) {
    return store_->CheckPathPermission(user, P(relative), kind, P("home/"), token, &reason_);
  }

  // Group 40, "readers", which may only read "data", saved in `group`, and its user 3, which may do
  // everything there.
  CSUser MemberOfReaders(CSGroup& group) {
    group.id = 40;
    group.name = "readers";
    EXPECT_TRUE(group.SetPermission(P("data"), "R--------"));
    EXPECT_TRUE(store_->SaveGroup(group));
    // The user is not saved. Its own entries are taken from the object passed to the check, while
    // the group is looked up in the store by groupId.
    CSUser user;
    user.id = 3;
    user.domainId = 1;
    user.groupId = group.id;
    EXPECT_TRUE(user.SetPermission(P("data"), "RWAD-LCRI"));
    return user;
  }

  // The template user 9 of domain 1, of group `groupId`, with `rights` on `folder`, saved.
  CSUser SavedTemplate(std::string_view folder, std::string_view rights, int32_t groupId = 0) {
    CSUser templ;
    templ.id = 9;
    templ.domainId = 1;
    templ.groupId = groupId;
    EXPECT_TRUE(templ.SetPermission(P(folder), rights));
    EXPECT_TRUE(store_->SaveUser(templ));
    return templ;
  }

  std::string base_;
  std::string reason_;
  std::unique_ptr<CRegFuncSrvr> store_;
};

TEST_F(CheckPathPermissionTest, GroupEntriesComeAfterTheUsersOwn) {
  CSGroup group;
  CSUser user = MemberOfReaders(group);
  // Both entries fit the folder, and the later one decides: the user's RWAD-LCRI would allow the
  // write, but the group's R-------- follows it.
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
  // Without a token there is no identity to judge by, and the check refuses even a folder that
  // everybody may read.
  EXPECT_EQ(Check(user, "open/", kAccessRead), 0);
  if (::geteuid() != 0) GTEST_SKIP() << "the rights of another identity need root";
  AccountToken token;
  // An identity that neither owns the folders nor shares their group gets only the rights of
  // others: 0755 lets it read but not write, and 0700 gives it nothing.
  token.ids = platform::AccountIds{54321, 54321, {54321}};
  EXPECT_EQ(Check(user, "open/", kAccessRead, &token), 1) << reason_;
  EXPECT_EQ(Check(user, "open/", kAccessWrite, &token), 0);
  EXPECT_EQ(Check(user, "private/", kAccessList, &token), 0);
  // The path starts in the readable folder but leads to private, and it is refused just as private
  // itself is.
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
  // No token is needed here, since the name alone leads to the system account, whose file rights
  // then decide.
  EXPECT_EQ(Check(user, "open/", kAccessRead), 1) << reason_;
  EXPECT_EQ(Check(user, "private/", kAccessRead), 0);

  user.name = "kest-directory-only";
  // With no system account of that name and no template user set for the domain, nothing can grant
  // a right.
  EXPECT_EQ(Check(user, "open/", kAccessRead), 0);
  EXPECT_EQ(reason_, "No account rights - " + P("open/"));

  (void)SavedTemplate("data", "R----L--I");
  CSDomain domain;
  domain.id = 1;
  // The saved template has no effect until the domain names it. From then on its entries decide:
  // data/sub is reached through the I, and open is refused despite its mode, as no entry covers
  // it.
  domain.templateUser = 9;
  ASSERT_TRUE(store_->SaveDomain(domain));
  EXPECT_EQ(Check(user, "data/sub/", kAccessRead), 1) << reason_;
  EXPECT_EQ(Check(user, "data/", kAccessWrite), 0);
  EXPECT_EQ(Check(user, "open/", kAccessRead), 0);
}

// A session's checks keep the rules they read from the configuration and do not read them again
// while it is the same, but follow every change of it at the next check: of the group's rules, of
// a directory account's template user, a reload.
TEST_F(CheckPathPermissionTest, KeptRulesFollowEveryChangeOfTheConfiguration) {
  CSGroup group;
  const CSUser user = MemberOfReaders(group);
  CSUser templ = SavedTemplate("data/sub", "RW---L--I", group.id);
  ASSERT_TRUE(store_->SaveConfig());
  CSUser directory;
  directory.id = CRegFuncSrvr::kLoginDirectoryAccount;
  directory.domainId = 1;
  directory.name = "kest-directory-only";
  AccountToken token;
  token.templateUserId = 9;
  // Each account gets its own placements, as the kept rules belong to one template or group and
  // would otherwise replace each other.
  RulePlacements userPlacements;
  RulePlacements directoryPlacements;
  // The token is passed for the directory account only. It names template user 9 itself, so this
  // test saves no domain.
  const auto check = [&](const CSUser& who, std::string_view relative, int kind) {
    const bool templated = who.id == directory.id;
    return store_->CheckPathPermission(who, P(relative), kind, P("home/"),
                                       templated ? &token : nullptr, &reason_, -1,
                                       templated ? &directoryPlacements : &userPlacements);
  };
  const auto setGroup = [&](const char* rights) {
    ASSERT_TRUE(group.SetPermission(P("data"), rights));
    ASSERT_TRUE(store_->SaveGroup(group));
  };
  const auto setTemplate = [&](const char* rights) {
    ASSERT_TRUE(templ.SetPermission(P("data/sub"), rights));
    ASSERT_TRUE(store_->SaveUser(templ));
  };
  // The rows run in order and build on each other. The reload returns to what SaveConfig wrote
  // above, where the group may only read, so the write allowed two rows earlier is refused again.
  // The template's RW---L--I is back as well, until the next row replaces it.
  const struct {
    const char* what;
    std::function<void()> change;
    const CSUser& who;
    const char* path;
    int kind;
    int expected;
  } cases[] = {
      {"the group's rule comes last", [] {}, user, "data/", kAccessWrite, 0},
      {"the template's rule", [] {}, directory, "data/sub/", kAccessWrite, 1},
      {"the group's rule changed", [&] { setGroup("RW-------"); }, user, "data/", kAccessWrite, 1},
      {"another value changed", [&] { ASSERT_TRUE(store_->WriteInt("Global", "x", 1)); }, user,
       "data/", kAccessWrite, 1},
      {"the change undone by a reload", [&] { ASSERT_TRUE(store_->ReloadConfig()); }, user, "data/",
       kAccessWrite, 0},
      {"the template's rule changed", [&] { setTemplate("R----L--I"); }, directory, "data/sub/",
       kAccessWrite, 0},
      {"the template's group's rule", [] {}, directory, "data/", kAccessRead, 1},
      {"the template's group's rule changed", [&] { setGroup("---------"); }, directory, "data/",
       kAccessRead, 0},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(check(c.who, c.path, c.kind), c.expected) << c.what << ": " << reason_;
    // The rules the check read are kept for the configuration as it is: the next check does not
    // read them again.
    const bool templated = c.who.id == directory.id;
    // This has to equal the source the check used: the present generation and either the
    // template's id or the user's group id, with 0 for the other. A difference would make Read
    // call the function below and fail the test.
    const RulesSource source{store_->ConfigGeneration(), templated ? templ.id : 0,
                             templated ? 0 : user.groupId};
    const auto unread = [&] {
      ADD_FAILURE() << c.what << ": the rules were not kept";
      return std::shared_ptr<const ReadRules>();
    };
    (void)(templated ? directoryPlacements : userPlacements).Read(source, unread);
  }
  // The token still names the deleted template and the placements still hold its rules, yet the
  // check must refuse.
  ASSERT_TRUE(store_->DeleteUser(templ));
  EXPECT_EQ(check(directory, "data/sub/", kAccessRead), 0);
  EXPECT_EQ(reason_, "No account rights - " + P("data/sub/"));
}

}  // namespace
