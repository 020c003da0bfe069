// Service control over the local backend with the real kestsvc and kestftpserver: records,
// starts as a daemon, stops, removal, the failure results, "-uninstall" and the systemd unit.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "AppTestSupport.h"
#include "app/admin/CUService.h"
#include "app/admin/Prompter.h"
#include "app/admin/ServiceUnit.h"
#include "common/ServiceHostStatus.h"
#include "platform/PidFile.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

using kest::test::ChildProcess;
using kest::test::ProcessEnded;

// States as GetState returns them. It returns 0, which has no constant here, for a service that
// does not exist.
constexpr uint32_t kStopped = 1;
constexpr uint32_t kStopPending = 3;
constexpr uint32_t kRunning = 4;

// Messages kept for the test; every question is answered No.
class ScriptedPrompter final : public Prompter {
public:
  void Message(std::string_view text, std::string_view /*caption*/) override {
    messages.emplace_back(text);
  }
  bool AskYesNo(std::string_view /*question*/, std::string_view /*caption*/) override {
    return false;
  }

  // Gives an empty string when nothing was said, so a test can print it after any failed check.
  [[nodiscard]] std::string Last() const {
    return messages.empty() ? std::string() : messages.back();
  }

  std::vector<std::string> messages;
};

std::string OwnAccountName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A uid without an account entry returns 0 but leaves `found` null, so both are checked. The
  // name points into `buf` and is copied into the returned string before the buffer goes away.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
    return {};
  return found->pw_name;
}

// An account of the machine other than this process's.
std::string OtherAccountName() {
  return ::geteuid() == 0 ? "nobody" : "root";
}

// Lists the FTP root as bob with python3's ftplib; the names, or nothing when that failed.
std::optional<std::string> FtpList(int port) {
  // Under "-c" the script's own arguments begin at sys.argv[1]: port, user, password. An
  // exception, such as a refused login, ends python with a non-zero status, which FtpList turns
  // into nullopt.
  static constexpr const char* kScript =
      "import ftplib, sys\n"
      "ftp = ftplib.FTP()\n"
      "ftp.connect('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
      "ftp.login(sys.argv[2], sys.argv[3])\n"
      "print('\\n'.join(ftp.nlst()))\n"
      "ftp.quit()\n";
  const ProgramRun run =
      RunProgram({kSystemPython, "-c", kScript, std::to_string(port), "bob", "bob-secret"}, 30s);
  if (run.status != 0) return std::nullopt;
  return run.out;
}

// Gives each test a fresh home with one domain, its user bob and a CUService on the store of that
// home. No service is installed yet: tests call Install and Start themselves. A started service is
// a daemon that no member owns, so TearDown has to find it through the pid files.
class CUServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ShortenServiceWaits();
    ftpPort_ = ReservedPort();
    TestDomain domain = MakeDomain(1, "example", home_.path() / "files");
    domain.ftpPort = ftpPort_;
    WriteSite({domain});
    // The first run of the server program stores its path for kestsvc ("exe").
    ASSERT_EQ(RunServer({"-adduser", "example", "bob", "-"}, "bob-secret\n").status, 0);
    // The stream creates no folders, so bob's folder must exist by now. Serves looks for this file
    // name in the listing.
    std::ofstream(home_.path() / "files" / "bob" / "hello.txt") << "hello\n";
    store_ = OpenStore();
    store_->LoadLogSettings();
    service_ = std::make_unique<CUService>(prompter_, *store_);
  }

  // Ends whatever the test left running: the host, then an orphaned server.
  void TearDown() override {
    // The host goes first, because kestsvc starts a crashed server again. It gets up to 20 seconds
    // to let go of its pid file; the SIGKILLs then reach a host that hangs and a server whose host
    // is gone.
    if (platform::SignalPidFileOwner(ServiceHostPidFile(), SIGTERM) == 0) {
      (void)WaitUntil([] { return platform::LockedPidFileOwner(ServiceHostPidFile()) == 0; }, 20s);
    }
    (void)platform::SignalPidFileOwner(ServiceHostPidFile(), SIGKILL);
    (void)platform::SignalPidFileOwner(ServerPidFile(), SIGKILL);
  }

  // The empty account name stands for the installing account. The result is one of CUService's
  // codes, kDone on success.
  [[nodiscard]] int Install() {
    return service_->Create(kServiceName, kServiceDisplayName,
                            CRegFuncSrvr::GetServiceHostCommand(), "");
  }

  // Polls the state as the main window does: at most 10 times, a second apart.
  [[nodiscard]] bool ReachesRunning() const {
    for (int poll = 0; poll < 10; ++poll) {
      if (IsRunningState(service_->GetState(kServiceName))) return true;
      std::this_thread::sleep_for(1s);
    }
    // One more look after the tenth sleep, so a service that comes up during the last second still
    // counts.
    return IsRunningState(service_->GetState(kServiceName));
  }

  // Taken from the status the host publishes; 0 when there is no status or no server in it. Tests
  // note it before a stop, to watch that process end afterwards.
  [[nodiscard]] static pid_t ServerPid() {
    const std::optional<ServiceHostStatus> status = ReadServiceHostStatus();
    return status ? status->serverPid : 0;
  }

  // Asks for the process that holds the pid file locked, not just for the number written in it, so
  // a file left by a dead host gives 0.
  [[nodiscard]] static pid_t HostPid() {
    return platform::LockedPidFileOwner(ServiceHostPidFile());
  }

  // Goes through a real login and listing, since a service can report running before its FTP port
  // answers. A failed listing counts as not serving.
  [[nodiscard]] bool Serves() const {
    const std::optional<std::string> names = FtpList(ftpPort_);
    return names && names->find("hello.txt") != std::string::npos;
  }

  kest::test::TempHome home_;
  int ftpPort_ = 0;
  // Members are destroyed in reverse order: service_ goes before the prompter and the store it was
  // made with, and home_ goes last.
  std::unique_ptr<CRegFuncSrvr> store_;
  ScriptedPrompter prompter_;
  std::unique_ptr<CUService> service_;
};

