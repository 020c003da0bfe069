// Stock SFTP clients against a domain's SSH server: OpenSSH sftp and scp, curl, lftp and
// paramiko over the whole road, from the channel to the files, rights and logs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackSshServer.h"
#include "common/AddressFailures.h"
#include "ssh/server/DomainSshServer.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SmtpPeers.h"
#include "text/NumberText.h"

namespace kest::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDomain = 1;
// The lftp script inserts this unquoted as "-u alice,<password>", so a new value must avoid
// spaces, semicolons and quotes.
constexpr const char* kPassword = "Right-Pw1";

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. An existing file is truncated first; the folder must already exist.
void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, just like an empty one, so tests that must tell the two
// apart also ask fs::exists or fs::file_size.
std::string Read(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return {};
  std::string bytes(size, '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

// Bytes that depend on the seed alone, so a failure can be repeated and files made with different
// seeds can't be mistaken for each other. They hardly compress, which the re-key test needs to
// push real traffic past its limits.
std::string Random(size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (size_t at = 0; at < size; at += sizeof(uint64_t)) {
    const uint64_t word = generator();
    // The last word is cut to what remains: for a size of 10, the second pass starts at 8 and
    // copies 2 bytes.
    std::memcpy(bytes.data() + at, &word, std::min(sizeof word, size - at));
  }
  return bytes;
}

// The type and permission bits of a path in octal, and with its modification time, as
// paramiko_sftp.py prints them.
std::string OctalMode(const fs::path& path) {
  struct stat info {};
  // stat follows links, so a link yields the mode of its target, and a link whose target is gone
  // counts as missing.
  if (::stat(path.c_str(), &info) != 0) return "missing";
  std::ostringstream text;
  // The type bits stay in, so a regular file of mode 0640 gives "100640" and a folder of mode 0750
  // gives "40750". Set-id and sticky bits are masked out.
  text << std::oct << (info.st_mode & (S_IFMT | 0777));
  return text.str();
}

// For example "100640 1500000000": octal mode, one space, then whole seconds since the epoch,
// because SFTP version 3 carries times in seconds.
std::string ModeAndTime(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "missing";
  return OctalMode(path) + " " + std::to_string(info.st_mtime);
}

// Creating an entry in a folder changes that folder's modification time, so stamp a folder after
// everything in it has been made.
void SetTimeAndMode(const fs::path& path, int64_t seconds, fs::perms mode) {
  fs::permissions(path, mode);
  fs::last_write_time(
      path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(seconds)));
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A final newline adds no empty line: "a\nb\n" gives two entries. Comparisons with a list of
// expected results rely on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Makes the folder with `count` empty files named `prefix` and a six-digit number, quickly:
// most are hard links of a few (ext4 allows 65,000 links to a file).
void MakeManyFiles(const std::string& folder, const std::string& prefix, int count) {
  // Kept below the 65,000 links that ext4 allows, with room to spare.
  constexpr int kLinksPerFile = 50000;
  fs::create_directories(folder);
  // Six digits keep the names equally long and distinct for counts up to a million.
  const auto name = [&](int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", number);
    return folder + "/" + prefix + digits;
  };
  for (int i = 0; i < count; ++i) {
    const std::string path = name(i);
    // Numbers 0, 50000, 100000 and so on become files of their own, and the numbers after each
    // link to it.
    if (i % kLinksPerFile == 0) {
      Write(path, "");
      continue;
    }
    // The remainder leads back to the last real file: 50001 % 50000 is 1, so number 50001 links to
    // number 50000. A failed assertion returns from this helper only; the calling test goes on,
    // marked as failed.
    ASSERT_EQ(::link(name(i - i % kLinksPerFile).c_str(), path.c_str()), 0) << path;
  }
}

// The resident memory of this process (the server and the test), in MiB.
int64_t ResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line reads like "VmRSS:   12345 kB". Dropping the six characters of the label leaves a
    // number that stoll reads past the blanks and up to the unit; dividing by 1024 turns kB into
    // MiB.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) / 1024;
  }
  return -1;
}

