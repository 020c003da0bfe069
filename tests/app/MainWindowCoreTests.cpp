// The main window's core with real clients: domains started and stopped in this process, the
// activity rows and their filter, kicks, the idle rule, and watching a service through the bridge.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <mutex>

#include "AppTestSupport.h"
#include "BridgeClient.h"
#include "app/admin/CUService.h"
#include "app/service/BridgeFormat.h"
#include "app/service/CserverApp.h"
#include "app/window/MainWindowCore.h"
#include "platform/FolderFd.h"
#include "platform/SharedMemory.h"
#include "platform/SiteFolders.h"
#include "session/ReservedNotes.h"
#include "store/CLogMsgDB.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

using kest::test::ChildProcess;

// Open passes this, with a newline, to each -adduser run, and the clients log in with it, so both
// sides have to take it from here.
const std::string kPassword = "bob-secret";

// Keeps what the core told, for the test thread to read.
class RecordingObserver final : public MainWindowObserver {
public:
  // Each line is kept with its domain number in front: domain 1 and "example active..." become
  // "[#1] example active...". Tests search for that form, so a change to the prefix breaks them.
  // The raw flag is dropped, so no test here can check it.
  void OnLogLine(long domainNumber, const std::string& text, bool /*raw*/) override {
    const std::scoped_lock lock(lock_);
    log_ += "[#" + std::to_string(domainNumber) + "] " + text + "\n";
  }
  // Each call replaces the whole set, so Rows gives the latest state and no history. A state that
  // lasts only between two polls of RowsUntil can be missed.
  void OnActivityRows(const std::vector<ActivityRow>& rows) override {
    const std::scoped_lock lock(lock_);
    rows_ = rows;
  }
  void OnStatusText(const std::string& text) override {
    const std::scoped_lock lock(lock_);
    status_ = text;
  }
  void OnDomainFilterEntries(const std::vector<DomainFilterEntry>& entries) override {
    const std::scoped_lock lock(lock_);
    entries_ = entries;
  }
  void OnButtons(const MainWindowButtons& buttons) override {
    const std::scoped_lock lock(lock_);
    buttons_ = buttons;
  }

  // Returns a copy, so the caller can search it without holding the lock. The log is never cleared
  // within a test, so a search can also match a line from an earlier step.
  std::string Log() const {
    const std::scoped_lock lock(lock_);
    return log_;
  }
  std::vector<ActivityRow> Rows() const {
    const std::scoped_lock lock(lock_);
    return rows_;
  }
  std::string Status() const {
    const std::scoped_lock lock(lock_);
    return status_;
  }
  std::vector<DomainFilterEntry> Entries() const {
    const std::scoped_lock lock(lock_);
    return entries_;
  }
  MainWindowButtons Buttons() const {
    const std::scoped_lock lock(lock_);
    return buttons_;
  }

private:
  // Mutable because the const getters lock it too. It guards all the fields below, since the core
  // may call while the test thread reads.
  mutable std::mutex lock_;
  std::string log_;
  std::vector<ActivityRow> rows_;
  std::string status_;
  std::vector<DomainFilterEntry> entries_;
  MainWindowButtons buttons_;
};