TEST_F(CUServiceTest, CreateWritesAPrivateRecordOnceForTheInstallingAccount) {
  ASSERT_EQ(Install(), CUService::kDone) << prompter_.Last();
  EXPECT_EQ(service_->Exists(kServiceName), 1);
  EXPECT_EQ(service_->GetState(kServiceName), kStopped);
  EXPECT_EQ(service_->GetStartType(kServiceName), CUService::kStartAutomatic);
  struct stat st {};
  ASSERT_EQ(::stat((home_.path() / "services" / "KestSrvr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(prompter_.messages.empty());

  // A second Create must not overwrite the record: it fails and says why.
  EXPECT_EQ(Install(), CUService::kNoService);
  EXPECT_NE(prompter_.Last().find("already exists"), std::string::npos) << prompter_.Last();

  const std::vector<std::string> program = CRegFuncSrvr::GetServiceHostCommand();
  // Naming the own account is accepted just like leaving it empty. Another account is refused with
  // a hint at the unit's User= setting, and no record stays behind.
  EXPECT_EQ(service_->Create("Mine", "Mine", program, OwnAccountName()), CUService::kDone)
      << prompter_.Last();
  EXPECT_EQ(service_->Create("Other", "Other", program, OtherAccountName()), CUService::kNoService);
  EXPECT_NE(prompter_.Last().find("User=" + OtherAccountName()), std::string::npos)
      << prompter_.Last();
  EXPECT_EQ(service_->Exists("Other"), 0);
}

// The service name becomes the name of a file in "services", so a separator or a dot name would
// lead out of that folder. The length given for "a\0b" keeps the NUL inside the string; without it
// the literal would end at "a".
TEST_F(CUServiceTest, NamesThatAreNotOnePlainFileNameAreRefused) {
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("/"), std::string("a/b"),
        std::string("../escape"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    prompter_.messages.clear();
    EXPECT_EQ(service_->Create(name, "x", CRegFuncSrvr::GetServiceHostCommand(), ""),
              CUService::kNoService);
    EXPECT_FALSE(prompter_.messages.empty());
    EXPECT_EQ(service_->Exists(name), 0);
    EXPECT_EQ(service_->GetState(name), 0u);
    EXPECT_EQ(service_->Remove(name), CUService::kNoService);
  }
  // This is where "../escape" would land when taken from "services".
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "escape"));
  EXPECT_TRUE(std::filesystem::is_empty(home_.path() / "services"));
}

// What the operations answer for a service without a record, with and without a "services"
// folder that can be used.
TEST_F(CUServiceTest, AServiceThatIsNotInstalled) {
  // What the calls return in each case. Start, Exists and GetState are left out because they
  // answer the same in both.
  struct Case {
    const char* what;
    bool servicesIsAFile;
    int changes;  // Remove, Reconfigure and Control
    uint32_t startType;
  };
  const Case cases[] = {
      {"no record", false, CUService::kNoService, CUService::kErrorServiceDoesNotExist},
      {"no services folder", true, CUService::kNoManager, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the folder as well as the plain file, whichever stands there.
    std::filesystem::remove_all(home_.path() / "services");
    if (c.servicesIsAFile) {
      std::ofstream(home_.path() / "services") << "not a folder";
    } else {
      std::filesystem::create_directory(home_.path() / "services");
    }
    prompter_.messages.clear();
    EXPECT_EQ(service_->Start(kServiceName), 0);
    EXPECT_EQ(prompter_.Last(), "Failed to locate service");
    EXPECT_EQ(service_->Remove(kServiceName), c.changes);
    EXPECT_EQ(service_->Reconfigure(true, kServiceName, CRegFuncSrvr::GetServiceHostCommand()),
              c.changes);
    // Control returns the control code when it succeeds and an error code otherwise, as an
    // unsigned number, hence the cast.
    EXPECT_EQ(service_->Control(kServiceName, CUService::kControlStop),
              static_cast<uint32_t>(c.changes));
    EXPECT_EQ(service_->GetStartType(kServiceName), c.startType);
    EXPECT_EQ(service_->Exists(kServiceName), 0);
    EXPECT_EQ(service_->GetState(kServiceName), 0u);
    // With a file in the folder's place there is nowhere to write a record, so installing fails
    // with the same code as the changes above.
    if (c.servicesIsAFile) {
      EXPECT_EQ(Install(), CUService::kNoManager);
    }
  }
}

// Create takes a program that does not exist; only Start finds out. The record survives the failed
// start, so the state is stopped and not 0.
TEST_F(CUServiceTest, StartSaysWhyAProgramCannotRun) {
  const std::string missing = (home_.path() / "no-such-program").string();
  ASSERT_EQ(service_->Create(kServiceName, kServiceDisplayName, {missing}, ""), CUService::kDone);
  EXPECT_EQ(service_->Start(kServiceName), 0);
  EXPECT_NE(prompter_.Last().find("Can't start " + missing + ": No such file or directory"),
            std::string::npos)
      << prompter_.Last();
  EXPECT_EQ(service_->GetState(kServiceName), kStopped);
}

TEST_F(CUServiceTest, AStartedServiceServesRunsOnceAndStops) {
  ASSERT_EQ(Install(), CUService::kDone);
  ASSERT_EQ(service_->Start(kServiceName), 1) << prompter_.Last();
  ASSERT_TRUE(ReachesRunning()) << service_->GetState(kServiceName);
  ASSERT_TRUE(WaitUntil([&] { return Serves(); }, 20s)) << SystemLog();
  // Both pids are noted while the service runs, because the files no longer lead to them after the
  // stop.
  const pid_t host = HostPid();
  const pid_t server = ServerPid();
  ASSERT_NE(server, 0);
  // The host leads a session of its own, so it is detached from the session that started it.
  EXPECT_EQ(::getsid(host), host);

  // The second start is refused and leaves the first host in place, with the same pid.
  EXPECT_EQ(service_->Start(kServiceName), 0);
  EXPECT_NE(prompter_.Last().find("already running"), std::string::npos) << prompter_.Last();
  EXPECT_EQ(HostPid(), host);

  EXPECT_EQ(service_->Control(kServiceName, CUService::kControlStop), CUService::kControlStop);
  // Read often: the stop-pending state lasts as long as the server takes to stop.
  std::vector<uint32_t> states;
  // A look every 5 ms for at most 15 seconds; the one-second polling of ReachesRunning could step
  // right over the stop-pending state.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  do {
    states.push_back(service_->GetState(kServiceName));
    std::this_thread::sleep_for(5ms);
  } while (states.back() != kStopped && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(states.back(), kStopped);
  EXPECT_NE(std::find(states.begin(), states.end(), kStopPending), states.end());
  EXPECT_EQ(ReadMachineDword("Global", "run"), 0u);
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(server) && ProcessEnded(host); }, 10s));
  // Stopping ends the processes but keeps the record, unlike Remove.
  EXPECT_EQ(service_->Exists(kServiceName), 1);
  // The daemon's output file.
  std::ifstream log(home_.path() / "kestsvc.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("kestsvc: stopped"), std::string::npos) << text;
}

