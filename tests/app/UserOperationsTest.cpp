// The command-line user operations of kestftpserver, run as programs on a temporary site.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "AppTestSupport.h"
#include "app/admin/InstanceBus.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

// A fresh site gives this id to the first user added. The "UserCnt" counter then holds the same
// number, so the next new user gets kFirstId + 1, in whichever domain it is made.
constexpr int kFirstId = 1000000001;

// A test starts the server program as a child process, waits for it and then judges it from
// outside: exit status, output, system log, and the user record read back from the store. Nothing
// is shared with the child in memory, so what a test prepares must be saved before the run.
class UserOperationsTest : public ::testing::Test {
protected:
  // Domain 1 is "example" and domain 2 is "other"; tests pass the names on the command line and
  // the numbers to FindUser. "dbr" starts at 0, so a 1 found after a run was written by that run,
  // and a 0 shows that the run did not get that far.
  void SetUp() override {
    root_ = home_.path() / "sites" / "example";
    other_ = home_.path() / "sites" / "other";
    WriteSite({MakeDomain(1, "example", root_), MakeDomain(2, "other", other_)});
    (void)WriteMachineDword("Global", "dbr", 0);
  }

  // The whole entry must match, folder and rights together. Folders are stored with their closing
  // slash, so a caller has to pass "/x/bob/,RWAD-LCRI"; without the slash before the comma nothing
  // is found.
  static bool HasPermission(const CSUser& user, const std::string& entry) {
    const auto& list = user.Permissions();
    return std::find(list.begin(), list.end(), entry) != list.end();
  }

  // Cast to 32 bits for comparison with the time fields of a user. Tests call it after the program
  // has ended, so the stored time is a little older, and they allow up to 60 seconds of
  // difference.
  static int32_t Now() { return static_cast<int32_t>(std::time(nullptr)); }

  // Runs password_prompt.py with the arguments: the program on a terminal, what it showed there.
  static ProgramRun RunOnTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> argv{
        "/usr/bin/python3",
        (std::filesystem::path(KEST_APP_TEST_SOURCE_DIR) / "password_prompt.py").string()};
    // The script takes its own arguments first, then the program to start and that program's
    // arguments, so the order given by the caller is kept.
    argv.insert(argv.end(), args.begin(), args.end());
    kest::test::ChildProcess child(argv);
    ProgramRun run;
    run.status = child.Wait(90s);
    run.out = child.Output();
    run.err = child.Errors();
    // This is the status of the script, not of the program it started. The script ends with 0 even
    // when the program fails and prints the program's status as "EXIT n", so callers look for that
    // text in the output.
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }

  // Declared before the two paths because both domain folders lie below it; SetUp fills the paths
  // in.
  kest::test::TempHome home_;
  std::filesystem::path root_;
  std::filesystem::path other_;
};