// Answers questions from a script (No when it runs out) and keeps the messages.
class ScriptedPrompter final : public Prompter {
public:
  // No lock is taken here, unlike in RecordingObserver, and the tests read the fields directly.
  // That holds only while no other thread is prompting during the read.
  void Message(std::string_view text, std::string_view caption) override {
    messages += std::string(text) + "\n";
    captions += std::string(caption) + "\n";
  }
  bool AskYesNo(std::string_view question, std::string_view /*caption*/) override {
    questions += std::string(question) + "\n";
    // The question is already recorded at this point, so a question beyond the script still shows
    // up in the text. The check also keeps front() from being called on an empty deque.
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::deque<bool> answers;
  std::string messages;
  std::string captions;
  std::string questions;
};

// One line per row, used as the failure text of the row checks.
std::string Shown(const std::vector<ActivityRow>& rows) {
  std::string text;
  for (const ActivityRow& r : rows)
    text += r.address + " | " + r.domain + " | " + r.user + " | " + r.connected + " | " + r.action +
            " | " + r.command + "\n";
  return text;
}

// Takes the first row with exactly this address. The tests give each client its own loopback
// address, so the address is enough to tell the rows apart; two clients on one address would not
// be. The result is a copy and stays usable after the row list is replaced, which the kicks rely
// on.
std::optional<ActivityRow> RowFrom(const std::vector<ActivityRow>& rows,
                                   const std::string& address) {
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const ActivityRow& r) { return r.address == address; });
  if (found == rows.end()) return std::nullopt;
  return *found;
}

// Open hands these to the core, so every test of the fixture runs with them. A field not set here
// keeps the default of MainWindowTimes.
MainWindowTimes FastTimes() {
  MainWindowTimes times;
  times.passSteps = 10;
  times.watchSlice = std::chrono::milliseconds(10);
  times.watchSteps = 10;
  times.domainPause = std::chrono::milliseconds(10);
  times.stopPause = std::chrono::milliseconds(0);
  times.servicePollPause = std::chrono::milliseconds(100);
  times.serviceStartPolls = 100;
  times.serviceSettlePause = std::chrono::milliseconds(100);
  times.serviceButtonPause = std::chrono::milliseconds(0);
  return times;
}

// A test builds its domains with Domain, calls Open once, may then alter records with
// ChangeDomain, and only then starts or watches. app_ and core_ are null until Open has run, and
// service_ is set only by a test that runs the service as its own child process.
class MainWindowCoreTests : public ::testing::Test {
protected:
  void TearDown() override {
    // The core goes first because it was built on app_, prompter_ and observer_, and it should no
    // longer be running or watching while the service is stopped below.
    core_.reset();
    // app_ is null when a test ended before Open made it. The service button test can leave a
    // running service behind if one of its assertions returns early, and that service is stopped
    // here before the home folder goes.
    if (app_ && IsRunningState(app_->Service().GetState(kServiceName))) {
      (void)app_->Service().Control(kServiceName, CUService::kControlStop);
      EXPECT_TRUE(
          WaitUntil([&] { return !IsRunningState(app_->Service().GetState(kServiceName)); }, 40s));
    }
    if (!service_) return;
    // The child is asked to end and has to exit with status 0 within 45 seconds, so an orderly
    // shutdown of the service is part of the test that started it.
    service_->Kill(SIGTERM);
    EXPECT_EQ(service_->Wait(45s), 0) << service_->Errors();
  }

  // Each domain gets a home of its own below the temporary home and a reserved FTP port, so
  // several domains can listen side by side.
  TestDomain Domain(uint32_t id, const std::string& name) const {
    TestDomain domain = MakeDomain(id, name, home_.path() / name);
    domain.ftpPort = ReservedPort();
    return domain;
  }

  // Writes the site with the user bob in every domain and opens the window's core on it.
  void Open(const std::vector<TestDomain>& domains) {
    // The site has to be on disk before the server program can add users to it, and the users are
    // added before app_ opens the site, so the core starts from the finished configuration.
    WriteSite(domains);
    for (const TestDomain& domain : domains) {
      ASSERT_EQ(RunServer({"-adduser", domain.name, "bob", "-"}, kPassword + "\n").status, 0);
    }
    app_ = std::make_unique<CserverApp>(CommandLine{});
    app_->OpenSite();
    core_ = std::make_unique<MainWindowCore>(*app_, prompter_, observer_, FastTimes());
  }