TEST_F(CUServiceTest, RemovingARunningServiceStopsItAfterAReconfiguration) {
  ASSERT_EQ(Install(), CUService::kDone);
  // Changing the start type to on demand does not get in the way of a start by hand.
  EXPECT_EQ(service_->Reconfigure(false, kServiceName, CRegFuncSrvr::GetServiceHostCommand()),
            CUService::kDone);
  EXPECT_EQ(service_->GetStartType(kServiceName), CUService::kStartOnDemand);
  ASSERT_EQ(service_->Start(kServiceName), 1) << prompter_.Last();
  ASSERT_TRUE(ReachesRunning());
  const pid_t server = ServerPid();

  EXPECT_EQ(service_->Remove(kServiceName), CUService::kDone) << service_->LastErrorText();
  // A running host counts as a service even without a record, so the state drops to 0 only when
  // the host has ended too.
  EXPECT_TRUE(WaitUntil([&] { return service_->GetState(kServiceName) == 0; }, 15s));
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(server); }, 10s));
  EXPECT_EQ(service_->Exists(kServiceName), 0);
  EXPECT_EQ(service_->Remove(kServiceName), CUService::kNoService);
}

TEST_F(CUServiceTest, AKilledHostReadsAsStoppedAndItsStalePidIsNotSignalled) {
  ASSERT_EQ(Install(), CUService::kDone);
  ASSERT_EQ(service_->Start(kServiceName), 1) << prompter_.Last();
  ASSERT_TRUE(ReachesRunning());
  const pid_t host = HostPid();
  const pid_t server = ServerPid();
  ASSERT_NE(server, 0);
  // SIGKILL leaves the host no chance to stop its server or tidy its pid file, so the server runs
  // on as an orphan.
  ASSERT_EQ(::kill(host, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return ProcessEnded(host); }, 10s));
  EXPECT_EQ(service_->GetState(kServiceName), kStopped);

  // The pid left in the host's file names another process by now.
  ChildProcess bystander({"sleep", "60"});
  // The file now holds a live pid, but no process has the file locked. A stop that trusted the
  // number alone would hit the bystander.
  std::ofstream(ServiceHostPidFile(), std::ios::trunc) << bystander.Pid() << "\n";
  // The return value is the control code even though nothing was stopped; the failure shows only
  // in the system log, checked below.
  EXPECT_EQ(service_->Control(kServiceName, CUService::kControlStop), CUService::kControlStop);
  // Gives a wrongly sent signal time to take effect before the bystander is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(ProcessEnded(bystander.Pid()));
  EXPECT_NE(
      SystemLog().find("Service control 1 of KestSrvr failed - The service has not been started."),
      std::string::npos)
      << SystemLog();

  // No host is left to stop the orphan, so the test ends it directly.
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(server); }, 10s));
}

