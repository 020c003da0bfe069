// The bridge between a service under kestsvc and a GUI process of its site, with this test
// process as the GUI: the rows of real FTP and SSH sessions, kicks, ban commands, the regions'
// owner, and a crash that kestsvc answers with a restart.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "AppTestSupport.h"
#include "BridgeClient.h"
#include "app/admin/InstanceBus.h"
#include "app/window/BridgeViews.h"
#include "common/BanLists.h"
#include "common/ServiceHostStatus.h"
#include "platform/SharedMemory.h"
#include "platform/SiteFolders.h"
#include "platform/SiteGroup.h"
#include "store/MachineRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {
namespace {

using kest::test::ChildProcess;

const std::string kPassword = "bob-secret";
constexpr uid_t kNobody = 65534;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Shown(const std::vector<ActivityRecord>& rows) {
  std::string text;
  for (const ActivityRecord& r : rows)
    text += r.address + " | " + r.domain + " | " + r.user + " | " + r.connected + " | " + r.action +
            " | " + r.detail + "\n";
  return text;
}

using Client = BridgeClient;

class BridgeServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ShortenServiceWaits();
    domain_ = MakeDomain(1, "example", home_.path() / "files");
    domain_.ftpPort = ReservedPort();
    // With an idle time-out a waiting session shows "Idle".
    domain_.idleTimeout = 600;
  }

  void TearDown() override {
    if (!host_) return;
    host_->Kill(SIGTERM);
    EXPECT_EQ(host_->Wait(45s), 0) << host_->Errors();
  }

  // kestsvc in the foreground, running the server with the domain.
  void Start() {
    WriteSite({domain_}, global_);
    // The first start of the server program names it as the program of the service ("exe").
    ASSERT_EQ(RunServer({"-adduser", "example", "bob", "-"}, kPassword + "\n").status, 0);
    host_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{(BinFolder() / "kestsvc").string()});
    ASSERT_TRUE(WaitUntil([] { return ReadMachineDword("Global", "sttm") != 0; }, 60s))
        << host_->Errors();
    gui_.OpenBridgeViews();
    ASSERT_TRUE(gui_.GetActivityView().IsMapped() && gui_.GetCommandView().IsMapped())
        << gui_.ShareError();
  }

  // Rows read through the bridge until `done` accepts them; the last rows read.
  std::vector<ActivityRecord> RowsUntil(
      const std::function<bool(const std::vector<ActivityRecord>&)>& done,
      std::chrono::milliseconds timeout = 20s) {
    std::vector<ActivityRecord> rows;
    (void)WaitUntil(
        [&] {
          std::optional<std::vector<ActivityRecord>> read = gui_.ReadActivityRows();
          if (read) rows = std::move(*read);
          return read && done(rows);
        },
        timeout);
    return rows;
  }

  static bool Has(const std::vector<ActivityRecord>& rows, const std::string& address,
                  const std::string& user) {
    return std::any_of(rows.begin(), rows.end(), [&](const ActivityRecord& r) {
      return r.address == address && r.user == user;
    });
  }

  // Leaves the command and waits until the service took it (the region holds one at a time).
  void Command(const BridgeCommand& command) {
    ASSERT_EQ(gui_.WriteBridgeCommand(command), 0);
    EXPECT_TRUE(WaitUntil([&] { return gui_.GetCommandView().Data()[0] == '\0'; }, 20s));
  }

  // The dump file the command writes, once written anew.
  std::string Dump(BridgeCommandKind kind, const std::filesystem::path& path) {
    std::filesystem::remove(path);
    Command({kind, "", "", {}});
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(path); }, 20s)) << path;
    return ReadText(path);
  }

  kest::test::TempHome home_;
  TestDomain domain_;
  std::vector<std::pair<std::string, std::string>> global_;
  std::unique_ptr<ChildProcess> host_;
  BridgeViews gui_;
};