  // Changes a domain of the written site; the core's store reads it again.
  void ChangeDomain(uint32_t id, const std::function<void(CSDomain&)>& change) {
    // The change goes through a second store and the configuration on disk, not through app_'s own
    // store, so Open must have run first. Both users of this method call it before the servers
    // start.
    std::unique_ptr<CRegFuncSrvr> store = OpenStore();
    CSDomain domain;
    // Only the id is filled in for the lookup; LoadDomain supplies the rest, so `change` alters a
    // complete record and the untouched fields are saved back as they were.
    domain.id = id;
    ASSERT_TRUE(store->LoadDomain(domain));
    change(domain);
    ASSERT_TRUE(store->SaveDomain(domain));
    ASSERT_TRUE(store->SaveConfig());
    ASSERT_TRUE(app_->Store().ReloadConfig());
  }

  // Rows once `done` accepts them; the last rows seen.
  std::vector<ActivityRow> RowsUntil(
      const std::function<bool(const std::vector<ActivityRow>&)>& done) {
    // The wait assigns each snapshot to `rows` before `done` judges it, so the returned rows are
    // the ones `done` saw last. A time-out after 20 seconds reports nothing by itself: the caller
    // has to check the result.
    std::vector<ActivityRow> rows;
    (void)WaitUntil([&] { return done(rows = observer_.Rows()); }, 20s);
    return rows;
  }

  // Members are destroyed in reverse order, so the home folder outlives the app, the core and the
  // child process that work in it.
  kest::test::TempHome home_;
  RecordingObserver observer_;
  ScriptedPrompter prompter_;
  std::unique_ptr<CserverApp> app_;
  std::unique_ptr<MainWindowCore> core_;
  std::unique_ptr<ChildProcess> service_;
};

