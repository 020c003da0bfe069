// A move never lets a user read what it could not read where it was: a user whose home may be
// written but not read, beside a folder it may read, cannot move a file or a folder of the home
// into that folder or under a name that folder's rule names, over FTP (ftplib) or SFTP
// (paramiko); moves between folders it cannot read, and of what it can read, still work.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PolicySite.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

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

// Runs `runs` against a site whose user has `relativeRules` (relative to the home), each on a fresh
// home holding `files`: what every refusal leaves, and the home's last-write time after refusals
// alone. `linked`: the home and the rules are written through a link to the domain's folder.
void ExpectMovesJudged(const std::string& name, const std::vector<std::string>& relativeRules,
                       const std::vector<std::string>& files, const std::vector<ClientRun>& runs,
                       bool linked) {
  PolicySite site;
  const fs::path home = site.Home();
  const fs::path written = linked ? site.Site().HomePath() / "LNK" / home.filename() : home;
  if (linked) fs::create_directory_symlink(site.Site().Root(), site.Site().HomePath() / "LNK");
  std::vector<std::string> rules;
  for (const std::string& rule : relativeRules) rules.push_back(written.string() + "/" + rule);
  site.Start(rules, [&](CSUser& user) { user.home = written.string() + "/"; });
  for (const ClientRun& run : runs) {
    SCOPED_TRACE(name + (linked ? " through a link " : " ") + run.protocol + " " +
                 run.steps.front().operation);
    fs::remove_all(home);
    for (const std::string& file : files) {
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

// A folder is moved only when nothing inside it becomes readable by the user's rules: a rule of
// a folder inside it (nesta) and a rule naming a path below the target (nestb) are judged too, at
// the old and the new place, from the rules alone, so that a refused move makes nothing on disk,
// not even for a moment; moves that keep the read right still work. The rules name the same
// places when they and the home are written through a link to the domain's folder.
TEST(FolderMoveReadRightTest, RulesInsideTheMovedFolderAreJudged) {
  const struct {
    std::string name;
    std::vector<std::string> rules;  // relative to the home: "folder/,letters"
    std::vector<std::string> files;  // made below the home
    std::vector<ClientRun> runs;
    bool alsoThroughALink = false;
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
        {"ftp", {{"cd:/pub", true}, {"rename:../x:../y", true}}, {"y/sub/secret.txt"}, {"x"}}},
       true},
  };
  for (const auto& c : cases) {
    for (const bool linked : {false, true}) {
      if (linked && !c.alsoThroughALink) continue;
      ExpectMovesJudged(c.name, c.rules, c.files, c.runs, linked);
    }
  }
}

}  // namespace
}  // namespace kest::test::ftp
