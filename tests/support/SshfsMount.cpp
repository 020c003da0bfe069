#include "tests/support/SshfsMount.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/TestPorts.h"

namespace kest::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";
constexpr auto kStartTime = std::chrono::seconds(30);
// Text no program writes: reading for it collects what a program said so far.
constexpr const char* kNever = "\x01\x02";

// The programs run, found on PATH as ChildProcess finds them.
constexpr const char* kPrograms[] = {"sshfs", "ssh", "ssh-keygen", "fusermount3", "setpriv"};

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A field of /proc/self/mountinfo with its octal escapes (\040 for a space) undone.
std::string Unescape(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
      continue;
    }
    text += field[i];
  }
  return text;
}

// An sshfs mount lies at `point` (an absolute path without symbolic links).
bool SshfsMountedAt(const fs::path& point) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string f; fields >> f;) field.push_back(f);
    // id parent dev root point options [optional...] - type source super-options
    if (field.size() < 7 || Unescape(field[4]) != point.string()) continue;
    for (size_t i = 5; i + 1 < field.size(); ++i) {
      if (field[i] == "-" && field[i + 1] == "fuse.sshfs") return true;
    }
  }
  return false;
}

// The children of a process that have not been reaped; none when the kernel does not tell.
bool HasChildren(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream children("/proc/" + id + "/task/" + id + "/children");
  std::string child;
  return static_cast<bool>(children >> child);
}

std::string MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "kest-sshfs-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// An ed25519 key pair without a passphrase at `file` and `file`.pub; empty or what went wrong.
std::string MakeKey(const fs::path& file) {
  const ProgramRun run =
      RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", file.string()});
  return run.status == 0 ? std::string() : "ssh-keygen failed: " + run.err;
}

// `argv` ended by SIGTERM when the thread that starts it ends, as after a crash.
std::vector<std::string> TiedToThisThread(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "TERM", "--"});
  return argv;
}

// The SFTP server run as that account, with no other groups, as the remote command (sshfs runs a
// server named with a '/' as a command instead of the sftp subsystem).
std::string SftpServerAs(uid_t uid, gid_t gid) {
  return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) +
         " --clear-groups " + kSftpServer;
}

}  // namespace

std::string SshfsMountUnavailable() {
  if (::geteuid() != 0) return "sshfs mounts need root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0)
    return std::string("no /dev/fuse: ") + std::strerror(errno);
  if (::access(kSshd, X_OK) != 0) return std::string("no ") + kSshd;
  for (const char* program : kPrograms) {
    if (!OnPath(program)) return std::string("no ") + program + " on PATH";
  }
  return {};
}

SshfsMount::SshfsMount(const fs::path& backing, const fs::path& mountPoint,
                       const std::string& remoteAccount)
    : mountPoint_(mountPoint) {
  reason_ = SshfsMountUnavailable();
  if (reason_.empty() && !remoteAccount.empty()) reason_ = TakeAccount(remoteAccount);
  if (reason_.empty()) reason_ = Mount(backing);
}

