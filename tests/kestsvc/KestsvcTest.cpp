// The service host as a program: kestsvc in the foreground with a stand-in server program.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ServiceHostStatus.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono_literals;
using kest::test::ChildProcess;

// Registry key under which these tests write "exe" and "rbt" and read back "run" and "sttm".
constexpr std::string_view kGlobal = "Global";

std::filesystem::path HostProgram() { return kest::test::BinFolder() / "kestsvc"; }
std::filesystem::path FakeServer() { return kest::test::BinFolder() / "kestsvc_fake_server"; }

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout, and it gets one more look after the last pause. A wait can therefore run over its
// timeout by about one 100 ms step.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Signal 0 delivers nothing and just asks whether the pid can be signalled. That also succeeds for
// a zombie, so the state letter in /proc has to decide.
bool ProcessAlive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  // A zombie (ended, not yet reaped by its parent) counts as ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold blanks or ')', so the search runs
  // from the end. In "42 (a) b) Z 1" the last ')' is at index 8 and the state letter two further
  // on, at 10: 'Z', so the process counts as ended.
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

class KestsvcTest : public ::testing::Test {
protected:
  // The host's waits at 5 % of their production length (the restart pause stays 3 s).
  KestsvcTest() { ::setenv("KEST_TIME_SCALE", "5", 1); }

  // Reads the pids from the file in the test's home, in file order. The tests take the number of
  // entries as the number of server starts. Before the file exists the list is empty, so callers
  // can poll from the beginning.
  std::vector<pid_t> ServerPids() const {
    std::vector<pid_t> pids;
    std::ifstream in(home_.path() / "fake-server.pids");
    long pid = 0;
    while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }

  // Waits for the n-th server start; its pid, or 0.
  pid_t WaitForServer(size_t n, std::chrono::milliseconds timeout) const {
    // `n` counts from 1, as the result is taken from index n - 1. The file is read a second time
    // after the wait, which relies on the list growing and not shrinking.
    if (!WaitUntil([&] { return ServerPids().size() >= n; }, timeout)) return 0;
    return ServerPids()[n - 1];
  }

  // A failed ASSERT here leaves just this helper. The failure is recorded, but the calling test
  // goes on.
  static void SetServerProgram(const std::filesystem::path& path) {
    ASSERT_EQ(WriteMachineString(kGlobal, "exe", path.string()), 0);
  }

  // 1 while the host supervises a server, 0 after it has ended a run. Each call asks the registry
  // anew, so a test sees what the host process wrote meanwhile.
  static uint32_t Run() { return ReadMachineDword(kGlobal, "run"); }

  static std::optional<ServiceHostStatus> Status() { return ReadServiceHostStatus(); }

  // Stops the host with SIGTERM; its exit status within `timeout`, -1 when it did not end.
  static int StopHost(ChildProcess& host, std::chrono::milliseconds timeout) {
    // The signal goes to the host alone. The tests then check that the server has gone too, which
    // shows that the host takes it down.
    host.Kill(SIGTERM);
    return host.Wait(timeout);
  }

  // Each test gets its own home, which holds the registry, the pid list and the log. As a fixture
  // member it outlives the ChildProcess objects that are local to a test body.
  kest::test::TempHome home_;
};

