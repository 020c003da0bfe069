// Every change of names works where the file system refuses renameat2's flags or its exchange,
// with the answers it gives where it has them, and leaves nothing under a reserved name: on each
// kind of file system a seccomp filter stands for, and on a real FUSE mount (sshfs), served by root
// or by an ordinary account. The log says once per file system which call it could not make and
// what it does instead, and a change that fails says which call failed and why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PolicySite.h"
#include "session/ReservedNames.h"
#include "tests/support/FolderMount.h"
#include "tests/support/RefusedCalls.h"
#include "tests/support/SshfsMount.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoReplaceLine = "refuses renameat2 with RENAME_NOREPLACE (Invalid argument)";
constexpr const char* kExchangeLine = "refuses renameat2 with RENAME_EXCHANGE (Invalid argument)";

// Lays out the folder of each protocol below the home: "f.txt", "g.txt", the folder "d" with
// "in.txt" and the folder "sub", and the empty folder "e".
void LayOut(const fs::path& home) {
  for (const char* protocol : {"ftp", "sftp", "web"}) {
    const fs::path folder = home / protocol;
    fs::create_directories(folder / "d" / "sub");
    fs::create_directories(folder / "e");
    std::ofstream(folder / "f.txt") << "old";
    std::ofstream(folder / "g.txt") << "g";
    std::ofstream(folder / "d" / "in.txt") << "in";
  }
}

// The ordinary actions of one user, each protocol in its own folder: uploads new and over a file,
// moves of a file, of a file into a folder and of a folder, removals, folders made and removed; a
// move onto a taken name and of a folder into itself are refused as ever.
std::vector<ClientRun> Table() {
  std::vector<ClientRun> runs;
  for (const std::string protocol : {"ftp", "sftp"}) {
    const std::string at = "/" + protocol + "/";
    const std::string refused = protocol == "ftp" ? "550 RNTO failed" : "";
    runs.push_back({protocol,
                    {{"cd:/" + protocol, true},
                     {"write:" + at + "n.txt", true},
                     {"write:" + at + "f.txt", true},
                     {"rename:" + at + "f.txt:" + at + "f2.txt", true},
                     {"rename:" + at + "f2.txt:" + at + "d/f2.txt", true},
                     {"rename:" + at + "g.txt:" + at + "n.txt", false, refused},
                     {"rename:" + at + "d:" + at + "d/sub/d", false, refused},
                     {"rename:" + at + "d:" + at + "d2", true},
                     {"delete:" + at + "n.txt", true},
                     {"mkdir:" + at + "m", true},
                     {"rmdir:" + at + "m", true},
                     {"rmdir:" + at + "e", true}},
                    {protocol + "/d2/f2.txt", protocol + "/d2/in.txt", protocol + "/d2/sub",
                     protocol + "/g.txt"},
                    {protocol + "/f.txt", protocol + "/n.txt", protocol + "/d", protocol + "/m",
                     protocol + "/e", protocol + "/d2/sub/d"}});
  }
  runs.push_back({"web",
                  {{"write:/web/n.txt", true},
                   {"write:/web/f.txt", true},
                   {"post:/web/g.txt", true},
                   {"write:/web/d", false, "403"},
                   {"delete:/web/n.txt", true}},
                  {"web/f.txt", "web/g.txt", "web/d/in.txt"},
                  {"web/n.txt"}});
  return runs;
}

// Runs the table for alice, who may do anything in her home, and checks what it leaves.
void RunTable(PolicySite& site) {
  const fs::path home = site.Home();
  LayOut(home);
  for (const ClientRun& run : Table()) {
    SCOPED_TRACE(run.protocol);
    ExpectRun(site, home, run);
  }
  EXPECT_EQ(Contents(home / "ftp" / "d2" / "f2.txt"), "new");
  EXPECT_EQ(Contents(home / "sftp" / "d2" / "f2.txt"), "new");
  EXPECT_EQ(Contents(home / "web" / "f.txt"), "new");
  EXPECT_EQ(Contents(home / "web" / "g.txt"), "new");
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    EXPECT_FALSE(session::IsReservedName(entry.path().filename().string())) << entry.path();
  }
}

class WeakerFileSystemsTest : public OnEachFileSystem {};
INSTANTIATE_TEST_SUITE_P(FileSystems, WeakerFileSystemsTest, ::testing::ValuesIn(kFileSystems),
                         FileSystemName);

TEST_P(WeakerFileSystemsTest, EveryChangeOfNamesWorks) {
  PolicySite site;
  site.Start({site.Home().string() + "/,RWAD-LCRI"}, [](CSUser&) {});
  RunTable(site);
  const unsigned refused = GetParam().flags;
  EXPECT_EQ(site.LogCount(kNoReplaceLine), (refused & RENAME_NOREPLACE) != 0 ? 1u : 0u);
  EXPECT_EQ(site.LogCount(kExchangeLine), (refused & RENAME_EXCHANGE) != 0 ? 1u : 0u);
}