// A domain whose user "alice" is locked to root/alice with every right, except the
// download-only folder "dl"; beside her home a folder "outside" she must not reach.
class SftpClientTest : public StoreTest {
protected:
  // The configuration has to be written before the store opens on it. The folders are built on the
  // canonical home path, so the rights and the expected log texts made from them contain no
  // symbolic link of the temporary directory.
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    store_ = OpenStore();
    root_ = fs::canonical(home_.path()).string() + "/root/";
    alice_ = root_ + "alice/";
    local_ = fs::canonical(home_.path()).string() + "/local/";
    for (const std::string& folder : {alice_ + "dl", root_ + "outside", local_})
      fs::create_directories(folder);
    Write(alice_ + "dl/keep.txt", "keep");
    Write(root_ + "outside/secret.txt", "secret");
    login_.autoBansOff = true;
    // The plain user. A test that needs other settings calls AddUser again before it starts the
    // server.
    AddUser([](CSUser&) {});
  }

  // The server goes first, while the store, the failure list and the log it was given still exist;
  // only then is the log printed, complete with whatever the shutdown added.
  void TearDown() override {
    server_.reset();
    if (HasFailure()) std::cerr << "Server log:\n" << Log();
  }

  // Saves alice under the fixed user number 1, so a second call saves the same user again instead
  // of adding another. `edit` runs last and can therefore add to or override the home and rights
  // set here.
  void AddUser(const std::function<void(CSUser&)>& edit) {
    SaveTestUser(*store_, kDomain, 1, "alice", kPassword, [&](CSUser& u) {
      u.home = alice_;
      ASSERT_TRUE(u.SetPermission(alice_, "RWAD-LCRI"));
      ASSERT_TRUE(u.SetPermission(alice_ + "dl", "R----L--I"));
      edit(u);
    });
  }

  // `edit` is handed on to adjust the server's settings. A test that starts a second server resets
  // server_ first: plain assignment would destroy the old server only after the new one had been
  // built.
  void StartServer(const std::function<void(ssh::DomainSshServer&)>& edit = {}) {
    // The server may log from its own threads while the test reads, hence the lock. The callback
    // captures the fixture, so the fixture must outlive the server.
    const auto log = [this](int, std::string_view line) {
      const std::scoped_lock lock(logLock_);
      log_ += std::string(line) + "\n";
    };
    // The domain is built on the store object itself and on the address of failures_. Replacing
    // store_ is therefore allowed only while no server is running.
    ssh::DomainSshServer::Domain domain{
        *store_, static_cast<int>(kDomain), login_, &failures_, {}, {}, root_, log};
    server_ = StartLoopbackSshServer(std::move(domain), edit);
    ASSERT_NE(server_, nullptr);
  }

  std::string Port() const {
    return std::to_string(
        ntohs(reinterpret_cast<const sockaddr_in*>(server_->ListenerAddress(0))->sin_port));
  }

  // OpenSSH options of every client run: no host key checks, a password login through sshpass.
  static std::vector<std::string> SshOptions() {
    // The empty configuration file keeps the settings of whoever runs the tests out of the run.
    // BatchMode=no is there because "sftp -b" asks ssh for batch mode, which would turn off the
    // password prompt that sshpass answers.
    return {"-F", "/dev/null",
            "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null",
            "-o", "PreferredAuthentications=password",
            "-o", "PubkeyAuthentication=no",
            "-o", "BatchMode=no"};
  }

  // sftp -b with the batch text; `options` before the destination.
  ProgramRun Sftp(const std::string& batch, const std::vector<std::string>& options = {}) {
    // One batch file is reused and overwritten by each call. In a batch, sftp stops at the first
    // failed command and exits non-zero, unless the command starts with "-"; tests put that sign
    // before commands they expect to be refused.
    const std::string file = local_ + "batch";
    Write(file, batch);
    std::vector<std::string> argv = {"sshpass", "-p", kPassword, "sftp"};
    for (const std::string& option : SshOptions()) argv.push_back(option);
    argv.insert(argv.end(), options.begin(), options.end());
    // "-b" has to come after the options above: ssh keeps the first value it is given for an
    // option, so BatchMode=no must precede the batch mode that "-b" adds.
    argv.insert(argv.end(), {"-b", file, "-P", Port(), "alice@127.0.0.1"});
    return RunProgram(argv, std::chrono::seconds(120));
  }

  // Either side may be the remote one, written with Remote(). Passing `options` replaces the
  // default "-r" and does not add to it.
  ProgramRun Scp(const std::string& from, const std::string& to,
                 const std::vector<std::string>& options = {"-r"}) {
    std::vector<std::string> argv = {"sshpass", "-p", kPassword, "scp"};
    for (const std::string& option : SshOptions()) argv.push_back(option);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-P", Port(), from, to});
    return RunProgram(argv, std::chrono::seconds(120));
  }

  std::string Remote(const std::string& path) const { return "alice@127.0.0.1:" + path; }

  // Runs the steps in order in one process of the helper script and returns its output lines,
  // which tests compare with one expected line per step. A refused step is an "error ..." line,
  // not a failed run: the exit status must be 0 either way. EXPECT is used because ASSERT can't
  // appear in a function that returns a value.
  std::vector<std::string> Paramiko(const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {kSystemPython,
                                     std::string(KEST_SSH_SERVER_TEST_DIR) + "/paramiko_sftp.py",
                                     Port(), "alice", kPassword};
    argv.insert(argv.end(), steps.begin(), steps.end());
    const ProgramRun run = RunProgram(argv, std::chrono::seconds(120));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return Lines(run.out);
  }

  // The server's log so far.
  std::string Log() {
    const std::scoped_lock lock(logLock_);
    return log_;
  }

  std::mutex logLock_;
  // Never cleared, so after a second StartServer in the same test it still holds the lines of the
  // first server.
  std::string log_;  // guarded by logLock_
  std::unique_ptr<CRegFuncSrvr> store_;
  std::string root_;
  std::string alice_;
  std::string local_;
  session::LoginSettings login_;
  AddressFailures failures_;
  // Declared last and so destroyed first, before the store, settings, failure list and log it
  // works with.
  std::unique_ptr<ssh::DomainSshServer> server_;
};

TEST_F(SftpClientTest, OpenSshPutAndGetAtEverySizeAndRequestCount) {
  StartServer();
  // With sftp's usual 32768-byte requests these are exactly one request, exactly five, and 320,
  // which is more than the 64 that may be outstanding below.
  const std::vector<size_t> sizes = {32768, 163840, 10 << 20};
  for (size_t i = 0; i < sizes.size(); ++i)
    Write(local_ + "up" + std::to_string(i), Random(sizes[i], static_cast<unsigned>(i)));
  // "-R 1" makes the client wait for each answer before it sends the next request; "-R 64" keeps
  // many in flight, so the server has to handle overlapping reads and writes of one handle.
  for (const char* requests : {"1", "64"}) {
    SCOPED_TRACE(requests);
    std::string batch;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string n = std::to_string(i);
      batch +=
          "put " + local_ + "up" + n + " f" + n + "\nget f" + n + " " + local_ + "down" + n + "\n";
    }
    const ProgramRun run = Sftp(batch, {"-R", requests});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string n = std::to_string(i);
      const std::string sent = Read(local_ + "up" + n);
      // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a mismatch from printing megabytes of
      // binary data.
      EXPECT_TRUE(Read(alice_ + "f" + n) == sent) << n;
      EXPECT_TRUE(Read(local_ + "down" + n) == sent) << n;
      // Removed so that the next round has to create the file again and can't pass on the bytes of
      // this one.
      fs::remove(alice_ + "f" + n);
    }
  }
}

