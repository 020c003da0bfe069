// The tray icon of the service host: its "Stop Service" handler, the icon in a tray under Xvfb,
// and no tray without a display.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ServiceHostStatus.h"
#include "kestsvc/ServiceTray.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace std::chrono_literals;
using kest::test::ChildProcess;

std::filesystem::path FakeServer() {
  return kest::test::BinFolder() / "kestsvc_fake_server";
}
std::filesystem::path HostProgram() {
  return kest::test::BinFolder() / "kestsvc";
}

// Reads the registry on each call, so it shows what the host or the stop handler wrote last.
uint32_t RunValue() {
  return ReadMachineDword(machine::kGlobal, machine::kServiceRun);
}

class ServiceTrayTest : public ::testing::Test {
protected:
  // A failed ASSERT in SetUp keeps the test body from running. The time scale is set in the test's
  // own environment, from which the hosts inherit it.
  void SetUp() override {
    ::setenv("KEST_TIME_SCALE", "5", 1);
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "exe", FakeServer().string()), 0);
  }

  // Built before SetUp runs, so the home is in place when "exe" is written.
  kest::test::TempHome home_;
};

TEST_F(ServiceTrayTest, StopServiceEndsTheSupervisionSetsRunToZeroAndStopsTheService) {
  // env drops both display variables and then becomes the host by exec. host.Pid() is therefore
  // the pid of kestsvc itself, which the stop handler needs below.
  ChildProcess host({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", HostProgram().string()});
  ASSERT_TRUE(host.WaitForErrors("started ", 10s)) << host.Errors();
  ASSERT_EQ(RunValue(), 1u);
  pid_t server = 0;
  // Up to 100 rounds of 100 ms, about 10 s. A status may already exist while its server pid is
  // still 0, so the loop waits for the pid and not just for the status.
  for (int i = 0; i < 100 && server == 0; ++i) {
    if (const std::optional<ServiceHostStatus> status = ReadServiceHostStatus())
      server = status->serverPid;
    if (server == 0) std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(server, 0);

  // The handler is called directly in the test process, without a tray. "run" must be 0 as soon as
  // it returns, before the host is waited for, and the host's own end must not set it again.
  EXPECT_EQ(StopServiceFromTray(host.Pid()), 0);
  EXPECT_EQ(RunValue(), 0u);
  EXPECT_EQ(host.Wait(15s), 0) << host.Errors();
  EXPECT_EQ(RunValue(), 0u);
  ASSERT_TRUE(ReadServiceHostStatus().has_value());
  EXPECT_EQ(ReadServiceHostStatus()->state, ServiceState::kStopped);
  // Signal 0 would still succeed for a zombie, so this also demands that the ended server was
  // reaped.
  EXPECT_NE(::kill(server, 0), 0) << "the server still runs";
}

TEST_F(ServiceTrayTest, UnderXvfbTheIconShowsInTheTrayAndComesBackWhenTheTrayRestarts) {
  const kest::test::XvfbDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  // The script gets the host program as its argument and does the work on the private display. The
  // test judges it by its exit status and by the markers that it prints.
  ChildProcess run(display.Run({"sh", KEST_TRAY_SCRIPT, HostProgram().string()}));
  ASSERT_EQ(run.Wait(90s), 0) << run.Errors();
  EXPECT_NE(run.Output().find("icon shown"), std::string::npos) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find("icon back"), std::string::npos) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find("host exit 0"), std::string::npos) << run.Output() << run.Errors();
  EXPECT_EQ(RunValue(), 0u);
}

TEST_F(ServiceTrayTest, WithoutADisplayOrUnderSystemdOrAnUnreachableDisplayItRunsAsBefore) {
  const std::string host = HostProgram().string();
  // A display that serves, but not a client without its cookie.
  const kest::test::XvfbDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  // Three reasons for no tray. The systemd case has a usable display, so the variable
  // INVOCATION_ID, which systemd sets for its services, is what makes the difference. In each case
  // the host must still start the server and end with 0 on SIGTERM.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"no display", {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", host}},
      {"systemd", display.Run({"env", "INVOCATION_ID=0123", host})},
      {"unreachable display", display.RunRefused({host})},
  };
  for (const auto& [what, argv] : cases) {
    SCOPED_TRACE(what);
    ChildProcess child(argv);
    ASSERT_TRUE(child.WaitForErrors("started ", 10s)) << child.Errors();
    child.Kill(SIGTERM);
    EXPECT_EQ(child.Wait(15s), 0) << child.Errors();
    EXPECT_EQ(RunValue(), 0u);
    // The host itself makes no Qt object.
    EXPECT_EQ(child.Errors().find("qt."), std::string::npos) << child.Errors();
  }
}

}  // namespace
