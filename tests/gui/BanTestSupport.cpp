#include "BanTestSupport.h"

#include <cstring>
#include <thread>

#include "tests/support/ChildProcess.h"

std::string FtpLibLogin(const std::string& host, int port, const std::string& user,
                        const std::string& password, const std::string& source) {
  std::vector<std::string> argv = {kest::test::kSystemPython,
                                   std::string(KEST_GUI_TEST_DIR) + "/ftp_login.py",
                                   host,
                                   std::to_string(port),
                                   user,
                                   password};
  if (!source.empty()) argv.push_back(source);
  const kest::test::ProgramRun run = kest::test::RunProgram(argv, std::chrono::seconds(30));
  std::string line = run.out.substr(0, run.out.find('\n'));
  // A script that printed nothing yields "no answer: " and its error output, which cannot pass for
  // a server reply.
  return line.empty() ? "no answer: " + run.err : line;
}

void StartFtpDomain(CRegFuncSrvr& store, uint32_t id, const std::string& address, bool autoBans,
                    CserverApp& app, CSDomain& domain) {
  domain.id = id;
  ASSERT_TRUE(store.LoadDomain(domain));
  domain.ftpPort = kest::test::ReservedPort();
  domain.address = address;
  domain.autoBansOff = autoBans ? 0 : 1;
  ASSERT_TRUE(store.SaveDomain(domain));
  ASSERT_TRUE(store.SaveConfig());
  ASSERT_TRUE(app.Store().OpenConfig());
  app.Flags().serversRunning = 1;
  ASSERT_GT(app.StartDomain(domain), 0u);
}

CommandRegion::CommandRegion() {
  (void)region_.Create(platform::SharedMemoryName(kCommandRegionName), kBridgeRegionSize);
}

std::string CommandRegion::Command() const {
  const std::optional<std::string_view> text = BridgeCommandText({region_.Data(), kBridgeUsedSize});
  return text ? std::string(*text) : std::string();
}

std::string CommandRegion::Take() {
  std::string text = Command();
  // Zeroes the whole used part, so no tail of a long command stays behind a shorter one.
  std::memset(region_.Data(), 0, kBridgeUsedSize);
  return text;
}

bool PollUntilDone(CDlgBanList& list, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The time is checked after a poll that still waits, so a wait that ends on a late poll counts
  // as done.
  while (list.Poll()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}
