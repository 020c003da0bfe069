// The database object against real databases: SQLite and PostgreSQL through their ODBC drivers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/SiteFolders.h"
#include "store/KestDbModule.h"
#include "tests/kestdb/OdbcTestSource.h"
#include "tests/kestdb/RecordingWindow.h"
#include "tests/support/TempHome.h"

namespace {

using kest::test::DbKind;
using kest::test::OdbcTestSource;

// The same seed gives the same bytes on every run, so a failure can be repeated. For size 0 the
// vector is empty and its data() may be null.
std::vector<unsigned char> RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

// Runs each test once per database kind. Tests that need rows call MakeTable, which also connects
// db_; the others start without a connection. db_ is declared after module_, so it is destroyed
// first even without TearDown.
class KestDbTest : public ::testing::TestWithParam<DbKind> {
protected:
  void SetUp() override {
    source_ = std::make_unique<OdbcTestSource>(GetParam());
    ASSERT_EQ(source_->error(), "");
    std::string error;
    ASSERT_TRUE(module_.Load(platform::GetSiteFolders().program, error)) << error;
    db_ = module_.CreateObject();
    ASSERT_TRUE(db_);
    db_->SetLogWindow(&window_);
  }

  // Also runs when SetUp stopped early, so db_ may still be null. The window is taken away first
  // because the plug-in remembers it for other objects too, and window_ ends with the test.
  void TearDown() override {
    if (db_) db_->SetLogWindow(nullptr);
    db_.reset();
  }

  bool Connect(CKestDB& db) {
    return db.Connect(OdbcTestSource::kDataSource, source_->user().c_str(), source_->password().c_str());
  }

  // T: an id, a name, a long binary value and a number.
  void MakeTable() {
    std::string message;
    // The table is made through source_, not through the object under test. The type of DATA comes
    // from the source because it depends on the database.
    ASSERT_TRUE(source_->Run(std::string("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(100), DATA ") +
                                 source_->BlobType() + ", L INTEGER)",
                             message))
        << message;
    // A failed assert here leaves only MakeTable, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
    // otherwise they would go on without a table or connection.
    ASSERT_TRUE(Connect(*db_)) << window_.last();
  }

  // Reads DATA of row `id` into a buffer of `capacity` bytes prefilled with 0xEE.
  std::vector<unsigned char> QueryData(int id, size_t capacity, bool& found) {
    // The fill shows afterwards how far QueryBlob wrote.
    std::vector<unsigned char> buffer(capacity, 0xEE);
    const std::string sql = "SELECT DATA FROM T WHERE ID = " + std::to_string(id);
    // Empty covers a missing row, a NULL value and a buffer that is too small; only the log window
    // tells these apart.
    found = !db_->QueryBlob(sql.c_str(), buffer.data(), static_cast<int>(capacity)).Empty();
    return buffer;
  }

  // Reads the first column of the first row. The variable is bound before MoveFirst, since the
  // move is what fills it. 0xFFFFFFFF means that there was no row, so a query must not have that
  // number as a real result.
  uint32_t QueryNumber(const std::string& sql) {
    uint32_t value = 0xFFFFFFFF;
    db_->OpenQuery(sql.c_str());
    db_->BindULong(1, &value);
    return db_->MoveFirst() ? value : 0xFFFFFFFF;
  }

