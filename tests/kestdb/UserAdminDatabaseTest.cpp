// Command-line user operations of kestftpserver, many at once, with users kept in the SQLite user
// database: every user added is there afterwards, with its own id.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/AtomicFile.h"
#include "records/CSDomain.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"
#include "tests/kestdb/OdbcTestSource.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace {

using kest::test::ChildProcess;
using kest::test::DbKind;
using kest::test::OdbcTestSource;
using namespace std::chrono_literals;

// Gives a test one domain with id 1, an empty USERS table and the machine-wide values that lead to
// it. Server processes started by a test inherit the ODBC variables set by source_ and so reach
// the same SQLite file as the test itself.
class UserAdminDatabaseTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(source_.error(), "");
    std::string message;
    ASSERT_TRUE(source_.CreateUsersTable(message)) << message;
    ASSERT_EQ(platform::WriteFileAtomically(home_.path() / "config.dat",
                                            "[Global]\r\nodbc=1\r\nLogf=1\r\nLogfn=system.log\r\n"),
              0);
    // config.dat must be written before this, because OpenConfig reads it and SaveConfig then adds
    // the domain to it.
    CRegFuncSrvr site;
    ASSERT_TRUE(site.OpenConfig());
    CSDomain domain;
    domain.id = 1;
    domain.name = "example";
    domain.baseFolder = (home_.path() / "example").string() + "/";
    ASSERT_TRUE(site.SaveDomain(domain));
    ASSERT_TRUE(site.SaveConfig());
    std::string password = source_.password();
    // EncryptValue changes its argument in place, hence the copy; the encrypted form is what goes
    // into ODBC3.
    ASSERT_TRUE(site.EncryptValue(password));
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC1", OdbcTestSource::kDataSource), 0);
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC2", source_.user()), 0);
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC3", password), 0);
  }

  // Runs kestftpserver with `args`; its exit code.
  static int RunServer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(kest::test::BinFolder() / "kestftpserver").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv);
    child.CloseInput();
    const int code = child.Wait(120s);
    // An ASSERT would return without a value, which a function returning int does not allow, so
    // callers check the code themselves.
    EXPECT_EQ(code, 0) << child.Errors();
    return code;
  }

  // Members are destroyed in reverse order, so the data source goes before the home folder.
  kest::test::TempHome home_;
  OdbcTestSource source_{DbKind::SQLite};
};

// Logins of a running server counted while another process saves the same user: neither undoes
// the other's values.
TEST_F(UserAdminDatabaseTest, LoginsBesideUpdatesOfAnotherProcessLoseNoValue) {
  ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
  ASSERT_EQ(RunServer({"-adduser", "example", "upd", "pw0"}), 0);
  CRegFuncSrvr store;
  ASSERT_TRUE(store.OpenConfig());
  ASSERT_TRUE(store.InitUserDatabase());
  CSUser session;
  // Zero would mean that no such user exists and a negative number that the user is disabled, so
  // the check below asks for more than 0.
  session.id = static_cast<int32_t>(store.FindUserId(1, "upd", false));
  session.domainId = 1;
  ASSERT_GT(session.id, 0);

  // Both threads use this flag, so it is atomic. The plain counter below is written by the server
  // thread alone and read here after join().
  std::atomic<bool> updating{true};
  int logins = 0;
  std::thread server([&] {
    // Logins come one after another, with a pause as between sessions.
    while (updating) {
      if (store.RecordLogin(session)) ++logins;
      std::this_thread::sleep_for(2ms);
    }
  });
  constexpr int kUpdates = 10;
  // Each update is a separate process that is waited for before the next one starts, so "pw10" is
  // the last password written.
  for (int i = 1; i <= kUpdates; ++i) {
    (void)RunServer({"-updateuser", "example", "upd", "pw" + std::to_string(i)});
  }
  updating = false;
  server.join();
  ::unsetenv("LSAN_OPTIONS");

  CSUser stored;
  stored.id = session.id;
  stored.domainId = 1;
  ASSERT_TRUE(store.LoadUser(stored));
  EXPECT_EQ(stored.password, "pw" + std::to_string(kUpdates));
  EXPECT_GT(logins, 0);
  // Each successful RecordLogin must add exactly one to the row. An update that wrote back a count
  // it had read earlier would leave the stored number below the one counted here.
  EXPECT_EQ(stored.loginCount, logins);
}