TEST_F(BridgeServiceTest, RowsShowFtpAndSshSessionsWithoutPasswordsAndAKickEndsOnlyItsSession) {
  domain_.ssh = true;
  domain_.sshPort = ReservedPort();
  Start();
  Client first("ftp", domain_.ftpPort, "127.0.0.1", {"bob", kPassword});
  Client second("ftp", domain_.ftpPort, "127.0.0.2", {"bob", kPassword});
  const std::string oddName = "a,b%\tc";
  Client odd("user", domain_.ftpPort, "127.0.0.1", {oddName});
  Client ssh("ssh", domain_.sshPort, "127.0.0.4", {"bob", kPassword});
  for (Client* client : {&first, &second, &odd, &ssh})
    ASSERT_TRUE(client->Ready()) << client->Failure() << SystemLog();

  const std::string ftpDomain = "example (" + std::to_string(domain_.ftpPort) + ")";
  std::vector<ActivityRecord> rows = RowsUntil([&](const std::vector<ActivityRecord>& read) {
    // The SSH session shows "Login" for a while after it logged in.
    return read.size() == 4 && std::all_of(read.begin(), read.end(), [](const ActivityRecord& r) {
             return !r.connected.empty() && (r.action == "Idle" || r.address == "127.0.0.4");
           });
  });
  ASSERT_EQ(rows.size(), 4u) << Shown(rows);
  for (const ActivityRecord& row : rows) {
    EXPECT_EQ(row.detail.find(kPassword), std::string::npos) << Shown(rows);
    EXPECT_EQ(row.connected.size(), 8u) << Shown(rows);
  }
  const auto find = [&](const std::string& address, const std::string& user) {
    return *std::find_if(rows.begin(), rows.end(), [&](const ActivityRecord& r) {
      return r.address == address && r.user == user;
    });
  };
  ASSERT_TRUE(Has(rows, "127.0.0.1", "bob")) << Shown(rows);
  EXPECT_EQ(find("127.0.0.1", "bob").domain, ftpDomain);
  EXPECT_EQ(find("127.0.0.1", "bob").detail, "PWD");
  ASSERT_TRUE(Has(rows, "127.0.0.1", oddName)) << Shown(rows);
  ASSERT_TRUE(Has(rows, "127.0.0.4", "bob")) << Shown(rows);
  const ActivityRecord sshRow = find("127.0.0.4", "bob");
  EXPECT_EQ(sshRow.domain, "example (" + std::to_string(domain_.sshPort) + ")");
  // While it acts, the state of the session; once idle, what it did last.
  if (sshRow.action == "Login") {
    EXPECT_FALSE(sshRow.detail.empty()) << Shown(rows);
  } else {
    EXPECT_EQ(sshRow.action, "Idle");
    EXPECT_EQ(sshRow.detail, "Login");
  }

  // A slow download shows its command while it runs.
  {
    const std::filesystem::path big = home_.path() / "files" / "bob" / "big.bin";
    std::ofstream(big).close();
    std::filesystem::resize_file(big, 64 << 20);
    ChildProcess curl({"curl", "-s", "-o", "/dev/null", "--limit-rate", "16k", "--interface",
                       "127.0.0.5", "-u", "bob:" + kPassword,
                       "ftp://127.0.0.1:" + std::to_string(domain_.ftpPort) + "/big.bin"});
    const std::vector<ActivityRecord> downloading =
        RowsUntil([](const std::vector<ActivityRecord>& read) {
          return std::any_of(read.begin(), read.end(), [](const ActivityRecord& r) {
            return r.address == "127.0.0.5" && r.action == "RETR" && r.detail == "RETR big.bin";
          });
        });
    EXPECT_TRUE(Has(downloading, "127.0.0.5", "bob")) << Shown(downloading);
  }
  EXPECT_TRUE(WaitUntil([&] { return gui_.ReadActivityRows().value_or(rows).size() == 4; }, 20s));

  // An old disconnect text without its kind is dropped: nobody is kicked.
  const char* const old = "127.0.0.2,bob";
  std::memcpy(gui_.GetCommandView().Data(), old, std::strlen(old) + 1);
  ASSERT_TRUE(WaitUntil(
      [] { return SystemLog().find("Dropped an unknown command") != std::string::npos; }, 20s));
  EXPECT_EQ(second.Noop(), "alive");

  // The service takes a command before it acts on it.
  Command({BridgeCommandKind::kDisconnect, "127.0.0.2", "bob", {}});
  EXPECT_TRUE(WaitUntil([&] { return second.Noop() == "closed"; }, 10s));
  Command({BridgeCommandKind::kDisconnect, "127.0.0.1", oddName, {}});
  EXPECT_TRUE(WaitUntil([&] { return odd.Noop() == "closed"; }, 10s));
  Command({BridgeCommandKind::kDisconnect, "127.0.0.4", "bob", {}});
  rows = RowsUntil([](const std::vector<ActivityRecord>& read) { return read.size() == 1; });
  ASSERT_EQ(rows.size(), 1u) << Shown(rows);
  EXPECT_EQ(rows[0].address, "127.0.0.1");
  EXPECT_EQ(rows[0].user, "bob");
  EXPECT_EQ(ssh.Noop(), "closed");
  EXPECT_EQ(first.Noop(), "alive");
}

