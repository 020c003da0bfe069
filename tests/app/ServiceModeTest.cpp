// The headless service process: its loop, its signals between processes and its messages.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "AppTestSupport.h"
#include "app/admin/InstanceBus.h"
#include "platform/SiteFolders.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

using kest::test::ChildProcess;

// Drives real "-service" child processes from outside: a test changes values under "Global" in the
// machine registry, sends a signal or a bus message, then watches exit status, registry and log.
// SetUp puts "run" at 1 and "sttm" at 0 first, so a nonzero "sttm" later shows that a service has
// started.
class ServiceModeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ShortenServiceWaits();
    WriteSite({}, extraGlobal_);
    (void)WriteMachineDword("Global", "run", 1);
    (void)WriteMachineDword("Global", "sttm", 0);
  }

  // Returns once the process exists, not once it is ready; callers wait on Started or BusSockets
  // before they signal it. EXPECT is used because ASSERT can't return from a function with a
  // result.
  std::unique_ptr<ChildProcess> StartService() {
    auto service = std::make_unique<ChildProcess>(std::vector<std::string>{ServerProgram().string(), "-service"});
    EXPECT_TRUE(service->Started());
    return service;
  }

  static bool Started() { return ReadMachineDword("Global", "sttm") != 0; }
  // The instance sockets in the site's runtime folder.
  static size_t BusSockets() {
    size_t n = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::GetSiteFolders().runtime))
      n += entry.path().filename().string().starts_with("bus-");
    // Each comparison adds 1 or 0, so two sockets beside one other file give 2.
    return n;
  }

  // Reads the log afresh on each call, so it can be polled through WaitUntil.
  static bool Logged(const std::string& text) { return SystemLog().find(text) != std::string::npos; }

  kest::test::TempHome home_;
  std::vector<std::pair<std::string, std::string>> extraGlobal_;
};

TEST_F(ServiceModeTest, RunsWhileRunIsSetAndStopsCleanlyWhenItIsCleared) {
  std::unique_ptr<ChildProcess> service = StartService();
  ASSERT_TRUE(WaitUntil(Started, 20s)) << service->Errors();
  EXPECT_NEAR(static_cast<double>(ReadMachineDword("Global", "sttm")), static_cast<double>(std::time(nullptr)), 60);
  // Outlasts at least one pass of the service loop, so a service that quits after its first look
  // at "run" is caught.
  std::this_thread::sleep_for(3s);
  // A zero wait only polls; -1 means the process is still running.
  EXPECT_EQ(service->Wait(0ms), -1) << "ended while \"run\" is 1";
  (void)WriteMachineDword("Global", "run", 0);
  EXPECT_EQ(service->Wait(15s), 0) << service->Errors();
  const std::string log = SystemLog();
  const char* lines[] = {"Starting service...", "Starting domain(s)...", "Stopping service...", "Stopped service..."};
  size_t at = 0;
  for (const char* line : lines) {
    // Each search starts at the previous hit, which enforces the order of the lines. After a miss
    // "at" is npos, so the lines that follow fail as well.
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
  }
}

TEST_F(ServiceModeTest, SigtermStopsTheServiceAndWithoutRunItEndsAtOnce) {
  std::unique_ptr<ChildProcess> service = StartService();
  ASSERT_TRUE(WaitUntil(Started, 20s));
  // "run" is still 1 here, so the exit can only come from the signal.
  service->Kill(SIGTERM);
  EXPECT_EQ(service->Wait(15s), 0);
  EXPECT_TRUE(Logged("Stopped service..."));

  (void)WriteMachineDword("Global", "run", 0);
  std::unique_ptr<ChildProcess> unsupervised = StartService();
  // Waits for the exit alone and not for Started, since "sttm" may still hold the first service's
  // start time.
  EXPECT_EQ(unsupervised->Wait(15s), 0);
}

TEST_F(ServiceModeTest, FlushAndReloadSignalsAreConsumed) {
  std::unique_ptr<ChildProcess> service = StartService();
  ASSERT_TRUE(WaitUntil(Started, 20s));
  (void)WriteMachineDword("Global", "udbr", 1);
  // The service sets the value back to 0 when it has taken the request, and that reset is what the
  // test sees.
  EXPECT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "udbr") == 0; }, 6s));
  (void)WriteMachineDword("Global", "dbr", 1);
  (void)WriteMachineDword("Global", "udrl", 1);
  // The reload check runs every seventh pass of about two seconds.
  EXPECT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "dbr") == 0; }, 20s));
  // Seven passes of two seconds make about 14 seconds, inside the 20 allowed above. This wait is
  // short because "udrl" is expected to clear at about the same time as "dbr".
  EXPECT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "udrl") == 0; }, 2s));
  service->Kill(SIGTERM);
  EXPECT_EQ(service->Wait(15s), 0);
}