// No home folder is given here, so the program derives one: the domain's folder, then the user's
// name, with a closing slash. The same text has to appear in the home field, in the rights entry
// and on disk.
TEST_F(UserOperationsTest, AddUserCreatesTheUserWithItsFolderRightsAndANewId) {
  const ProgramRun run = RunServer({"-adduser", "example", "bob", "secret"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::optional<CSUser> bob = FindUser(1, "bob");
  ASSERT_TRUE(bob.has_value());
  EXPECT_EQ(bob->id, kFirstId);
  EXPECT_EQ(bob->password, "secret");
  const std::string folder = root_.string() + "/bob/";
  EXPECT_EQ(bob->home, folder);
  EXPECT_TRUE(HasPermission(*bob, folder + ",RWAD-LCRI"));
  EXPECT_NEAR(bob->created, Now(), 60);
  // Without a day count the user gets no removal time, which is stored as 0.
  EXPECT_EQ(bob->removeOn, 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The counter holds the id given last, not the next free one.
  EXPECT_EQ(OpenStore()->ReadInt("Global", "UserCnt", 0), kFirstId);
  // SetUp wrote 0, so this 1 comes from the run above.
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 1u);
  // Group A writes no success line.
  EXPECT_EQ(SystemLog().find("-adduser"), std::string::npos);
}

TEST_F(UserOperationsTest, SwitchesAreMatchedWithoutRegardToCase) {
  ASSERT_EQ(RunServer({"-ADDUSER", "example", "bob", "secret"}).status, 0);
  ASSERT_EQ(RunServer({"-DisableUser", "example", "bob"}).status, 0);
  EXPECT_EQ(FindUser(1, "bob")->disabled, 1);
}

// The first run names a home folder and the second does not. The second must replace the password
// but leave id and home alone, although a new user without a home argument would get the folder
// below the domain's root.
TEST_F(UserOperationsTest, AddUserOfAnExistingUserUpdatesItAndKeepsItsHomeFolder) {
  const std::string home = (home_.path() / "homes" / "bob").string();
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "first", home}).status, 0);
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "second"}).status, 0);
  const std::optional<CSUser> bob = FindUser(1, "bob");
  ASSERT_TRUE(bob.has_value());
  EXPECT_EQ(bob->id, kFirstId);
  EXPECT_EQ(bob->password, "second");
  // The argument had no closing slash; the program adds it before storing.
  EXPECT_EQ(bob->home, home + "/");
  EXPECT_TRUE(HasPermission(*bob, home + "/,RWAD-LCRI"));
  // The rights list also holds the default folder below the domain's root, although the home stays
  // the one that was given.
  EXPECT_TRUE(HasPermission(*bob, root_.string() + "/bob/,RWAD-LCRI"));
  // An update uses up no id, so the counter still stands at the first one.
  EXPECT_EQ(OpenStore()->ReadInt("Global", "UserCnt", 0), kFirstId);
}

// With the counter at 5000 the new user must get 5001, which shows that the id comes from the
// stored counter and not from a fixed start.
TEST_F(UserOperationsTest, UpdateUserOfAMissingUserCreatesItWithTheNextId) {
  {
    // The inner block destroys this store before the program starts, so the child reads saved
    // values and no second store object is alive beside it.
    std::unique_ptr<CRegFuncSrvr> store = OpenStore();
    (void)store->WriteInt("Global", "UserCnt", 5000);
    (void)store->SaveConfig();
  }
  // This run is refused with 2 and must not move the counter: carol still gets 5001 from the next
  // run, not 5002.
  ASSERT_EQ(RunServer({"-updateuser", "example", "carol", "pw", "", "10"}).status, 2);
  ASSERT_EQ(RunServer({"-updateuser", "example", "carol", "pw"}).status, 0);
  const std::optional<CSUser> carol = FindUser(1, "carol");
  ASSERT_TRUE(carol.has_value());
  EXPECT_EQ(carol->id, 5001);
  EXPECT_EQ(OpenStore()->ReadInt("Global", "UserCnt", 0), 5001);
}

// The line feed that ends the input line is not part of the password: "from stdin\n" is stored as
// "from stdin".
TEST_F(UserOperationsTest, APasswordGivenAsDashIsReadFromStandardInput) {
  ASSERT_EQ(RunServer({"-adduser", "example", "dave", "-"}, "from stdin\n").status, 0);
  EXPECT_EQ(FindUser(1, "dave")->password, "from stdin");
  const ProgramRun empty = RunServer({"-adduser", "example", "erin", "-"}, "");
  EXPECT_EQ(empty.status, 2);
  EXPECT_FALSE(FindUser(1, "erin").has_value());
}