TEST_F(SftpClientTest, OpenSshCommandsOnNamesAndFolders) {
  StartServer();
  Write(alice_ + "a.txt", "hello");
  Write(alice_ + "b.txt", "other");
  Write(alice_ + "gone.txt", "x");
  fs::create_directories(alice_ + "empty");
  // Remembered because the chmod below is expected to succeed for the client while leaving the
  // mode on disk as it was.
  const fs::perms before = fs::status(alice_ + "a.txt").permissions();
  // The rename onto an existing name, the symlink and the df carry "-" because they are meant to
  // fail. The chmod has none, so a refusal of it would end the batch and show in the exit status.
  const ProgramRun run = Sftp(
      "mkdir made\nrmdir empty\nrm gone.txt\nls -l\n-rename a.txt b.txt\nchmod 600 a.txt\n"
      "-symlink a.txt link\n-df\n");
  const std::string output = run.out + run.err;
  EXPECT_EQ(run.status, 0) << output;
  EXPECT_TRUE(fs::is_directory(alice_ + "made"));
  EXPECT_FALSE(fs::exists(alice_ + "empty"));
  EXPECT_FALSE(fs::exists(alice_ + "gone.txt"));
  // The server's listing line shows these fixed rights and the owner root whatever the file's real
  // mode is; 5 is the length of "hello".
  EXPECT_TRUE(Has(output, "-rw-rw-rw-   1     root     root         5 ")) << output;
  // The refused rename must not have replaced the target.
  EXPECT_EQ(Read(alice_ + "b.txt"), "other");
  EXPECT_EQ(fs::status(alice_ + "a.txt").permissions(), before);
  EXPECT_TRUE(Has(output, "Operation unsupported")) << output;
  EXPECT_FALSE(fs::exists(alice_ + "link"));
  EXPECT_TRUE(Has(output, "does not support statvfs@openssh.com")) << output;
}

// A tree of folders and files of several sizes under `top`.
void MakeTree(const std::string& top) {
  fs::create_directories(top + "/sub/deeper");
  // An empty folder shows whether a recursive copy creates folders that no file would bring along.
  fs::create_directories(top + "/empty");
  // At 32768 bytes a request, 70000 bytes take three requests and the 200000 below take seven,
  // both ending in a partial one.
  Write(top + "/one.bin", Random(70000, 1));
  Write(top + "/sub/two.txt", "two");
  Write(top + "/sub/deeper/three.bin", Random(200000, 3));
}

// diff -r compares names and contents, including entries found on one side only, but not modes or
// times. It reports a difference as a test failure itself and also returns it.
bool SameTrees(const std::string& a, const std::string& b) {
  const ProgramRun run = RunProgram({"diff", "-r", a, b});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  return run.status == 0;
}

TEST_F(SftpClientTest, RecursiveCopiesBothWaysWithSftpAndScp) {
  StartServer();
  MakeTree(local_ + "tree");
  // The download reads what the upload before it in the same batch has just stored, so the order
  // matters.
  ASSERT_EQ(Sftp("put -r " + local_ + "tree up\nget -r up " + local_ + "back\n").status, 0);
  EXPECT_TRUE(SameTrees(local_ + "tree", alice_ + "up"));
  EXPECT_TRUE(SameTrees(local_ + "tree", local_ + "back"));
  // The target doesn't exist yet, so the tree is copied as "scpup" itself; into an existing folder
  // it would land in "scpup/tree", and the comparison would fail.
  const ProgramRun up = Scp(local_ + "tree", Remote("scpup"));
  ASSERT_EQ(up.status, 0) << up.out << up.err;
  EXPECT_TRUE(SameTrees(local_ + "tree", alice_ + "scpup"));
  const ProgramRun down = Scp(Remote("scpup"), local_ + "scpback");
  ASSERT_EQ(down.status, 0) << down.out << down.err;
  EXPECT_TRUE(SameTrees(local_ + "tree", local_ + "scpback"));
}

TEST_F(SftpClientTest, CurlUploadsAndDownloads) {
  const ProgramRun version = RunProgram({"curl", "-V"});
  // curl lists its protocols separated by spaces, so the leading blank matches the whole word. A
  // build without SFTP skips the test, since it says nothing about the server.
  if (!Has(version.out, " sftp")) GTEST_SKIP() << "curl without sftp";
  StartServer();
  const std::string data = Random(300000, 7);
  Write(local_ + "c.bin", data);
  // The root of the URL is alice's home as the server presents it: "/c.bin" is expected on disk as
  // alice/c.bin.
  const std::string url = "sftp://127.0.0.1:" + Port() + "/";
  const std::vector<std::string> common = {"curl", "-sS", "--insecure", "-u",
                                           std::string("alice:") + kPassword};
  std::vector<std::string> put = common;
  put.insert(put.end(), {"-T", local_ + "c.bin", url + "c.bin"});
  const ProgramRun sent = RunProgram(put);
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(Read(alice_ + "c.bin") == data);
  std::vector<std::string> get = common;
  get.insert(get.end(), {"-o", local_ + "c.back", url + "c.bin"});
  const ProgramRun got = RunProgram(get);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(Read(local_ + "c.back") == data);
}

TEST_F(SftpClientTest, LftpMirrorsBothWaysInVersionsThreeAndFour) {
  // Version 4 is switched on in two places, for the user here and for the server in the next line.
  AddUser([](CSUser& u) { u.sftpV4 = 1; });
  StartServer([](ssh::DomainSshServer& s) { s.Sftp().allowVersion4 = true; });
  MakeTree(local_ + "tree");
  for (const char* version : {"3", "4"}) {
    SCOPED_TRACE(version);
    const std::string up = std::string("up") + version;
    const std::string back = local_ + "back" + version;
    // The connect program is replaced so that ssh ignores the local configuration and doesn't ask
    // about the host key. The retry limit makes a refused login end the run instead of being tried
    // again and again. "mirror -R" uploads, and the plain mirror then fetches the same tree into a
    // new folder.
    const std::string script =
        std::string("set sftp:protocol-version ") + version +
        "; set sftp:connect-program 'ssh -a -x -F /dev/null -o StrictHostKeyChecking=no -o "
        "UserKnownHostsFile=/dev/null'; set net:max-retries 1; open -u alice," +
        kPassword + " -p " + Port() + " sftp://127.0.0.1; mirror -R " + local_ + "tree " + up +
        "; mirror " + up + " " + back + "; quit";
    const ProgramRun run = RunProgram({"lftp", "-c", script}, std::chrono::seconds(120));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(SameTrees(local_ + "tree", alice_ + up));
    EXPECT_TRUE(SameTrees(local_ + "tree", back));
  }
  // The trees would match even if lftp had settled on another version; the log lines show that
  // both versions were really spoken.
  EXPECT_TRUE(Has(Log(), "SFTP version 3")) << Log();
  EXPECT_TRUE(Has(Log(), "SFTP version 4")) << Log();
}