TEST_F(UserAdminDatabaseTest, ParallelAddsKeepEveryUserWithItsOwnId) {
  // The driver manager's ini cache, freed with its unloaded library, reads as a leak at exit.
  ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
  constexpr int kProcesses = 10;
  std::vector<std::unique_ptr<ChildProcess>> children;
  // All ten processes are started before the first is waited for, so their adds can overlap.
  for (int i = 0; i < kProcesses; ++i) {
    const std::string program = (kest::test::BinFolder() / "kestftpserver").string();
    children.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{program, "-adduser", "example", "race" + std::to_string(i), "-"}));
    // The "-" argument stands in place of the password, which the program reads from its input
    // instead.
    children.back()->Write("pw" + std::to_string(i) + "\n");
    children.back()->CloseInput();
  }
  for (auto& child : children) {
    EXPECT_EQ(child->Wait(120s), 0) << child->Errors();
    EXPECT_EQ(child->Errors(), "");
  }
  ::unsetenv("LSAN_OPTIONS");

  CRegFuncSrvr store;
  ASSERT_TRUE(store.OpenConfig());
  ASSERT_TRUE(store.InitUserDatabase());
  std::set<std::string> names;
  std::set<long> ids;
  for (const long id : store.UserIds(1)) {
    CSUser user;
    user.id = static_cast<int32_t>(id);
    user.domainId = 1;
    ASSERT_TRUE(store.LoadUser(user));
    // Ties the password to the name: "race7" without its first four letters is "7", so the
    // password must be "pw7".
    EXPECT_EQ(user.password, "pw" + user.name.substr(4));
    names.insert(user.name);
    ids.insert(id);
  }
  // Sets drop duplicates, so two users sharing a name or an id would bring a size below 10.
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcesses));
  EXPECT_EQ(ids.size(), static_cast<size_t>(kProcesses));
  // The set is ordered, so its last element is the highest id, which the counter in the
  // configuration must match.
  EXPECT_EQ(store.ReadInt("Global", "UserCnt", 0), *ids.rbegin());
}

}  // namespace

TEST_F(UserAdminDatabaseTest, AFailingDatabaseIsLoggedOncePerRunOfFailures) {
  // Makes a new store for each attempt, as separate program runs would. That a failure was already
  // logged must therefore be remembered outside the store object.
  const auto connect = [](const char* source) {
    EXPECT_EQ(WriteMachineString(machine::kGlobal, "ODBC1", source), 0);
    CRegFuncSrvr store;
    EXPECT_TRUE(store.OpenConfig());
    // The log settings are loaded before the connection is tried, so that a failure can reach
    // system.log.
    store.LoadLogSettings();
    const bool connected = store.InitUserDatabase();
    EXPECT_EQ(store.DatabaseError().empty(), connected) << store.DatabaseError();
    return connected;
  };
  EXPECT_FALSE(connect(OdbcTestSource::kUnreachableSource));
  EXPECT_FALSE(connect(OdbcTestSource::kUnreachableSource));
  EXPECT_TRUE(connect(OdbcTestSource::kDataSource));
  EXPECT_FALSE(connect(OdbcTestSource::kUnreachableSource));

  std::string log;
  ASSERT_EQ(platform::ReadWholeFile(home_.path() / "system.log", log), 0);
  size_t lines = 0;
  for (size_t at = log.find("User database unavailable"); at != std::string::npos;
       at = log.find("User database unavailable", at + 1)) {
    ++lines;
  }
  // Four attempts went fail, fail, success, fail. The first two failures are one run and share a
  // line, the success ends that run, and the last failure begins another: two lines.
  EXPECT_EQ(lines, 2u) << log;
}
