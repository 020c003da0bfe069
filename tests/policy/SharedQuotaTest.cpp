// One user's quota held by every session of the user, whatever its protocol: logins one after
// another and sessions at once over FTP (ftplib), the web interface (https PUT) and SFTP
// (paramiko) store files into a sub-folder of the home, and only what the quota holds is stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PolicySite.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

constexpr uintmax_t kQuota = 1024 * 1024;  // "Quot=1"
constexpr int kUpload = 900 * 1024;

// The bytes of every regular file below the folder.
uintmax_t TreeSize(const fs::path& folder) {
  uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
  }
  return total;
}

class SharedQuotaTest : public ::testing::Test {
protected:
  void SetUp() override {
    site_.Start({site_.Home().string() + "/,RWAD-LCRI"}, [](CSUser& user) { user.quota = 1; });
  }

  // An empty home with its folder "sub".
  void ResetHome() {
    fs::remove_all(site_.Home());
    fs::create_directories(site_.Home() / "sub");
  }

  // The rounds of quota_client.py: one line of "ok" and "no" per round.
  std::vector<std::string> Store(const std::vector<std::string>& rounds) {
    std::vector<std::string> argv = {kSystemPython,
                                     std::string(KEST_POLICY_TEST_DIR) + "/quota_client.py",
                                     std::to_string(site_.PortOf("ftp")),
                                     std::to_string(site_.PortOf("web")),
                                     std::to_string(site_.PortOf("sftp")),
                                     PolicySite::kUser,
                                     PolicySite::kPassword,
                                     std::to_string(kUpload)};
    argv.insert(argv.end(), rounds.begin(), rounds.end());
    const ProgramRun run = RunProgram(argv, std::chrono::seconds(120));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }

  PolicySite site_;
};

TEST_F(SharedQuotaTest, LoginsOneAfterAnotherStoreOnlyWhatTheQuotaHolds) {
  for (const std::string protocol : {"ftp", "web", "sftp"}) {
    SCOPED_TRACE(protocol);
    ResetHome();
    const std::vector<std::string> rounds(5, protocol);
    EXPECT_EQ(Store(rounds), (std::vector<std::string>{"ok", "no", "no", "no", "no"}));
    EXPECT_LE(TreeSize(site_.Home()), kQuota);
  }
}

TEST_F(SharedQuotaTest, SessionsAtOnceShareOneFigure) {
  for (const std::string round : {"ftp+ftp+ftp+ftp+ftp", "sftp+sftp+sftp+sftp+sftp", "ftp+sftp+web",
                                  "ftp+ftp+sftp+sftp+web+web"}) {
    SCOPED_TRACE(round);
    ResetHome();
    const std::vector<std::string> lines = Store({round});
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream results(lines[0]);
    int stored = 0;
    for (std::string result; results >> result;) stored += result == "ok" ? 1 : 0;
    EXPECT_LE(stored, 1) << lines[0];
    EXPECT_LE(TreeSize(site_.Home()), kQuota);
  }
}

}  // namespace
}  // namespace kest::test::ftp
