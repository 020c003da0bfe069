/*
 * Sends folder commands to a live FTP server and checks that a user locked in a home stays inside
 * it. The fixture lays out folders, links and a virtual folder on disk, adds the user and starts
 * the site; a test then logs in on one control connection and compares whole replies. The current
 * folder belongs to the session, so an expected path depends on the commands sent before it. A
 * test apart from the fixture looks for the permission rules in the log after a refusal.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FtpTestSupport.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

std::string Pwd(FtpControl& control) { return control.Command("PWD"); }

// The path goes in as PWD quotes it: a quote inside a folder name must be passed already doubled,
// as in /a""b/.
std::string PwdReply(const std::string& path) {
  return "257 \"" + path + "\" is current directory\r\n";
}

constexpr std::string_view kCwdOk = "250 CWD command successful\r\n";
constexpr std::string_view kDenied = "550 Access denied...\r\n";
constexpr std::string_view kNotFound = "550 CWD failed, path not found\r\n";

// A locked user "alice" with home root/alice, a sibling root/alice2 whose name starts like it,
// links that lead out, and a domain virtual folder "pub" shown in alice's home.
class FtpFoldersTest : public ::testing::Test {
protected:
  void SetUp() override {
    const fs::path root = site.Root();
    home = root / "alice";
    shared = site.HomePath() / "shared";
    for (const fs::path& folder : {home / "docs" / "deep", root / "alice2", shared / "sub",
                                   home / "a\"b"}) {
      fs::create_directories(folder);
    }
    // The links come after the folders, since the home must exist to hold them. The target
    // ../alice2 is resolved from the folder that holds the link, so sib leads from root/alice to
    // root/alice2.
    fs::create_directory_symlink(root, home / "up");
    fs::create_directory_symlink("/etc", home / "etc");
    fs::create_directory_symlink("../alice2", home / "sib");
    fs::create_directory_symlink(home / "docs", home / "inside");
    site.AddUser("alice", "Secret1", home.string() + "/", true,
                 {home.string() + "/,RWAD-LCRI", shared.string() + "/,RWAD-LCRI"});
    ASSERT_TRUE(site.Domain().AddVirtualFolder("pub", shared.string() + "/", home.string() + "/"));
    site.Start();
  }

  // Takes the greeting off the connection first, so that the next reply read is the answer to the
  // login.
  FtpControl LoggedIn() {
    FtpControl control(site.Port());
    (void)control.ReadReply();
    EXPECT_EQ(control.Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
    return control;
  }

  FtpSite site;
  fs::path home;
  fs::path shared;
};

TEST_F(FtpFoldersTest, LockedUserCannotLeaveHome) {
  FtpControl control = LoggedIn();
  EXPECT_EQ(Pwd(control), PwdReply("/"));
  // The rows run in order on one session: docs and then deep lead to /docs/deep/, from where ../..
  // is the home again, and one more .. is refused.
  const struct {
    const char* command;
    std::string_view reply;
    const char* pwd;
  } cases[] = {
      {"CWD docs", kCwdOk, "/docs/"},
      {"CWD deep", kCwdOk, "/docs/deep/"},
      {"CWD ../..", kCwdOk, "/"},
      {"CWD ..", kDenied, "/"},
      {"CWD ../alice2", kDenied, "/"},
      {"CWD /../alice2", kDenied, "/"},
      {"CWD docs/../..", kDenied, "/"},
      {"CWD up", kDenied, "/"},
      {"CWD etc", kDenied, "/"},
      {"CWD sib", kDenied, "/"},
      {"CWD inside", kCwdOk, "/docs/"},
      {"CWD /", kCwdOk, "/"},
      {"CWD \\docs", kCwdOk, "/docs/"},
      {"CWD", kCwdOk, "/"},
      {"CWD missing", kNotFound, "/"},
      {"CWD do\x01" "cs", kNotFound, "/"},
      {"CDUP", "550 Access is denied...\r\n", "/"},
      {"CWD docs", kCwdOk, "/docs/"},
      {"CDUP", kCwdOk, "/"},
      {"CWD a\"b", kCwdOk, "/a\"\"b/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control.Command(c.command), c.reply) << c.command;
    EXPECT_EQ(Pwd(control), PwdReply(c.pwd)) << c.command;
  }
  // The text ends at the opening quote, so the folder logged after it is not compared.
  EXPECT_TRUE(site.WaitForLog("Current dir not within locked home dir, resetting from '"));
}

TEST_F(FtpFoldersTest, VirtualFolderEnteredAndLeft) {
  FtpControl control = LoggedIn();
  // Starts in docs so that going back there from pub can be told from a fall back to the home's
  // root.
  ASSERT_EQ(control.Command("CWD docs"), kCwdOk);
  ASSERT_EQ(control.Command("CWD /pub"), kCwdOk);
  EXPECT_EQ(Pwd(control), PwdReply("/pub"));
  EXPECT_EQ(control.Command("CWD sub"), kCwdOk);
  EXPECT_EQ(control.Command("CWD .."), kCwdOk);
  // Back out of the virtual folder: to the folder it was entered from.
  EXPECT_EQ(control.Command("CDUP"), kCwdOk);
  EXPECT_EQ(Pwd(control), PwdReply("/docs/"));
  // Through the virtual folder and above it: outside everything alice may reach.
  ASSERT_EQ(control.Command("CWD /pub"), kCwdOk);
  EXPECT_EQ(control.Command("CWD ../.."), kDenied);
  // The refusal leaves the session at the home's root, not in pub or docs.
  EXPECT_EQ(Pwd(control), PwdReply("/"));
}

// With "dbgperms" a refusal by the folder rules logs the folder and the user's rules, one line
// each; without it the rules stay out of the log.
TEST(FtpRefusalLogTest, WithPermissionTracingARefusalLogsTheRules) {
  struct Case {
    const char* config;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"[Global]\r\ndbgperms=1\r\n", {"Perms/failure - ", ",R----L---", ",RWAD-LCRI"}},
      {"[Global]\r\n", {}},
  };
  for (const Case& c : cases) {
    FtpSite site(c.config);
    const fs::path home = site.Root() / "bob";
    fs::create_directories(home / "open");
    // MKD new runs in the home itself, under the shorter rule; the longer rule covers open and
    // does not help there.
    site.AddUser("bob", "Secret1", home.string() + "/", true,
                 {home.string() + "/,R----L---", (home / "open").string() + "/,RWAD-LCRI"});
    site.Start();
    FtpControl control(site.Port());
    (void)control.ReadReply();
    ASSERT_EQ(control.Login("bob", "Secret1"), "230-Logged on\r\n230 \r\n");
    EXPECT_EQ(control.Command("MKD new"), "550 MKD permission denied...\r\n");
    for (const std::string& line : c.lines) EXPECT_TRUE(site.WaitForLog(line)) << line;
    if (c.lines.empty()) {
      for (const std::string& line : site.LogLines()) {
        EXPECT_EQ(line.find("Perms/failure"), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
}  // namespace kest::test::ftp
