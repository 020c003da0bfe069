// The session channel with real clients: OpenSSH's scp -O and curl both ways, paramiko running
// "cp", OpenSSH driven by pexpect through "passwd"; containment and quota.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackSshServer.h"
#include "common/AddressFailures.h"
#include "ssh/server/DomainSshServer.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace kest::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDomain = 1;
constexpr const char* kPassword = "Right-Pw1";
constexpr const char* kNewPassword = "Fresh-Pw2";

// A file that can't be opened reads as an empty string, with no error of its own. The transfer's
// exit status therefore has to be checked as well as the contents.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fills the file with a pattern that doesn't repeat every 256 bytes, so a lost, doubled or swapped
// block shows up in a comparison. Byte 0 is 0, byte 1 is 131 and byte 2 is 262 & 255 = 6. Byte 256
// would be 0 again from i * 131 alone, but i / 251 adds 1.
void WriteBytes(const fs::path& path, size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  std::ofstream(path, std::ios::binary) << data;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One domain with SCP on; the user "demo" locked in home/ with every right there, an outside
// folder beside it.
class CSSH2ChannelSessionTest : public StoreTest {
protected:
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    store_ = OpenStore();
    root_ = home_.path() / "root";
    userHome_ = root_ / "demo";
    local_ = home_.path() / "local";
    for (const fs::path& folder : {userHome_ / "dir", root_ / "outside", local_})
      fs::create_directories(folder);
    login_.autoBansOff = true;
    AddUser([](CSUser&) {});
  }

  // Saves the account under id 1 with the defaults below. Since edit runs last, it can override
  // them or add to them. SetUp saves the plain account; a test that needs another quota or another
  // right calls this again with the same id before StartServer.
  void AddUser(const std::function<void(CSUser&)>& edit) {
    const std::string home = userHome_.string() + "/";
    SaveTestUser(*store_, kDomain, 1, "demo", kPassword, [&](CSUser& u) {
      u.home = home;
      u.lockedInHome = 1;
      u.mayChangePassword = 1;
      u.copyAllowed = 1;
      (void)u.AddPermission(home + ",RWAD-LCRI");
      edit(u);
    });
  }

  // Called by the tests rather than by SetUp, so that accounts, folders and links can be prepared
  // first. The ASSERT leaves only this function when it fails.
  void StartServer() {
    ssh::DomainSshServer::Domain domain{*store_, static_cast<int>(kDomain), login_, &failures_, {},
                                        {},      root_.string() + "/",      {}};
    server_ = StartLoopbackSshServer(std::move(domain), [](ssh::DomainSshServer& server) {
      server.GetSettings().scpAllowed = true;
    });
    ASSERT_NE(server_, nullptr);
  }

  // The port is read back from the first listener, in network byte order. The cast holds only
  // while that listener is an IPv4 one, and server_ must already be started.
  std::string Port() const {
    return std::to_string(
        ntohs(reinterpret_cast<const sockaddr_in*>(server_->ListenerAddress(0))->sin_port));
  }

  static std::string Remote(const std::string& path) { return "demo@127.0.0.1:" + path; }

  // OpenSSH's scp in its legacy mode with the options and paths.
  ProgramRun Scp(const std::vector<std::string>& args) {
    // The options cut the client off from the machine it runs on: no configuration file, no
    // remembered host keys that could clash with this server's, and no private keys. Password
    // login is all that remains, which sshpass answers. The port option is a capital -P here,
    // because -p means "preserve times" to scp.
    std::vector<std::string> argv = {"sshpass",
                                     "-p",
                                     kPassword,
                                     "scp",
                                     "-O",
                                     "-F",
                                     "/dev/null",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "PreferredAuthentications=password",
                                     "-o",
                                     "PubkeyAuthentication=no",
                                     "-P",
                                     Port()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }

  ProgramRun Curl(const std::vector<std::string>& args) {
    // For scp URLs --insecure skips the check against known hosts, which this server's key would
    // not pass. -sS hides the progress meter but keeps error messages, so err stays readable in a
    // failure.
    std::vector<std::string> argv = {"curl", "-sS", "--insecure", "-u",
                                     std::string("demo:") + kPassword};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }

  // Runs the Python client; the first argument picks its mode, "exec" or "passwd". Two statuses
  // result: ProgramRun::status belongs to the script itself, while the exit status of the remote
  // command is printed in its output as "status": N.
  ProgramRun Commands(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        kSystemPython, std::string(KEST_SSH_SERVER_TEST_DIR) + "/session_commands.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }

  std::string CurlUrl(const std::string& path) const { return "scp://127.0.0.1:" + Port() + path; }

  // Members are destroyed in reverse order, so server_ goes first, while the store and the failure
  // table whose address StartServer handed over still exist. Keep server_ last.
  std::unique_ptr<CRegFuncSrvr> store_;
  fs::path root_;
  fs::path userHome_;
  fs::path local_;
  session::LoginSettings login_;
  AddressFailures failures_;
  std::unique_ptr<ssh::DomainSshServer> server_;
};

TEST_F(CSSH2ChannelSessionTest, ScpBothWaysKeepsEverySize) {
  StartServer();
  // An empty file and a single byte, then one below, on and one above 2048 to catch an off-by-one
  // at that size, and 10 << 20 = 10485760 bytes for a long transfer.
  for (const size_t size :
       {size_t{0}, size_t{1}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{10} << 20}) {
    const std::string name = "f" + std::to_string(size);
    SCOPED_TRACE(name);
    WriteBytes(local_ / name, size);
    const ProgramRun up = Scp({(local_ / name).string(), Remote(name)});
    EXPECT_EQ(up.status, 0) << up.out << up.err;
    EXPECT_EQ(fs::file_size(userHome_ / name), size);
    const ProgramRun down = Scp({Remote(name), (local_ / (name + ".back")).string()});
    EXPECT_EQ(down.status, 0) << down.out << down.err;
    // cmp exits with 0 only when both files are equal byte for byte; a missing file gives a status
    // above 0 too.
    EXPECT_EQ(
        RunProgram({"cmp", (local_ / name).string(), (local_ / (name + ".back")).string()}).status,
        0);
  }
}

TEST_F(CSSH2ChannelSessionTest, ScpTargetsAndPreservedTimes) {
  StartServer();
  const fs::path file = local_ / "t.txt";
  WriteBytes(file, 100);
  // Access time first, then modification time. The value lies far in the past, so a file that
  // merely got the time of its upload can't pass.
  struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct Case {
    std::string target;
    fs::path stored;
  };
  // A folder with a trailing slash keeps the name of the source, giving dir/t.txt, while
  // dir/renamed names no folder and so becomes the new file name.
  for (const Case& c : {Case{"", userHome_ / "t.txt"}, Case{"dir/", userHome_ / "dir/t.txt"},
                        Case{"dir/renamed", userHome_ / "dir/renamed"}}) {
    SCOPED_TRACE(c.target);
    const ProgramRun run = Scp({"-p", file.string(), Remote(c.target)});
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(c.stored.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1500000000);
  }
  const fs::path back = local_ / "back.txt";
  // Fetches the file that the "dir/" case stored, so this has to come after the loop. It checks
  // that times are also sent on a download.
  const ProgramRun run = Scp({"-p", Remote("dir/t.txt"), back.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat info {};
  ASSERT_EQ(stat(back.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1500000000);
}

TEST_F(CSSH2ChannelSessionTest, ScpRefusalsReachTheClient) {
  // The link has a name inside the home but leads out of it, so the cases with away/ test the
  // resolved path and not just the text.
  fs::create_symlink(root_ / "outside", userHome_ / "away");
  WriteBytes(root_ / "outside/secret", 10);
  StartServer();
  WriteBytes(local_ / "f", 10);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A path that climbs out, one that goes through the link and one that doesn't exist are all
  // expected to give the same "No such file", although outside/secret does exist.
  const std::vector<Case> cases = {
      {{"-r", local_.string(), Remote("dir/")}, "recursive copies are not served"},
      {{local_ / "f", Remote("../outside/f")}, "No such file"},
      {{local_ / "f", Remote("away/f")}, "No such file"},
      {{Remote("away/secret"), (local_ / "s").string()}, "No such file"},
      {{Remote("/etc/passwd"), (local_ / "p").string()}, "No such file"},
      {{Remote("missing"), (local_ / "m").string()}, "No such file"},
      {{Remote("dir"), (local_ / "d").string()}, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramRun run = Scp(c.args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.message)) << run.err;
  }
  // Both ../outside/f and away/f would have ended up as this one file, so a single check covers
  // the two uploads.
  EXPECT_FALSE(fs::exists(root_ / "outside/f"));
}

TEST_F(CSSH2ChannelSessionTest, ScpUploadCountsTheQuota) {
  // With a quota of 1 the first 600000 bytes fit, but a total of 1200000 does not. The sizes leave
  // room on both sides, whether a megabyte is counted as 1000000 or 1048576 bytes.
  AddUser([](CSUser& u) { u.quota = 1; });
  StartServer();
  WriteBytes(local_ / "small", 600000);
  WriteBytes(local_ / "large", 600000);
  EXPECT_EQ(Scp({(local_ / "small").string(), Remote("small")}).status, 0);
  const ProgramRun run = Scp({(local_ / "large").string(), Remote("large")});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "quota")) << run.err;
  // A refused upload must not leave a partial file behind.
  EXPECT_FALSE(fs::exists(userHome_ / "large"));
}

TEST_F(CSSH2ChannelSessionTest, CurlScpBothWays) {
  // curl lists scp among its protocols only when it was built with an SSH library.
  if (!Has(RunProgram({"curl", "-V"}).out, " scp")) GTEST_SKIP() << "curl without scp";
  StartServer();
  WriteBytes(local_ / "c.bin", 70000);
  const ProgramRun up = Curl({"-T", (local_ / "c.bin").string(), CurlUrl("/dir/c.bin")});
  EXPECT_EQ(up.status, 0) << up.err;
  const ProgramRun down = Curl({"-o", (local_ / "c.back").string(), CurlUrl("/dir/c.bin")});
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_TRUE(ReadFile(local_ / "c.back") == ReadFile(local_ / "c.bin"));
  const ProgramRun missing = Curl({"-o", (local_ / "x").string(), CurlUrl("/missing")});
  EXPECT_NE(missing.status, 0);
}

TEST_F(CSSH2ChannelSessionTest, CopyCommandWithQuotedNames) {
  // The entry for ro/ lacks the W that the home's entry has, so the narrower rule must win for the
  // copy into ro/x to be denied.
  AddUser([&](CSUser& u) { (void)u.AddPermission((userHome_ / "ro").string() + "/,R----L---"); });
  fs::create_directories(userHome_ / "ro");
  WriteBytes(userHome_ / "a b.txt", 3000);
  StartServer();
  struct Case {
    std::string command;
    int status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"cp 'a b.txt' \"dir/c d.txt\"", 0, ""},
      {"cp 'a b.txt' ro/x", 1, "Permission denied"},
      {"cp missing x", 1, "No such file"},
      {"cp 'a b.txt' ../outside/x", 1, "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ProgramRun run = Commands({"exec", Port(), "demo", kPassword, c.command});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "\"status\": " + std::to_string(c.status))) << run.out;
    EXPECT_TRUE(Has(run.out, c.output)) << run.out;
  }
  EXPECT_TRUE(ReadFile(userHome_ / "dir/c d.txt") == ReadFile(userHome_ / "a b.txt"));
  EXPECT_FALSE(fs::exists(root_ / "outside/x"));
}

TEST_F(CSSH2ChannelSessionTest, PasswdChangesThePasswordWithEitherLineEnd) {
  StartServer();
  std::string password = kPassword;
  for (const char* end : {"LF", "CR"}) {
    SCOPED_TRACE(end);
    const std::string fresh = std::string(kNewPassword) + end;
    // After the line end come the answers to the prompts: the current password, then the new one
    // twice. The second round starts from the password the first one set, Fresh-Pw2LF, and changes
    // it to Fresh-Pw2CR.
    const ProgramRun run =
        Commands({"passwd", Port(), "demo", password, end, password, fresh, fresh});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "Password successfully changed...")) << run.out;
    EXPECT_TRUE(Has(run.out, "\"status\": 0")) << run.out;
    const ProgramRun old = Commands({"exec", Port(), "demo", password, "cp a b"});
    EXPECT_NE(old.status, 0);
    password = fresh;
    // Status 1 is the copy failing on its missing source, which proves that the login with the new
    // password worked and the command ran.
    const ProgramRun login = Commands({"exec", Port(), "demo", password, "cp missing x"});
    EXPECT_TRUE(Has(login.out, "\"status\": 1")) << login.out << login.err;
  }
}

TEST_F(CSSH2ChannelSessionTest, PasswdEndsTheSessionAfterFourWrongAnswers) {
  StartServer();
  const ProgramRun run =
      Commands({"passwd", Port(), "demo", kPassword, "LF", "w1", "w2", "w3", "w4"});
  ASSERT_EQ(run.status, 0) << run.err;
  size_t answers = 0;
  // Counts each occurrence by searching on from one character past the last match; four wrong
  // answers must give exactly four messages.
  for (size_t at = run.out.find("Invalid password..."); at != std::string::npos;
       at = run.out.find("Invalid password...", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 4u) << run.out;
  EXPECT_FALSE(Has(run.out, "\"status\": 0")) << run.out;
}

}  // namespace
}  // namespace kest::test
