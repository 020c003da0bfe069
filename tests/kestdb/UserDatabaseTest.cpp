// Users kept in the ODBC user database, against SQLite and PostgreSQL, in the single table
// "USERS" and in the per-domain table "USERSD".
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

#include "common/LogSink.h"
#include "platform/AtomicFile.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"
#include "tests/kestdb/OdbcTestSource.h"
#include "tests/store/UserSamples.h"
#include "tests/support/TempHome.h"

namespace {

using kest::test::DbKind;
using kest::test::OdbcTestSource;

// One combination of database and table layout; perDomain selects USERSD, whose key is the id
// together with the domain, instead of USERS, whose key is the id alone.
struct TableCase {
  DbKind kind;
  bool perDomain;
};

// Gives for example "PostgreSQL_USERSD". GoogleTest accepts just letters, digits and underscores
// in such names.
std::string CaseName(const TableCase& c) {
  return std::string(kest::test::DbKindName(c.kind)) + (c.perDomain ? "_USERSD" : "_USERS");
}

// GoogleTest finds this by argument type; without it a failure would show the struct as raw bytes.
void PrintTo(const TableCase& c, std::ostream* out) { *out << CaseName(c); }

// Runs each test once per TableCase. Both tables exist in every run, and the setting ODBC4 decides
// which of them the store uses.
class UserDatabaseTest : public ::testing::TestWithParam<TableCase> {
protected:
  void SetUp() override {
    source_ = std::make_unique<OdbcTestSource>(GetParam().kind);
    ASSERT_EQ(source_->error(), "");
    const std::string blob = source_->BlobType();
    std::string message;
    ASSERT_TRUE(source_->CreateUsersTable(message)) << message;
    ASSERT_TRUE(source_->Run("CREATE TABLE USERSD (ID INTEGER, USERNAME VARCHAR(100), DATA " + blob +
                                 ", DOMAIN INTEGER, PRIMARY KEY (ID, DOMAIN))",
                             message)) << message;
    const std::string config = std::string("[Global]\r\nodbc=1\r\nODBC4=") + (GetParam().perDomain ? "1" : "0") + "\r\n";
    ASSERT_EQ(platform::WriteFileAtomically(home_.path() / "config.dat", config), 0);
    // The order matters: SetSource opens the config.dat written above, and OpenStore connects with
    // the values that SetSource leaves behind.
    SetSource(OdbcTestSource::kDataSource);
    store_ = OpenStore();
    ASSERT_TRUE(store_->DatabaseOn());
  }

  // Ends the store while the log sink and the data source it works with still exist.
  void TearDown() override { store_.reset(); }

  void SetSource(const char* source) {
    CRegFuncSrvr keys;
    ASSERT_TRUE(keys.OpenConfig());
    std::string password = source_->password();
    ASSERT_TRUE(keys.EncryptValue(password));
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC1", source), 0);
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC2", source_->user()), 0);
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC3", password), 0);
  }

  std::unique_ptr<CRegFuncSrvr> OpenStore() {
    auto store = std::make_unique<CRegFuncSrvr>();
    EXPECT_TRUE(store->OpenConfig());
    // The sink must be set before the connection is tried, or the lines of a failed connection
    // would not arrive in it. The result is left to the caller, since one test expects the
    // failure.
    store->SetDatabaseLogSink(&sink_);
    (void)store->InitUserDatabase();
    return store;
  }

  // The lines the database posted since the last call, each without its leading byte 1.
  std::vector<std::string> TakeLines() {
    std::vector<std::string> lines;
    while (auto message = sink_.TryTake()) {
      EXPECT_EQ(message->message, WM_DB_LOG);
      EXPECT_EQ(message->wParam, -1);
      const std::string& text = message->msg->Text();
      EXPECT_EQ(text.substr(0, 1), "\x01");
      lines.push_back(text.substr(1));
    }
    return lines;
  }

  long long Number(const std::string& sql) {
    // A failed query leaves -1, which no count or length can equal, so the caller's comparison
    // fails too.
    long long value = -1;
    std::string message;
    EXPECT_TRUE(source_->QueryNumber(sql, value, message)) << sql << ": " << message;
    return value;
  }

  std::string Table() const { return GetParam().perDomain ? "USERSD" : "USERS"; }

