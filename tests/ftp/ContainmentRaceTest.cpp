// A hostile client's race: a link to a file outside the home is swapped in and out of the name
// the client works on, over and over, while the client reads and writes that name. No outside
// byte may reach the client and the outside file must never change.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FtpTransferSupport.h"
#include "WebTestSupport.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutside = "OUTSIDE-SECRET";
constexpr auto kRaceTime = std::chrono::seconds(3);
constexpr int kTransfers = 20;
constexpr int kWebRequests = 400;

// Renames a link to `outside` and a hard link of the inside file `home`/.swap-source in turn
// over `home`/race, as fast as it can, until stopped: each state lasts about as long as the
// other, and both change many times within one command.
class LinkSwapper {
public:
  LinkSwapper(const fs::path& home, const fs::path& outside)
      : thread_([this, home, outside] {
          const fs::path race = home / "race";
          const fs::path link = home / ".swap-link";
          const fs::path file = home / ".swap-file";
          const fs::path source = home / ".swap-source";
          while (!stop_.load()) {
            std::error_code error;
            fs::create_symlink(outside, link, error);
            fs::rename(link, race, error);
            fs::create_hard_link(source, file, error);
            fs::rename(file, race, error);
          }
        }) {}
  ~LinkSwapper() {
    stop_.store(true);
    thread_.join();
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FtpContainmentRaceTest : public AliceSiteTest {
protected:
  void SetUp() override {
    fs::create_directories(site.HomePath() / "outside");
    WriteFile(outside, std::string(kOutside));
    WriteFile(Home() / ".swap-source", "inside bytes");
    site.Start();
  }
  const fs::path outside = site.HomePath() / "outside" / "secret";
};

TEST_F(FtpContainmentRaceTest, RetrAndStorNeverReachThroughASwappedLink) {
  WriteFile(Local() / "up", "uploaded");
  std::vector<std::string> steps = {"plain", "login:alice:Secret1"};
  for (int i = 0; i < kTransfers; ++i)
    steps.push_back("retr:race:" + (Local() / ("r" + std::to_string(i))).string());
  for (int i = 0; i < kTransfers; ++i)
    steps.push_back("stor:" + (Local() / "up").string() + ":race");
  ProgramRun run;
  {
    LinkSwapper swapper(Home(), outside);
    run = RunTransferSteps("127.0.0.1", site.Port(), steps);
  }
  EXPECT_EQ(run.status, 0) << run.err;
  int done = static_cast<int>(LinesWith(run.out, "stor 226").size());
  for (int i = 0; i < kTransfers; ++i) {
    const fs::path got = Local() / ("r" + std::to_string(i));
    if (!fs::exists(got)) continue;
    const std::string bytes = ReadFile(got);
    EXPECT_EQ(bytes.find(kOutside), std::string::npos) << i;
    done += bytes == "inside bytes" ? 1 : 0;
  }
  EXPECT_GT(done, 0);  // the race met the file whole too
  EXPECT_EQ(ReadFile(outside), kOutside);
}

class WebContainmentRaceTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(web.Site().HomePath() / "outside");
    WriteFile(outside, std::string(kOutside));
    WriteFile(web.Home() / ".swap-source", "inside bytes");
    web.Start();
  }
  WebSite web;
  const fs::path outside = web.Site().HomePath() / "outside" / "secret";
};

TEST_F(WebContainmentRaceTest, GetAndPutNeverReachThroughASwappedLink) {
  int served = 0;
  {
    LinkSwapper swapper(web.Home(), outside);
    const auto deadline = std::chrono::steady_clock::now() + kRaceTime;
    for (int i = 0; i < kWebRequests && std::chrono::steady_clock::now() < deadline; ++i) {
      const WebReply got = i % 2 == 0 ? web.Request("GET /race HTTP/1.1")
                                      : web.Request("PUT /race HTTP/1.1", "", "put bytes");
      EXPECT_EQ(got.raw.find(kOutside), std::string::npos) << i;
      served += got.status == 200 && i % 2 == 0 ? 1 : 0;
    }
  }
  EXPECT_GT(served, 0);
  EXPECT_EQ(ReadFile(outside), kOutside);
}

}  // namespace
}  // namespace kest::test::ftp