TEST_F(CUServiceTest, AHostStartedByHandIsTheRunningServiceWithoutARecord) {
  ChildProcess host({(kest::test::BinFolder() / "kestsvc").string()});
  ASSERT_TRUE(WaitUntil(
      [&] { return service_->GetState(kServiceName) == kRunning && ServerPid() != 0; }, 20s))
      << host.Errors();
  // Nothing was installed here: the running host alone makes the service exist.
  EXPECT_EQ(service_->Exists(kServiceName), 1);
  const pid_t server = ServerPid();
  ASSERT_TRUE(WaitUntil([&] { return Serves(); }, 20s)) << SystemLog();

  // The service loop goes on while the service reports running, "run" or not.
  ASSERT_EQ(WriteMachineDword("Global", "run", 0), 0);
  // Long enough for the server to notice the changed setting if it acted on it.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(ProcessEnded(server));
  EXPECT_TRUE(Serves());
  // The host is a direct child here, so its exit status can be read: SIGTERM must lead to an
  // orderly end with 0.
  host.Kill(SIGTERM);
  EXPECT_EQ(host.Wait(30s), 0) << host.Errors();
}

TEST_F(CUServiceTest, UninstallStopsAndRemovesARunningServiceAndKeepsTheSettingsOnNo) {
  ASSERT_EQ(Install(), CUService::kDone);
  ASSERT_EQ(service_->Start(kServiceName), 1) << prompter_.Last();
  ASSERT_TRUE(ReachesRunning());
  const pid_t host = HostPid();

  // The server program does this in a process of its own, so service_ learns of the removal only
  // from what is on disk. The "n" declines the question about the settings, which is why
  // config.dat and the registry must still be there.
  const ProgramRun run = RunServer({"-uninstall"}, "n\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Removed the service KestSrvr"), std::string::npos) << run.out;
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(host); }, 10s));
  EXPECT_EQ(service_->GetState(kServiceName), 0u);
  EXPECT_EQ(service_->Exists(kServiceName), 0);
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "config.dat"));
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "registry"));
}