TEST_F(SftpClientTest, ParamikoOpenFilesListingsAndRefusals) {
  StartServer();
  Write(alice_ + "a.txt", "hello");
  Write(alice_ + "b.txt", "other");
  const std::string big = Random(1 << 20, 9);
  Write(alice_ + "big.bin", big);
  Write(local_ + "p.bin", Random(100000, 5));
  fs::create_directories(alice_ + "many");
  for (int i = 0; i < 250; ++i) Write(alice_ + "many/f" + std::to_string(i), "x");
  // The steps build on each other: because the rename onto b.txt is refused, a.txt is still there
  // for the two copies, of which only the one to a new name succeeds.
  const std::vector<std::string> results = Paramiko(
      {"two:a.txt:big.bin", "get:big.bin:" + local_ + "big.back", "put:" + local_ + "p.bin:p.bin",
       "list:many", "rename:a.txt:b.txt", "copy:a.txt:b.txt", "copy:a.txt:c.txt"});
  const std::vector<std::string> expected = {
      "ok 5 1048576", "ok", "ok", "ok 250", "error Filename exists", "error Filename exists", "ok"};
  EXPECT_EQ(results, expected);
  EXPECT_TRUE(Read(local_ + "big.back") == big);
  EXPECT_TRUE(Read(alice_ + "p.bin") == Read(local_ + "p.bin"));
  EXPECT_EQ(Read(alice_ + "c.txt"), "hello");
}

