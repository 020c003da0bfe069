/*
 * Runs a domain's FTP, web and SSH servers and drives them with Python client programs run as
 * child processes. Start stores the user and the settings, then starts the site's servers and last
 * the SSH server, so PortOf and the client command lines built on it need a Start that succeeded.
 * ChangeSeam works from within instead: its hook runs on server threads and shares a locked State
 * with the test's thread. The helpers at the end prepare folders and read back what lies on disk.
 */
#include "PolicySite.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "ssh/server/SshDomainStart.h"
#include "tests/support/RefusedCalls.h"

namespace kest::test::ftp {

PolicySite::PolicySite() : home_(site_.Root() / kUser) {}

PolicySite::~PolicySite() {
  // The SSH server was started with pointers to the site's store and failures and to sshLog_, so
  // it ends before they do.
  ssh_.reset();
}

void PolicySite::Start(const std::vector<std::string>& rules,
                       const std::function<void(CSUser&)>& change) {
  const int id = site_.AddUser(kUser, kPassword, home_.string() + "/", true, rules);
  site_.UpdateUser(id, change);
  CSDomain& domain = site_.Domain();
  domain.httpsOn = 1;
  domain.sshOn = 1;
  domain.scpOn = 1;
  // Port 0 lets the system pick a free port; PortOf reads the one bound from the listener.
  domain.sshPort = 0;
  // Sessions at once from one address: no session limit, so no share of login slots per address.
  domain.connectionLimit = 0;
  domain.hostKeyBase = (site_.HomePath() / "missing" / "host").string();
  site_.Start();
  ssh::SshDomainStartContext context;
  context.store = &site_.Store();
  context.failures = &site_.Failures();
  context.keyFolder = site_.HomePath() / "certs";
  context.logWindow = &sshLog_;
  context.logWindowNeedsSystemLog = false;
  ssh::DomainSshStart started = ssh::StartDomainSshServer(domain, context);
  ASSERT_NE(started.server, nullptr);
  ASSERT_FALSE(started.listenFailed);
  ssh_ = std::move(started.server);
}

int PolicySite::PortOf(const std::string& protocol) const {
  if (protocol == "ftp") return site_.Port();
  if (protocol == "web") return site_.WebPort();
  // Every name but "ftp" and "web" ends here, "sftp" and "scp" alike. ssh_ is null until Start has
  // succeeded.
  const auto* bound = reinterpret_cast<const sockaddr_in*>(ssh_->ListenerAddress(0));
  return ntohs(bound->sin_port);
}

// The count comes before the clock, so the log is read even with a timeout of 0, and once more
// after the last sleep. Text logged before the call counts too.
bool PolicySite::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (LogCount(text) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// TryTake removes a message from the sink, so its text is kept in sshLines_ for later calls. A
// line counts once, however often it holds the text.
size_t PolicySite::LogCount(std::string_view text) {
  while (std::optional<LogMessage> message = sshLog_.TryTake()) {
    if (message->msg) sshLines_.push_back(message->msg->Text());
  }
  const auto count = [&](const std::vector<std::string>& lines) {
    return std::ranges::count_if(
        lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  return static_cast<size_t>(count(sshLines_) + count(site_.LogLines()));
}

std::vector<std::string> PolicySite::RunStoreClient(const std::string& mode,
                                                    const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {kSystemPython,
                                   std::string(KEST_POLICY_TEST_DIR) + "/quota_client.py",
                                   std::to_string(PortOf("ftp")),
                                   std::to_string(PortOf("web")),
                                   std::to_string(PortOf("sftp")),
                                   kUser,
                                   kPassword,
                                   mode};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProgramRun run = RunProgram(argv, std::chrono::seconds(120));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

namespace {

// The command line of rights_client.py for a user of `site`, without its steps.
std::vector<std::string> RightsClient(const PolicySite& site, const std::string& protocol,
                                      const std::string& user, const std::string& password) {
  return {kSystemPython, std::string(KEST_POLICY_TEST_DIR) + "/rights_client.py",
          protocol,      std::to_string(site.PortOf(protocol)),
          user,          password};
}

}  // namespace

ClientSession::ClientSession(const PolicySite& site, const std::string& protocol,
                             const std::vector<std::string>& steps, const std::string& user,
                             const std::string& password) {
  std::vector<std::string> argv = RightsClient(site, protocol, user, password);
  argv.insert(argv.end(), steps.begin(), steps.end());
  EXPECT_TRUE(client_.Start(argv));
}

std::string ClientSession::Line(std::chrono::milliseconds wait) {
  std::string line;
  return client_.ReadLine(line, wait) ? line : std::string();
}

// The client runs to its end first; then its lines are matched with the steps in order. A step
// {"read:/a", false, "550"} passes on "no 550" and fails on "ok" or on a refusal without 550. An
// empty answer is found in every line, so it checks nothing. A nonzero status or a missing line
// ends the checks, those of the disk included.
void ExpectRun(const PolicySite& site, const std::filesystem::path& home, const ClientRun& run) {
  std::vector<std::string> argv =
      RightsClient(site, run.protocol, PolicySite::kUser, PolicySite::kPassword);
  for (const Step& step : run.steps) argv.push_back(step.operation);
  const ProgramRun ran = RunProgram(argv, std::chrono::seconds(120));
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  std::istringstream lines(ran.out);
  for (const Step& step : run.steps) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << step.operation << "\n" << ran.err;
    EXPECT_EQ(line.rfind("ok", 0) == 0, step.succeeds) << step.operation << ": " << line;
    EXPECT_NE(line.find(step.answer), std::string::npos) << step.operation << ": " << line;
  }
  for (const std::string& path : run.present)
    EXPECT_TRUE(std::filesystem::exists(home / path)) << path;
  for (const std::string& path : run.absent)
    EXPECT_FALSE(std::filesystem::exists(home / path)) << path;
}

struct ChangeSeam::State {
  State(std::string suffix, std::function<void(ChangeStep)> act, int skip)
      : suffix(std::move(suffix)), act(std::move(act)), skip(skip) {}

  void Run(ChangeStep step, const std::string& path) {
    {
      std::scoped_lock guard(lock);
      if (!path.ends_with(suffix)) return;
      // Only kReached uses up skip, and only while no thread owns the seam: with skip 2, the first
      // two such calls return here and bring it to 0.
      if (!owner && step == ChangeStep::kReached && skip-- > 0) return;
      if (!owner) owner = std::this_thread::get_id();
      if (owner != std::this_thread::get_id() || std::ranges::count(steps, step) != 0) return;
      steps.push_back(step);
    }
    // Called without the lock, so act may call Steps() or wait for another session whose thread
    // passes through Run. The step is recorded already, so it is not run again if act leads back
    // here.
    act(step);
  }

  const std::string suffix;
  const std::function<void(ChangeStep)> act;
  std::mutex lock;
  int skip;                              // guarded by lock
  std::optional<std::thread::id> owner;  // guarded by lock
  std::vector<ChangeStep> steps;         // guarded by lock
};

ChangeSeam::ChangeSeam(std::string suffix, std::function<void(ChangeStep)> act, int skip)
    : state_(std::make_shared<State>(std::move(suffix), std::move(act), skip)) {
  session::FileArea::SetChangeSeam(
      [state = state_](ChangeStep step, const std::string& path) { state->Run(step, path); });
}

ChangeSeam::~ChangeSeam() {
  // This clears the hook whichever object set it last, so two seams must not overlap.
  session::FileArea::SetChangeSeam({});
}

std::vector<ChangeSeam::ChangeStep> ChangeSeam::Steps() {
  std::scoped_lock guard(state_->lock);
  return state_->steps;
}

void OnEachFileSystem::SetUp() {
  // A seccomp filter cannot be taken off again, so none is installed when there is nothing to
  // refuse.
  if (GetParam().flags == 0) return;
  ASSERT_TRUE(RefuseCalls({.renameFlags = GetParam().flags}));
}

std::string FileSystemName(const ::testing::TestParamInfo<RenameFlagsRefused>& info) {
  return info.param.name;
}

std::filesystem::path SharedFolder(PolicySite& site, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  // Set apart from the creation, whose mode the umask cuts down. The loop then adds only the right
  // to pass through: with the data folder /t and the folder /t/a/b, b gets 0777, /t/a and /t gain
  // 0011, and / ends the loop.
  fs::permissions(folder, fs::perms::all);
  const fs::path top = site.Site().HomePath();
  for (fs::path above = folder.parent_path(); above.string().starts_with(top.string());
       above = above.parent_path()) {
    fs::permissions(above, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  }
  return folder;
}

// The bytes repeat every 251, so blocks of 4096 differ: with seed 1, byte 0 is 1 and byte 4096 is
// (80 * 31 + 1) % 256 = 177. The formula must stay the same as the client's.
std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i % 251) * 31 + seed) % 256);
  return bytes;
}

// A file that cannot be opened gives "", just as an empty one does.
std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty loop, not an exception, so
  // an empty set does not prove that the folder exists.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

}  // namespace kest::test::ftp