  // Fills in just the key, so that whatever else a test finds after LoadUser came from the store.
  static CSUser Requested(int32_t id, int32_t domainId) {
    CSUser user;
    user.id = id;
    user.domainId = domainId;
    return user;
  }

  kest::test::TempHome home_;
  LogSink sink_;
  std::unique_ptr<OdbcTestSource> source_;
  std::unique_ptr<CRegFuncSrvr> store_;
};

TEST_P(UserDatabaseTest, EveryUserFieldSurvivesTheDatabase) {
  // Two-byte and three-byte UTF-8 letters: the name has 15 characters in 21 bytes. The length
  // query below expects 15, so a name stored byte by byte as single characters would be noticed.
  const std::string name = "J\xC3\xBCrgen Str\xC3\xB6m \xE5\x90\x8D\xE5\x89\x8D";
  CSUser saved = kest::test::SampleUser(5, 2, name);
  ASSERT_TRUE(store_->SaveUser(saved)) << testing::PrintToString(TakeLines());
  saved.uploadSpeed = 77;
  ASSERT_TRUE(store_->SaveUser(saved));  // the second save updates the row
  EXPECT_EQ(Number("SELECT COUNT(*) FROM " + Table()), 1);
  EXPECT_EQ(Number("SELECT LENGTH(USERNAME) FROM " + Table() + " WHERE ID = 5"), 15);
  EXPECT_EQ(store_->ReadString("Domains\\2\\Users\\5", "User"), "");  // not in the file

  // A second store has its own connection and none of the first one's memory, so the values must
  // come from the table.
  auto other = OpenStore();
  CSUser loaded = Requested(5, 2);
  ASSERT_TRUE(other->LoadUser(loaded));
  kest::test::ExpectSameUser(loaded, saved);
  EXPECT_TRUE(TakeLines().empty());
}

TEST_P(UserDatabaseTest, NamesWithApostropheAndOtherLettersAreFound) {
  ASSERT_TRUE(store_->SaveUser(kest::test::SampleUser(3, 2, "O'Brien")));
  CSUser accented = kest::test::SampleUser(4, 2, "J\xC3\xBCrgen");
  accented.disabled = 1;
  ASSERT_TRUE(store_->SaveUser(accented));
  // The last argument chooses whether case is ignored: "o'brien" finds user 3 with true and nobody
  // with false.
  EXPECT_EQ(store_->FindUserId(2, "O'Brien", false), 3);
  EXPECT_EQ(store_->FindUserId(2, "o'brien", true), 3);
  EXPECT_EQ(store_->FindUserId(2, "o'brien", false), 0);
  // Upper and lower case must match beyond ASCII as well. User 4 is disabled, which the search
  // reports with a negative number instead of the id.
  EXPECT_EQ(store_->FindUserId(2, "J\xC3\x9CRGEN", true), -14);
  // Pasted unquoted into a statement, this text would add a condition that is true for every row;
  // it must be treated as a plain name that nobody has.
  EXPECT_EQ(store_->FindUserId(2, "x' OR '1'='1", true), 0);
  // Seven characters means that the apostrophe was stored once, not doubled as in an SQL literal.
  EXPECT_EQ(Number("SELECT LENGTH(USERNAME) FROM " + Table() + " WHERE ID = 3"), 7);
}

TEST_P(UserDatabaseTest, MissingAndDeletedUsersDoNotLoad) {
  // Starts from a filled sample to show that a failed load empties the name and keeps the
  // requested id.
  CSUser missing = kest::test::SampleUser(9, 2, "x");
  EXPECT_FALSE(store_->LoadUser(missing));
  EXPECT_EQ(missing.id, 9);
  EXPECT_EQ(missing.name, "");

  ASSERT_TRUE(store_->SaveUser(kest::test::SampleUser(5, 2, "bob")));
  EXPECT_TRUE(store_->DeleteUser(Requested(5, 2)));
  EXPECT_EQ(Number("SELECT COUNT(*) FROM " + Table()), 0);
  CSUser gone = Requested(5, 2);
  EXPECT_FALSE(store_->LoadUser(gone));
}

TEST_P(UserDatabaseTest, ListingFollowsTheTable) {
  for (int32_t domain : {1, 2}) {
    // Domain 1 gets ids 11 and 12, domain 2 gets 21 and 22.
    for (int32_t id : {10 * domain + 1, 10 * domain + 2}) {
      ASSERT_TRUE(store_->SaveUser(kest::test::SampleUser(id, domain, "u" + std::to_string(id))));
    }
  }
  std::vector<long> ids = store_->UserIds(1);
  // The comparison must not depend on the order in which the database returns rows.
  std::sort(ids.begin(), ids.end());
  // USERS has no domain column, so asking for domain 1 also returns the users of domain 2.
  const std::vector<long> expected = GetParam().perDomain ? std::vector<long>{11, 12} : std::vector<long>{11, 12, 21, 22};
  EXPECT_EQ(ids, expected);
  // Any domain id lists every user of the single table.
  CRegFuncSrvr::DbUserCursor cursor;
  // No user was saved for domain 7: USERSD gives an empty cursor and 0, while USERS still lists
  // all four.
  const uint32_t first = store_->FirstDbUserId(7, cursor);
  EXPECT_EQ(cursor.ids.size(), GetParam().perDomain ? 0u : 4u);
  EXPECT_EQ(first != 0, !GetParam().perDomain);
}

TEST_P(UserDatabaseTest, UserTooLargeForTheDataBlockIsRefused) {
  CSUser user = kest::test::SampleUser(5, 2, "bob");
  user.ClearPermissions();
  // 200 paths of more than 400 characters each come to over 80,000 characters.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(user.SetPermission("/" + std::string(400, 'a') + std::to_string(i) + "/", "R"));
  EXPECT_FALSE(store_->SaveUser(user));
  const auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("does not fit"), std::string::npos);
  // The refusal must leave no row at all, not one with the data cut short.
  EXPECT_EQ(Number("SELECT COUNT(*) FROM " + Table()), 0);
}

