// Times SSH handshakes, from connect to the refused user authentication, against the transport
// (the test server of the SSH tests) and against OpenSSH's sshd on loopback with the same host
// keys and algorithms. OpenSSH's ssh is the client of both. Prints the median milliseconds of a
// handshake with each server and the ratio (ours / sshd; below 1 means ours is faster).
// Build in Release; run as root or as a user who may run sshd. Usage: kest_ssh_handshake_bench
// [runs]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoggedSshServer.h"
#include "ssh/transport/CSSHKeyPair.h"

// Makes one set of host keys, gives an in-process server and a spawned sshd the same keys and
// algorithm lists, and runs each Case against both. The keys must be saved before StartSshd, whose
// configuration names their files in the scratch folder. StartSshd returns a pid only once the
// port accepts connections; Reaches then tests a case with both servers, and only a case that
// passes is timed and added to the sums. Every handshake is a new ssh process, so the figures
// include that program's start and exit on both sides.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// sshd re-executes itself and refuses to start unless argv[0] is an absolute path; StartSshd
// passes this string as argv[0].
constexpr const char* kSshd = "/usr/sbin/sshd";
// Used three ways: as our server's setting, as sshd's KexAlgorithms line, and split at the commas
// in main into one case per name. A name sshd does not know makes it reject its whole
// configuration, so the benchmark stops instead of losing one row.
constexpr const char* kKex =
    "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1,diffie-hellman-"
    "group14-sha256,"
    "diffie-hellman-group14-sha1,diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
    "diffie-hellman-group1-sha1";
constexpr const char* kHostKeys = "rsa-sha2-256,rsa-sha2-512,ssh-rsa,ecdsa-sha2-nistp256,ssh-dss";
// SshCommand lets the client offer only aes128-ctr and hmac-sha2-256, so this list and kMacs must
// keep those two names or no case gets through.
constexpr const char* kCiphers =
    "aes128-ctr,aes256-ctr,aes128-gcm@openssh.com,chacha20-poly1305@openssh.com";
constexpr const char* kMacs = "hmac-sha2-256,hmac-sha2-512,hmac-sha1";

// The single key exchange and single host key algorithm the client may offer, so a server has to
// agree on exactly this pair or fail.
struct Case {
  std::string kex;
  std::string hostKey;
};