TEST_F(BridgeServiceTest, BansAreDumpedAndLiftedByCommands) {
  domain_.autoBans = true;
  Start();
  // Whoever tries "root" is banned at once.
  Client banned("ftp", domain_.ftpPort, "127.0.0.3", {"root", "x"});
  ASSERT_FALSE(banned.Ready());
  EXPECT_NE(Dump(BridgeCommandKind::kDumpServerBans, GetServerBanDumpPath()).find("127.0.0.3,"),
            std::string::npos);
  EXPECT_NE(Dump(BridgeCommandKind::kDumpTempBans, GetTempBanDumpPath()).find("127.0.0.3,"),
            std::string::npos);

  Command({BridgeCommandKind::kRemoveServerBans, "", "", {"127.0.0.3"}});
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Dump(BridgeCommandKind::kDumpServerBans, GetServerBanDumpPath()).find("127.0.0.3") ==
               std::string::npos;
      },
      20s));
  Command({BridgeCommandKind::kRemoveTempBans, "", "", {"127.0.0.3"}});
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Dump(BridgeCommandKind::kDumpTempBans, GetTempBanDumpPath()).find("127.0.0.3") ==
               std::string::npos;
      },
      20s));
  Client lifted("ftp", domain_.ftpPort, "127.0.0.3", {"bob", kPassword});
  EXPECT_TRUE(lifted.Ready()) << lifted.Failure() << SystemLog();
}