// The first argument is the text the script types at the prompt. Since run.out is what the
// terminal showed, finding the prompt there but not the typed text proves that echo was off, and
// the stored password proves that the typing arrived.
TEST_F(UserOperationsTest, APasswordTypedOnATerminalIsAskedForAndNotEchoed) {
  const ProgramRun run =
      RunOnTerminal({"Typed-Secret7", ServerProgram().string(), "-adduser", "example", "tia", "-"});
  EXPECT_NE(run.out.find("Password:"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Typed-Secret7"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("EXIT 0"), std::string::npos) << run.out;
  EXPECT_EQ(FindUser(1, "tia")->password, "Typed-Secret7");
}

// Such a command line is not treated as a user operation at all: it must behave exactly like a
// start with no arguments. That is checked twice, without a display by comparing status and error
// text, and with one by counting opened windows.
TEST_F(UserOperationsTest, AnUnknownSwitchOrTooFewArgumentsStartAsWithoutASwitch) {
  // Known switches stand here one argument or more below their least count. "-adduser example bob"
  // has two where three are needed, as the password is missing.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-frobnicate", "example", "bob", "secret"},
      {"-adduser", "example", "bob"},
      {"-updateuser", "example", "bob"},
      {"-copyuser", "example", "bob"},
      {"-deleteuser", "example"},
      {"-disableuser", "example"},
      {"-enableuser"},
      {"-OTP", "example"},
      {"-pubkey", "example"},
  };
  // The program under env(1) with its changes of the environment, and then `args`.
  const auto command = [](std::vector<std::string> env, const std::vector<std::string>& args) {
    // The list is taken by value, so building one command leaves noDisplay unchanged for the next.
    // The order matters to env(1): its options and assignments must come before the program, and
    // whatever follows the program is passed on to it.
    env.insert(env.begin(), "/usr/bin/env");
    env.push_back(ServerProgram().string());
    env.insert(env.end(), args.begin(), args.end());
    return env;
  };
  // All three are removed because Qt could find a screen through either display variable, or be
  // told to do without one by QT_QPA_PLATFORM.
  const std::vector<std::string> noDisplay{"-u", "DISPLAY",        "-u", "WAYLAND_DISPLAY",
                                           "-u", "QT_QPA_PLATFORM"};
  // The start with no arguments is the yardstick for the cases. Its own result is asserted first,
  // since otherwise two runs failing alike for another reason would count as equal.
  const ProgramRun plain = RunProgram(command(noDisplay, {}), 60s);
  ASSERT_EQ(plain.status, 1);
  ASSERT_NE(plain.err.find("needs a display"), std::string::npos) << plain.err;
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front() + " with " + std::to_string(args.size() - 1) + " arguments");
    const ProgramRun run = RunProgram(command(noDisplay, args), 60s);
    EXPECT_EQ(run.status, plain.status);
    EXPECT_EQ(run.err, plain.err);
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // With a display each opens the main window, which the instance bus's quit ends.
  std::vector<std::unique_ptr<kest::test::ChildProcess>> windows;
  // All programs are started before any is waited for, because the bus has to find every one of
  // them open at the same time.
  for (const std::vector<std::string>& args : cases)
    windows.push_back(
        std::make_unique<kest::test::ChildProcess>(command({"QT_QPA_PLATFORM=offscreen"}, args)));
  const int count = static_cast<int>(windows.size());
  // The broadcast returns how many instances it reached. It equals count once every process has
  // opened and joined the bus, so it is repeated for up to 90 seconds.
  const auto allOpen = [count] {
    return InstanceBus::BroadcastFrom({}, InstanceMessage::kShow) == count;
  };
  EXPECT_TRUE(WaitUntil(allOpen, 90s));
  // Quit must reach as many instances as were started; one that was missed would keep its window
  // open and run into the wait below.
  EXPECT_EQ(InstanceBus::BroadcastFrom({}, InstanceMessage::kQuit), count);
  for (const std::unique_ptr<kest::test::ChildProcess>& window : windows)
    EXPECT_EQ(window->Wait(60s), 0) << window->Errors();
  // None of the incomplete commands may have touched the users or "dbr" on the way to the window.
  EXPECT_TRUE(OpenStore()->RecordIds("Domains\\1\\Users").empty());
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 0u);
}

