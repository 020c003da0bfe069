// The tray icon of the service host: its "Stop Service" handler, the icon in a tray under Xvfb,
// and no tray without a display.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/MachineRegistry.h"
#include "common/ServiceHostStatus.h"
#include "kestsvc/ServiceHost.h"
#include "kestsvc/ServiceTray.h"
#include "platform/StopSignal.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using kest::test::ChildProcess;

std::filesystem::path FakeServer() {
  return kest::test::BinFolder() / "kestsvc_fake_server";
}
std::filesystem::path HostProgram() {
  return kest::test::BinFolder() / "kestsvc";
}

uint32_t RunValue() {
  return ReadMachineDword(machine::kGlobal, machine::kServiceRun);
}

class ServiceTrayTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("KEST_TIME_SCALE", "5", 1);
    ASSERT_EQ(WriteMachineString(machine::kGlobal, "exe", FakeServer().string()), 0);
  }

  kest::test::TempHome home_;
};

TEST_F(ServiceTrayTest, StopServiceEndsTheSupervisionSetsRunToZeroAndStopsTheService) {
  platform::StopSignal stop;
  ServiceHost host(stop, home_.path(), ServiceHostTimes::Scaled(5));
  bool supervising = false;
  host.SetSupervisingHook([&](bool on) { supervising = on; });
  int result = -1;
  std::jthread thread([&] { result = host.Run(); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(RunValue() == 1 && ReadServiceHostStatus() && ReadServiceHostStatus()->serverPid != 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(RunValue(), 1u);
  const pid_t server = ReadServiceHostStatus()->serverPid;

  StopServiceFromTray(stop);
  thread.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(supervising);
  EXPECT_EQ(RunValue(), 0u);
  ASSERT_TRUE(ReadServiceHostStatus().has_value());
  EXPECT_EQ(ReadServiceHostStatus()->state, ServiceState::kStopped);
  EXPECT_NE(::kill(server, 0), 0);  // ended and reaped by the host
}

TEST_F(ServiceTrayTest, UnderXvfbTheIconShowsInTheTrayAndComesBackWhenTheTrayRestarts) {
  ChildProcess run({"xvfb-run", "-a", "sh", KEST_TRAY_SCRIPT, HostProgram().string()});
  ASSERT_EQ(run.Wait(90s), 0) << run.Errors();
  EXPECT_NE(run.Output().find("icon shown"), std::string::npos) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find("icon back"), std::string::npos) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find("host exit 0"), std::string::npos) << run.Output() << run.Errors();
  EXPECT_EQ(RunValue(), 0u);
}

TEST_F(ServiceTrayTest, WithoutADisplayOrUnderSystemdOrAnUnreachableDisplayItRunsWithoutATray) {
  const std::string host = HostProgram().string();
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool qtQuiet;  // no Qt object was made
  };
  const Case cases[] = {
      {"no display", {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", host}, true},
      {"systemd", {"env", "DISPLAY=:97", "INVOCATION_ID=0123", host}, true},
      {"unreachable display", {"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=:97", host}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess child(c.argv);
    ASSERT_TRUE(child.WaitForErrors("started ", 10s)) << child.Errors();
    child.Kill(SIGTERM);
    EXPECT_EQ(child.Wait(15s), 0) << child.Errors();
    EXPECT_EQ(child.Errors().find("tray icon"), std::string::npos) << child.Errors();
    if (c.qtQuiet) {
      EXPECT_EQ(child.Errors().find("qt."), std::string::npos) << child.Errors();
    }
  }
}

}  // namespace
