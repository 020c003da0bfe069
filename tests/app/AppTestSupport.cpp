/*
 * Lets tests drive the server from outside, as an administrator and an FTP client would. WriteSite
 * puts a configuration on disk, RunServer starts the program, and the socket helpers talk to it
 * over loopback. FindUser and SystemLog read the results back from the site's files, so they see
 * what was saved and not the state of a running server.
 */
#include "AppTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/service/BridgeFormat.h"
#include "platform/SharedMemory.h"
#include "platform/SiteFolders.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {

std::filesystem::path ServerProgram() {
  return kest::test::BinFolder() / "kestftpserver";
}

// Changes this process's environment, which programs inherit when they start, so it has to be
// called before the server is started.
void ShortenServiceWaits() {
  ::setenv("KEST_TIME_SCALE", std::to_string(kTestTimeScalePercent).c_str(), 1);
}

ProgramRun RunServer(const std::vector<std::string>& args, std::string_view input,
                     const std::filesystem::path& folder, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv;
  // env changes the folder for the child only; the test's own working folder stays as it is.
  if (!folder.empty()) argv = {"/usr/bin/env", "-C", folder.string()};
  argv.push_back(ServerProgram().string());
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, timeout, input);
}

TestDomain MakeDomain(uint32_t id, std::string name, std::filesystem::path root) {
  TestDomain domain;
  domain.id = id;
  domain.name = std::move(name);
  domain.root = std::move(root);
  return domain;
}

std::unique_ptr<CRegFuncSrvr> OpenStore() {
  auto store = std::make_unique<CRegFuncSrvr>();
  (void)store->OpenConfig();
  return store;
}

void WriteSite(const std::vector<TestDomain>& domains,
               const std::vector<std::pair<std::string, std::string>>& global) {
  std::unique_ptr<CRegFuncSrvr> store = OpenStore();
  (void)store->WriteInt("Global", "Logf", 1);
  (void)store->WriteString("Global", "Logfn", "system.log");
  // Written after the two log settings, so an entry with one of their names comes last.
  for (const auto& [name, value] : global) (void)store->WriteString("Global", name, value);
  for (const TestDomain& d : domains) {
    CSDomain domain;
    domain.id = d.id;
    domain.name = d.name;
    domain.baseFolder = d.root.string() + "/";
    domain.address = d.address;
    domain.ftpPort = d.ftpPort;
    domain.httpsPort = d.httpsPort;
    domain.httpsOn = d.https ? 1 : 0;
    domain.ftpOff = d.ftpOff ? 1 : 0;
    domain.implicitTls = d.implicitTls ? 1 : 0;
    domain.sshOn = d.ssh ? 1 : 0;
    domain.sshPort = d.sshPort;
    domain.sshPorts = d.sshPorts;
    domain.certificate = d.certificate;
    domain.postUploadCommand = d.postUploadCommand;
    // The record holds the opposite of the test's flag: `autoBans` false is stored as 1.
    domain.autoBansOff = d.autoBans ? 0 : 1;
    domain.idleTimeout = d.idleTimeout;
    domain.connectionLimit = d.connectionLimit;
    domain.listenBacklog = d.listenBacklog;
    domain.perAddressLimit = 0;
    std::error_code ec;
    std::filesystem::create_directories(d.root, ec);
    (void)store->SaveDomain(domain);
  }
  (void)store->SaveConfig();
}

std::optional<CSUser> FindUser(uint32_t domainId, const std::string& name) {
  std::unique_ptr<CRegFuncSrvr> store = OpenStore();
  const long id = store->FindUserInDomain(domainId, name);
  if (id <= 0) return std::nullopt;
  CSUser user;
  user.id = static_cast<int32_t>(id);
  user.domainId = static_cast<int32_t>(domainId);
  if (!store->LoadUser(user)) return std::nullopt;
  return user;
}

// Gives an empty string while the log does not exist yet, so it can be polled with WaitUntil. The
// file name must match the one WriteSite sets.
std::string SystemLog() {
  std::ifstream in(platform::GetSiteFolders().data / "system.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

platform::UniqueFd Listen(int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Loopback(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 4) != 0) {
    return {};
  }
  return fd;
}

// For an invalid descriptor getsockname fails and the zeroed address gives port 0.
int PortOf(const platform::UniqueFd& fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

platform::UniqueFd Connect(int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return {};
  return fd;
}

// Skips the leading lines of a longer reply: from "220-Hello" and "220 Ready" it returns "220
// Ready", the first line with a space in fourth place. Bytes received after that line are lost
// with `pending`, so send one command at a time and read its reply before the next. A receive
// time-out also gives an empty string.
std::string ReadReply(int fd) {
  std::string pending;
  char buffer[512];
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n")) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      if (line.size() >= 4 && line[3] == ' ') return line;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    pending.append(buffer, static_cast<size_t>(n));
  }
}

bool FtpLogin(int port, const std::string& user, const std::string& password) {
  return FtpSession(port, user, password).valid();
}

platform::UniqueFd FtpSession(int port, const std::string& user, const std::string& password) {
  platform::UniqueFd fd = Connect(port);
  if (!fd.valid()) return {};
  // Limits each receive to ten seconds, so a silent server makes the login fail and does not hang
  // the test. The limit stays on the returned connection and holds for later FtpAsk calls too.
  timeval timeout{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (!ReadReply(fd.get()).starts_with("220")) return {};
  // A password must be asked for: a server that answers USER with 230 straight away counts as a
  // failed login here.
  if (!FtpAsk(fd.get(), "USER " + user).starts_with("331")) return {};
  if (!FtpAsk(fd.get(), "PASS " + password).starts_with("230")) return {};
  return fd;
}

std::string FtpAsk(int fd, const std::string& command) {
  // The send below uses MSG_NOSIGNAL because writing to a closed connection would otherwise raise
  // SIGPIPE and end the test process. A failed send shows up as an empty reply.
  const std::string line = command + "\r\n";
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  return ReadReply(fd);
}

// Tests the condition before the clock, so it is checked at least once even with a zero time-out,
// and once more after the last pause. The wait can therefore run about 100 ms over.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

bool PlantWritableActivityRegion() {
  const std::string name = platform::SharedMemoryName(kActivityRegionName);
  // O_EXCL makes this fail when the region exists, so one made by a server is never altered.
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  // A new region has length zero and needs its size set. The open mode is subject to the umask,
  // fchmod is not, so 0666 really lets others write. The region outlives the descriptor closed
  // below.
  const bool made = ::ftruncate(fd, kBridgeRegionSize) == 0 && ::fchmod(fd, 0666) == 0;
  ::close(fd);
  return made;
}

}  // namespace kest::test::app
