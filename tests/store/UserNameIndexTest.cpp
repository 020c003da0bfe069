// Users found by name among many, through every kind of change of the configuration.
#include <functional>
#include <string>
#include <vector>

#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"

namespace {

constexpr int kUsers = 1000;
// The ids run from 101 to 1100, clear of the ones the tests pick by hand (13, 14, 50 and 5000
// upwards), so no added record replaces a numbered one.
constexpr int32_t kFirstId = 101;  // "user<i>" has the id kFirstId + i - 1

// A record as an administrator's script writes it into the file.
std::string Record(const std::string& section, int domain, int32_t id, const std::string& name) {
  // The section is passed apart from the id so that the two can differ in form, as with section
  // "0014" and Id=14.
  return "[" + section + "]\r\nId=" + std::to_string(id) + "\r\nIdd=" + std::to_string(domain) +
         "\r\nUser=" + name + "\r\nHm=/srv/" + name + "/\r\n";
}

// The records of "user1" to "user<kUsers>" of domain 1.
std::string ManyRecords() {
  std::string text;
  for (int i = 1; i <= kUsers; ++i) {
    const int32_t id = kFirstId + i - 1;
    text += Record("Domains\\1\\Users\\" + std::to_string(id), 1, id, "user" + std::to_string(i));
  }
  return text;
}

// An expected lookup result; id 0 means that no user is found.
struct Found {
  uint32_t domain;
  const char* name;
  bool ignoreCase;
  long id;  // FindUserId
};

// Steps run in order on the same two stores, so each one starts from what the earlier ones left.
struct Step {
  const char* label;
  std::function<void(CRegFuncSrvr& store, CRegFuncSrvr& other)> change;
  std::vector<Found> found;
};

// ASSERT_TRUE needs a void function and leaves just this helper when it fails; the calling step
// goes on.
void SaveNamed(CRegFuncSrvr& store, int32_t id, const std::string& name) {
  CSUser user;
  user.id = id;
  user.domainId = 1;
  user.name = name;
  ASSERT_TRUE(store.SaveUser(user));
}

TEST_F(StoreTest, FindsAUserByNameAmongManyThroughEveryChange) {
  // The extra records come after the thousand. "user7" exists in both domains, with id 107 in
  // domain 1 and 5000 in domain 2, so a lookup that ignored the domain would show up.
  WriteConfig("[Domains\\1]\r\nD1=one\r\n" + ManyRecords() +
              Record("Domains\\2\\Users\\5000", 2, 5000, "user7") +  // another domain
              Record("domains\\1\\users\\13", 1, 13, "lower") +      // names without case
              Record("Domains\\1\\Users\\0014", 1, 14, "padded"));   // not user 14's record
  auto store = OpenStore();
  // Both stores read the same file now and then change separately; `other` plays the second
  // process in the later steps.
  auto other = OpenStore();
  const Step steps[] = {
      {"as written",
       [](CRegFuncSrvr&, CRegFuncSrvr&) {},
       {{1, "user1", false, kFirstId},
        {1, "USER1000", true, kFirstId + 999},
        {1, "USER1000", false, 0},
        {2, "user7", false, 5000},
        {2, "user8", true, 0},
        {1, "Lower", true, 13},
        {1, "padded", false, 0},
        {1, "nobody", true, 0}}},
      {"renamed by a save",
       [](CRegFuncSrvr& store, CRegFuncSrvr&) {
         // Loading first keeps the record's other values, so the save changes the name alone:
         // user500, id 600.
         CSUser user;
         user.id = kFirstId + 499;
         user.domainId = 1;
         ASSERT_TRUE(store.LoadUser(user));
         user.name = "Renamed";
         ASSERT_TRUE(store.SaveUser(user));
       },
       {{1, "user500", true, 0}, {1, "renamed", true, kFirstId + 499}}},
      {"renamed by a value written into its section named in other letter case",
       [](CRegFuncSrvr& store, CRegFuncSrvr&) {
         // This changes the name without SaveUser, so the lookup by name has to follow plain value
         // writes too.
         ASSERT_TRUE(store.WriteString("domains\\1\\users\\" + std::to_string(kFirstId + 500),
                                       "user", "Other"));
       },
       {{1, "user501", true, 0}, {1, "OTHER", true, kFirstId + 500}}},
      {"a second user of a name, later in the file",
       [](CRegFuncSrvr& store, CRegFuncSrvr&) { SaveNamed(store, 50, "user1"); },
       {{1, "user1", false, kFirstId}}},
      {"the first of them deleted",
       [](CRegFuncSrvr& store, CRegFuncSrvr&) {
         // Until now id 101 won for "user1" by standing earlier in the file, although 50 is the
         // lower id. Deleting it must uncover 50 and leave user2 at 102.
         CSUser user;
         user.id = kFirstId;
         user.domainId = 1;
         ASSERT_TRUE(store.DeleteUser(user));
       },
       {{1, "user1", false, 50}, {1, "user2", false, kFirstId + 1}}},
      {"read again after another process saved",
       [](CRegFuncSrvr& store, CRegFuncSrvr& other) {
         // `other` never saw this store's unsaved changes, so its file still has user500 and the
         // deleted user1, and the reload brings both back. The save after the reload shows that
         // new names are still picked up.
         SaveNamed(other, 7000, "fresh");
         ASSERT_TRUE(other.SaveConfig());
         ASSERT_TRUE(store.ReloadConfig());
         SaveNamed(store, 7001, "later");
       },
       // What was not saved is gone.
       {{1, "fresh", false, 7000},
        {1, "later", false, 7001},
        {1, "user500", false, kFirstId + 499},
        {1, "renamed", true, 0},
        {1, "user1", false, kFirstId}}},
      {"saved over another process's save",
       [](CRegFuncSrvr& store, CRegFuncSrvr& other) {
         // Here the store does not reload before saving, so its own save has to take in the
         // other's record: 8001 must be found beside 8000.
         SaveNamed(other, 8001, "theirs");
         ASSERT_TRUE(other.SaveConfig());
         SaveNamed(store, 8000, "mine");
         ASSERT_TRUE(store.SaveConfig());
       },
       {{1, "theirs", false, 8001}, {1, "mine", false, 8000}, {1, "fresh", false, 7000}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change(*store, *other);
    for (const Found& f : step.found) {
      EXPECT_EQ(store->FindUserId(f.domain, f.name, f.ignoreCase), f.id) << f.name;
      if (f.ignoreCase) continue;
      // This lookup has no letter case option, so it is compared for exact-case entries alone; it
      // reports a missing user as -1 where FindUserId gives 0.
      EXPECT_EQ(store->FindUserInDomain(f.domain, f.name), f.id == 0 ? -1 : f.id) << f.name;
    }
  }
}

TEST_F(StoreTest, LoginsFindTheirUserAmongMany) {
  WriteConfig(ManyRecords());
  auto store = OpenStore();
  CSUser last;
  // The last record, id 101 + 1000 - 1 = 1100. The written records carry no password, so one is
  // saved before the logins.
  last.id = kFirstId + kUsers - 1;
  last.domainId = 1;
  ASSERT_TRUE(store->LoadUser(last));
  last.password = "Pass-word1";
  ASSERT_TRUE(store->SaveUser(last));
  const std::string name = "user" + std::to_string(kUsers);
  EXPECT_EQ(store->CheckUserLogin(1, name, "Pass-word1", false), last.id);
  EXPECT_EQ(store->CheckUserLogin(1, "USER" + std::to_string(kUsers), "Pass-word1", true), last.id);
  EXPECT_EQ(store->CheckUserLogin(1, name, "wrong", false), CRegFuncSrvr::kLoginRefused);
  EXPECT_EQ(store->CheckAccountState(1, name, false), last.id);
}

}  // namespace
