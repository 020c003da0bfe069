// User records in the configuration file.
#include <ctime>

#include "records/CSDomain.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/store/UserSamples.h"

namespace {

using kest::test::ExpectSameUser;
using kest::test::SampleUser;

// Gives the key for a lookup: the store finds a user by id and domain id together, so both must be
// set before LoadUser or DeleteUser.
CSUser Requested(int32_t id, int32_t domainId) {
  CSUser user;
  user.id = id;
  user.domainId = domainId;
  return user;
}

// The lambda keeps the pointer, not the time. The variable must therefore outlive the store, and a
// new value in it counts from the next reading of the clock.
StoreOptions FixedClock(std::time_t* now) {
  StoreOptions options;
  options.clock = [now] { return *now; };
  return options;
}

TEST_F(StoreTest, EveryUserFieldSurvivesSaveAndLoad) {
  auto store = OpenStore();
  CSUser saved = SampleUser(5, 2, "J\xC3\xBCrgen O'Brien");
  saved.password = std::string(99, 'p');  // the longest password a user may have
  ASSERT_TRUE(store->SaveUser(saved)) << store->LastFileError();
  ASSERT_TRUE(store->SaveConfig());

  // A second store has only the files to read from, so the comparison covers what SaveConfig wrote
  // and not what the first store still holds in memory.
  auto other = OpenStore();
  CSUser loaded = Requested(5, 2);
  ASSERT_TRUE(other->LoadUser(loaded));
  ExpectSameUser(loaded, saved);

  // Secrets are never in the file in clear; the login values are in the statistics file.
  const std::string config = FileText(ConfigPath());
  EXPECT_EQ(config.find(std::string(99, 'p')), std::string::npos);
  EXPECT_EQ(config.find("Ab3!xY"), std::string::npos);
  EXPECT_EQ(config.find("llg="), std::string::npos);
  EXPECT_NE(FileText(StatsPath()).find("tlg="), std::string::npos);
}

TEST_F(StoreTest, MissingUserDoesNotLoad) {
  auto store = OpenStore();
  CSUser user = Requested(9, 1);
  EXPECT_FALSE(store->LoadUser(user));
  // A failed load clears the id that was passed in, so the record cannot serve as a key again
  // until its id is set.
  EXPECT_EQ(user.id, 0);
  EXPECT_EQ(FileText(ConfigPath()).find("Users"), std::string::npos);  // never made by a load
}

TEST_F(StoreTest, UserWithTextTheFileCannotHoldIsRefused) {
  auto store = OpenStore();
  // The three bytes are one character, U+540D. The accented name in
  // EveryUserFieldSurvivesSaveAndLoad uses U+00FC, which is within the limit.
  CSUser user = SampleUser(5, 2, "\xE5\x90\x8D");  // above U+00FF
  EXPECT_FALSE(store->SaveUser(user));
  EXPECT_FALSE(store->LastFileError().empty());
  CSUser tooLong = SampleUser(6, 2, "bob");
  tooLong.password = std::string(113, 'x');  // cannot be encrypted
  EXPECT_FALSE(store->SaveUser(tooLong));
  // A refused save must leave no partial record behind, so neither id may load afterwards.
  CSUser loaded = Requested(5, 2);
  EXPECT_FALSE(store->LoadUser(loaded));
  loaded = Requested(6, 2);
  EXPECT_FALSE(store->LoadUser(loaded));
}

TEST_F(StoreTest, ShorterListsLeaveNoStaleEntries) {
  auto store = OpenStore();
  CSUser user = SampleUser(5, 2, "bob");
  user.ClearPermissions();
  // The first save writes eight permissions and four address rules; the second has five and one.
  // The entries in between are the ones that could be left over.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(user.SetPermission("/p" + std::to_string(i) + "/", "R"));
  user.addressRules.RemoveAll();
  for (int i = 0; i < 4; ++i) user.addressRules.AddEntry("10.0.0." + std::to_string(i) + ",1");
  ASSERT_TRUE(store->SaveUser(user));

  user.ClearPermissions();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(user.SetPermission("/q" + std::to_string(i) + "/", "RW"));
  user.addressRules.RemoveAll();
  user.addressRules.AddEntry("10.1.0.0/16,0");
  ASSERT_TRUE(store->SaveUser(user));

  CSUser loaded = Requested(5, 2);
  ASSERT_TRUE(store->LoadUser(loaded));
  EXPECT_EQ(loaded.Permissions(), user.Permissions());
  EXPECT_EQ(loaded.addressRules.EntryCount(), 1);
  // Entries 5 to 7 can come only from the first save. Reading the section directly shows that they
  // are gone from the store, and not merely skipped when the user is loaded.
  for (int i = 5; i < 8; ++i) EXPECT_EQ(store->ReadString("Domains\\2\\Users\\5\\Perms", std::to_string(i)), "");
  EXPECT_EQ(store->ReadString("Domains\\2\\Users\\5\\UAccess", "1"), "");
}

TEST_F(StoreTest, LegacyAccessRulesMoveToUAccessOnSave) {
  WriteConfig(
      "[Domains\\1\\Users\\5]\r\nId=5\r\nIdd=1\r\nUser=bob\r\n"
      "[Domains\\1\\Users\\5\\Access]\r\n0=10.0.0.1,1\r\n"
      "[Domains\\1\\Users\\5\\UAccess]\r\n0=10.9.9.9,0\r\n");
  auto store = OpenStore();
  CSUser user = Requested(5, 1);
  ASSERT_TRUE(store->LoadUser(user));
  ASSERT_EQ(user.addressRules.EntryCount(), 1);
  EXPECT_EQ(*user.addressRules.EntryText(0), "10.0.0.1,1");

  ASSERT_TRUE(store->SaveUser(user));
  ASSERT_TRUE(store->SaveConfig());
  const std::string text = FileText(ConfigPath());
  // The old section has to go with the save. Since the load prefers Access, a section left there
  // would hide the rules that the save put into UAccess.
  EXPECT_EQ(text.find("Users\\5\\Access]"), std::string::npos);
  auto other = OpenStore();
  CSUser reloaded = Requested(5, 1);
  ASSERT_TRUE(other->LoadUser(reloaded));
  ASSERT_EQ(reloaded.addressRules.EntryCount(), 1);
  EXPECT_EQ(*reloaded.addressRules.EntryText(0), "10.0.0.1,1");
}

TEST_F(StoreTest, FindUserIdByNameAndCase) {
  auto store = OpenStore();
  ASSERT_TRUE(store->SaveUser(SampleUser(3, 1, "alice")));
  CSUser bob = SampleUser(4, 1, "Bob");
  // FindUserId answers -14 for a disabled user, so the flag is cleared to get the id first; the
  // test sets it again further down.
  bob.disabled = 0;
  ASSERT_TRUE(store->SaveUser(bob));
  CSUser accented = SampleUser(6, 1, "J\xC3\x9CRGEN");
  accented.disabled = 0;
  ASSERT_TRUE(store->SaveUser(accented));
  ASSERT_TRUE(store->SaveUser(SampleUser(7, 2, "bob")));  // another domain

  struct Case {
    const char* name;
    bool ignoreCase;
    long expected;
  } cases[] = {
      {"Bob", false, 4}, {"bob", true, 4}, {"bob", false, 0}, {"BOB", true, 4},
      {"j\xC3\xBCrgen", true, 6}, {"j\xC3\xBCrgen", false, 0}, {"carol", true, 0},
  };
  // The result is the id, or 0 when no name matches. Ignoring case reaches beyond ASCII: U+00DC in
  // the stored name matches U+00FC in the one looked for.
  for (const Case& c : cases) EXPECT_EQ(store->FindUserId(1, c.name, c.ignoreCase), c.expected) << c.name;
  EXPECT_EQ(store->FindUserInDomain(1, "Bob"), 4);
  // This lookup is exact in case and reports a missing name as -1, where FindUserId gives 0, so
  // callers cannot test both results alike.
  EXPECT_EQ(store->FindUserInDomain(1, "bob"), -1);
  EXPECT_EQ(store->FindUserInDomain(2, "bob"), 7);

  bob.disabled = 1;
  ASSERT_TRUE(store->SaveUser(bob));
  EXPECT_EQ(store->FindUserId(1, "bob", true), -14);
  EXPECT_EQ(store->FindUserInDomain(1, "Bob"), 4);  // disabled users are found too
  // The disabled user 4 is still listed, while user 7 belongs to domain 2 and is left out.
  EXPECT_EQ(store->UserIds(1), (std::vector<long>{3, 4, 6}));
  EXPECT_EQ(store->CountAllUsers(), 0);  // users of domains that do not exist are not counted
  for (uint32_t id : {1u, 2u}) {
    CSDomain domain;
    domain.id = id;
    ASSERT_TRUE(store->SaveDomain(domain));
  }
  // Three users in domain 1 and one in domain 2 count once both domains are saved.
  EXPECT_EQ(store->CountAllUsers(), 4);
}

TEST_F(StoreTest, DeleteUserRemovesItsSectionsAndLoginValues) {
  auto store = OpenStore();
  ASSERT_TRUE(store->SaveUser(SampleUser(5, 2, "bob")));
  // Id 50 starts with the digit 5, so this user would be lost if the delete compared section names
  // by prefix alone.
  ASSERT_TRUE(store->SaveUser(SampleUser(50, 2, "carol")));
  EXPECT_TRUE(store->DeleteUser(Requested(5, 2)));
  EXPECT_FALSE(store->DeleteUser(Requested(5, 2)));
  ASSERT_TRUE(store->SaveConfig());
  // The patterns end in a bracket or a backslash, so that the sections of user 50, which must
  // stay, do not match them.
  EXPECT_EQ(FileText(ConfigPath()).find("Users\\5]"), std::string::npos);
  EXPECT_EQ(FileText(ConfigPath()).find("Users\\5\\"), std::string::npos);
  EXPECT_EQ(FileText(StatsPath()).find("Users\\5]"), std::string::npos);
  CSUser kept = Requested(50, 2);
  EXPECT_TRUE(store->LoadUser(kept));
}

TEST_F(StoreTest, ExpiredAccountsAreRemovedOrDisabled) {
  std::time_t now = 1'700'000'000;
  auto store = OpenStore(FixedClock(&now));
  // A date of 0 means none, and a date takes effect only when the clock is past it. With the clock
  // at 1'700'000'000, a date of 1'699'999'999 has expired, while one equal to the clock has not.
  struct Case {
    int32_t removeOn;
    int32_t disableOn;
    bool removed;
    bool disabled;
  } cases[] = {
      {0, 0, false, false},
      {1'699'999'999, 0, true, false},
      {0, 1'699'999'999, false, true},
      {1'700'000'000, 1'700'000'000, false, false},  // not later yet
      {1'700'000'100, 0, false, false},
  };
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(++id);
    CSUser user = SampleUser(id, 1, "u" + std::to_string(id));
    user.disabled = 0;
    user.removeOn = c.removeOn;
    user.disableOn = c.disableOn;
    ASSERT_TRUE(store->SaveUser(user));
    EXPECT_EQ(store->RemoveIfExpired(user), c.removed);
    EXPECT_EQ(store->DisableIfExpired(user), c.disabled);
    // Loading again checks the stored record, since the user object passed to the two calls could
    // have changed alone.
    CSUser loaded = Requested(id, 1);
    EXPECT_EQ(store->LoadUser(loaded), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(loaded.disabled, c.disabled ? 1 : 0);
    }
  }
}

TEST_F(StoreTest, SessionSavesNeverUndoAnAdministratorsChange) {
  std::time_t now = 1'700'000'000;
  auto store = OpenStore(FixedClock(&now));
  CSUser original = SampleUser(5, 2, "bob");
  original.disabled = 0;
  original.loginCount = 7;
  original.failureCount = 0;
  ASSERT_TRUE(store->SaveUser(original));

  // The session's copy is taken before the administrator's save, so from here on it holds an old
  // password, old rights and disabled 0. Writing it back whole would undo that save.
  CSUser session = Requested(5, 2);
  ASSERT_TRUE(store->LoadUser(session));
  // Meanwhile the administrator disables the user and sets a new password and new rights.
  CSUser admin = Requested(5, 2);
  ASSERT_TRUE(store->LoadUser(admin));
  admin.disabled = 1;
  admin.password = "NewSecret1";
  admin.ClearPermissions();
  ASSERT_TRUE(admin.SetPermission("/only/", "R"));
  ASSERT_TRUE(store->SaveUser(admin));

  // The login count goes from 7 to 8 and lastLogin takes the time of the clock, both in the
  // session's object and in the stored record.
  ASSERT_TRUE(store->RecordLogin(session));
  EXPECT_EQ(session.loginCount, 8);
  EXPECT_EQ(session.lastLogin, 1'700'000'000);
  session.failureCount = 2;
  session.lockedUntil = 1'700'000'600;
  // The mask names the group of fields to write. The lock values reach the store, while the
  // outdated password and rights in the same object do not.
  ASSERT_TRUE(store->SaveUserFields(session, CRegFuncSrvr::kUserLockOut));

  CSUser stored = Requested(5, 2);
  ASSERT_TRUE(store->LoadUser(stored));
  EXPECT_EQ(stored.disabled, 1);
  EXPECT_EQ(stored.password, "NewSecret1");
  EXPECT_EQ(stored.Permissions(), admin.Permissions());
  EXPECT_EQ(stored.loginCount, 8);
  EXPECT_EQ(stored.lastLogin, 1'700'000'000);
  EXPECT_EQ(stored.failureCount, 2);
  EXPECT_EQ(stored.lockedUntil, 1'700'000'600);

  // A password change writes the password and its dates only.
  session.password = "Changed22";
  // One day after the clock's time, so the value differs from the lastLogin stored above.
  session.passwordDate = 1'700'086'400;
  ASSERT_TRUE(store->SaveUserFields(session, CRegFuncSrvr::kUserPassword));
  ASSERT_TRUE(store->LoadUser(stored));
  EXPECT_EQ(stored.password, "Changed22");
  EXPECT_EQ(stored.passwordDate, 1'700'086'400);
  EXPECT_EQ(stored.disabled, 1);

  // A deleted user is not brought back by a session.
  ASSERT_TRUE(store->DeleteUser(stored));
  // Saving single fields needs a record that still exists; otherwise a session that outlives its
  // user would create a partial one.
  EXPECT_FALSE(store->RecordLogin(session));
  EXPECT_FALSE(store->SaveUserFields(session, CRegFuncSrvr::kUserLockOut));
  CSUser gone = Requested(5, 2);
  EXPECT_FALSE(store->LoadUser(gone));
}

}  // namespace