TEST_F(BridgeServiceTest, OnlyTheServicesOwnRegionsAreMappedAndRowsComeAgainAfterACrash) {
  // A region others may write is refused; the service replaces it with its own.
  const std::string name = platform::SharedMemoryName(kActivityRegionName);
  ASSERT_TRUE(PlantWritableActivityRegion());
  gui_.OpenBridgeViews();
  EXPECT_NE(gui_.ShareError().find("not owned by this user or root, or others may write it"),
            std::string::npos)
      << gui_.ShareError();
  EXPECT_FALSE(gui_.ReadActivityRows());

  Start();
  {
    Client client("ftp", domain_.ftpPort, "127.0.0.1", {"bob", kPassword});
    ASSERT_TRUE(client.Ready()) << client.Failure() << SystemLog();
    EXPECT_TRUE(
        Has(RowsUntil([](const auto& rows) { return rows.size() == 1; }), "127.0.0.1", "bob"));
  }
  struct stat info {};
  const int own = ::shm_open(name.c_str(), O_RDONLY, 0);
  ASSERT_GE(own, 0);
  ASSERT_EQ(::fstat(own, &info), 0);
  ::close(own);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A crash leaves its report; kestsvc starts the server again, which makes its regions anew.
  const uint32_t firstStart = ReadMachineDword("Global", "sttm");
  const std::optional<ServiceHostStatus> status = ReadServiceHostStatus();
  ASSERT_TRUE(status && status->serverPid != 0);
  ASSERT_EQ(::kill(status->serverPid, SIGSEGV), 0);
  ASSERT_TRUE(WaitUntil([&] { return ReadMachineDword("Global", "sttm") > firstStart; }, 60s))
      << host_->Errors();
  const std::filesystem::path report = home_.path() / "coredump.log";
  const std::string text = ReadText(report);
  EXPECT_NE(text.find("caused an Access Violation (signal 11)"), std::string::npos)
      << text.substr(0, 300);
  EXPECT_TRUE(text.ends_with("===== [end coredump.log] =====\r\n"));
  EXPECT_EQ(std::filesystem::status(report).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  std::unique_ptr<Client> again;
  ASSERT_TRUE(WaitUntil(
      [&] {
        again = std::make_unique<Client>("ftp", domain_.ftpPort, "127.0.0.1",
                                         std::vector<std::string>{"bob", kPassword});
        return again->Ready();
      },
      30s));
  EXPECT_TRUE(
      Has(RowsUntil([](const auto& rows) { return rows.size() == 1; }), "127.0.0.1", "bob"));
}

// What a window of another account, a member of the administrators' group, does with the
// service's bridge; run in a child process that took on that identity. 0 when everything worked,
// else the number of the step that failed.
int AsMember(gid_t group, const std::string& kickedAddress) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(kNobody) != 0) return 1;
  if (!BridgeViews::ServicePublishes()) return 2;
  BridgeViews window;
  window.OpenBridgeViews();
  if (!window.ShareError().empty() || !window.GetCommandView().IsMapped()) return 3;
  bool listed = false;
  for (int attempt = 0; attempt < 200 && !listed; ++attempt) {
    const std::optional<std::vector<ActivityRecord>> rows = window.ReadActivityRows();
    listed = rows && std::any_of(rows->begin(), rows->end(), [&](const ActivityRecord& r) {
               return r.address == kickedAddress;
             });
    if (!listed) std::this_thread::sleep_for(100ms);
  }
  if (!listed) return 4;
  if (window.WriteBridgeCommand({BridgeCommandKind::kDisconnect, kickedAddress, "bob", {}}) != 0)
    return 5;
  if (InstanceBus::BroadcastFrom({}, InstanceMessage::kShow) < 1) return 6;
  return 0;
}

TEST_F(BridgeServiceTest,
       AMemberOfTheAdministratorsGroupWatchesAndKicksTheServiceOfAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  const std::optional<gid_t> group = platform::LookupGroup("users");
  if (!group) GTEST_SKIP() << "no group \"users\"";
  global_ = {{"AdminGroup", "users"}};
  ASSERT_NO_FATAL_FAILURE(Start());
  Client kicked("ftp", domain_.ftpPort, "127.0.0.2", {"bob", kPassword});
  ASSERT_TRUE(kicked.Ready()) << kicked.Failure() << SystemLog();

  // The regions and the server's bus socket belong to the group.
  const std::optional<ServiceHostStatus> status = ReadServiceHostStatus();
  ASSERT_TRUE(status && status->serverPid != 0);
  const std::filesystem::path socket =
      platform::GetSiteFolders().runtime / ("bus-" + std::to_string(status->serverPid) + ".sock");
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, *group);
  for (const std::string_view base : {kActivityRegionName, kCommandRegionName}) {
    const std::string name = platform::SharedMemoryName(base);
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
    EXPECT_EQ(st.st_gid, *group) << name;
  }

  const pid_t member = ::fork();
  ASSERT_GE(member, 0);
  if (member == 0) ::_exit(AsMember(*group, "127.0.0.2"));
  int exitStatus = 0;
  ASSERT_EQ(::waitpid(member, &exitStatus, 0), member);
  EXPECT_TRUE(WIFEXITED(exitStatus));
  EXPECT_EQ(WEXITSTATUS(exitStatus), 0) << "failed at step " << WEXITSTATUS(exitStatus);
  EXPECT_TRUE(WaitUntil([&] { return kicked.Noop() == "closed"; }, 20s));
  // The service's own account still reads its regions.
  EXPECT_TRUE(gui_.ReadActivityRows().has_value());
}

}  // namespace
}  // namespace kest::test::app