// Listings read their folder as READDIR asks for it and hold no entries between requests: twenty
// connections, each holding eight listings of a folder of 100,000 entries after one READDIR,
// keep this process (server and test) under 300 MB. OpenSSH lists that folder and one of 250
// entries completely.
TEST_F(SftpClientTest, ListingsOfAHugeFolderHoldNoEntriesBetweenReaddirs) {
  MakeManyFiles(alice_ + "many", "entry-", 100000);
  MakeManyFiles(alice_ + "few", "f", 250);
  StartServer();
  // Taken with the server already running, and printed for comparison only; the limit below
  // applies to the total.
  const int64_t before = ResidentMiB();
  ChildProcess flood({kSystemPython, "-u",
                      std::string(KEST_SSH_SERVER_TEST_DIR) + "/session_limits.py", "listings",
                      Port(), "alice", kPassword, "20", "8", "many"});
  // The helper prints "holding" once its listings are open, so the memory is measured while they
  // are all held.
  ASSERT_TRUE(flood.WaitForOutput("holding", std::chrono::seconds(300)))
      << flood.Output() << flood.Errors();
  const int64_t holding = ResidentMiB();
  std::cout << "Resident memory: " << before << " MiB before, " << holding
            << " MiB with the listings held\n";
  // 20 connections with 8 listings each make 160. Kept in memory, they would be 16 million
  // entries; std::string objects of 32 bytes alone would take about 488 MiB, well over the limit.
  EXPECT_TRUE(Has(flood.Output(), "listed 160 refused 0")) << flood.Output();
  EXPECT_LT(holding, 300);
  // The end of its input tells the helper to finish, so this must come after the measurement and
  // before the wait.
  flood.CloseInput();
  EXPECT_EQ(flood.Wait(std::chrono::seconds(60)), 0) << flood.Errors();

  const struct {
    std::string folder;
    size_t count;
  } cases[] = {{"few", 250}, {"many", 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const ProgramRun run = Sftp("ls -1 " + c.folder + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> names;
    for (const std::string& line : Lines(run.out)) {
      // Only lines that start with the folder count, which leaves out the commands that sftp
      // echoes in a batch. The set drops duplicates, so an entry listed twice can't make up for a
      // missing one.
      if (line.rfind(c.folder + "/", 0) == 0) names.insert(line);
    }
    EXPECT_EQ(names.size(), c.count);
  }
}

TEST_F(SftpClientTest, ADeclaredLengthOutOfRangeClosesTheChannel) {
  StartServer();
  // A whole REALPATH request for ".": length 10, type 0x10, request id 1, a string length of 1 and
  // the byte 2e. The length covers what follows it: 1 + 4 + 4 + 1 = 10.
  const std::string realpath =
      "0000000a100000000100000001"
      "2e";
  // The lengths tried are 0 and 0x80000000. In the third step two good requests come first and
  // must still be answered, each with 104 (SSH_FXP_NAME), before the bad length closes the
  // channel. The last step is the control: a good request alone leaves it open.
  const std::vector<std::string> results =
      Paramiko({"raw:000000000300", "raw:800000000300",
                "raw:" + realpath + realpath + "000000000300", "raw:" + realpath});
  const std::vector<std::string> expected = {"ok closed 2", "ok closed 2", "ok closed 2 104 104",
                                             "ok open"};
  EXPECT_EQ(results, expected);
}

TEST_F(SftpClientTest, DownloadOnlyFolderRefusesEveryWrite) {
  StartServer();
  Write(alice_ + "mine.txt", "mine");
  Write(local_ + "new.txt", "new");
  // Each way of changing the folder is tried once: a new file, overwriting, truncating, moving in
  // and copying in. The final read shows that downloads still work and that keep.txt kept its
  // contents through the refused steps.
  const std::vector<std::string> results =
      Paramiko({"put:" + local_ + "new.txt:dl/new.txt", "put:" + local_ + "new.txt:dl/keep.txt",
                "truncate:dl/keep.txt", "rename:mine.txt:dl/mine.txt", "copy:mine.txt:dl/copy.txt",
                "read:dl/keep.txt"});
  const std::vector<std::string> expected = {"error Permission denied", "error Permission denied",
                                             "error Permission denied", "error Permission denied",
                                             "error Permission denied", "ok keep"};
  EXPECT_EQ(results, expected);
  EXPECT_FALSE(fs::exists(alice_ + "dl/new.txt"));
  EXPECT_FALSE(fs::exists(alice_ + "dl/copy.txt"));
  // A refused move must leave the source where it was.
  EXPECT_TRUE(fs::exists(alice_ + "mine.txt"));
}

// A handle reads only what the download right allows: opening for writing checks the upload
// right, and reads as well only when READ is asked and the download right allows it too. A READ
// refused on a write-only handle logs no download.
TEST_F(SftpClientTest, AHandleReadsOnlyWhenTheDownloadRightAllows) {
  const std::map<std::string, std::string> rights = {
      {"ro", "R----L--I"}, {"wo", "-WA--LC-I"}, {"rw", "RWA--LC-I"}};
  // The rights are set on top of those AddUser gives the home. The folder names tell which rights
  // they carry: download only, upload without download, and both.
  AddUser([&](CSUser& u) {
    for (const auto& [folder, letters] : rights) {
      fs::create_directories(alice_ + folder);
      Write(alice_ + folder + "/f.txt", "data");
      ASSERT_TRUE(u.SetPermission(alice_ + folder, letters));
    }
  });
  StartServer();
  const std::string denied = "error Permission denied";
  const std::string data = "ok data data";
  const std::string writeOnly = "ok refused Permission denied";
  // Each row gives the expected result per folder. With 0x3, "ro" refuses the open because writing
  // was asked for, "wo" opens but refuses the READ, and "rw" reads. With 0x2, even "rw" refuses
  // the READ, since the client didn't ask for it. 0x9 shows that CREAT without WRITE is also
  // treated as opening for writing.
  const struct {
    uint32_t pflags;
    std::string ro, wo, rw;
  } cases[] = {
      {0x1, data, denied, data},            // READ
      {0x2, denied, writeOnly, writeOnly},  // WRITE
      {0x3, denied, writeOnly, data},       // READ|WRITE
      {0x7, denied, writeOnly, data},       // READ|WRITE|APPEND
      {0x9, denied, writeOnly, data},       // READ|CREAT
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pflags);
    const std::string flags = std::to_string(c.pflags);
    const std::vector<std::string> expected = {c.ro, c.wo, c.rw};
    EXPECT_EQ(Paramiko({"openread:ro/f.txt:" + flags, "openread:wo/f.txt:" + flags,
                        "openread:rw/f.txt:" + flags}),
              expected);
  }
  // None of the flag sets truncates, so every file must still hold its four bytes.
  for (const auto& [folder, letters] : rights) EXPECT_EQ(Read(alice_ + folder + "/f.txt"), "data");
  // The closing quote is left out so that any file below "wo" would match.
  EXPECT_FALSE(Has(Log(), "Download of 'wo/")) << Log();
  EXPECT_TRUE(Has(Log(), "Download of 'rw/f.txt'")) << Log();
}

TEST_F(SftpClientTest, WithPermissionTracingARefusalLogsTheRules) {
  ASSERT_TRUE(store_->WriteInt("Global", "dbgperms", 1));
  ASSERT_TRUE(store_->SaveConfig());
  // The store is closed before it is opened again, so the setting now comes from the saved
  // configuration and two stores never share the files. All this has to happen before the server
  // takes its reference to the store.
  store_.reset();
  store_ = OpenStore();
  StartServer();
  Write(local_ + "new.txt", "new");
  EXPECT_EQ(Paramiko({"put:" + local_ + "new.txt:dl/new.txt"}),
            std::vector<std::string>{"error Permission denied"});
  // Three lines are expected: the path that was checked, the rule that applied to it, and the
  // refusal itself.
  EXPECT_TRUE(Has(Log(), "Perms/failure - " + alice_ + "dl/")) << Log();
  EXPECT_TRUE(Has(Log(), alice_ + "dl,R----L--I")) << Log();
  EXPECT_TRUE(Has(Log(), "Upload of dl/new.txt denied")) << Log();
}

TEST_F(SftpClientTest, PathsStayInsideTheAreaAndItsVirtualFolders) {
  fs::create_directories(root_ + "shared");
  Write(root_ + "shared/s.txt", "shared");
  fs::create_symlink(root_ + "outside/secret.txt", alice_ + "out");
  Write(alice_ + "in.txt", "inside");
  fs::create_symlink(alice_ + "in.txt", alice_ + "in");
  // Allowing links must open only the link "in", whose target lies inside the home; "out" leads
  // outside and stays refused in both rounds.
  for (const bool links : {false, true}) {
    SCOPED_TRACE(links);
    AddUser([&](CSUser& u) { ASSERT_TRUE(u.SetPermission(root_ + "shared", "R----L--I")); });
    StartServer([&](ssh::DomainSshServer& s) {
      s.Sftp().allowLinks = links;
      s.VirtualFolders().AddEntry("pub", root_ + "shared/", alice_);
    });
    // The full disk path is taken as a path below alice's home, where nothing has that name, hence
    // "No such file" and not a refusal. "/pub/../in.txt" must lead back to alice's own root and
    // not to the real parent of the shared folder; its size of 6 is that of "inside".
    const std::vector<std::string> results =
        Paramiko({"read:../outside/secret.txt", "read:/../../outside/secret.txt",
                  "read:" + root_ + "outside/secret.txt", "read:out", "read:in", "read:/pub/s.txt",
                  "stat:/pub/../in.txt"});
    const std::vector<std::string> expected = {"error Permission denied",
                                               "error Permission denied",
                                               "error No such file",
                                               "error Permission denied",
                                               links ? "ok inside" : "error Permission denied",
                                               "ok shared",
                                               "ok 6 " + OctalMode(alice_ + "in.txt")};
    EXPECT_EQ(results, expected);
    // Stops this round's server before the next round saves the user again and starts another with
    // the other link setting.
    server_.reset();
  }
}

// The write that would pass the quota fails and is not made; what still fits is stored, and
// what no longer fits is refused. The 4 bytes of "dl/keep.txt" count too.
TEST_F(SftpClientTest, QuotaFailsTheWriteThatWouldPassItAndWhatNoLongerFits) {
  // The quota is counted in MiB: 1 stands for the 1048576 bytes checked below.
  AddUser([](CSUser& u) { u.quota = 1; });
  StartServer();
  Write(local_ + "big.bin", Random(3 << 20, 2));
  Write(local_ + "small.txt", "small");
  // Why this no longer fits, with sftp's usual 32768-byte writes: beside the 4 bytes of keep.txt,
  // 31 writes of big.bin fit and 32764 bytes remain. small.txt takes 5, leaving 32759, so the
  // first write of next.bin is already too large.
  Write(local_ + "next.bin", Random(40000, 3));
  // Only the first put may fail without ending the batch. The last one has no "-", so its refusal
  // is what makes the exit status non-zero.
  const ProgramRun run = Sftp("-put " + local_ + "big.bin big.bin\nput " + local_ +
                              "small.txt small.txt\nput " + local_ + "next.bin next.bin\n");
  const std::string output = run.out + run.err;
  EXPECT_NE(run.status, 0) << output;
  EXPECT_TRUE(Has(output, "Bad message")) << output;
  EXPECT_EQ(Read(alice_ + "small.txt"), "small");
  EXPECT_LE(fs::file_size(alice_ + "big.bin") + 5 + 4, 1048576u);
  // The file was created by the open, but its first write was refused, so it exists and is empty.
  EXPECT_EQ(fs::file_size(alice_ + "next.bin"), 0u);
  EXPECT_TRUE(Has(Log(), "Upload of /next.bin denied, quota failed")) << Log();
}

TEST_F(SftpClientTest, PostTransferCommandTakesTheNameAsOneArgument) {
  StartServer([](ssh::DomainSshServer& s) { s.Sftp().uploadCommand = "/usr/bin/touch %1.done"; });
  // Were the command line passed to a shell with the name pasted in, this would run "touch x". The
  // name must instead arrive unchanged as part of one argument, which creates "$(touch x).done".
  const std::string name = "$(touch x)";
  Write(local_ + "src", "data");
  const ProgramRun run = Sftp("put " + local_ + "src \"" + name + "\"\n");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Read(alice_ + name), "data");
  EXPECT_TRUE(fs::exists(alice_ + name + ".done"));
  // An "x" could appear in whatever folder a command was run from, so the likely ones are checked,
  // including the test's own working directory.
  for (const std::string& folder : {alice_, root_, local_, fs::current_path().string() + "/"})
    EXPECT_FALSE(fs::exists(folder + "x")) << folder;
}

