#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"
#include "records/CSDomain.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPorts.h"

namespace kest::test::app {

using namespace std::chrono_literals;

std::filesystem::path ServerProgram();

// The share of their production length that the service's pauses take in the programs this test
// process starts (KEST_TIME_SCALE).
inline constexpr int kTestTimeScalePercent = 5;
void ShortenServiceWaits();

// Runs kestftpserver with the arguments, `input` on its standard input, in `folder` when given.
ProgramRun RunServer(const std::vector<std::string>& args, std::string_view input = {},
                     const std::filesystem::path& folder = {},
                     std::chrono::milliseconds timeout = 60s);

// A domain of a test site.
struct TestDomain {
  uint32_t id = 1;
  std::string name = "example";
  std::filesystem::path root;
  int ftpPort = 0;
  int httpsPort = 0;
  bool https = false;
  bool ftpOff = false;
  // Implicit FTPS on the FTP port ("DF").
  bool implicitTls = false;
  // SSH ("DG") on `sshPort`, with the further ports of `sshPorts` ("PortsSSH").
  bool ssh = false;
  int sshPort = 0;
  std::string sshPorts;
  std::string address = "127.0.0.1";
  std::string certificate;
  std::string postUploadCommand;
  // Bans after failed logins ("DBAN" 0; off in other tests), the idle time-out in seconds ("D8").
  bool autoBans = false;
  int idleTimeout = 0;
  // The sessions each server takes at once ("DMC"; 0: the FTP and web default of 20, SSH none),
  // the clients waiting in each listener's queue ("ACCNT").
  int connectionLimit = 0;
  int listenBacklog = 10;
};

[[nodiscard]] TestDomain MakeDomain(uint32_t id, std::string name, std::filesystem::path root);

// A store of the site in KEST_HOME, opened now; every call reads the files again.
std::unique_ptr<CRegFuncSrvr> OpenStore();

// Writes config.dat of the site: the system log on (file "system.log" in the data folder), the
// domains, and the further "Global" values.
void WriteSite(const std::vector<TestDomain>& domains,
               const std::vector<std::pair<std::string, std::string>>& global = {});

// The user of that name in the domain, loaded from the files; nothing when there is none.
std::optional<CSUser> FindUser(uint32_t domainId, const std::string& name);

// The system log's text so far.
std::string SystemLog();

// Makes the activity region as a stranger would: one others may write. False when it exists
// already.
[[nodiscard]] bool PlantWritableActivityRegion();

// TCP on the loopback address: a listening socket at `port` (0: a free one), its port, a
// connection. The ports of servers a test starts come from ReservedPort.
platform::UniqueFd Listen(int port);
int PortOf(const platform::UniqueFd& fd);
platform::UniqueFd Connect(int port);

// The last line of the next FTP reply ("230 ..."), empty when the connection ends first.
std::string ReadReply(int fd);
// True when the FTP server at the port accepts the user's login ("230").
bool FtpLogin(int port, const std::string& user, const std::string& password);
// An FTP control connection at the port with the user logged in; invalid when the login fails.
platform::UniqueFd FtpSession(int port, const std::string& user, const std::string& password);
// Sends the FTP command; the last line of its reply, empty when the connection ends first.
std::string FtpAsk(int fd, const std::string& command);

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace kest::test::app
