// A move never lets a user read what it could not read where it was: a user whose home may be
// written but not read, beside a folder it may read, cannot move a file or a folder of the home
// into that folder or under a name that folder's rule names, over FTP (ftplib) or SFTP
// (paramiko); moves between folders it cannot read, and of what it can read, still work.
#include <gtest/gtest.h>

#include <algorithm>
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

// One session of rights_client.py and what lies below the home after it.
struct ClientRun {
  std::string protocol;
  std::vector<Step> steps;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// Runs `run` against `site`, whose user's home is `home`, and checks each step's end and what
// lies below the home afterwards.
void ExpectRun(const PolicySite& site, const fs::path& home, const ClientRun& run) {
  std::vector<std::string> argv = {
      kSystemPython,     std::string(KEST_POLICY_TEST_DIR) + "/rights_client.py",
      run.protocol,      std::to_string(site.PortOf(run.protocol)),
      PolicySite::kUser, PolicySite::kPassword};
  for (const Step& step : run.steps) argv.push_back(step.operation);
  const ProgramRun ran = RunProgram(argv, std::chrono::seconds(120));
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  std::istringstream lines(ran.out);
  for (const Step& step : run.steps) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << step.operation << "\n" << ran.err;
    EXPECT_EQ(line.rfind("ok", 0) == 0, step.succeeds) << step.operation << ": " << line;
  }
  for (const std::string& path : run.present) EXPECT_TRUE(fs::exists(home / path)) << path;
  for (const std::string& path : run.absent) EXPECT_FALSE(fs::exists(home / path)) << path;
}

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
  const ClientRun cases[] = {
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
  for (const ClientRun& run : cases) {
    SCOPED_TRACE(run.protocol + " " + run.steps.front().operation);
    ResetTree();
    ExpectRun(site_, home_, run);
  }
}

// A folder is moved only when nothing inside it becomes readable by the user's rules: a rule of
// a folder inside it (nesta) and a rule naming a path below the target (nestb) are judged too, at
// the old and the new place, from the rules alone, so that a refused move makes nothing on disk,
// not even for a moment; moves that keep the read right still work.
TEST(FolderMoveReadRightTest, RulesInsideTheMovedFolderAreJudged) {
  const struct {
    std::string name;
    std::vector<std::string> rules;  // relative to the home: "folder/,letters"
    std::vector<std::string> files;  // made below the home
    std::vector<ClientRun> runs;
  } cases[] = {
      {"nesta",
       {",RWAD-LCRI", "box/vault/,-WA--LC-I"},
       {"box/vault/secret.txt", "box/vault/in/i.txt", "open/o.txt"},
       {{"sftp",
         {{"read:/box/vault/secret.txt", false},
          {"rename:/box/vault:/vault2", false},
          {"rename:/box:/box2", false},
          {"read:/box2/vault/secret.txt", false}},
         {"box/vault/secret.txt"},
         {"box2", "vault2"}},
        {"ftp",
         {{"rename:box:box3", false}, {"read:box3/vault/secret.txt", false}},
         {"box/vault/secret.txt"},
         {"box3"}},
        {"sftp",
         {{"rename:/box/vault/in:/box/vault/in2", true}, {"rename:/open:/box/open", true}},
         {"box/vault/in2/i.txt", "box/open/o.txt"},
         {"open"}},
        {"ftp", {{"rename:open:open2", true}}, {"open2/o.txt"}, {"open"}}}},
      // FTP names the source from a folder it may read, as RNFR asks.
      {"nestb",
       {",-WA--LC-I", "dst/sub/,RWAD-LCRI", "pub/,RWAD-LCRI"},
       {"x/sub/secret.txt", "pub/p.txt"},
       {{"sftp", {{"rename:/x:/dst", false}, {"read:/dst/sub/secret.txt", false}}, {"x"}, {"dst"}},
        {"ftp",
         {{"cd:/pub", true}, {"rename:../x:../dst", false}, {"read:../dst/sub/secret.txt", false}},
         {"x"},
         {"dst"}},
        {"sftp", {{"rename:/x:/y", true}}, {"y/sub/secret.txt"}, {"x"}},
        {"ftp", {{"cd:/pub", true}, {"rename:../x:../y", true}}, {"y/sub/secret.txt"}, {"x"}}}},
  };
  for (const auto& c : cases) {
    PolicySite site;
    const fs::path home = site.Home();
    std::vector<std::string> rules;
    for (const std::string& rule : c.rules) rules.push_back(home.string() + "/" + rule);
    site.Start(rules, [](CSUser&) {});
    for (const ClientRun& run : c.runs) {
      SCOPED_TRACE(c.name + " " + run.protocol + " " + run.steps.front().operation);
      fs::remove_all(home);
      for (const std::string& file : c.files) {
        fs::create_directories((home / file).parent_path());
        std::ofstream(home / file) << "secret";
      }
      const fs::file_time_type before = fs::last_write_time(home);
      ExpectRun(site, home, run);
      // A run of refusals (and "cd") leaves the home's last-write time.
      const bool refusalsOnly = std::ranges::all_of(run.steps, [](const Step& step) {
        return !step.succeeds || step.operation.starts_with("cd:");
      });
      if (refusalsOnly) {
        EXPECT_EQ(fs::last_write_time(home), before);
      }
    }
  }
}

}  // namespace
}  // namespace kest::test::ftp