// Each program here must be turned down before any start: exit status 1, service error 1 and no
// entry in the pid list. The cases share one registry, and each overwrites "exe" of the one
// before.
TEST_F(KestsvcTest, RefusesToRunWithoutAUsableServerProgram) {
  const std::filesystem::path copies = home_.path() / "programs";
  std::filesystem::create_directories(copies);
  // chmod after the copy sets exactly these bits, whatever mode the copy took over. Every call
  // needs a new name, because copy_file fails on a file that exists.
  const auto copyWithMode = [&](const char* name, mode_t mode) {
    const std::filesystem::path copy = copies / name;
    std::filesystem::copy_file(FakeServer(), copy);
    ::chmod(copy.c_str(), mode);
    return copy.string();
  };
  struct Case {
    const char* what;
    std::string program;
  };
  // The copies are working programs with one flaw each. 0775 has the write bit for the group (7 =
  // 4+2+1) and 0757 has it for others, while 0755 would have neither.
  std::vector<Case> cases = {
      {"not set", ""},
      {"relative path", "kestsvc_fake_server"},
      {"missing file", (copies / "missing").string()},
      {"a folder", copies.string()},
      {"group-writable", copyWithMode("group", 0775)},
      {"writable by others", copyWithMode("others", 0757)},
  };
  // Giving a file to another account needs root, so this case is added just for such a run. Its
  // mode is 0755, which leaves the owner as the sole reason for the refusal.
  if (::geteuid() == 0) {
    const std::string foreign = copyWithMode("foreign", 0755);
    ASSERT_EQ(::chown(foreign.c_str(), 54321, 54321), 0);
    cases.push_back({"owned by another account", foreign});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(WriteMachineString(kGlobal, "exe", c.program), 0);
    ChildProcess host({HostProgram().string()});
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.Wait(10s), 1);
    EXPECT_NE(host.Errors().find("Can't find Kest FTP Server"), std::string::npos) << host.Errors();
    // With nothing set, the message must also tell how to set it: the program to run, and the
    // value, key and registry folder concerned.
    if (c.program.empty()) {
      EXPECT_NE(host.Errors().find("run kestftpserver once in this site"), std::string::npos)
          << host.Errors();
      EXPECT_NE(host.Errors().find("\"exe\" of the key \"Global\" in " +
                                   (home_.path() / "registry").string()),
                std::string::npos)
          << host.Errors();
    }
    // Read after the host has ended, so this is its final report and not a passing state.
    const std::optional<ServiceHostStatus> status = Status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->state, ServiceState::kStopped);
    EXPECT_EQ(status->serviceError, 1u);
    // Only 1 is ruled out, as these hosts end without having supervised a server.
    EXPECT_NE(Run(), 1u);
  }
  // Checked once for all cases: had one of the copies been started, its pid would stand in the
  // list.
  EXPECT_TRUE(ServerPids().empty());
}

TEST_F(KestsvcTest, TakesTheServerProgramFromConfigDatOfItsFolderWhenExeIsNotSet) {
  const std::filesystem::path folder = home_.path() / "folder";
  std::filesystem::create_directories(folder);
  // The section has "exe" twice, and the later line must win. "exedm" begins with the same letters
  // but is another name, so a match by prefix would pick /nowhere/else. The lines end in CRLF, and
  // the CR must not become part of the path.
  std::ofstream(folder / "config.dat") << "[Global]\r\nexe=/nowhere/old\r\nexe=" << FakeServer().string()
                                       << "\r\nexedm=/nowhere/else\r\n";
  // env changes into the folder and then becomes the host by exec, keeping the pid. Signals sent
  // through `host` thus reach kestsvc itself.
  ChildProcess host({"/usr/bin/env", "-C", folder.string(), HostProgram().string()});
  ASSERT_TRUE(host.Started());
  const pid_t server = WaitForServer(1, 10s);
  ASSERT_NE(server, 0) << host.Errors();
  EXPECT_EQ(Run(), 1u);
  // The server can list its pid before the host reports it as running, so the status is polled.
  // The ASSERT also guards the dereference on the next line.
  ASSERT_TRUE(WaitUntil([] { return Status() && Status()->state == ServiceState::kRunning; }, 5s));
  EXPECT_EQ(Status()->serverPid, server);

  // A closed terminal (SIGHUP) stops it as SIGTERM does.
  host.Kill(SIGHUP);
  EXPECT_EQ(host.Wait(15s), 0) << host.Errors();
  EXPECT_FALSE(ProcessAlive(server));
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(Status()->state, ServiceState::kStopped);
  EXPECT_EQ(Status()->serviceError, 0u);
}

