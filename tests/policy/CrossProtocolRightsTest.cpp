// One user's folder rules judged alike by every protocol: each row of the file operation table
// is tried in folders granting different rights over FTP (ftplib), the web interface (https),
// SFTP (paramiko), SCP (OpenSSH scp) and the "cp" command, and every protocol that offers the
// operation must allow or refuse it as the rules say.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PolicySite.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

// Folders below the home and their rules ("RWAD-LCRI": read, write, append, delete, -, list,
// create folder, remove folder, inherit).
const std::map<std::string, std::string> kFolders = {
    {"ro", "R----L--I"}, {"rw", "RW---L--I"}, {"del", "R--D-L--I"},
    {"mk", "R----LC-I"}, {"rm", "R----L-RI"}, {"none", "--------I"},
};

// An operation: its name for the client, the paths below a folder, the rule letters it needs
// (by position) and the protocols that offer it.
struct Operation {
  std::string name;
  std::vector<std::string> paths;
  std::vector<size_t> needs;
  std::vector<std::string> protocols;
};

constexpr size_t kRead = 0;
constexpr size_t kWrite = 1;
constexpr size_t kDelete = 3;
constexpr size_t kList = 5;
constexpr size_t kMakeFolder = 6;
constexpr size_t kRemoveFolder = 7;

const std::vector<Operation> kOperations = {
    {"read", {"f.txt"}, {kRead}, {"ftp", "web", "sftp", "scp"}},
    {"write", {"new.txt"}, {kWrite}, {"ftp", "web", "sftp", "scp"}},
    {"delete", {"d.txt"}, {kDelete}, {"ftp", "web", "sftp"}},
    {"list", {""}, {kList}, {"ftp", "web", "sftp"}},
    {"mkdir", {"newdir"}, {kMakeFolder}, {"ftp", "sftp"}},
    {"rmdir", {"sub"}, {kRemoveFolder}, {"ftp", "sftp"}},
    {"rename", {"r.txt", "r2.txt"}, {kWrite}, {"ftp", "sftp"}},
    {"settimes", {"f.txt"}, {kWrite}, {"ftp", "sftp"}},
    {"setsize", {"f.txt"}, {kWrite}, {"sftp"}},
    {"copy", {"f.txt", "c.txt"}, {kRead, kWrite}, {"sftp", "cp"}},
};

class CrossProtocolRightsTest : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = site_.Home();
    std::vector<std::string> rules = {home_.string() + "/,RWAD-LCRI"};
    for (const auto& [folder, letters] : kFolders)
      rules.push_back((home_ / folder).string() + "/," + letters);
    ResetTree();
    site_.Start(rules, [](CSUser& user) { user.copyAllowed = 1; });  // the "cp" command
  }

  // Every folder afresh with the files and the folder the operations work on.
  void ResetTree() {
    fs::remove_all(home_);
    for (const auto& [folder, letters] : kFolders) {
      fs::create_directories(home_ / folder / "sub");
      for (const char* file : {"f.txt", "d.txt", "r.txt"})
        std::ofstream(home_ / folder / file) << "old";
    }
  }

  PolicySite site_;
  fs::path home_;
};

TEST_F(CrossProtocolRightsTest, EveryProtocolAllowsAndRefusesAsTheRulesSay) {
  for (const std::string protocol : {"ftp", "web", "sftp", "scp", "cp"}) {
    SCOPED_TRACE(protocol);
    ResetTree();
    std::vector<std::string> argv = {
        kSystemPython,     std::string(KEST_POLICY_TEST_DIR) + "/rights_client.py",
        protocol,          std::to_string(site_.PortOf(protocol)),
        PolicySite::kUser, PolicySite::kPassword};
    std::vector<std::pair<std::string, bool>> expected;
    for (const Operation& operation : kOperations) {
      if (std::find(operation.protocols.begin(), operation.protocols.end(), protocol) ==
          operation.protocols.end()) {
        continue;
      }
      for (const auto& [folder, letters] : kFolders) {
        std::string argument = operation.name;
        for (const std::string& path : operation.paths)
          argument += ":/" + folder + (path.empty() ? "" : "/" + path);
        bool allowed = true;
        for (const size_t letter : operation.needs) allowed = allowed && letters[letter] != '-';
        argv.push_back(argument);
        expected.emplace_back(argument, allowed);
      }
    }
    const ProgramRun run = RunProgram(argv, std::chrono::seconds(300));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::istringstream lines(run.out);
    for (const auto& [argument, allowed] : expected) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line)) << argument << "\n" << run.err;
      EXPECT_EQ(line.rfind("ok", 0) == 0, allowed) << argument << ": " << line;
    }
  }
}

}  // namespace
}  // namespace kest::test::ftp