TEST_F(SftpClientTest, QuotaCountsCopiesSizeChangesAndWritesPastTheEnd) {
  constexpr int64_t kSource = 300 << 10;  // counted at login: about 300 KiB of the 1 MiB
  Write(alice_ + "src.bin", Random(kSource, 3));
  AddUser([](CSUser& u) { u.quota = 1; });
  StartServer();
  // Far beyond the quota, yet cheap to ask for: a file system with sparse files would grant it
  // without using space, so the size itself has to be checked.
  const std::string tebibyte = std::to_string(int64_t{1} << 40);
  // In bytes, with the 4 of keep.txt: 307204 at the start, 614404 after c1, 921604 after c2, and
  // c3 would make 1228804, over 1048576. Emptying c2 makes room for c3. Writing 5 bytes at 409600
  // grows c1 by 102405 to a total of 1024009. With c2 at 20000 the total is 1044009, so 4567 bytes
  // are left and the 10000 more that the last step needs are refused.
  const struct {
    std::string step;
    const char* result;
  } steps[] = {
      {"copy:src.bin:c1", "ok"},  // 600 KiB used
      {"copy:src.bin:c2", "ok"},  // 900 KiB
      {"copy:src.bin:c3", "error Quota Exceeded"},
      {"resize:c1:" + tebibyte, "error Quota Exceeded"},
      {"fresize:c1:" + tebibyte, "error Quota Exceeded"},
      {"writeat:c1:" + tebibyte, "error Quota Exceeded"},
      {"resize:c2:0", "ok"},        // 600 KiB again
      {"copy:src.bin:c3", "ok"},    // 900 KiB
      {"writeat:c1:409600", "ok"},  // a 100 KiB gap and 5 bytes: 1000 KiB
      {"writeat:c1:614400", "error Quota Exceeded"},
      {"resize:c2:20000", "ok"},  // about 4 KiB left
      {"fresize:c2:30000", "error Quota Exceeded"},
  };
  std::vector<std::string> argv;
  std::vector<std::string> expected;
  // Steps and results come from one table, so the two lists can't get out of step.
  for (const auto& s : steps) {
    argv.push_back(s.step);
    expected.emplace_back(s.result);
  }
  EXPECT_EQ(Paramiko(argv), expected);
  // 409600 plus the 5 bytes written there. The refused write at 614400 must not have extended the
  // file.
  EXPECT_EQ(fs::file_size(alice_ + "c1"), 409605u);
  EXPECT_EQ(fs::file_size(alice_ + "c2"), 20000u);
  EXPECT_EQ(fs::file_size(alice_ + "c3"), static_cast<uintmax_t>(kSource));
  for (const char* name : {"c1", "c2", "c3"})
    EXPECT_TRUE(Has(Log(), std::string("Upload of ") + name + " denied, quota failed")) << Log();
}