// The users' commands after transfers are values "exe" of their own sections.
TEST_F(KestsvcTest, NeverTakesAUsersCommandForTheServerProgram) {
  const std::filesystem::path folder = home_.path() / "folder";
  std::filesystem::create_directories(folder);
  // The command names the very program that would run if it were mistaken for the server, so a
  // mix-up shows as an entry in the pid list.
  const std::string command = FakeServer().string();
  // One config has "exe" in users' sections, once empty and once with the command, and one has it
  // ahead of any section header. Neither line belongs to [Global], so both must count as not set,
  // just like the empty file.
  const struct {
    const char* what;
    std::string config;
  } cases[] = {
      {"users with commands",
       "[Global]\r\nUserCnt=1000000002\r\n[Domains\\1\\Users\\1000000001]\r\n"
       "exe=\r\n[Domains\\1\\Users\\1000000002]\r\nexe=" +
           command + "\r\n"},
      {"a command before the first section", "exe=" + command + "\r\n[Global]\r\nft=1\r\n"},
      {"an empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the host starts.
    std::ofstream(folder / "config.dat", std::ios::trunc) << c.config;
    ChildProcess host({"/usr/bin/env", "-C", folder.string(), HostProgram().string()});
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.Wait(10s), 1) << host.Errors();
    // The message must say that nothing is set. A complaint about an unusable program would mean
    // that the host had picked up a command.
    EXPECT_NE(host.Errors().find("Can't find Kest FTP Server: no server program is set"),
              std::string::npos)
        << host.Errors();
  }
  EXPECT_TRUE(ServerPids().empty());
}

TEST_F(KestsvcTest, StartsTheServerAgainAfterItIsKilledAndStopsBothOnSigterm) {
  SetServerProgram(FakeServer());
  ChildProcess host({HostProgram().string()});
  const pid_t first = WaitForServer(1, 10s);
  ASSERT_NE(first, 0) << host.Errors();
  // The pid may appear before the start time is recorded, so the first value has to be awaited
  // before it can serve for comparison.
  ASSERT_TRUE(WaitUntil([] { return ReadMachineDword(kGlobal, "sttm") != 0; }, 5s));
  const uint32_t firstStart = ReadMachineDword(kGlobal, "sttm");

  // Taken before the kill, so the measured span covers the whole pause. The bound of 1.5 s is half
  // of the 3 s restart pause: an immediate restart fails, while timing jitter does not matter.
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  const pid_t second = WaitForServer(2, 20s);
  ASSERT_NE(second, 0) << host.Errors();
  EXPECT_GE(std::chrono::steady_clock::now() - killed, 1500ms);
  EXPECT_NE(second, first);
  // A strictly greater value shows that the restart recorded a start time of its own and did not
  // leave the first one standing.
  ASSERT_TRUE(WaitUntil([&] { return ReadMachineDword(kGlobal, "sttm") > firstStart; }, 5s));
  EXPECT_TRUE(host.WaitForErrors("the server is up again", 10s)) << host.Errors();
  EXPECT_EQ(Run(), 1u);

  // StopHost may wait 15 s while the limit is 10 s, so a stop that takes 12 s still yields its
  // exit status and fails on the duration alone.
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(StopHost(host, 15s), 0) << host.Errors();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
  EXPECT_FALSE(ProcessAlive(second));
  EXPECT_EQ(Run(), 0u);
}

TEST_F(KestsvcTest, StopsWithAnErrorWhenTheServerCannotBeStartedThreeTimes) {
  // A regular executable file that is no program: every start fails.
  const std::filesystem::path broken = home_.path() / "broken";
  // The text has neither a program header nor a "#!" line, so the system refuses to execute it
  // although its mode is fine. It thus passes the checks on the file and fails at the start, which
  // is why service error 2 is expected below and not 1. The stream must be closed by then, as a
  // file open for writing cannot be executed.
  std::ofstream(broken) << "not a program";
  ::chmod(broken.c_str(), 0755);
  SetServerProgram(broken);
  ChildProcess host({HostProgram().string()});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Wait(30s), 1);
  // The lower bound shows that the host pauses between its attempts and does not use them up at
  // once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_NE(host.Errors().find("could not be started"), std::string::npos) << host.Errors();
  ASSERT_TRUE(Status().has_value());
  EXPECT_EQ(Status()->state, ServiceState::kStopped);
  EXPECT_EQ(Status()->serviceError, 2u);
  EXPECT_EQ(Run(), 0u);
}