// Without config.dat the window asks before it makes one; without a window it is made at once.
TEST(MainWindowStartTest, AMissingConfigurationIsMadeAfterTheWindowsYes) {
  // In the last case the scripted answer is No and the file is still made, which shows that
  // without a window the answer plays no part.
  struct Case {
    const char* what;
    bool window;
    bool answer;
    bool made;
  } cases[] = {
      {"window, No", true, false, false},
      {"window, Yes", true, true, true},
      {"no window", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new home for each case, or the config.dat made by "window, Yes" would already be there for
    // "no window".
    kest::test::TempHome home;
    ScriptedPrompter prompter;
    prompter.answers = {c.answer};
    CserverApp app(CommandLine{});
    // Must come before OpenSite, which is where the question is asked.
    if (c.window) app.RoutePrompts(&prompter);
    app.OpenSite();
    // The whole text is compared, so a second question would fail the case as well as a missing
    // one.
    EXPECT_EQ(prompter.questions,
              c.window ? "Unable to open configuration file, create new file?\n" : "");
    EXPECT_EQ(std::filesystem::exists(home.path() / "config.dat"), c.made);
    EXPECT_EQ(app.Store().ConfigFilePath().empty(), !c.made);
  }
}

TEST_F(MainWindowCoreTests, StartShowsSessionsKicksOneAndStopSaysGoodbyeToTheRest) {
  const TestDomain domain = Domain(1, "example");
  Open({domain});
  // The same call starts and stops: from idle it starts the domains, and the second call further
  // down ends them.
  core_->StartStopServers();
  EXPECT_EQ(core_->Mode(), MainWindowMode::kInProcess);
  EXPECT_EQ(observer_.Buttons().startStopText, "&Stop");
  EXPECT_FALSE(observer_.Buttons().serviceEnabled);
  EXPECT_TRUE(observer_.Buttons().domainFilterEnabled);
  EXPECT_EQ(observer_.Entries(), (std::vector<DomainFilterEntry>{{"Show all", 0}, {"example", 1}}));
  EXPECT_NE(observer_.Log().find("[#1] Starting domain - example (#1)..."), std::string::npos);
  EXPECT_NE(observer_.Log().find("[#1] example active..."), std::string::npos);

  BridgeClient kicked("ftp", domain.ftpPort, "127.0.0.2", {"bob", kPassword});
  BridgeClient kept("ftp", domain.ftpPort, "127.0.0.3", {"bob", kPassword});
  ASSERT_TRUE(kicked.Ready()) << kicked.Failure();
  ASSERT_TRUE(kept.Ready()) << kept.Failure();
  // Two rows alone are not enough to go on. The checks below read the connect time and the last
  // command, so the wait also asks for both to be filled in.
  std::vector<ActivityRow> rows = RowsUntil([](const std::vector<ActivityRow>& r) {
    const std::optional<ActivityRow> row = RowFrom(r, "127.0.0.2");
    return r.size() == 2 && row && !row->connected.empty() && !row->command.empty();
  });
  const std::optional<ActivityRow> row = RowFrom(rows, "127.0.0.2");
  ASSERT_TRUE(row) << Shown(rows);
  EXPECT_EQ(row->key.source, ActivityRowSource::kFtp);
  EXPECT_EQ(row->domain, "example (" + std::to_string(domain.ftpPort) + ")");
  EXPECT_EQ(row->user, "bob");
  EXPECT_EQ(row->connected.size(), 8u) << row->connected;
  EXPECT_FALSE(row->action.empty());
  EXPECT_FALSE(row->command.empty());
  EXPECT_TRUE(WaitUntil([&] { return observer_.Status() == "Connected - 2"; }, 20s))
      << observer_.Status();

  ASSERT_TRUE(core_->Kick(*row));
  // Checked at once, without a wait: an in-process FTP kick has to show on the client's next
  // command. The SSH and service kicks in the later tests are polled instead.
  EXPECT_EQ(kicked.Noop(), "closed");
  EXPECT_EQ(kept.Noop(), "alive");
  rows = RowsUntil([](const std::vector<ActivityRow>& r) { return r.size() == 1; });
  EXPECT_TRUE(RowFrom(rows, "127.0.0.3")) << Shown(rows);

  core_->StartStopServers();
  // The client sent nothing since its last answered command, so this line is the goodbye the
  // server sends on its own when it stops.
  EXPECT_EQ(kept.Read(), "500 Shutting down...");
  EXPECT_EQ(core_->Mode(), MainWindowMode::kIdle);
  EXPECT_EQ(observer_.Buttons().startStopText, "&Start");
  EXPECT_TRUE(observer_.Buttons().serviceEnabled);
  EXPECT_NE(observer_.Log().find("[#1] Shutting down server...(example -ftp)"), std::string::npos)
      << observer_.Log();
  EXPECT_NE(observer_.Log().find("[#0] Shutdown complete..."), std::string::npos);
  // No wait here or for the log: once the stopping call returns, the rows are already cleared.
  EXPECT_TRUE(observer_.Rows().empty());
  // A refused connection shows that the listener is closed too, not just the sessions.
  EXPECT_FALSE(Connect(domain.ftpPort).valid());
}

TEST_F(MainWindowCoreTests, TheDomainFilterHidesOtherDomainsFtpRowsButNoSshRows) {
  const TestDomain first = Domain(1, "first");
  TestDomain second = Domain(2, "second");
  // The second domain serves both FTP and SSH, so filtering on the first domain must hide one of
  // the second's rows and keep the other.
  second.ssh = true;
  second.sshPort = ReservedPort();
  Open({first, second});
  core_->StartStopServers();
  BridgeClient ftpFirst("ftp", first.ftpPort, "127.0.0.2", {"bob", kPassword});
  BridgeClient ftpSecond("ftp", second.ftpPort, "127.0.0.3", {"bob", kPassword});
  BridgeClient ssh("ssh", second.sshPort, "127.0.0.4", {"bob", kPassword});
  for (BridgeClient* client : {&ftpFirst, &ftpSecond, &ssh})
    ASSERT_TRUE(client->Ready()) << client->Failure();
  // The wait includes the SSH user name, since the row may be there before the login has given it
  // one.
  std::vector<ActivityRow> rows = RowsUntil([](const std::vector<ActivityRow>& r) {
    const std::optional<ActivityRow> logged = RowFrom(r, "127.0.0.4");
    return r.size() == 3 && logged && logged->user == "bob";
  });
  ASSERT_EQ(rows.size(), 3u) << Shown(rows);
  const std::optional<ActivityRow> sshRow = RowFrom(rows, "127.0.0.4");
  ASSERT_TRUE(sshRow);
  EXPECT_EQ(sshRow->key.source, ActivityRowSource::kSsh);
  EXPECT_EQ(sshRow->domain, "second (" + std::to_string(second.sshPort) + ")");
  EXPECT_EQ(sshRow->user, "bob");

  // Three clients stay connected, but the second domain's FTP row drops out, which leaves two
  // rows. The status text follows the filter as well and says 2, not 3.
  core_->SetDomainFilter(1, 1);
  rows = RowsUntil([](const std::vector<ActivityRow>& r) { return r.size() == 2; });
  EXPECT_TRUE(RowFrom(rows, "127.0.0.2")) << Shown(rows);
  EXPECT_TRUE(RowFrom(rows, "127.0.0.4")) << Shown(rows);
  EXPECT_FALSE(RowFrom(rows, "127.0.0.3")) << Shown(rows);
  EXPECT_TRUE(WaitUntil([&] { return observer_.Status() == "Connected - 2"; }, 20s))
      << observer_.Status();

  // An SSH row is kicked by its session's id.
  ASSERT_TRUE(core_->Kick(*sshRow));
  EXPECT_TRUE(WaitUntil([&] { return ssh.Noop() == "closed"; }, 20s));
  EXPECT_EQ(ftpFirst.Noop(), "alive");
  // After the kick one row is left although two clients are still connected: the second domain's
  // FTP client is alive but filtered out.
  rows = RowsUntil([](const std::vector<ActivityRow>& r) { return r.size() == 1; });
  EXPECT_TRUE(RowFrom(rows, "127.0.0.2")) << Shown(rows);
}

TEST_F(MainWindowCoreTests, OnlyASilentClientPastTheIdleTimeOutIsClosed) {
  TestDomain domain = Domain(1, "example");
  // The busy loop below runs for 4 seconds, twice this time-out, so a client judged by its connect
  // time instead of its last activity would be closed too.
  domain.idleTimeout = 2;
  Open({domain});
  core_->StartStopServers();
  // This client gets no credentials and never logs in, so the rule has to cover connections that
  // are still before the login.
  BridgeClient silent("silent", domain.ftpPort, "127.0.0.2");
  BridgeClient busy("ftp", domain.ftpPort, "127.0.0.3", {"bob", kPassword});
  ASSERT_TRUE(silent.Ready()) << silent.Failure();
  ASSERT_TRUE(busy.Ready()) << busy.Failure();
  // The logged-in client stays busy past the time-out; the silent one says nothing.
  const auto end = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < end) ASSERT_EQ(busy.Noop(), "alive");
  EXPECT_EQ(silent.Noop(), "closed");
  const std::vector<ActivityRow> rows = RowsUntil([](const std::vector<ActivityRow>& r) {
    return r.size() == 1 && r[0].address == "127.0.0.3";
  });
  EXPECT_EQ(rows.size(), 1u) << Shown(rows);
}