TEST_F(CUServiceTest, UninstallFailsWhenTheRecordCannotBeDeleted) {
  // A running host makes the service exist; a folder in the record's place cannot be deleted.
  std::filesystem::create_directories(home_.path() / "services" / "KestSrvr");
  ChildProcess host({(kest::test::BinFolder() / "kestsvc").string()});
  ASSERT_TRUE(WaitUntil([&] { return service_->GetState(kServiceName) == kRunning; }, 20s))
      << host.Errors();

  const ProgramRun run = RunServer({"-uninstall"}, "n\n");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("cannot remove the service KestSrvr: Can't delete"), std::string::npos)
      << run.err;
  // The test sends no signal: the host ends because "-uninstall" stopped it, although the record
  // could not be deleted.
  EXPECT_EQ(host.Wait(15s), 0) << host.Errors();
}

TEST_F(CUServiceTest, TheUnitStartsTheServiceAtBootWhileItsStartTypeIsAutomatic) {
  const std::filesystem::path units = home_.path() / "systemd";
  // Without root the unit belongs to the user's own systemd manager, which has no
  // multi-user.target, so default.target takes its place.
  const bool userUnit = ::geteuid() != 0;
  const std::string target = userUnit ? "default.target" : "multi-user.target";
  const std::filesystem::path unit = units / "KestSrvr.service";
  const std::filesystem::path link = units / (target + ".wants") / "KestSrvr.service";
  // Looks at the link itself and does not follow it; in systemd, a link in the target's ".wants"
  // folder is what makes a unit start at boot.
  auto enabled = [&] { return std::filesystem::is_symlink(link); };

  ASSERT_EQ(Install(), CUService::kDone) << prompter_.Last();
  EXPECT_TRUE(prompter_.messages.empty()) << prompter_.Last();
  std::ifstream in(unit);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string host = (kest::test::BinFolder() / "kestsvc").string();
  EXPECT_NE(text.find("\nExecStart=\"" + host + "\"\n"), std::string::npos) << text;
  // A service started at boot inherits nothing from this process, so the unit has to carry the
  // home folder.
  EXPECT_NE(text.find("\nEnvironment=\"KEST_HOME=" + home_.path().string() + "\"\n"),
            std::string::npos)
      << text;
  // A user unit already runs as its owner; only the system unit names an account.
  EXPECT_EQ(text.find("\nUser=" + OwnAccountName() + "\n") != std::string::npos, !userUnit) << text;
  EXPECT_NE(text.find("\nWantedBy=" + target + "\n"), std::string::npos) << text;
  EXPECT_TRUE(enabled());

  struct Step {
    bool automatic;
    bool enabled;
  };
  // Off first, then on again: just the link comes and goes, while the unit file stays in both
  // steps.
  for (const Step step : {Step{false, false}, Step{true, true}}) {
    EXPECT_EQ(
        service_->Reconfigure(step.automatic, kServiceName, CRegFuncSrvr::GetServiceHostCommand()),
        CUService::kDone)
        << service_->LastErrorText();
    EXPECT_EQ(enabled(), step.enabled) << step.automatic;
    EXPECT_TRUE(std::filesystem::exists(unit));
  }

  const ProgramRun run = RunServer({"-uninstall"}, "n\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_FALSE(enabled());
  std::ifstream log(units / "systemctl.log");
  const std::string calls((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  const std::string user = userUnit ? "--user " : "";
  // Compares the whole log, so an extra call fails as well. Install and each Reconfigure reload
  // before they enable or disable, so that systemd knows the newly written unit; removal disables
  // first and reloads last.
  EXPECT_EQ(calls, user + "daemon-reload\n" + user + "enable KestSrvr.service\n" + user +
                       "daemon-reload\n" + user + "disable KestSrvr.service\n" + user +
                       "daemon-reload\n" + user + "enable KestSrvr.service\n" + user +
                       "disable KestSrvr.service\n" + user + "daemon-reload\n");
}

TEST_F(CUServiceTest, AFailingSystemctlIsToldAndTheServiceStillStartsByHand) {
  ::setenv("KEST_SYSTEMCTL", "false", 1);
  // The `false` program exits with status 1 whatever its arguments, so each systemctl call fails.
  // Installing still succeeds, with a message, since only the start at boot is lost.
  ASSERT_EQ(Install(), CUService::kDone);
  EXPECT_NE(prompter_.Last().find("The service will not start at boot: systemctl"),
            std::string::npos)
      << prompter_.Last();
  EXPECT_EQ(service_->Exists(kServiceName), 1);
  // Here the failure is the result itself, and its reason is read from LastErrorText and not from
  // the prompter.
  EXPECT_EQ(service_->Reconfigure(false, kServiceName, CRegFuncSrvr::GetServiceHostCommand()),
            CUService::kDeleteFailed);
  EXPECT_NE(service_->LastErrorText().find("daemon-reload failed with status 1"), std::string::npos)
      << service_->LastErrorText();
  // No unit stays behind, so the service goes without systemctl.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "systemd" / "KestSrvr.service"));
  EXPECT_EQ(service_->Remove(kServiceName), CUService::kDone) << service_->LastErrorText();
  EXPECT_EQ(service_->Exists(kServiceName), 0);
}

// The shipped unit and the one the service writes, both running the built kestsvc.
TEST(ServiceUnitTest, TheShippedAndTheWrittenUnitVerifyWithoutWarnings) {
  std::ifstream in(std::filesystem::path(KEST_APP_TEST_SOURCE_DIR) /
                   "../../examples/kestsvc.service");
  ASSERT_TRUE(in);
  const std::string program = (kest::test::BinFolder() / "kestsvc").string();
  std::ostringstream shipped;
  for (std::string line; std::getline(in, line);) {
    // The example's own program path need not exist on this machine, and systemd-analyze complains
    // about a program it cannot find.
    shipped << (line.starts_with("ExecStart=") ? "ExecStart=" + program : line) << "\n";
  }
  // Fails if the example had no ExecStart line to replace.
  ASSERT_NE(shipped.str().find("ExecStart=" + program + "\n"), std::string::npos);
  const kest::test::TempHome folder;
  // The "100%" is there for its percent sign, which starts a specifier in a unit file and must be
  // written as "%%".
  const ServiceRecord record{"Kest FTP Server", {program, "-x", "100%"}, 16, 2, 1};
  // The space and the dollar sign test the quoting of KEST_HOME: in Environment= a "$" has no
  // special meaning and stays single.
  const std::string written =
      ServiceUnitText(record, false, OwnAccountName(), folder.path().string() + " $dir");

  const std::pair<const char*, std::string> units[] = {{"shipped", shipped.str()},
                                                       {"written", written}};
  for (const auto& [what, text] : units) {
    SCOPED_TRACE(what);
    // systemd-analyze takes the unit type from the file suffix, so the copy must end in
    // ".service".
    const std::filesystem::path copy = folder.path() / "kestsvc.service";
    std::ofstream(copy, std::ios::trunc) << text;
    const ProgramRun run = RunProgram({"systemd-analyze", "verify", copy.string()}, 60s);
    EXPECT_EQ(run.status, 0) << run.err;
    // A warning can leave the exit status at 0, so the error output has to be empty too.
    EXPECT_EQ(run.err, "");
  }
  EXPECT_NE(written.find("ExecStart=\"" + program + "\" \"-x\" \"100%%\"\n"), std::string::npos)
      << written;
  EXPECT_NE(written.find("Environment=\"KEST_HOME=" + folder.path().string() + " $dir\"\n"),
            std::string::npos)
      << written;
}

}  // namespace
}  // namespace kest::test::app