TEST_F(KestsvcTest, ARestartOptionLeftSetDelaysTheRestartButNeverPreventsIt) {
  SetServerProgram(FakeServer());
  // Set before the host starts and not reset by the test, so the second start below has to come
  // although nobody here clears the option.
  ASSERT_EQ(WriteMachineDword(kGlobal, "rbt", 2), 2u);
  ChildProcess host({HostProgram().string()});
  const pid_t first = WaitForServer(1, 10s);
  ASSERT_NE(first, 0) << host.Errors();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The hold is 2.25 s here.
  std::this_thread::sleep_for(1500ms);
  // 1.5 s after the kill lies inside the 2.25 s hold, so the list must still have its one entry.
  EXPECT_EQ(ServerPids().size(), 1u) << "started again while \"rbt\" holds it";
  EXPECT_NE(WaitForServer(2, 20s), 0) << host.Errors();
  EXPECT_EQ(StopHost(host, 15s), 0);
}

TEST_F(KestsvcTest, KillsAServerThatDoesNotStopWithinTheGracePeriod) {
  SetServerProgram(FakeServer());
  ::setenv("FAKE_SERVER_MODE", "stubborn", 1);
  ChildProcess host({HostProgram().string()});
  // The server inherits the mode through the host, so the variable must be set before the host
  // starts. It is removed before the first ASSERT that could leave the test, so later tests in
  // this process do not inherit it.
  const pid_t server = WaitForServer(1, 10s);
  ::unsetenv("FAKE_SERVER_MODE");
  ASSERT_NE(server, 0) << host.Errors();
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(StopHost(host, 60s), 0) << host.Errors();
  // The lower bound shows that the server got its grace period and was not killed at once. Having
  // to kill it still counts as an orderly stop: exit status 0 and "run" at 0.
  EXPECT_GE(std::chrono::steady_clock::now() - stopping, 1900ms);
  EXPECT_FALSE(ProcessAlive(server));
  EXPECT_NE(host.Errors().find("killed"), std::string::npos) << host.Errors();
  EXPECT_EQ(Run(), 0u);
}

TEST_F(KestsvcTest, ASecondHostOfTheSameSiteIsRefused) {
  SetServerProgram(FakeServer());
  ChildProcess first({HostProgram().string()});
  // The second host is started after the first one's server is up, so it is clear which of the two
  // holds the site.
  ASSERT_NE(WaitForServer(1, 10s), 0) << first.Errors();
  ChildProcess second({HostProgram().string()});
  EXPECT_EQ(second.Wait(10s), 1);
  EXPECT_NE(second.Errors().find("another service host"), std::string::npos) << second.Errors();
  // The refused host must leave the shared state alone: the status still says running, and no
  // second server was started.
  ASSERT_TRUE(Status().has_value());
  EXPECT_EQ(Status()->state, ServiceState::kRunning);
  EXPECT_EQ(ServerPids().size(), 1u);
  EXPECT_EQ(StopHost(first, 15s), 0);
}

TEST_F(KestsvcTest, WithDaemonItDetachesAndStopsOnSigtermToItsPid) {
  SetServerProgram(FakeServer());
  // The launcher returns while the host goes on as a process that is not the test's child. The
  // test cannot wait for that one, so it takes the pid from the status and polls ProcessAlive.
  ChildProcess launcher({HostProgram().string(), "-daemon"});
  EXPECT_EQ(launcher.Wait(10s), 0);
  const pid_t server = WaitForServer(1, 10s);
  ASSERT_NE(server, 0);
  ASSERT_TRUE(WaitUntil([] { return Status() && Status()->state == ServiceState::kRunning; }, 5s));
  const pid_t host = Status()->hostPid;
  // A session of its own detaches the host from the terminal of the test.
  EXPECT_NE(::getsid(host), ::getsid(0));
  std::ifstream pidFile(ServiceHostPidFile());
  long written = 0;
  pidFile >> written;
  EXPECT_EQ(written, host);
  ASSERT_EQ(::kill(host, SIGTERM), 0);
  // Both must have ended before the final status is read. ProcessAlive counts a zombie as ended,
  // so the result does not depend on how soon the detached host is reaped.
  EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(host) && !ProcessAlive(server); }, 15s));
  EXPECT_EQ(Status()->state, ServiceState::kStopped);
  EXPECT_EQ(Run(), 0u);
  // The detached host's messages are looked for in the log file of the home, not in the launcher's
  // output. It is read after the host has ended, so the last line is in it.
  const std::string log = [&] {
    std::ifstream in(home_.path() / "kestsvc.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  EXPECT_NE(log.find("kestsvc: stopped"), std::string::npos) << log;
}

}  // namespace