TEST_F(ServiceModeTest, TheStartupCommandRunsBeforeTheDomainsStart) {
  const std::filesystem::path marker = home_.path() / "started-by-cmd";
  {
    // The inner scope destroys the store after saving, so it is no longer open when the service
    // starts.
    std::unique_ptr<CRegFuncSrvr> store = OpenStore();
    (void)store->WriteString("Global", "cmd", "touch '" + marker.string() + "'");
    (void)store->SaveConfig();
  }
  std::unique_ptr<ChildProcess> service = StartService();
  ASSERT_TRUE(WaitUntil(Started, 20s));
  // Polled separately, as the shell command may finish later than the start time is written.
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }, 10s));
  EXPECT_TRUE(Logged("Sending startup cmd"));
  service->Kill(SIGTERM);
  EXPECT_EQ(service->Wait(15s), 0);
}

TEST_F(ServiceModeTest, InstanceMessagesReachTheService) {
  std::unique_ptr<ChildProcess> service = StartService();
  ASSERT_TRUE(WaitUntil(Started, 20s));
  // The result counts the instances reached: 1 is the service alone.
  EXPECT_EQ(InstanceBus::BroadcastFrom({}, InstanceMessage::kServerRestarted), 1);
  EXPECT_TRUE(WaitUntil([] { return Logged("] Server restarted..."); }, 5s));
  // Ends the service although "run" is still 1.
  EXPECT_EQ(InstanceBus::BroadcastFrom({}, InstanceMessage::kQuit), 1);
  EXPECT_EQ(service->Wait(10s), 0);
}

TEST_F(ServiceModeTest, UninstallEndsEveryRunningInstance) {
  std::unique_ptr<ChildProcess> first = StartService();
  std::unique_ptr<ChildProcess> second = StartService();
  // Counts sockets instead of using Started, which would already be true after the first of the
  // two services.
  ASSERT_TRUE(WaitUntil([] { return BusSockets() == 2; }, 20s));
  // The answer "n" refuses only the removal of settings; the instances are ended all the same.
  const ProgramRun run = RunServer({"-uninstall"}, "n\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Asked 2 running instance(s) to end"), std::string::npos) << run.out;
  EXPECT_EQ(first->Wait(10s), 0);
  EXPECT_EQ(second->Wait(10s), 0);
  EXPECT_EQ(BusSockets(), 0u);
  // Answered no: the settings stay.
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "config.dat"));
}

TEST_F(ServiceModeTest, MessagesFromAnotherUserAreIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  std::unique_ptr<ChildProcess> service = StartService();
  // The bus may be bound, and closed to others, after the start time is written.
  const auto busReady = [] {
    // Ready means mode 0600 exactly. If the test opened the socket earlier, the service could
    // close it again afterwards and the other user's message would never arrive.
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::GetSiteFolders().runtime)) {
      if (entry.path().filename().string().starts_with("bus-"))
        return (std::filesystem::status(entry.path()).permissions() &
                std::filesystem::perms::all) ==
               (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return Started() && busReady(); }, 20s));
  // Let another user reach the socket; the bus must still refuse what that user sends.
  const std::filesystem::path runtime = platform::GetSiteFolders().runtime;
  ::chmod(home_.path().c_str(), 0711);
  ::chmod(runtime.c_str(), 0755);
  for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
    // On Linux, sending to a Unix socket needs write permission on its file.
    if (entry.path().filename().string().starts_with("bus-")) ::chmod(entry.path().c_str(), 0666);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid the child may no longer change it. _exit skips
    // the destructors copied from the parent, among them that of the temporary home. Status 3
    // means the switch failed, 4 that the send did not reach exactly one instance.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(InstanceBus::BroadcastFrom({}, InstanceMessage::kQuit) == 1 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Without this check, a message that was never delivered would look like one that was refused.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's datagram did not arrive";
  EXPECT_EQ(service->Wait(5s), -1) << "a message of another user was taken";
  // The same message from the service's own user is obeyed, so the sender made the difference.
  EXPECT_EQ(InstanceBus::BroadcastFrom({}, InstanceMessage::kQuit), 1);
  EXPECT_EQ(service->Wait(10s), 0);
}

}  // namespace
}  // namespace kest::test::app