TEST_F(SftpClientTest, ModesAndTimesAreTheEntriesOwnInEveryRequest) {
  fs::create_directories(alice_ + "docs");
  Write(alice_ + "docs/a.txt", "abc");
  Write(alice_ + "docs/run.sh", "#!/bin/sh\n");
  SetTimeAndMode(alice_ + "docs/a.txt", 1500000000, fs::perms(0640));
  SetTimeAndMode(alice_ + "docs/run.sh", 1500000100, fs::perms(0755));
  fs::create_symlink("a.txt", alice_ + "docs/ln");
  // Stamped last, because creating the link just above changed the folder's time.
  SetTimeAndMode(alice_ + "docs", 1400000000, fs::perms(0750));
  // Links allowed: a link is described by what it leads to, as a file.
  StartServer([](ssh::DomainSshServer& s) { s.Sftp().allowLinks = true; });
  // Taken from the disk, so the expected texts follow what stat reports there, not numbers
  // repeated by hand.
  const std::string file = ModeAndTime(alice_ + "docs/a.txt");
  const std::string folder = ModeAndTime(alice_ + "docs");
  const std::vector<std::string> results = Paramiko(
      {"attrs:docs/a.txt", "fattrs:docs/a.txt", "attrs:docs", "attrs:docs/ln", "listattrs:docs"});
  const std::vector<std::string> expected = {
      "ok " + file + " " + file, "ok " + file, "ok " + folder + " " + folder,
      "ok " + file + " " + file,
      "ok a.txt " + file + " ln " + file + " run.sh " + ModeAndTime(alice_ + "docs/run.sh")};
  EXPECT_EQ(results, expected);
  // The blanks around the text make it match a whole entry; the one appended to the result lets it
  // match at the end of the line as well.
  EXPECT_TRUE(Has(Paramiko({"listattrs:."}).at(0) + " ", " docs " + folder + " "));

  // OpenSSH's "get -p" copies the modes and times it is told.
  const ProgramRun run =
      Sftp("get -p docs/a.txt " + local_ + "a.txt\nget -pr docs " + local_ + "docs\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(ModeAndTime(local_ + "a.txt"), file);
  EXPECT_EQ(ModeAndTime(local_ + "docs/run.sh"), ModeAndTime(alice_ + "docs/run.sh"));
  EXPECT_EQ(ModeAndTime(local_ + "docs"), folder);
}

TEST_F(SftpClientTest, CompressionOutlivesAReKeyEveryMebibyteWithEitherMethod) {
  StartServer([](ssh::DomainSshServer& s) {
    s.GetSettings().compression = true;
    s.GetSettings().scpAllowed = true;
    // Both limits are lowered, so the re-keying comes each mebibyte whether the agreed cipher has
    // small or large blocks.
    s.GetSettings().rekeyLimits.bytesSmallBlock = 1 << 20;
    s.GetSettings().rekeyLimits.bytesLargeBlock = 1 << 20;
  });
  // Random data stays near 20 MiB even when compressed, so each transfer passes the limit many
  // times.
  const std::string data = Random(20 << 20, 7);
  Write(local_ + "up.bin", data);
  // OpenSSH takes "zlib@openssh.com": scp over SFTP and over the old protocol, both ways.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"-O"}}) {
    SCOPED_TRACE(mode.empty() ? "sftp" : "scp -O");
    // The debug level makes ssh print the agreed compression and each key exchange, which the
    // checks below look for. The client gets the same 1 MiB limit, so either side may start a
    // re-key.
    const std::vector<std::string> options = {"-C", "-o", "LogLevel=DEBUG1", "-o", "RekeyLimit=1M"};
    std::vector<std::string> with = options;
    with.insert(with.end(), mode.begin(), mode.end());
    const ProgramRun up = Scp(local_ + "up.bin", Remote("z.bin"), with);
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_TRUE(Has(up.err, "compression: zlib@openssh.com")) << up.err;
    const ProgramRun down = Scp(Remote("z.bin"), local_ + "down.bin", with);
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_TRUE(Read(alice_ + "z.bin") == data);
    EXPECT_TRUE(Read(local_ + "down.bin") == data);
    // The first key exchange prints this line too. About 20 are to be expected for 20 MiB, so more
    // than 5 proves repeated re-keying without depending on the exact count.
    size_t rekeys = 0;
    for (const std::string& line : Lines(down.err))
      rekeys += Has(line, "SSH2_MSG_NEWKEYS received");
    EXPECT_GT(rekeys, 5u) << down.err;
    // Both copies go, so the second protocol can't pass on files the first one left behind.
    fs::remove(alice_ + "z.bin");
    fs::remove(local_ + "down.bin");
  }
  // paramiko takes "zlib" when asked for it alone.
  const std::vector<std::string> results = Paramiko(
      {"compression:zlib", "put:" + local_ + "up.bin:p.bin", "get:p.bin:" + local_ + "p.bin"});
  EXPECT_EQ(results, (std::vector<std::string>{"ok zlib zlib", "ok", "ok"}));
  EXPECT_TRUE(Read(alice_ + "p.bin") == data);
  EXPECT_TRUE(Read(local_ + "p.bin") == data);
}

TEST_F(SftpClientTest, FailedFolderRequestsLogWhy) {
  fs::create_directories(alice_ + "full");
  Write(alice_ + "full/inside.txt", "x");
  StartServer();
  // Longer than the 255 bytes that Linux file systems usually allow for a name, so mkdir fails
  // with ENAMETOOLONG, whose number is expected in the log.
  const std::string longName(300, 'n');
  // All four commands are meant to fail and carry "-", so the exit status stays 0 and the log is
  // what tells them apart.
  const ProgramRun run = Sftp("-mkdir full\n-mkdir " + longName + "\n-rmdir full\n-ls missing/*\n");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "MKDIR " + alice_ + "full already exists...")) << log;
  EXPECT_TRUE(Has(log, "MKDIR error " + std::to_string(ENAMETOOLONG) + " - " + alice_ + longName))
      << log;
  EXPECT_TRUE(Has(log, "] Delete of '/full' failed...")) << log;
  EXPECT_TRUE(Has(log, "No such file or directory - " + alice_ + "missing/*")) << log;
  EXPECT_TRUE(fs::exists(alice_ + "full/inside.txt"));
}