// Runs the program and waits; its exit status, or -1. Output goes to `log` (or /dev/null).
int Run(const std::vector<std::string>& argv, const std::string& log = "/dev/null") {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn; the cast only satisfies the
  // signature, as posix_spawnp does not write to the strings.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added: descriptor 1 must already be the log when it is
  // copied to 2, which is where ssh writes its -v output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A program killed by a signal has no exit status and gives -1, like one that could not be
  // started.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Neither the user's ssh configuration nor known hosts files affect the run. BatchMode forbids
// asking for the password, the only method allowed, so ssh gives up once the server has refused it
// and "true" is not run.
std::vector<std::string> SshCommand(uint16_t port, const Case& c, bool verbose) {
  std::vector<std::string> argv = {"ssh",
                                   "-F",
                                   "/dev/null",
                                   "-o",
                                   "BatchMode=yes",
                                   "-o",
                                   "StrictHostKeyChecking=no",
                                   "-o",
                                   "UserKnownHostsFile=/dev/null",
                                   "-o",
                                   "GlobalKnownHostsFile=/dev/null",
                                   "-o",
                                   "PreferredAuthentications=password",
                                   "-o",
                                   "KexAlgorithms=" + c.kex,
                                   "-o",
                                   "HostKeyAlgorithms=" + c.hostKey,
                                   "-o",
                                   "Ciphers=aes128-ctr",
                                   "-o",
                                   "MACs=hmac-sha2-256",
                                   "-p",
                                   std::to_string(port),
                                   "-l",
                                   "bench"};
  if (verbose) argv.push_back("-v");
  argv.insert(argv.end(), {"127.0.0.1", "true"});
  return argv;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True when one handshake of the case reaches user authentication.
bool Reaches(uint16_t port, const Case& c, const fs::path& scratch) {
  const fs::path log = scratch / "check.txt";
  Run(SshCommand(port, c, true), log.string());
  // ssh logs this text when the server answers its first authentication request, which needs a
  // finished key exchange. The exit status would not do, since ssh returns 255 for a refused login
  // and a failed handshake alike.
  return ReadText(log).find("Authentications that can continue") != std::string::npos;
}

// Median milliseconds of `runs` handshakes.
double Time(uint16_t port, const Case& c, int runs) {
  const std::vector<std::string> argv = SshCommand(port, c, false);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    // The status is ignored because a refused login is the expected end.
    Run(argv);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // For an even count this is the upper of the two middle values: 20 runs take index 10, the 11th
  // smallest. At least one run is needed, which main ensures.
  return times[times.size() / 2];
}

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one and getsockname reads it back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// sshd in the foreground with the keys and algorithms of the benchmark; its pid, or -1.
pid_t StartSshd(const fs::path& scratch, uint16_t port) {
  const fs::path config = scratch / "sshd_config";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before sshd reads it.
  std::ofstream(config)
      << "ListenAddress 127.0.0.1\nPort " << port << "\nHostKey " << (scratch / "rsa.pem").string()
      << "\nHostKey " << (scratch / "ecdsa.pem").string() << "\nHostKey "
      << (scratch / "dsa.pem").string() << "\nPidFile none\nUsePAM no\nStrictModes no\n"
      << "PubkeyAuthentication no\nKbdInteractiveAuthentication no\nPasswordAuthentication yes\n"
      << "MaxStartups 200\nLogLevel QUIET\nKexAlgorithms " << kKex << "\nHostKeyAlgorithms "
      << kHostKeys << "\nCiphers " << kCiphers << "\nMACs " << kMacs << "\n";
  // sshd started as root needs its privilege separation folder, which may not exist where no sshd
  // service has run.
  if (geteuid() == 0) fs::create_directories("/run/sshd");
  // With -D sshd does not detach, so the spawned pid stays the one to signal and wait for.
  std::vector<std::string> argv = {kSshd, "-D", "-f", config.string()};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, kSshd, nullptr, nullptr, args.data(), environ) != 0) return -1;
  // Tries for about 5 seconds, 100 times 50 ms, since sshd needs a moment before it listens.
  for (int i = 0; i < 100; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (up) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0 and is raised to 1 run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char tmpl[] = "/tmp/kest-ssh-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path scratch(tmpl);

  kest::test::LoggedSshServer ours;
  ssh::CSSHKeyPair& keys = ours.KeyPair();
  if (keys.GenerateKey(ssh::kKeyRsa, 2048) != 0 || keys.GenerateKey(ssh::kKeyEcdsa, 256) != 0 ||
      keys.GenerateKey(ssh::kKeyDsa, 1024) != 0 ||
      keys.SavePrivateKey(ssh::kKeyRsa, scratch / "rsa.pem") != 0 ||
      keys.SavePrivateKey(ssh::kKeyEcdsa, scratch / "ecdsa.pem") != 0 ||
      keys.SavePrivateKey(ssh::kKeyDsa, scratch / "dsa.pem") != 0) {
    std::fprintf(stderr, "cannot make the host keys\n");
    return 1;
  }
  ours.GetSettings().customKex = kKex;
  ours.GetSettings().customHostKeys = kHostKeys;
  ours.GetSettings().customCiphers = kCiphers;
  ours.GetSettings().customMacs = kMacs;
  if (!ours.Listen()) return 1;
  const uint16_t sshdPort = FreePort();
  const pid_t sshd = StartSshd(scratch, sshdPort);
  if (sshd < 0) {
    std::fprintf(stderr, "cannot start %s\n", kSshd);
    return 1;
  }

  std::vector<Case> cases;
  std::stringstream kexList(kKex);
  // One thing varies at a time: 11 key exchanges with rsa-sha2-256, then 4 other host key
  // algorithms with curve25519, 15 rows in all.
  for (std::string kex; std::getline(kexList, kex, ',');) cases.push_back({kex, "rsa-sha2-256"});
  for (const char* hostKey : {"rsa-sha2-512", "ssh-rsa", "ecdsa-sha2-nistp256", "ssh-dss"}) {
    cases.push_back({"curve25519-sha256@libssh.org", hostKey});
  }

  std::printf("%-40s %-20s %10s %10s %8s\n", "key exchange", "host key", "ours ms", "sshd ms",
              "ratio");
  double sumOurs = 0;
  double sumSshd = 0;
  for (const Case& c : cases) {
    // One failing server skips the row for both, so the two sums cover the same cases.
    if (!Reaches(ours.Port(), c, scratch) || !Reaches(sshdPort, c, scratch)) {
      std::printf("%-40s %-20s %s\n", c.kex.c_str(), c.hostKey.c_str(), "handshake failed");
      continue;
    }
    const double a = Time(ours.Port(), c, runs);
    const double b = Time(sshdPort, c, runs);
    sumOurs += a;
    sumSshd += b;
    std::printf("%-40s %-20s %10.2f %10.2f %8.2f\n", c.kex.c_str(), c.hostKey.c_str(), a, b, a / b);
  }
  // A ratio of sums, so slow cases weigh more: rows of 40/50 ms and 10/5 ms give 50/55 = 0.91,
  // though their own ratios are 0.80 and 2.00.
  if (sumSshd > 0)
    std::printf("%-61s %10.2f %10.2f %8.2f\n", "all", sumOurs, sumSshd, sumOurs / sumSshd);

  kill(sshd, SIGTERM);
  waitpid(sshd, nullptr, 0);
  ours.Stop();
  fs::remove_all(scratch);
  return 0;
}