TEST_F(MainWindowCoreTests, EveryDomainDisabledEndsStopped) {
  Open({Domain(1, "example")});
  ChangeDomain(1, [](CSDomain& domain) { domain.disabled = 1; });
  // With no domain to serve, the start falls back to idle within the same call. It logs the
  // shutdown line, leaves the start button usable, and never logs a start for the disabled domain.
  core_->StartStopServers();
  EXPECT_EQ(core_->Mode(), MainWindowMode::kIdle);
  EXPECT_EQ(observer_.Buttons().startStopText, "&Start");
  EXPECT_TRUE(observer_.Buttons().startStopEnabled);
  EXPECT_NE(observer_.Log().find("Shutdown complete..."), std::string::npos) << observer_.Log();
  EXPECT_EQ(observer_.Log().find("Starting domain"), std::string::npos) << observer_.Log();
}

TEST_F(MainWindowCoreTests, AnOccupiedFtpPortIsLoggedInTheViewTheSystemLogAndTheActivityLog) {
  // The holder listens until the test ends, so the domain's own attempt to take the same port has
  // to fail.
  platform::UniqueFd holder = Listen(0);
  TestDomain domain = Domain(1, "example");
  domain.ftpPort = PortOf(holder);
  Open({domain});
  const std::filesystem::path activityLog = home_.path() / "activity.log";
  ChangeDomain(1, [&](CSDomain& record) {
    record.activityLogOn = 1;
    record.logAll = 1;
    // The field is given the path of a file here, and the test later reads the log from exactly
    // that path.
    record.logFolder = activityLog.string();
  });
  core_->StartStopServers();
  // 10048 is the Winsock number for an address in use (WSAEADDRINUSE), shown together with the
  // system's own text. The same string must appear in all three logs.
  const std::string failure = "failed... Error - 10048 (Address already in use)";
  EXPECT_NE(observer_.Log().find(failure), std::string::npos) << observer_.Log();
  EXPECT_NE(SystemLog().find(failure), std::string::npos) << SystemLog();
  std::ifstream in(activityLog);
  const std::string activity((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  EXPECT_NE(activity.find(failure), std::string::npos) << activity;
  // The domain's server stays in place without its listener until the next start.
  EXPECT_EQ(core_->Mode(), MainWindowMode::kInProcess);
}

TEST_F(MainWindowCoreTests, TheStartRemovesTheUploadsAnEarlierRunLeftUnfinished) {
  const TestDomain domain = Domain(1, "example");
  Open({domain});
  // This folder lies beside the domain's home, not inside it, so the start can learn of the file
  // only from the note and not by searching the domain.
  const std::filesystem::path folder = home_.path() / "left";
  std::filesystem::create_directories(folder);
  const std::string name = ".kest-upload-00000000deadbeef";
  {
    // The steps follow an upload's order: the note is written first, then the file is made, then
    // the note is told which file it was. The block closes the folder, the file and the note
    // before the servers start, as if the earlier run had ended.
    platform::FolderFd opened;
    ASSERT_EQ(platform::FolderFd::Open(folder.string(), opened), 0);
    session::ReservedNote note;
    ASSERT_EQ(note.Write(opened, name), 0);
    std::ofstream(folder / name) << "part of an upload";
    const platform::UniqueFd made(::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(note.NoteMade(made.get()), 0);
    note.Leave();
  }
  core_->StartStopServers();
  EXPECT_EQ(core_->Mode(), MainWindowMode::kInProcess);
  EXPECT_FALSE(std::filesystem::exists(folder / name));
  const std::string log = SystemLog();
  const size_t removed = log.find("Removed 1 unfinished upload(s) of an earlier run");
  const size_t started = log.find("Accepting connections on 127.0.0.1");
  EXPECT_NE(started, std::string::npos) << log;
  // This also catches a missing removal line: find then returns npos, the largest size_t, which is
  // not below `started`. The clean-up has to come before the first connection is accepted, so that
  // it cannot meet a new upload.
  EXPECT_LT(removed, started) << log;
}

TEST_F(MainWindowCoreTests, DatabaseLinesShowWithoutTheirLeadingByte) {
  Open({Domain(1, "example")});
  // The hex escape takes in every hex digit that follows. It ends after 01 here because N is not
  // one; a text starting with a letter from A to F would be swallowed into the byte.
  ASSERT_TRUE(
      core_->WindowLogSink().Post(WM_DB_LOG, -1, std::make_unique<CLogMsgDB>("\x01No database")));
  // The text must follow the prefix directly, so a leading byte left in place would break the
  // match. The -1 passed to Post appears as the domain number.
  EXPECT_NE(observer_.Log().find("[#-1] No database\n"), std::string::npos) << observer_.Log();
}

TEST_F(MainWindowCoreTests, WatchingMirrorsTheServiceRowsAndKicksThroughTheBridge) {
  ShortenServiceWaits();
  const TestDomain domain = Domain(1, "example");
  Open({domain});
  (void)WriteMachineDword("Global", "run", 1);
  // The service runs as a plain child of the test and not through the service control, so TearDown
  // can signal it and read its exit status.
  service_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{ServerProgram().string(), "-service"});
  // The window picks its mode when OnInitDialog runs, so the service must have reported its start
  // time value, sttm, by then.
  ASSERT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; }, 30s))
      << service_->Errors();
  core_->OnInitDialog();
  EXPECT_EQ(core_->Mode(), MainWindowMode::kWatching);

  BridgeClient kicked("ftp", domain.ftpPort, "127.0.0.2", {"bob", kPassword});
  BridgeClient kept("ftp", domain.ftpPort, "127.0.0.3", {"bob", kPassword});
  ASSERT_TRUE(kicked.Ready()) << kicked.Failure();
  ASSERT_TRUE(kept.Ready()) << kept.Failure();
  std::vector<ActivityRow> rows =
      RowsUntil([](const std::vector<ActivityRow>& r) { return r.size() == 2; });
  const std::optional<ActivityRow> row = RowFrom(rows, "127.0.0.2");
  ASSERT_TRUE(row) << Shown(rows);
  // The same kind of FTP client gave a kFtp row when the domains ran in this process. Here the
  // source is the service, and the kick has to travel to the other process.
  EXPECT_EQ(row->key.source, ActivityRowSource::kService);
  EXPECT_EQ(row->domain, "example (" + std::to_string(domain.ftpPort) + ")");
  EXPECT_EQ(row->user, "bob");

  ASSERT_TRUE(core_->Kick(*row));
  // The session is closed by another process after Kick has returned, so the result is polled.
  EXPECT_TRUE(WaitUntil([&] { return kicked.Noop() == "closed"; }, 20s));
  EXPECT_EQ(kept.Noop(), "alive");
  rows = RowsUntil([](const std::vector<ActivityRow>& r) { return r.size() == 1; });
  EXPECT_TRUE(RowFrom(rows, "127.0.0.3")) << Shown(rows);
}