TEST_F(SftpClientTest, TransfersAreMailedThroughTheNotificationsMailServer) {
  mail::ScriptPeer mailServer("smtp_server.py", {"--mode", "plain"});
  ASSERT_TRUE(mailServer.Started());
  // The 7 is the number under which the notification is saved and by which alice's two settings
  // below refer to it.
  CSNotification sender = PlainMailSender(7, mailServer.Host());
  sender.when = 3;
  sender.subject = "%5 of %1";
  // Placeholders are filled in for each transfer: the mails checked below show %8 as the user and
  // %3 as the byte count.
  sender.message = "%8 moved %3 bytes";
  ASSERT_TRUE(store_->SaveNotification(sender));
  AddUser([](CSUser& u) {
    u.uploadNotification = 7;
    u.downloadNotification = 7;
  });
  StartServer();
  Write(local_ + "up.txt", "12345");
  const ProgramRun run =
      Sftp("put " + local_ + "up.txt up.txt\nget dl/keep.txt " + local_ + "keep.txt\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> mails;
  for (int i = 0; i < 2; ++i) {
    // The peer reports each mail as one line of blank-separated fields. The text comes last in
    // Base64, which has no blanks, so a single read takes all of it.
    std::istringstream fields(mailServer.NextLine());
    std::string kind, tls, login, from, to, data;
    fields >> kind >> tls >> login >> from >> to >> data;
    ASSERT_EQ(kind, "mail") << Log();
    EXPECT_EQ(to, "admin@example.com");
    mails.push_back(mail::Base64Decode(data));
  }
  // The upload finished first, so its mail is expected first: 5 bytes of "12345", then 4 bytes of
  // "keep".
  EXPECT_TRUE(Has(mails[0], "up.txt")) << mails[0];
  EXPECT_TRUE(Has(mails[0], "alice moved 5 bytes")) << mails[0];
  EXPECT_TRUE(Has(mails[1], "keep.txt")) << mails[1];
  EXPECT_TRUE(Has(mails[1], "alice moved 4 bytes")) << mails[1];
  // A mail server that is gone: the transfer stands, the log says why no mail went out.
  server_.reset();
  // Port 1 on this machine normally has no listener, so the connection is refused at once.
  sender.server = "127.0.0.1:1";
  ASSERT_TRUE(store_->SaveNotification(sender));
  StartServer();
  // The status must be 0: a failed notification may not turn a completed upload into an error for
  // the client.
  ASSERT_EQ(Sftp("put " + local_ + "up.txt again.txt\n").status, 0);
  EXPECT_EQ(Read(alice_ + "again.txt"), "12345");
  EXPECT_TRUE(Has(Log(), "Notify error - ")) << Log();
}

TEST_F(SftpClientTest, NamesFollowTheDomainsCharsetBothWays) {
  struct Case {
    int mode;                // "UTF8S"
    std::string clientName;  // as the client sends and gets it
  };
  const std::string disk = "caf\xc3\xa9.txt";  // the name on disk, UTF-8
  // The same letter is the two bytes c3 a9 in UTF-8 and the single byte e9 in ISO 8859-1, which is
  // code page 28591. In the second case the server has to convert in both directions, while the
  // name on disk stays UTF-8.
  const Case cases[] = {{1, disk}, {28591, "caf\xe9.txt"}};
  Write(local_ + "src", "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Both rounds store the same name on disk, so the files of the first would hide a failure in
    // the second.
    fs::remove_all(alice_ + "names");
    fs::remove_all(local_ + "got");
    fs::create_directories(local_ + "got");
    StartServer([&](ssh::DomainSshServer& s) {
      s.GetSettings().charsetMode = c.mode;
      s.GetSettings().scpAllowed = true;
    });
    // The wildcard makes the client use the names the server lists, so the downloaded file's name
    // shows the conversion from disk to client.
    const ProgramRun run = Sftp("mkdir names\nput " + local_ + "src names/" + c.clientName +
                                "\nget names/* " + local_ + "got/\n");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Read(alice_ + "names/" + disk), "data") << Log();
    EXPECT_EQ(Read(local_ + "got/" + c.clientName), "data");
    // Legacy scp: the command's path, and the name of the file line it gets back.
    std::vector<std::string> scp = {"sshpass", "-p", kPassword, "scp", "-O"};
    for (const std::string& option : SshOptions()) scp.push_back(option);
    scp.insert(scp.end(), {"-P", Port()});
    std::vector<std::string> up = scp;
    up.insert(up.end(), {local_ + "src", Remote("names/scp-" + c.clientName)});
    const ProgramRun sent = RunProgram(up, std::chrono::seconds(120));
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    EXPECT_EQ(Read(alice_ + "names/scp-" + disk), "data") << Log();
    std::vector<std::string> down = scp;
    down.insert(down.end(), {Remote("names/scp-" + c.clientName), local_ + "got/"});
    const ProgramRun got = RunProgram(down, std::chrono::seconds(120));
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    // The local file is named after what the server sent, so it must carry the client's bytes, not
    // those on disk.
    EXPECT_EQ(Read(local_ + "got/scp-" + c.clientName), "data");
    server_.reset();
  }
}

// A name on disk that is not UTF-8 is listed with its bytes, and those bytes sent back reach the
// same file: downloaded, renamed to another such name and removed, with the domain's charset left
// to the system (0) or UTF-8 (1). Overlong forms of "." and "/" are names like any other; a UTF-8
// name works as before.
TEST_F(SftpClientTest, NamesThatAreNotUtf8ComeBackToTheirFiles) {
  struct Case {
    std::string name;     // on disk, as listed
    std::string renamed;  // the name it is renamed to
  };
  // In order: a byte that never occurs in UTF-8, a lone lead byte, overlong forms that a lax
  // decoder would read as ".." renamed to one it would read as "/", and a valid name as the
  // control.
  const std::vector<Case> cases = {
      {"bad\xff.txt", "bad\xfe.txt"},
      {"lat\xe9", "lat\xe9\xe9"},
      {"\xc0\xae\xc0\xae", "\xc0\xaf"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9-2.txt"},
  };
  const std::string folder = alice_ + "names/";
  // A sorted set, because the listing is expected in the order of the hex texts and not in the
  // order of the cases.
  std::set<std::string> listed;
  std::vector<std::string> moves = {"names:names"};
  std::vector<std::string> removals;
  for (size_t i = 0; i < cases.size(); ++i) {
    listed.insert(HexEncode(cases[i].name));
    // Each file is fetched under its old name before the next step renames it.
    moves.push_back("get:names/" + cases[i].name + ":" + local_ + "got" + std::to_string(i));
    moves.push_back("rename:names/" + cases[i].name + ":names/" + cases[i].renamed);
    removals.push_back("remove:names/" + cases[i].renamed);
  }
  // The first result is the listing, "ok" followed by the hex names; the resize then adds a plain
  // "ok" for each of the other eight steps, two per case.
  std::vector<std::string> moved = {"ok"};
  for (const std::string& hex : listed) moved[0] += " " + hex;
  moved.resize(moves.size(), "ok");
  const std::vector<std::string> removed(removals.size(), "ok");
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    fs::create_directories(folder);
    for (size_t i = 0; i < cases.size(); ++i)
      Write(folder + cases[i].name, "data " + std::to_string(i));
    StartServer([&](ssh::DomainSshServer& s) { s.GetSettings().charsetMode = mode; });
    EXPECT_EQ(Paramiko(moves), moved) << Log();
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(HexEncode(cases[i].name));
      const std::string data = "data " + std::to_string(i);
      EXPECT_EQ(Read(local_ + "got" + std::to_string(i)), data);
      EXPECT_FALSE(fs::exists(folder + cases[i].name));
      EXPECT_EQ(Read(folder + cases[i].renamed), data);
      // The local copies go, so the next charset mode can't be satisfied by files from this one.
      fs::remove(local_ + "got" + std::to_string(i));
    }
    EXPECT_EQ(Paramiko(removals), removed) << Log();
    // An empty folder shows that each removal reached its own file and that no rename left a
    // second, differently spelled one behind.
    EXPECT_TRUE(fs::is_empty(folder));
    server_.reset();
  }
}

}  // namespace
}  // namespace kest::test