// A change that the file system refuses (a move onto another mount) is refused, and the log says
// which call failed and why.
TEST_P(WeakerFileSystemsTest, AChangeThatFailsNamesTheCallAndItsError) {
  PolicySite site;
  site.Start({site.Home().string() + "/,RWAD-LCRI"}, [](CSUser&) {});
  const fs::path home = site.Home();
  const FolderMount mount(home / "other", home / "mounted");
  if (!mount.Mounted()) GTEST_SKIP() << "no bind mount: " << std::strerror(mount.Error());
  std::ofstream(home / "f.txt") << "f";
  // SFTP answers a failure with its reason, not a refusal of the rights.
  for (const auto& [protocol, answer] :
       {std::pair{"ftp", "550 RNTO failed"}, std::pair{"sftp", "Invalid cross-device link"}}) {
    ExpectRun(site, home,
              {protocol, {{"rename:/f.txt:/mounted/f.txt", false, answer}}, {"f.txt"}, {}});
  }
  const std::string line = "Move of '" + fs::canonical(home).string() + "/f.txt' to '" +
                           fs::canonical(home).string() +
                           "/mounted/f.txt' failed: renameat2: Invalid cross-device link";
  EXPECT_EQ(site.LogCount(line), 2u) << line;
}

// No change needs a hard link: where they are refused too, every change works as well.
TEST(WithoutHardLinksTest, EveryChangeOfNamesWorks) {
  ASSERT_TRUE(RefuseCalls({.renameFlags = RENAME_NOREPLACE | RENAME_EXCHANGE, .links = true}));
  PolicySite site;
  site.Start({site.Home().string() + "/,RWAD-LCRI"}, [](CSUser&) {});
  RunTable(site);
  EXPECT_EQ(site.LogCount("linkat"), 0u);
}

// The home on an sshfs mount, as a server's data often lies on a network or FUSE mount.
TEST(FuseMountTest, EveryChangeOfNamesWorks) {
  PolicySite site;
  const fs::path backing = site.Site().Root() / "backing";
  fs::create_directories(backing);
  const SshfsMount mount(backing, site.Home());
  if (!mount.Mounted()) GTEST_SKIP() << mount.Reason();
  site.Start({site.Home().string() + "/,RWAD-LCRI"}, [](CSUser&) {});
  RunTable(site);
  EXPECT_EQ(site.LogCount(kNoReplaceLine), 1u);
  EXPECT_EQ(site.LogCount(kExchangeLine), 1u);
  EXPECT_EQ(Contents(backing / "web" / "f.txt"), "new");
}

// The home on an sshfs mount served by the ordinary account "nobody", as where a share's server
// runs as an account of its own: what the mount makes is that account's, and it may rename but not
// link another account's file.
class FuseAccountMountTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!mount_.Mounted()) GTEST_SKIP() << mount_.Reason();
    site_.Start({site_.Home().string() + "/,RWAD-LCRI"}, [](CSUser&) {});
  }

  PolicySite site_;
  const fs::path backing_ = SharedFolder(site_, site_.Site().Root() / "backing");
  const SshfsMount mount_{backing_, site_.Home(), "nobody"};
};

TEST_F(FuseAccountMountTest, EveryChangeOfNamesWorks) {
  RunTable(site_);
  EXPECT_EQ(site_.LogCount(kNoReplaceLine), 1u);
  EXPECT_EQ(site_.LogCount(kExchangeLine), 1u);
  EXPECT_EQ(Contents(backing_ / "web" / "f.txt"), "new");
}

// A file of a third account, in folders the mount's account may write in, is moved within its
// folder and into a subfolder, and is found and read under its new name alone.
TEST_F(FuseAccountMountTest, AnotherAccountsFileIsMoved) {
  for (const std::string protocol : {"ftp", "sftp"}) {
    SCOPED_TRACE(protocol);
    const fs::path folder = SharedFolder(site_, backing_ / protocol);
    SharedFolder(site_, folder / "sub");
    for (const char* name : {"a.txt", "b.txt"}) {
      std::ofstream(folder / name) << "theirs";
      ASSERT_EQ(::chown((folder / name).c_str(), 4242, 4242), 0);
      fs::permissions(folder / name, fs::perms(0644));
    }
    const std::string at = "/" + protocol;
    ExpectRun(site_, site_.Home(),
              {protocol,
               {{"rename:" + at + "/a.txt:" + at + "/a2.txt", true},
                {"rename:" + at + "/b.txt:" + at + "/sub/b.txt", true},
                {"cd:" + at, true},
                {"holds:a2.txt", true},
                {"read:" + at + "/a2.txt", true},
                {"cd:" + at + "/sub", true},
                {"holds:b.txt", true},
                {"read:" + at + "/sub/b.txt", true}},
               {},
               {}});
    EXPECT_EQ(Contents(folder / "a2.txt"), "theirs");
    EXPECT_EQ(Contents(folder / "sub" / "b.txt"), "theirs");
    for (const char* name : {"a.txt", "b.txt"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
  }
  for (const auto& entry : fs::recursive_directory_iterator(backing_))
    EXPECT_FALSE(session::IsReservedName(entry.path().filename().string())) << entry.path();
  EXPECT_TRUE(fs::is_empty(site_.Site().HomePath() / "uploads"));
}

}  // namespace
}  // namespace kest::test::ftp