// From the least number of arguments a switch runs with on; "-copyuser" without the new user's
// name and "-OTP" or "-pubkey" without their value fail; arguments after the last one a switch
// reads change nothing.
TEST_F(UserOperationsTest, ArgumentCountsAreLeastCountsAndArgumentsPastTheLastOneReadAreIgnored) {
  const std::string home = (home_.path() / "homes" / "bob").string();
  const std::string copyHome = (home_.path() / "homes" / "bob2").string();
  // Reads the store again on each call, so a check sees what the latest run saved.
  const auto bob = [] { return FindUser(1, "bob"); };
  struct Case {
    std::vector<std::string> args;
    // In this table 0 is success, 1 an operation that ran and failed, and 2 a command refused for
    // its arguments.
    int status;
    // The system log line; empty when the operation writes none.
    std::string logged;
    // Called after the program has ended, as it looks at the saved state. The lambdas refer to
    // home and bob above, which outlive the table.
    std::function<bool()> check;
  };
  // The rows run in this order on one site and build on each other: bob is added, updated, copied,
  // disabled, enabled, given a key and a one-time code period, and deleted last. The log line
  // carries at most four arguments after the switch, so "-enableuser example bob x y z" is logged
  // without the z. A failed -OTP for the unknown user ghost leaves no line, while one for bob
  // does.
  const Case cases[] = {
      {{"-adduser", "example", "bob", "pw1", home, "10", "extra"},
       0,
       "",
       [&] { return bob() && bob()->password == "pw1" && bob()->home == home + "/"; }},
      {{"-updateuser", "example", "bob", "pw2", home, "0", "extra", "more"},
       0,
       "",
       [&] { return bob()->password == "pw2"; }},
      {{"-copyuser", "example", "bob", "other"},
       2,
       "",
       [] { return OpenStore()->RecordIds("Domains\\2\\Users").empty(); }},
      {{"-copyuser", "example", "bob", "other", "bob2", "pw3", copyHome, "0", "extra"},
       0,
       "",
       [] { return FindUser(2, "bob2") && FindUser(2, "bob2")->password == "pw3"; }},
      {{"-disableuser", "example", "bob", "extra"},
       0,
       "-disableuser example bob extra - success",
       [&] { return bob()->disabled == 1; }},
      {{"-enableuser", "example", "bob", "x", "y", "z"},
       0,
       "-enableuser example bob x y - success",
       [&] { return bob()->disabled == 0; }},
      {{"-pubkey", "example", "bob"},
       1,
       "-pubkey example bob - failed",
       [&] { return bob()->keyFile.empty(); }},
      {{"-pubkey", "example", "bob", "/keys/bob.pub", "extra"},
       0,
       "-pubkey example bob /keys/bob.pub extra - success",
       [&] { return bob()->keyFile == "/keys/bob.pub"; }},
      {{"-OTP", "example", "bob"},
       1,
       "-OTP example bob - failed",
       [&] { return bob()->otpTime == 0; }},
      {{"-OTP", "example", "ghost"}, 1, "", [] { return true; }},
      {{"-OTP", "example", "bob", "3", "extra"},
       0,
       "-OTP example bob 3 extra - success",
       [&] { return std::abs(bob()->otpTime - (Now() + 3 * 86400)) < 60; }},
      {{"-deleteuser", "example", "bob", "extra"},
       0,
       "-deleteuser example bob extra - success",
       [&] { return !bob().has_value(); }},
  };
  for (const Case& c : cases) {
    std::string line;
    // Joins the arguments with single spaces, with none in front, to name the row in a failure
    // message.
    for (const std::string& arg : c.args) line += (line.empty() ? "" : " ") + arg;
    SCOPED_TRACE(line);
    const ProgramRun run = RunServer(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(c.check());
    const std::string log = SystemLog();
    // The log may still hold lines of earlier rows, so the absence check looks for the switch with
    // its first two arguments. Every row has at least those three entries, which makes the indexes
    // valid.
    if (c.logged.empty()) {
      EXPECT_EQ(log.find(c.args[0] + " " + c.args[1] + " " + c.args[2]), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

TEST_F(UserOperationsTest, AnUnreachableUserDatabaseIsReportedAndLoggedOncePerRunOfFailures) {
  {
    std::unique_ptr<CRegFuncSrvr> store = OpenStore();
    (void)store->WriteInt("Global", "odbc", 1);
    (void)store->SaveConfig();
  }
  // The name must not belong to a data source that exists, or the connection would not fail.
  ASSERT_EQ(WriteMachineString("Global", "ODBC1", "no-such-source"), 0);
  // The ODBC driver manager unloads its ini library with the library's cache still allocated,
  // which the leak check of a sanitizer build reports at the program's exit.
  ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
  // Two separate processes fail one after the other. A log line written once for both therefore
  // needs a memory of the failure that outlasts a process.
  for (const char* name : {"dbu1", "dbu2"}) {
    const ProgramRun run = RunServer({"-adduser", "example", name, "secret"});
    // The failed database is a warning on the error stream, not a failure of the operation.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Added user"), std::string::npos);
    EXPECT_NE(run.err.find("the user database cannot be reached"), std::string::npos) << run.err;
    // The fallback: the user is kept in the configuration file.
    EXPECT_GT(OpenStore()->FindUserInDomain(1, name), 0);
  }
  ::unsetenv("LSAN_OPTIONS");
  const std::string log = SystemLog();
  const size_t first = log.find("User database unavailable");
  // Must stop here when the text is missing: npos + 1 wraps to 0, and the check below would then
  // pass on a log without any such line.
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("User database unavailable", first + 1), std::string::npos) << log;
}

// The lock is taken late on purpose: the program has loaded its files by then, so the failure
// falls on the save. It must then claim no success, leave "dbr" alone and store no user.
TEST_F(UserOperationsTest, WithoutTheConfigurationsLockNothingIsReportedAsDone) {
  // Another process holds the lock of the configuration's saves from the password prompt (after
  // the files were read) until the end, longer than a process waits for it.
  const ProgramRun run =
      RunOnTerminal({"--lock", (home_.path() / "config.dat.sync.lock").string(), "secret",
                     ServerProgram().string(), "-adduser", "example", "bob", "-"});
  EXPECT_NE(run.out.find("the configuration could not be locked"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Added user"), std::string::npos) << run.out;
  // The status of the server program as the script prints it; the script itself still ends with 0.
  EXPECT_NE(run.out.find("EXIT 1"), std::string::npos) << run.out;
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 0u);
  EXPECT_FALSE(FindUser(1, "bob").has_value());
}

// The day count becomes a point in time: 10 days are 864000 seconds after the moment of the run.
TEST_F(UserOperationsTest, DaysValidSetTheRemovalTime) {
  const std::string home = (home_.path() / "homes" / "dan").string();
  ASSERT_EQ(RunServer({"-adduser", "example", "dan", "pw", home, "10"}).status, 0);
  EXPECT_NEAR(FindUser(1, "dan")->removeOn, Now() + 10 * 86400, 60);
}

TEST_F(UserOperationsTest, CopyUserMakesANewUserInTheDestinationDomain) {
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "secret"}).status, 0);
  const ProgramRun run = RunServer({"-copyuser", "example", "bob", "other", "bob2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::optional<CSUser> copy = FindUser(2, "bob2");
  ASSERT_TRUE(copy.has_value());
  // The source user took kFirstId, so the copy gets the one after it. Ids are counted across
  // domains, not per domain.
  EXPECT_EQ(copy->id, kFirstId + 1);
  EXPECT_EQ(copy->domainId, 2);
  // With no password argument the copy keeps the one of its source. The home folder is not carried
  // over but built anew below the destination domain's folder.
  EXPECT_EQ(copy->password, "secret");
  EXPECT_EQ(copy->home, other_.string() + "/bob2/");
  EXPECT_TRUE(std::filesystem::is_directory(other_ / "bob2"));
  // The source stays where it was: this is a copy, not a move.
  EXPECT_TRUE(FindUser(1, "bob").has_value());

  // A fifth argument replaces the password of the source.
  ASSERT_EQ(RunServer({"-copyuser", "example", "bob", "other", "bob3", "newpass"}).status, 0);
  EXPECT_EQ(FindUser(2, "bob3")->password, "newpass");
}

TEST_F(UserOperationsTest, CopyUserRefusalsAreLoggedAndChangeNothing) {
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "secret"}).status, 0);
  // Occupies the name in the destination, so the last case below meets an existing user.
  ASSERT_EQ(RunServer({"-adduser", "other", "taken", "secret"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    const char* logged;
  };
  // The three rows fail at different checks: source user, destination domain, free name. Every
  // message must reach both the error stream and the system log.
  const Case cases[] = {
      {{"-copyuser", "example", "nobody", "other", "x1"}, "Can't find copy user..."},
      {{"-copyuser", "example", "bob", "nowhere", "x2"}, "Can't find destination domain..."},
      {{"-copyuser", "example", "bob", "other", "taken"}, "User exists in destination domain..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    const ProgramRun run = RunServer(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.logged), std::string::npos) << run.err;
    EXPECT_NE(SystemLog().find(c.logged), std::string::npos);
  }
  EXPECT_FALSE(FindUser(2, "x1").has_value());
  EXPECT_FALSE(FindUser(2, "x2").has_value());
  // The one record left is "taken", added above; no refused copy left a half-made user.
  EXPECT_EQ(OpenStore()->RecordIds("Domains\\2\\Users").size(), 1u);
}

TEST_F(UserOperationsTest, MalformedOrRefusedOperationsExitWithAnErrorAndChangeNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const std::string longPassword(100, 'p');
  // Arguments that are malformed in themselves end with 2, while well-formed ones naming a domain
  // or user that does not exist end with 1.
  const Case cases[] = {
      {"a slash in a folder name", {"-adduser", "example", "a/b", "pw"}, 2},
      {"a backslash in a folder name", {"-adduser", "example", "a\\b", "pw"}, 2},
      {"dot-dot as folder name", {"-adduser", "example", "..", "pw"}, 2},
      {"dot as folder name", {"-adduser", "example", ".", "pw"}, 2},
      {"relative home folder", {"-adduser", "example", "bob", "pw", "homes/bob"}, 2},
      {"days not a number", {"-adduser", "example", "bob", "pw", "/srv/bob", "ten"}, 2},
      {"negative days", {"-adduser", "example", "bob", "pw", "/srv/bob", "-1"}, 2},
      {"password too long", {"-adduser", "example", "bob", longPassword}, 2},
      {"unknown domain", {"-adduser", "nowhere", "bob", "pw"}, 1},
      {"unknown user", {"-deleteuser", "example", "ghost"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = RunServer(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
  // One look after all rows is enough, because a user left behind by any of them would still be
  // there.
  EXPECT_TRUE(OpenStore()->RecordIds("Domains\\1\\Users").empty());
  EXPECT_EQ(ReadMachineDword("Global", "dbr"), 0u);
}

// An unrecognised start and "-START" take the same way: status 1 and a message that points to
// kestsvc.
TEST_F(UserOperationsTest, WithoutAUserSwitchTheMainWindowIsExplainedNotOpened) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-START"}}) {
    const ProgramRun run = RunServer(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kestsvc"), std::string::npos) << run.err;
  }
}

TEST_F(UserOperationsTest, UserChangesAreRefusedWhileSwitchedOff) {
  // Added before the setting is switched on, so that the refused deletion has a user it could have
  // removed.
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "secret"}).status, 0);
  {
    std::unique_ptr<CRegFuncSrvr> store = OpenStore();
    (void)store->WriteInt("Global", "dclu", 1);
    (void)store->SaveConfig();
  }
  const ProgramRun run = RunServer({"-deleteuser", "example", "bob"});
  EXPECT_EQ(run.status, 1);
  // The message names the setting that blocks the change.
  EXPECT_NE(run.err.find("dclu"), std::string::npos) << run.err;
  EXPECT_TRUE(FindUser(1, "bob").has_value());
  EXPECT_EQ(RunServer({"-adduser", "example", "carol", "pw"}).status, 1);
  EXPECT_FALSE(FindUser(1, "carol").has_value());
}

TEST_F(UserOperationsTest, ChangesOfAUserAreSavedAndLogged) {
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "secret"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const CSUser&)> check;
  };
  // The rows depend on their order: enabling shows something because the row before disabled bob,
  // and RESET because the row before set a time of 5 days, 432000 seconds, ahead.
  const Case cases[] = {
      {{"-disableuser", "example", "bob"}, [](const CSUser& u) { return u.disabled == 1; }},
      {{"-enableuser", "example", "bob"}, [](const CSUser& u) { return u.disabled == 0; }},
      {{"-pubkey", "example", "bob", "/keys/bob.pub"}, [](const CSUser& u) { return u.keyFile == "/keys/bob.pub"; }},
      {{"-OTP", "example", "bob", "5"},
       [](const CSUser& u) { return std::abs(u.otpTime - (Now() + 5 * 86400)) < 60; }},
      {{"-OTP", "example", "bob", "RESET"}, [](const CSUser& u) { return u.otpTime == 0; }},
  };
  for (const Case& c : cases) {
    // The fourth entry is optional, as disabling and enabling take two arguments and the others
    // three.
    const std::string line = c.args[0] + " " + c.args[1] + " " + c.args[2] + (c.args.size() > 3 ? " " + c.args[3] : "");
    SCOPED_TRACE(line);
    (void)WriteMachineDword("Global", "dbr", 0);
    const ProgramRun run = RunServer(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(c.check(*FindUser(1, "bob")));
    EXPECT_NE(SystemLog().find(line + " - success"), std::string::npos) << SystemLog();
    // "dbr" goes back to 0 before every run, so this 1 belongs to the operation of this row.
    EXPECT_EQ(ReadMachineDword("Global", "dbr"), 1u);
  }
}

TEST_F(UserOperationsTest, FailedChangesAreLoggedAsFailed) {
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "secret"}).status, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"-OTP", "example", "bob", "0"},
      // Any other text than reset or resend is a day count, 0 when it is not a whole number of
      // days up to the most.
      {"-OTP", "example", "bob", "soon"},
      {"-OTP", "example", "bob", "12x"},
      {"-OTP", "example", "bob", "36501"},
      // No notification target for one-time codes is set: nothing can be sent.
      {"-OTP", "example", "bob", "ReSend"},
  };
  for (const auto& args : cases) {
    // All rows have four entries, so the last index is valid; the line repeats them as typed,
    // "ReSend" included.
    const std::string line = args[0] + " " + args[1] + " " + args[2] + " " + args[3];
    SCOPED_TRACE(line);
    const ProgramRun run = RunServer(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(SystemLog().find(line + " - failed"), std::string::npos) << SystemLog();
    // A refused count must leave the field as it was for a new user, 0.
    EXPECT_EQ(FindUser(1, "bob")->otpTime, 0);
  }
}

TEST_F(UserOperationsTest, DeleteUserRemovesTheUser) {
  ASSERT_EQ(RunServer({"-adduser", "example", "bob", "secret"}).status, 0);
  const ProgramRun run = RunServer({"-deleteuser", "example", "bob"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(FindUser(1, "bob").has_value());
  // The log line names the user although the record is gone by then.
  EXPECT_NE(SystemLog().find("-deleteuser example bob - success"), std::string::npos);
}

}  // namespace
}  // namespace kest::test::app