SshfsMount::~SshfsMount() {
  Unmount();
  StopSshd();
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::string SshfsMount::Mount(const fs::path& backing) {
  std::error_code ec;
  fs::create_directories(mountPoint_, ec);
  mountPoint_ = fs::canonical(mountPoint_, ec);
  if (ec) return "no mount point " + mountPoint_.string() + ": " + ec.message();
  // One left by a test that ended without unmounting.
  if (SshfsMountedAt(mountPoint_)) (void)RunProgram({"umount", "-l", mountPoint_.string()});
  folder_ = MakeTempFolder();
  if (folder_.empty()) return std::string("no temporary folder: ") + std::strerror(errno);
  for (const char* key : {"host", "client"}) {
    if (std::string failed = MakeKey(folder_ / key); !failed.empty()) return failed;
  }
  fs::copy_file(folder_ / "client.pub", folder_ / "authorized_keys", ec);
  if (ec) return "no authorized_keys: " + ec.message();
  int port = 0;
  try {
    port = ReservedPort();
  } catch (const std::runtime_error& none) {
    return none.what();
  }
  if (std::string failed = StartSshd(port); !failed.empty()) return failed;
  return StartSshfs(backing, port);
}

std::string SshfsMount::TakeAccount(const std::string& remoteAccount) {
  // sftp-server needs a passwd entry for its uid.
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> text(16384);
  if (::getpwnam_r(remoteAccount.c_str(), &entry, text.data(), text.size(), &found) != 0 ||
      found == nullptr) {
    return "no account " + remoteAccount;
  }
  if (::access(kSftpServer, X_OK) != 0) return "no sftp-server";
  remoteUid_ = found->pw_uid;
  remoteGid_ = found->pw_gid;
  return {};
}

std::string SshfsMount::StartSshd(int port) {
  const fs::path config = folder_ / "sshd_config";
  std::ofstream(config) << "ListenAddress 127.0.0.1\n"
                        << "Port " << port << "\n"
                        << "HostKey " << (folder_ / "host").string() << "\n"
                        << "AuthorizedKeysFile " << (folder_ / "authorized_keys").string() << "\n"
                        << "PermitRootLogin prohibit-password\n"
                        << "PasswordAuthentication no\n"
                        << "KbdInteractiveAuthentication no\n"
                        << "StrictModes no\n"
                        << "UsePAM no\n"
                        << "PidFile none\n"
                        << "Subsystem sftp internal-sftp\n";
  // sshd refuses to start without its privilege separation folder, which systemd makes.
  std::error_code ignored;
  fs::create_directories("/run/sshd", ignored);
  if (!sshd_.Start(TiedToThisThread({kSshd, "-D", "-e", "-f", config.string()})))
    return "sshd did not start";
  if (!sshd_.WaitForErrors("Server listening on", kStartTime))
    return "sshd did not start: " + sshd_.Errors();
  return {};
}

std::string SshfsMount::StartSshfs(const fs::path& backing, int port) {
  // No ssh configuration of the machine's, no agent; no caches, synchronous writes.
  const std::string options = "IdentityFile=" + (folder_ / "client").string() +
                              ",IdentitiesOnly=yes,StrictHostKeyChecking=no,"
                              "UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR,"
                              "dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0,"
                              "sshfs_sync";
  const bool asAccount = remoteUid_ != 0 || remoteGid_ != 0;
  const std::string server =
      asAccount ? ",sftp_server=" + SftpServerAs(remoteUid_, remoteGid_) : "";
  const std::string source = "root@127.0.0.1:" + backing.string();
  if (!sshfs_.Start(TiedToThisThread({"sshfs", "-f", "-F", "/dev/null", "-p", std::to_string(port),
                                      "-o", options + server, source, mountPoint_.string()}))) {
    return "sshfs did not start";
  }
  const auto end = std::chrono::steady_clock::now() + kStartTime;
  while (!SshfsMountedAt(mountPoint_)) {
    if (ProcessEnded(sshfs_.Pid())) {
      (void)sshfs_.Wait(std::chrono::seconds(5));
      (void)sshd_.WaitForErrors(kNever, std::chrono::milliseconds(200));
      return "sshfs did not mount: " + sshfs_.Errors() + " (sshd: " + sshd_.Errors() + ")";
    }
    if (std::chrono::steady_clock::now() >= end)
      return "sshfs did not mount in time: " + sshfs_.Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // sshfs looks for the backing folder only once mounted.
  struct stat status {};
  if (::stat(mountPoint_.c_str(), &status) != 0) {
    const std::string error = std::strerror(errno);
    (void)sshfs_.WaitForErrors(kNever, std::chrono::milliseconds(200));
    return "sshfs mounted no folder (" + error + "): " + sshfs_.Errors();
  }
  return {};
}

void SshfsMount::Unmount() {
  if (!sshfs_.Started()) return;
  const std::string point = mountPoint_.string();
  // A busy mount is detached now and goes when its last user does.
  if (SshfsMountedAt(mountPoint_) && RunProgram({"fusermount3", "-u", point}).status != 0)
    (void)RunProgram({"umount", "-l", point});
  // sshfs ends once unmounted; SIGTERM makes it unmount itself and end.
  if (sshfs_.Wait(std::chrono::seconds(10)) == -1) sshfs_.Stop();
}

void SshfsMount::StopSshd() {
  if (!sshd_.Started()) return;
  // Its sessions end with sshfs's connection; it reaps them while it runs.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (HasChildren(sshd_.Pid()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sshd_.Stop();
}

}  // namespace kest::test