TEST_P(UserDatabaseTest, SessionSavesNeverUndoAnAdministratorsChange) {
  CSUser original = kest::test::SampleUser(5, 2, "bob");
  original.disabled = 0;
  original.loginCount = 7;
  ASSERT_TRUE(store_->SaveUser(original));
  // Loaded before the administrator's save, so this copy goes on holding disabled 0 and the old
  // password.
  CSUser session = Requested(5, 2);
  ASSERT_TRUE(store_->LoadUser(session));

  CSUser admin = Requested(5, 2);
  ASSERT_TRUE(store_->LoadUser(admin));
  admin.disabled = 1;
  admin.password = "NewSecret1";
  ASSERT_TRUE(store_->SaveUser(admin));

  // Adds one to the stored count, 7 to 8. Saving the whole stale copy instead would bring back the
  // old password and enable the user again.
  ASSERT_TRUE(store_->RecordLogin(session));
  session.failureCount = 3;
  // Saves just the lock-out fields, so failureCount 3 arrives beside the administrator's values.
  ASSERT_TRUE(store_->SaveUserFields(session, CRegFuncSrvr::kUserLockOut));
  CSUser stored = Requested(5, 2);
  ASSERT_TRUE(store_->LoadUser(stored));
  EXPECT_EQ(stored.disabled, 1);
  EXPECT_EQ(stored.password, "NewSecret1");
  EXPECT_EQ(stored.loginCount, 8);
  EXPECT_EQ(stored.failureCount, 3);
}

TEST_P(UserDatabaseTest, UnreachableSourceFallsBackToTheFileAndLogsTheDriversError) {
  SetSource(OdbcTestSource::kUnreachableSource);
  (void)TakeLines();
  auto store = OpenStore();
  EXPECT_FALSE(store->DatabaseOn());
  const auto lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  // The line must carry the driver's own text, not merely a general phrase.
  EXPECT_NE(lines[0], "database error");
  EXPECT_FALSE(lines[0].empty());

  ASSERT_TRUE(store->SaveUser(kest::test::SampleUser(5, 2, "bob")));
  EXPECT_EQ(store->ReadString("Domains\\2\\Users\\5", "User"), "bob");
  // Number connects through the working source whatever SetSource chose, so it can show that the
  // user went to the file alone.
  EXPECT_EQ(Number("SELECT COUNT(*) FROM " + Table()), 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, UserDatabaseTest,
                         ::testing::Values(TableCase{DbKind::SQLite, false}, TableCase{DbKind::SQLite, true},
                                           TableCase{DbKind::PostgreSQL, false}, TableCase{DbKind::PostgreSQL, true}),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
