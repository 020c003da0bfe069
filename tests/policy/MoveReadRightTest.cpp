// A move never lets a user read what it could not read where it was: a user whose home may be
// written but not read, beside a folder it may read, cannot move a file or a folder of the home
// into that folder or under a name that folder's rule names, over FTP (ftplib) or SFTP
// (paramiko); moves between folders it cannot read, and of what it can read, still work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PolicySite.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

// A step of rights_client.py and whether it must succeed.
struct Step {
  std::string operation;
  bool succeeds;
};

class MoveReadRightTest : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = site_.Home();
    // Write, append, list and make folders in the home, inherited; everything in "pub".
    site_.Start({home_.string() + "/,-WA--LC-I", (home_ / "pub").string() + "/,RWAD-LCRI"},
                [](CSUser&) {});
  }

  // The home afresh: "secret.txt" and "secretdir/inner.txt" in it, the empty folder "box" that
  // inherits the home's rule, and "pub/open.txt".
  void ResetTree() {
    fs::remove_all(home_);
    fs::create_directories(home_ / "secretdir");
    fs::create_directories(home_ / "box");
    fs::create_directories(home_ / "pub");
    std::ofstream(home_ / "secret.txt") << "secret";
    std::ofstream(home_ / "secretdir" / "inner.txt") << "inner";
    std::ofstream(home_ / "pub" / "open.txt") << "open";
  }

  PolicySite site_;
  fs::path home_;
};

TEST_F(MoveReadRightTest, MovesKeepWhatTheUserMayRead) {
  const struct {
    std::string protocol;
    std::vector<Step> steps;
    std::vector<std::string> present;  // below the home afterwards
    std::vector<std::string> absent;
  } cases[] = {
      // Into the folder it may read, from where RNFR may name the source.
      {"ftp",
       {{"cd:/pub", true}, {"rename:../secret.txt:secret.txt", false}, {"read:secret.txt", false}},
       {"secret.txt"},
       {"pub/secret.txt"}},
      {"sftp",
       {{"rename:/secret.txt:/pub/secret.txt", false}, {"read:/pub/secret.txt", false}},
       {"secret.txt"},
       {"pub/secret.txt"}},
      // A folder: what it holds would be read as the folder it lands in allows.
      {"ftp",
       {{"cd:/pub", true},
        {"rename:../secretdir:secretdir", false},
        {"read:secretdir/inner.txt", false}},
       {"secretdir/inner.txt"},
       {"pub/secretdir"}},
      {"sftp",
       {{"rename:/secretdir:/pub/secretdir", false}, {"read:/pub/secretdir/inner.txt", false}},
       {"secretdir/inner.txt"},
       {"pub/secretdir"}},
      // Under the name the readable folder's rule names, once that folder is moved away.
      {"sftp",
       {{"rename:/pub:/pub-away", true},
        {"rename:/secretdir:/pub", false},
        {"read:/pub/inner.txt", false}},
       {"secretdir/inner.txt", "pub-away/open.txt"},
       {"pub"}},
      // Between folders it cannot read, and what it may read, anywhere.
      {"ftp",
       {{"cd:/pub", true},
        {"rename:../secret.txt:../box/secret.txt", true},
        {"rename:../secretdir:../box/secretdir", true},
        {"rename:open.txt:../box/open.txt", true}},
       {"box/secret.txt", "box/secretdir/inner.txt", "box/open.txt"},
       {"secret.txt", "secretdir"}},
      {"sftp",
       {{"rename:/secret.txt:/box/secret.txt", true},
        {"rename:/secretdir:/box/secretdir", true},
        {"rename:/box/secretdir:/renamed", true},
        {"rename:/pub/open.txt:/box/open.txt", true}},
       {"box/secret.txt", "renamed/inner.txt", "box/open.txt"},
       {"secret.txt", "secretdir", "box/secretdir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol + " " + c.steps.front().operation);
    ResetTree();
    std::vector<std::string> argv = {
        kSystemPython,     std::string(KEST_POLICY_TEST_DIR) + "/rights_client.py",
        c.protocol,        std::to_string(site_.PortOf(c.protocol)),
        PolicySite::kUser, PolicySite::kPassword};
    for (const Step& step : c.steps) argv.push_back(step.operation);
    const ProgramRun run = RunProgram(argv, std::chrono::seconds(120));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::istringstream lines(run.out);
    for (const Step& step : c.steps) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line)) << step.operation << "\n" << run.err;
      EXPECT_EQ(line.rfind("ok", 0) == 0, step.succeeds) << step.operation << ": " << line;
    }
    for (const std::string& path : c.present) EXPECT_TRUE(fs::exists(home_ / path)) << path;
    for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(home_ / path)) << path;
  }
}

}  // namespace
}  // namespace kest::test::ftp