  kest::test::TempHome home_;
  kest::test::RecordingWindow window_;
  std::unique_ptr<OdbcTestSource> source_;
  KestDbModule module_;
  KestDbPtr db_;
};

TEST_P(KestDbTest, ConnectsAndCloses) {
  ASSERT_TRUE(Connect(*db_)) << window_.last();
  EXPECT_TRUE(db_->IsOpen());
  db_->Close();
  EXPECT_FALSE(db_->IsOpen());
  // The same object can connect again after Close, and neither step writes to the log window.
  ASSERT_TRUE(Connect(*db_)) << window_.last();
  EXPECT_TRUE(db_->IsOpen());
  EXPECT_EQ(window_.count(), 0u);
}

TEST_P(KestDbTest, UnreachableSourcePostsTheDriversMessage) {
  EXPECT_FALSE(db_->Connect(OdbcTestSource::kUnreachableSource, source_->user().c_str(),
                            source_->password().c_str()));
  EXPECT_FALSE(db_->IsOpen());
  ASSERT_EQ(window_.count(), 1u);
  // The line must say more than the bare text "database error", so the driver's own message has to
  // come through.
  EXPECT_NE(window_.last(), "database error");
  EXPECT_FALSE(window_.last().empty());
  EXPECT_EQ(window_.badFrames(), 0);
}

TEST_P(KestDbTest, NullUserAndPasswordAreEmptyTexts) {
  const bool connected = db_->Connect(OdbcTestSource::kDataSource, nullptr, nullptr);
  // The SQLite source needs no login, so null texts connect there.
  if (GetParam() == DbKind::SQLite) {
    EXPECT_TRUE(connected) << window_.last();
    return;
  }
  // The cluster wants a password: the driver refuses the empty one and says why.
  EXPECT_FALSE(connected);
  EXPECT_NE(window_.last().find("password"), std::string::npos) << window_.last();
}

TEST_P(KestDbTest, WithoutConnectionNothingRuns) {
  // Without a connection Execute gives 0, the same as for a statement that touched no row, while
  // ExecuteBlob below gives kDbFailed. Only the log line tells the first case apart.
  EXPECT_EQ(db_->Execute("SELECT 1"), 0);
  EXPECT_EQ(window_.last(), "Connection not opened");
  EXPECT_TRUE(db_->OpenQuery("SELECT 1").Empty());
  EXPECT_FALSE(db_->MoveFirst());
  EXPECT_FALSE(db_->MoveNext());
  unsigned char buffer[4];
  EXPECT_TRUE(db_->QueryBlob("SELECT 1", buffer, sizeof buffer).Empty());
  EXPECT_EQ(db_->ExecuteBlob("SELECT ?", buffer, 1), kDbFailed);
  // Six calls leave four lines, so at least two of them fail without a report.
  EXPECT_EQ(window_.count(), 4u);
  EXPECT_EQ(window_.badFrames(), 0);
}

TEST_P(KestDbTest, BlobsComeBackByteExact) {
  ASSERT_NO_FATAL_FAILURE(MakeTable());
  struct Case {
    int size;
    int capacity;
  };
  // Pairs of value size and buffer size: an empty value, exact fits such as 1 into 1, and room to
  // spare such as 131070 into 200000.
  const Case cases[] = {{0, 16}, {1, 1}, {1, 16}, {1000, 4096}, {65535, 65535}, {131070, 131070}, {131070, 200000}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes into " + std::to_string(c.capacity));
    ++id;
    // The id is the seed as well, so the rows hold different bytes and a value read from the wrong
    // row would show.
    const auto value = RandomBytes(c.size, static_cast<unsigned>(id));
    const std::string insert = "INSERT INTO T (ID, DATA) VALUES (" + std::to_string(id) + ", ?)";
    EXPECT_EQ(db_->ExecuteBlob(insert.c_str(), value.data(), c.size), 1) << window_.last();
    bool found = false;
    const auto read = QueryData(id, c.capacity, found);
    ASSERT_TRUE(found) << window_.last();
    EXPECT_TRUE(std::equal(value.begin(), value.end(), read.begin()));
    // Nothing past the value may be touched: for 1 byte read into 16, the last 15 must still be
    // 0xEE.
    EXPECT_TRUE(std::all_of(read.begin() + c.size, read.end(), [](unsigned char b) { return b == 0xEE; }));
    // Works on the recordset the blob read left open, so it must come before QueryNumber opens
    // another one.
    EXPECT_TRUE(db_->MoveFirst());
    // Zero bytes are an empty value, not a missing one.
    EXPECT_EQ(QueryNumber("SELECT COUNT(*) FROM T WHERE ID = " + std::to_string(id) + " AND DATA IS NOT NULL"), 1u);
  }
  EXPECT_EQ(window_.count(), 0u) << window_.last();
}

TEST_P(KestDbTest, BlobReadFailuresAreReported) {
  ASSERT_NO_FATAL_FAILURE(MakeTable());
  const auto value = RandomBytes(1000, 7);
  EXPECT_EQ(db_->ExecuteBlob("INSERT INTO T (ID, DATA) VALUES (1, ?)", value.data(), 1000), 1);
  EXPECT_EQ(db_->Execute("INSERT INTO T (ID) VALUES (2)"), 1);

  bool found = true;
  (void)QueryData(1, 999, found);  // one byte too small
  // 999 bytes of room for 1000 is a failure, not a shortened value.
  EXPECT_FALSE(found);
  EXPECT_EQ(window_.last(), "Record does not fit the buffer");
  EXPECT_FALSE(db_->MoveFirst());

  (void)QueryData(2, 100, found);  // NULL
  EXPECT_FALSE(found);
  EXPECT_EQ(window_.last(), "Record contains no data");

  // The two failures above have already written lines, so the silent case is checked against the
  // count at this point.
  const size_t lines = window_.count();
  (void)QueryData(3, 100, found);  // no row: nothing to report
  EXPECT_FALSE(found);
  EXPECT_FALSE(db_->MoveFirst());
  EXPECT_EQ(window_.count(), lines);
}

TEST_P(KestDbTest, ExecuteGivesRowsOrFailure) {
  ASSERT_NO_FATAL_FAILURE(MakeTable());
  EXPECT_EQ(db_->Execute("INSERT INTO T (ID, L) VALUES (1, 5)"), 1);
  EXPECT_EQ(db_->Execute("INSERT INTO T (ID, L) VALUES (2, 5)"), 1);
  EXPECT_EQ(db_->Execute("UPDATE T SET L = 6 WHERE L = 5"), 2);
  // Matching no row is a success with 0 rows and writes no line, unlike the failures below, which
  // give kDbFailed.
  EXPECT_EQ(db_->Execute("UPDATE T SET L = 7 WHERE ID = 99"), 0);
  EXPECT_EQ(db_->Execute("DELETE FROM T WHERE ID = 99"), 0);
  EXPECT_EQ(window_.count(), 0u) << window_.last();

  EXPECT_EQ(db_->Execute("UPDATE NOSUCHTABLE SET L = 1"), kDbFailed);
  EXPECT_EQ(window_.count(), 1u);
  EXPECT_NE(window_.last(), "database error");
  EXPECT_EQ(db_->Execute("INSERT INTO T (ID) VALUES (1)"), kDbFailed);  // duplicate key
  // Each failed statement adds exactly one line: 1 after the missing table, 2 after the duplicate
  // key.
  EXPECT_EQ(window_.count(), 2u);
}

TEST_P(KestDbTest, MovesWalkTheRowsOfTheBoundColumn) {
  ASSERT_NO_FATAL_FAILURE(MakeTable());
  // Inserted out of order, so the sequence 1, 2, 3 read below must come from ORDER BY.
  for (int id : {3, 1, 2}) {
    const std::string insert = "INSERT INTO T (ID, NAME) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')";
    ASSERT_EQ(db_->Execute(insert.c_str()), 1) << window_.last();
  }
  uint32_t id = 0;
  char name[16] = {};
  EXPECT_FALSE(db_->OpenQuery("SELECT ID, NAME FROM T ORDER BY ID").Empty());
  // The bound variables are filled again by each move, so they must live as long as the recordset
  // is moved.
  EXPECT_TRUE(db_->BindULong(1, &id));
  EXPECT_TRUE(db_->BindString(2, name, sizeof name));
  std::vector<uint32_t> ids;
  for (bool row = db_->MoveFirst(); row; row = db_->MoveNext()) {
    ids.push_back(id);
    EXPECT_EQ(std::string(name), "n" + std::to_string(id));
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_FALSE(db_->MoveNext());  // still at the end
  // MoveLast works from the end position too and fills the bound variables with the last row, id
  // 3.
  EXPECT_TRUE(db_->MoveLast());
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(window_.count(), 0u) << window_.last();
}

TEST_P(KestDbTest, FailedQueryLeavesNoRowsAndStopsFetchLoops) {
  ASSERT_NO_FATAL_FAILURE(MakeTable());
  EXPECT_TRUE(db_->OpenQuery("SELECT NOSUCHCOLUMN FROM T").Empty());
  EXPECT_EQ(window_.count(), 1u);
  // After a failed query both moves return false, so a loop written as in the test above ends
  // before its first round.
  EXPECT_FALSE(db_->MoveFirst());
  EXPECT_FALSE(db_->MoveNext());
  uint32_t id = 0;
  EXPECT_TRUE(db_->BindULong(1, &id));  // nothing to bind to: does nothing
}

TEST_P(KestDbTest, InvalidCursorTypeIsRefused) {
  ASSERT_NO_FATAL_FAILURE(MakeTable());
  // A refused cursor type does not spoil the object: the valid types below open on the same
  // connection.
  for (int cursor : {-1, 4}) {
    EXPECT_TRUE(db_->OpenRecordset("SELECT ID FROM T", cursor, false).Empty());
    EXPECT_EQ(window_.last(), "invalid cursor type");
  }
  for (int cursor : {kDbCursorForwardOnly, kDbCursorKeyset, kDbCursorDynamic, kDbCursorStatic})
    EXPECT_FALSE(db_->OpenRecordset("SELECT ID FROM T", cursor, cursor != kDbCursorForwardOnly).Empty())
        << cursor << ": " << window_.last();
}

TEST_P(KestDbTest, TextParametersArriveAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(MakeTable());
  const std::string names[] = {"O'Brien", "J\xC3\xBCrgen Str\xC3\xB6m", "\xE5\x90\x8D\xE5\x89\x8D",
                               "x'); DROP TABLE T; --", "", "\xF0\x9F\x99\x82 smile"};
  // Lengths in characters, not bytes: the second name has 12 characters in 14 bytes, the third 2
  // in 6, and the last 7 in 10.
  const uint32_t lengths[] = {7, 12, 2, 21, 0, 7};
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    const int id = static_cast<int>(i) + 1;
    const auto value = RandomBytes(50, id);
    // A parameter holds a bare pointer and a byte count, so names[i] and value must stay alive and
    // unchanged until the call returns.
    const KestDbParam insert[] = {{KestDbParam::Kind::Text, names[i].data(), static_cast<int32_t>(names[i].size())},
                                  {KestDbParam::Kind::LongBinary, value.data(), 50}};
    const std::string sql = "INSERT INTO T (ID, NAME, DATA) VALUES (" + std::to_string(id) + ", ?, ?)";
    ASSERT_EQ(db_->ExecuteParams(sql.c_str(), insert, 2), 1) << window_.last();
    // The stored name has the same characters: found by equality and counted alike.
    const KestDbParam match[] = {insert[0]};
    const std::string update = "UPDATE T SET L = LENGTH(NAME) WHERE ID = " + std::to_string(id) + " AND NAME = ?";
    // Exactly one row must change: 0 would mean that the stored name no longer equals the text
    // that was sent.
    EXPECT_EQ(db_->ExecuteParams(update.c_str(), match, 1), 1) << window_.last();
    EXPECT_EQ(QueryNumber("SELECT L FROM T WHERE ID = " + std::to_string(id)), lengths[i]);
  }
  // All six rows are still there, so the name containing DROP TABLE was stored as data and not
  // run.
  EXPECT_EQ(QueryNumber("SELECT COUNT(*) FROM T"), std::size(names));
  EXPECT_EQ(window_.count(), 0u) << window_.last();

  // 0xC3 opens a two-byte UTF-8 character whose second byte is not there, so the text is refused
  // with its own message.
  const std::string invalid = "bad \xC3";
  const KestDbParam cut[] = {{KestDbParam::Kind::Text, invalid.data(), static_cast<int32_t>(invalid.size())}};
  EXPECT_EQ(db_->ExecuteParams("UPDATE T SET NAME = ?", cut, 1), kDbFailed);
  EXPECT_EQ(window_.last(), "invalid text parameter");
}

TEST_P(KestDbTest, ManyStatementsOnOneConnection) {
  ASSERT_NO_FATAL_FAILURE(MakeTable());
  ASSERT_EQ(db_->Execute("INSERT INTO T (ID, L) VALUES (1, 0)"), 1);
  // Each round runs an update and a query, 600 statements in all, so statements that were not
  // released would pile up. Reading the number back at once shows that each update took effect.
  for (int i = 1; i <= 300; ++i) {
    const std::string update = "UPDATE T SET L = " + std::to_string(i) + " WHERE ID = 1";
    ASSERT_EQ(db_->Execute(update.c_str()), 1) << window_.last();
    ASSERT_EQ(QueryNumber("SELECT L FROM T WHERE ID = 1"), static_cast<uint32_t>(i));
  }
  EXPECT_EQ(window_.count(), 0u) << window_.last();
}

TEST_P(KestDbTest, ObjectsWithoutAWindowUseThePlugInsWindow) {
  KestDbPtr other = module_.CreateObject();
  ASSERT_TRUE(other);
  // The object is not connected, so the call gives 0 and writes a line, although no window was set
  // on this object.
  EXPECT_EQ(other->Execute("SELECT 1"), 0);
  EXPECT_EQ(window_.count(), 1u);  // the window the first object was given
  // Taking the window from the first object takes it from the plug-in as well: both calls below
  // fail unheard and the count stays at 1.
  db_->SetLogWindow(nullptr);
  EXPECT_EQ(other->Execute("SELECT 1"), 0);
  EXPECT_EQ(db_->Execute("SELECT 1"), 0);
  EXPECT_EQ(window_.count(), 1u);
}

TEST_P(KestDbTest, SelfTestUsesTheSourceFromTheEnvironment) {
  std::string message;
  // Made through source_ and not with MakeTable, because db_ has to stay unconnected: SelfTest
  // opens and closes the connection itself.
  ASSERT_TRUE(source_->Run(std::string("CREATE TABLE SITEDATA (ID INTEGER, DATA ") + source_->BlobType() + ")", message))
      << message;
  ASSERT_TRUE(source_->Run("INSERT INTO SITEDATA (ID) VALUES (7)", message)) << message;
  ASSERT_TRUE(source_->Run("INSERT INTO SITEDATA (ID) VALUES (9)", message)) << message;

  ::unsetenv("KESTDB_SELFTEST_DSN");
  // The variables set further down outlive the test in this process, so the run for the next
  // database relies on the unset before this call.
  db_->SelfTest();
  EXPECT_NE(window_.last().find("no data source"), std::string::npos);
  EXPECT_FALSE(db_->IsOpen());

  ::setenv("KESTDB_SELFTEST_DSN", OdbcTestSource::kDataSource, 1);
  ::setenv("KESTDB_SELFTEST_USER", source_->user().c_str(), 1);
  ::setenv("KESTDB_SELFTEST_PASSWORD", source_->password().c_str(), 1);
  ::testing::internal::CaptureStdout();
  // The ids go to standard output, one per line, and not to the log window, hence the capture
  // around this call.
  db_->SelfTest();
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, "7\n9\n");
  EXPECT_FALSE(db_->IsOpen());

  ASSERT_TRUE(Connect(*db_));
  std::vector<unsigned char> buffer(70000, 0);
  // This test inserted only rows 7 and 9, so row 100 comes from SelfTest. Its value holds 65535
  // semicolons; the buffer starts as zeros, so the unused rest of the 70000 bytes adds none to the
  // count.
  EXPECT_FALSE(db_->QueryBlob("SELECT DATA FROM SITEDATA WHERE ID = 100", buffer.data(), 70000).Empty())
      << window_.last();
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), ';'), 65535);
}

// DbKindName becomes the end of each test's name, so it must give a different name per database,
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Databases, KestDbTest, ::testing::Values(DbKind::SQLite, DbKind::PostgreSQL),
                         [](const auto& info) { return std::string(kest::test::DbKindName(info.param)); });

}  // namespace
