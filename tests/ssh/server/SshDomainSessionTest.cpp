// A domain's SSH sessions through paramiko as the domain sets them: its activity log with the
// event switches and the users' own log files, the session states, and the time limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/AddressFailures.h"
#include "common/LogSink.h"
#include "records/CSDomain.h"
#include "ssh/server/SshDomainStart.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace kest::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kDomain = 1;
constexpr const char* kPassword = "Right-Pw1";

// The lines of one sftp session, each shown by a text of it.
constexpr const char* kLogin = "[127.0.0.1] [alice] user (alice) granted access";
constexpr const char* kUpload = "[127.0.0.1] [alice] Upload of '/up.txt'";
constexpr const char* kDownload = "[127.0.0.1] [alice] Download of '/dl/keep.txt'";
constexpr const char* kListing = "[127.0.0.1] [alice] LIST success - /";
constexpr const char* kRefusal = "[127.0.0.1] [alice] Upload of /dl/no.txt denied";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A domain with SSH on 127.0.0.1, its activity log on in "activity.log" and its user "alice"
// locked to root/alice with every right, except the download-only folder "dl". Started as the
// main window starts it: the window gets every line.
class SshDomainSessionTest : public StoreTest {
protected:
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    store_ = OpenStore();
    const std::string home = fs::canonical(home_.path()).string();
    root_ = home + "/root/";
    alice_ = root_ + "alice/";
    local_ = home + "/local/";
    activityLog_ = home + "/activity.log";
    for (const std::string& folder : {alice_ + "dl", local_}) fs::create_directories(folder);
    std::ofstream(alice_ + "dl/keep.txt") << "keep";
    std::ofstream(local_ + "up.txt") << "upload";
    ResetDomain();
    window_.SetNotify([this] {
      while (std::optional<LogMessage> message = window_.TryTake()) {
        const std::scoped_lock lock(logLock_);
        if (message->msg) windowLog_ += message->msg->Text() + "\n";
      }
    });
    context_.store = store_.get();
    context_.failures = &failures_;
    context_.keyFolder = home_.path() / "certs";
    context_.logWindow = &window_;
    context_.logWindowNeedsSystemLog = false;
  }

  // The domain as set up, no activity log file and an empty window.
  void ResetDomain() {
    fs::remove(activityLog_);
    {
      const std::scoped_lock lock(logLock_);
      windowLog_.clear();
    }
    domain_ = {};
    domain_.id = kDomain;
    domain_.sshOn = 1;
    domain_.address = "127.0.0.1";
    domain_.sshPort = 0;
    domain_.baseFolder = root_;
    domain_.hostKeyBase = (home_.path() / "missing" / "host").string();
    domain_.autoBansOff = 1;
    domain_.idleTimeout = 600;
    domain_.activityLogOn = 1;
    domain_.logFolder = activityLog_;
  }

  void TearDown() override {
    server_.reset();
    if (HasFailure()) std::cerr << "Window log:\n" << WindowLog();
  }

  void AddUser(const std::function<void(CSUser&)>& edit = {}) {
    SaveTestUser(*store_, kDomain, 1, "alice", kPassword, [&](CSUser& u) {
      u.home = alice_;
      ASSERT_TRUE(u.SetPermission(alice_, "RWAD-LCRI"));
      ASSERT_TRUE(u.SetPermission(alice_ + "dl", "R----L--I"));
      if (edit) edit(u);
    });
  }

  // Starts the domain's SSH server; `edit` changes its settings before a client comes.
  void Start(const std::function<void(ssh::CSSHDCom::Settings&)>& edit = {}) {
    ssh::DomainSshStart started = ssh::StartDomainSshServer(domain_, context_);
    ASSERT_NE(started.server, nullptr);
    ASSERT_FALSE(started.listenFailed);
    server_ = std::move(started.server);
    if (edit) edit(server_->GetSettings());
  }

  std::vector<std::string> Arguments(const std::vector<std::string>& steps) const {
    const auto* bound = reinterpret_cast<const sockaddr_in*>(server_->ListenerAddress(0));
    std::vector<std::string> argv = {kSystemPython,
                                     std::string(KEST_SSH_SERVER_TEST_DIR) + "/paramiko_sftp.py",
                                     std::to_string(ntohs(bound->sin_port)), "alice", kPassword};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return argv;
  }

  // paramiko's lines for the steps.
  std::vector<std::string> Paramiko(const std::vector<std::string>& steps) {
    const ProgramRun run = RunProgram(Arguments(steps), 120s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return Lines(run.out);
  }

  // One session's login, upload, download, listing and refused upload; then the server stops,
  // so that every line is written.
  void RunSession() {
    const std::vector<std::string> lines =
        Paramiko({"put:" + local_ + "up.txt:/up.txt", "get:/dl/keep.txt:" + local_ + "keep.txt",
                  "list:/", "put:" + local_ + "up.txt:/dl/no.txt"});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "error Permission denied");
    server_.reset();
  }

  // True when the one session, logged in, shows the state (and the action, when one is given)
  // within the time.
  bool SessionShows(int state, std::optional<ssh::SessionAction> action,
                    std::chrono::seconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      {
        ssh::CSSHUsers& users = server_->Users();
        const std::scoped_lock lock(users.OuterLock());
        const ssh::CSSHUser* session = users.GetCount() == 1 ? users.GetItem(0) : nullptr;
        if (session != nullptr && session->IsAuthenticated() && session->State() == state &&
            (!action || session->CurrentAction() == *action)) {
          return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string WindowLog() {
    const std::scoped_lock lock(logLock_);
    return windowLog_;
  }

  bool WaitForWindowLog(const std::string& text, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Has(WindowLog(), text)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::unique_ptr<CRegFuncSrvr> store_;
  std::string root_;
  std::string alice_;
  std::string local_;
  std::string activityLog_;
  CSDomain domain_;
  AddressFailures failures_;
  std::mutex logLock_;
  std::string windowLog_;  // guarded by logLock_
  LogSink window_;
  ssh::SshDomainStartContext context_;
  std::unique_ptr<ssh::DomainSshServer> server_;
};

TEST_F(SshDomainSessionTest, DomainLogTakesTheLinesItsSwitchesLetThrough) {
  struct Case {
    const char* name;
    std::function<void(CSDomain&)> log;
    bool service;  // started as the service starts it, with the system log off
    std::vector<const char*> logged;
    std::vector<const char*> left;
  };
  const Case cases[] = {
      {"every line",
       [](CSDomain& d) { d.logAll = 1; },
       false,
       {kLogin, kUpload, kDownload, kListing, kRefusal},
       {}},
      {"logins",
       [](CSDomain& d) { d.logLogins = 1; },
       false,
       {kLogin},
       {kUpload, kDownload, kListing, kRefusal}},
      {"uploads",
       [](CSDomain& d) { d.logUploads = 1; },
       false,
       {kUpload, kRefusal},
       {kLogin, kDownload, kListing}},
      {"commands",
       [](CSDomain& d) { d.logCommands = 1; },
       false,
       {kListing},
       {kLogin, kUpload, kDownload, kRefusal}},
      {"off",
       [](CSDomain& d) {
         d.logAll = 1;
         d.activityLogOn = 0;
       },
       false,
       {},
       {kLogin, kUpload, kDownload, kListing, kRefusal}},
      {"every line, service",
       [](CSDomain& d) { d.logAll = 1; },
       true,
       {kLogin, kUpload, kDownload, kListing, kRefusal},
       {}},
  };
  AddUser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDomain();
    c.log(domain_);
    context_.logWindowNeedsSystemLog = c.service;
    context_.logWindowWritesSystemLog = c.service;
    Start();
    RunSession();
    const std::string activity = Read(activityLog_);
    for (const char* line : c.logged) EXPECT_TRUE(Has(activity, line)) << line << "\n" << activity;
    for (const char* line : c.left) EXPECT_FALSE(Has(activity, line)) << line << "\n" << activity;
    // The window shows every line whatever the switches; the service's only with the system log.
    EXPECT_EQ(Has(WindowLog(), kLogin), !c.service);
  }
}

TEST_F(SshDomainSessionTest, UserLinesGoToTheUsersOwnLogFile) {
  struct Case {
    const char* name;
    bool perUserLogs;     // "lguser"
    const char* userLog;  // "userlog"
    const char* ownFile;
  };
  const Case cases[] = {
      {"per-user logs", true, "", "activity.alice.log"},
      {"the user's own file", false, "own.log", "own.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDomain();
    domain_.logAll = 1;
    domain_.perUserLog = c.perUserLogs ? 1 : 0;
    AddUser([&](CSUser& u) {
      if (*c.userLog != '\0') u.userLog = (home_.path() / c.userLog).string();
    });
    Start();
    RunSession();
    const std::string mine = Read(home_.path() / c.ownFile);
    const std::string domainLog = Read(activityLog_);
    for (const char* line : {kUpload, kDownload, kListing, kRefusal}) {
      EXPECT_TRUE(Has(mine, line)) << line << "\n" << mine;
      EXPECT_FALSE(Has(domainLog, line)) << line << "\n" << domainLog;
    }
    // Login lines stay in the domain's log.
    EXPECT_TRUE(Has(domainLog, kLogin)) << domainLog;
  }
}

// An upload shows "Sending data..." (4) while it runs and "Processing commands..." (2) after
// its file is closed.
TEST_F(SshDomainSessionTest, StatesFollowTheTransfer) {
  AddUser();
  Start();
  ChildProcess client(Arguments({"slowput:/slow.txt:3", "wait:4"}));
  EXPECT_TRUE(SessionShows(ssh::kStateSending, std::nullopt, 20s));
  std::string line;
  ASSERT_TRUE(client.ReadLine(line, 30s));
  EXPECT_EQ(line, "ok");
  EXPECT_TRUE(SessionShows(ssh::kStateProcessing, std::nullopt, 20s));
  EXPECT_STREQ(ssh::SessionStateText(ssh::kStateSending), "Sending data...");
}

// A download's OPEN only checks: state and action stay as the listing before left them
// ("Processing commands...", 2). Its first READ sets "Receiving data..." (5) and the download
// action. A rename runs the upload check on its source: "Sending data..." (4) and the upload
// action when allowed, "Connected - idle" (3) and no action when refused.
TEST_F(SshDomainSessionTest, DownloadsAndRenamesSetStateAndAction) {
  AddUser();
  std::ofstream(alice_ + "a.txt") << "a";
  Start();
  struct Step {
    std::string request;
    std::string line;
    int state;
    ssh::SessionAction action;
  };
  const Step steps[] = {
      {"list:/dl", "ok 1", ssh::kStateProcessing, ssh::SessionAction::kListing},
      {"hold:/dl/keep.txt", "ok", ssh::kStateProcessing, ssh::SessionAction::kListing},
      {"holdread:/dl/keep.txt", "ok", ssh::kStateReceiving, ssh::SessionAction::kDownload},
      {"rename:/dl/keep.txt:/dl/moved.txt", "error Permission denied", ssh::kStateIdle,
       ssh::SessionAction::kNone},
      {"rename:/a.txt:/b.txt", "ok", ssh::kStateSending, ssh::SessionAction::kUpload},
  };
  std::vector<std::string> requests;
  for (const Step& step : steps) requests.insert(requests.end(), {step.request, "wait:3"});
  ChildProcess client(Arguments(requests));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.request);
    std::string line;
    ASSERT_TRUE(client.ReadLine(line, 60s));
    EXPECT_EQ(line, step.line);
    EXPECT_TRUE(SessionShows(step.state, step.action, 2s));
    ASSERT_TRUE(client.ReadLine(line, 30s));
    EXPECT_EQ(line, "ok open");
  }
}

// Each limit ends a session that goes past it with its text; a transfer that runs longer than
// the no-transfer limit (an SFTP upload, an scp download) is not ended, the quiet after it is.
TEST_F(SshDomainSessionTest, TimeLimitsEndTheSession) {
  constexpr int kBig = 1 << 20;
  std::ofstream(alice_ + "dl/big.bin") << std::string(kBig, 'b');
  struct Case {
    const char* name;
    std::function<void(CSDomain&)> domain;
    std::function<void(CSUser&)> user;
    std::vector<std::string> steps;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"the user's idle time-out",
       [](CSDomain&) {},
       [](CSUser& u) { u.idleTimeout = 2; },
       {"wait:8"},
       {"ok closed Idle timeout..."}},
      {"the domain's session limit",
       [](CSDomain& d) { d.sessionLimit = 1; },
       [](CSUser&) {},
       {"list:/", "wait:8"},
       {"ok 1", "ok closed Session timeout..."}},
      {"the user's session limit",
       [](CSDomain&) {},
       [](CSUser& u) { u.sessionTimeout = 1; },
       {"list:/", "wait:8"},
       {"ok 1", "ok closed Session timeout..."}},
      {"the no-transfer limit",
       [](CSDomain& d) { d.transferIdleLimit = 1; },
       [](CSUser&) {},
       {"slowput:/slow.txt:6", "wait:10"},
       {"ok", "ok closed Session timeout..."}},
      {"the no-transfer limit after an scp download",
       [](CSDomain& d) {
         d.transferIdleLimit = 1;
         d.scpOn = 1;
       },
       [](CSUser&) {},
       {"slowscp:/dl/big.bin:6", "wait:10"},
       {"ok " + std::to_string(kBig), "ok closed Session timeout..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDomain();
    c.domain(domain_);
    AddUser(c.user);
    Start([](ssh::CSSHDCom::Settings& s) { s.minute = 3s; });
    EXPECT_EQ(Paramiko(c.steps), c.lines);
    server_.reset();
  }
}

// The wait after a logged-in session ends is the machine's "rlstm".
TEST_F(SshDomainSessionTest, EndPauseIsReadFromTheSetting) {
  ASSERT_TRUE(store_->WriteInt("Global", "rlstm", 60000));
  AddUser();
  Start([](ssh::CSSHDCom::Settings& s) { s.endPause = 0ms; });
  EXPECT_EQ(Paramiko({"list:/"}), std::vector<std::string>{"ok 1"});
  ASSERT_TRUE(WaitForWindowLog("disconnected (alice)", 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(server_->ActiveThreads(), 1);
  EXPECT_EQ(server_->Stop(), 0);
  EXPECT_EQ(server_->ActiveThreads(), 0);
}

}  // namespace
}  // namespace kest::test