TEST_F(MainWindowCoreTests, ARefusedServiceRegionIsShownAsAShareErrorAndWatchingGoesOn) {
  Open({Domain(1, "example")});
  // A region others may write is not the service's.
  const std::string name = platform::SharedMemoryName(kActivityRegionName);
  ASSERT_TRUE(PlantWritableActivityRegion());
  (void)WriteMachineDword("Global", "run", 1);
  // The region has to be planted and the run value set before this call, because this is where the
  // window looks for the service.
  core_->OnInitDialog();
  ::shm_unlink(name.c_str());
  EXPECT_EQ(core_->Mode(), MainWindowMode::kWatching);
  EXPECT_NE(prompter_.messages.find("not owned by this user or root, or others may write it"),
            std::string::npos)
      << prompter_.messages;
  // An exact match, so the refusal is reported once and not again by later attempts up to this
  // point.
  EXPECT_EQ(prompter_.captions, "Share error\n");
}

TEST_F(MainWindowCoreTests, TheServiceButtonInstallsStartsWatchesAndStopsTheService) {
  ShortenServiceWaits();
  const TestDomain domain = Domain(1, "example");
  Open({domain});
  core_->OnInitDialog();
  EXPECT_EQ(core_->Mode(), MainWindowMode::kIdle);
  EXPECT_FALSE(core_->ServiceInstalled());

  // One Yes for the install question. The script is then empty, so any further question would be
  // answered No.
  prompter_.answers = {true};
  core_->OnServiceButton();
  EXPECT_NE(prompter_.questions.find("Service does not exist, install?"), std::string::npos);
  EXPECT_EQ(prompter_.questions.find("Use current"), std::string::npos) << prompter_.questions;
  ASSERT_TRUE(core_->ServiceInstalled()) << prompter_.messages;
  // Installing registers the running program, which in this test is the test binary itself. That
  // is why the entry is replaced with the server program before the service is started.
  EXPECT_EQ(ReadMachineString("Global", "exe"), CRegFuncSrvr::GetModuleFilePath());
  EXPECT_EQ(core_->Mode(), MainWindowMode::kIdle);

  // The service host runs the server program this test names.
  ASSERT_EQ(WriteMachineString("Global", "exe", ServerProgram().string()), 0);
  // The button's action depends on the state: the first press installed the service and left the
  // window idle, this one starts and watches it, and the third stops it.
  core_->OnServiceButton();
  ASSERT_EQ(core_->Mode(), MainWindowMode::kWatching) << prompter_.messages << SystemLog();
  EXPECT_EQ(observer_.Buttons().serviceText, "Stop servi&ce");
  EXPECT_FALSE(observer_.Buttons().startStopEnabled);
  EXPECT_FALSE(observer_.Buttons().viewActivityEnabled);
  // Watching begins once the service's regions exist, which may be before its listeners.
  ASSERT_TRUE(WaitUntil(
      [&] { return SystemLog().find("Accepting connections on") != std::string::npos; }, 30s))
      << SystemLog();
  BridgeClient client("ftp", domain.ftpPort, "127.0.0.2", {"bob", kPassword});
  // Ready is polled because a line in the system log shows that some listener is up, not that this
  // client has already been served.
  ASSERT_TRUE(WaitUntil([&] { return client.Ready(); }, 30s)) << client.Failure() << SystemLog();
  const std::vector<ActivityRow> rows =
      RowsUntil([](const std::vector<ActivityRow>& r) { return r.size() == 1; });
  EXPECT_TRUE(RowFrom(rows, "127.0.0.2")) << Shown(rows);

  core_->OnServiceButton();
  EXPECT_EQ(core_->Mode(), MainWindowMode::kIdle);
  EXPECT_TRUE(
      WaitUntil([&] { return !IsRunningState(app_->Service().GetState(kServiceName)); }, 40s));
  EXPECT_TRUE(WaitUntil([&] { return client.Noop() == "closed"; }, 40s));
  // The button texts are checked only after this explicit refresh, once the service is known to
  // have stopped.
  core_->UpdateServiceControls(false);
  EXPECT_EQ(observer_.Buttons().serviceText, "Start servi&ce");
  EXPECT_TRUE(observer_.Buttons().startStopEnabled);
}

TEST_F(MainWindowCoreTests, ClosingAppliesAutoStartToTheService) {
  Open({Domain(1, "example")});
  // Without auto start and without an installed service there is nothing to change, so the call
  // must not install one.
  core_->ApplyServiceConfig(false, false);
  EXPECT_FALSE(core_->ServiceInstalled());
  core_->ApplyServiceConfig(true, false);
  ASSERT_TRUE(core_->ServiceInstalled()) << prompter_.messages;
  EXPECT_TRUE(core_->ServiceStartsAutomatically());
  EXPECT_EQ(ReadMachineString("Global", "exe"), CRegFuncSrvr::GetModuleFilePath());
  // Turning auto start off keeps the service installed and only changes its start type to on
  // demand.
  core_->ApplyServiceConfig(false, false);
  EXPECT_TRUE(core_->ServiceInstalled());
  EXPECT_FALSE(core_->ServiceStartsAutomatically());
  EXPECT_EQ(app_->Service().GetStartType(kServiceName), CUService::kStartOnDemand);
}

}  // namespace
}  // namespace kest::test::app
