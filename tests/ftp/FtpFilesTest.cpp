#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "FtpTransferSupport.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

class FtpFilesTest : public AliceSiteTest {
protected:
  // Starts the site and logs alice in on a raw control connection.
  FtpControl& LoggedIn() {
    site.Start();
    control_ = std::make_unique<FtpControl>(site.Port());
    (void)control_->ReadReply();
    EXPECT_EQ(control_->Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
    return *control_;
  }

  std::unique_ptr<FtpControl> control_;
};

TEST_F(FtpFilesTest, MakeAndRemoveFolders) {
  FtpControl& ftp = LoggedIn();
  EXPECT_EQ(ftp.Command("MKD a/b/c"), "250 MKD command successful\r\n");
  EXPECT_TRUE(fs::is_directory(Home() / "a" / "b" / "c"));
  EXPECT_EQ(ftp.Command("XMKD with blank"), "250 MKD command successful\r\n");
  EXPECT_TRUE(fs::is_directory(Home() / "with blank"));
  EXPECT_EQ(ftp.Command("RMD a"), "550 RMD failed...\r\n");  // not empty
  EXPECT_EQ(ftp.Command("RMD a/b/c"), "250 RMD command successful\r\n");
  EXPECT_FALSE(fs::exists(Home() / "a" / "b" / "c"));
  EXPECT_EQ(ftp.Command("MKD ../outside"), "550 MKD permission denied...\r\n");
  EXPECT_FALSE(fs::exists(site.Root() / "outside"));
}

TEST_F(FtpFilesTest, DeleteWithWildcardsKeepsFoldersAndSaysSo) {
  for (const char* name : {"a.tmp", "b.tmp", "keep.txt"}) WriteText(Home() / name, "x");
  fs::create_directories(Home() / "dir.tmp");
  FtpControl& ftp = LoggedIn();
  EXPECT_EQ(ftp.Command("DELE *.tmp"), "550 DELE failed...\r\n");
  EXPECT_FALSE(fs::exists(Home() / "a.tmp"));
  EXPECT_FALSE(fs::exists(Home() / "b.tmp"));
  EXPECT_TRUE(fs::exists(Home() / "keep.txt"));
  EXPECT_TRUE(fs::is_directory(Home() / "dir.tmp"));
  EXPECT_EQ(ftp.Command("DELE keep.txt"), "250 DELE command successful\r\n");
  EXPECT_EQ(ftp.Command("DELE keep.txt"), "550 DELE failed...\r\n");
}

TEST_F(FtpFilesTest, DeletingALinkKeepsItsTarget) {
  WriteText(Home() / "target.txt", "t");
  fs::create_symlink(Home() / "target.txt", Home() / "link");
  FtpControl& ftp = LoggedIn();
  EXPECT_EQ(ftp.Command("DELE link"), "250 DELE command successful\r\n");
  EXPECT_FALSE(fs::is_symlink(Home() / "link"));
  EXPECT_TRUE(fs::exists(Home() / "target.txt"));
}

TEST_F(FtpFilesTest, RenameNeverReplacesAnExistingFile) {
  WriteText(Home() / "a.txt", "source");
  WriteText(Home() / "b.txt", "target");
  FtpControl& ftp = LoggedIn();
  EXPECT_EQ(ftp.Command("RNFR missing"), "350 requested file action pending further information\r\n");
  EXPECT_EQ(ftp.Command("RNTO other"), "550 RNTO failed...\r\n");
  EXPECT_EQ(ftp.Command("RNFR a.txt"), "350 requested file action pending further information\r\n");
  EXPECT_EQ(ftp.Command("RNTO b.txt"), "550 RNTO failed...\r\n");
  EXPECT_EQ(ReadAll(Home() / "b.txt"), "target");
  EXPECT_EQ(ftp.Command("RNTO c d.txt"), "250 RNTO command successful\r\n");
  EXPECT_EQ(ReadAll(Home() / "c d.txt"), "source");
  EXPECT_FALSE(fs::exists(Home() / "a.txt"));
}

TEST_F(FtpFilesTest, TimesAreReadAndSetInUtc) {
  WriteText(Home() / "f.txt", "x");
  fs::create_directories(Home() / "dir");
  FtpControl& ftp = LoggedIn();
  EXPECT_EQ(ftp.Command("MFMT 20200102030405 f.txt"), "253 File date/time updated...\r\n");
  EXPECT_EQ(ftp.Command("MDTM f.txt"), "213 20200102030405\r\n");
  struct stat info {};
  ASSERT_EQ(::stat((Home() / "f.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1577934245);
  EXPECT_EQ(ftp.Command("MDTM 20210228235960 f.txt"), "253 File date/time updated...\r\n");
  EXPECT_EQ(ftp.Command("MFMT f.txt"), "213 20210301000000\r\n");
  EXPECT_EQ(ftp.Command("MFMT 20200230120000 f.txt"), "253 File date/time updated...\r\n");
  EXPECT_EQ(ftp.Command("MDTM f.txt"), "213 20200301120000\r\n");
  for (const char* bad : {"MFMT 19000101000000 f.txt", "MFMT 20201301000000 f.txt", "MFMT 20200132000000 f.txt"}) {
    EXPECT_EQ(ftp.Command(bad), "550 File not found...\r\n") << bad;
  }
  EXPECT_EQ(ftp.Command("MFMT 20200102030405 dir"), "550 Update error...\r\n");
  EXPECT_EQ(ftp.Command("MDTM missing"), "550 File not found...\r\n");
  EXPECT_EQ(ftp.Command("MDTM"), "500 Missing argument...\r\n");
}

TEST_F(FtpFilesTest, SizeAndStatOfOneFile) {
  WriteText(Home() / "f.txt", std::string(1234, 'x'));
  fs::create_directories(Home() / "dir");
  FtpControl& ftp = LoggedIn();
  EXPECT_EQ(ftp.Command("SIZE f.txt"), "213 1234\r\n");
  EXPECT_EQ(ftp.Command("SIZE dir"), "213 0\r\n");
  EXPECT_EQ(ftp.Command("SIZE missing"), "550 Can't check for file existence...\r\n");
  EXPECT_EQ(ftp.Command("SIZE ../../etc/passwd"), "550 Access is denied...\r\n");
  const std::string stat = ftp.Command("STAT f.txt");
  EXPECT_TRUE(stat.starts_with("213-Status\r\n-r-xr-xrwx   1 owner    group            1234 ")) << stat;
  EXPECT_TRUE(stat.ends_with(" f.txt\r\n213 End.\r\n")) << stat;
  EXPECT_EQ(ftp.Command("STAT"), "500 Missing argument...\r\n");
}

TEST_F(FtpFilesTest, XcrcGivesTheCrc32) {
  WriteText(Home() / "digits file", "123456789");
  WriteText(Home() / "empty", "");
  FtpControl& ftp = LoggedIn();
  EXPECT_EQ(ftp.Command("XCRC \"digits file\""), "250 CBF43926\r\n");
  EXPECT_EQ(ftp.Command("XCRC empty"), "250 0\r\n");
  EXPECT_EQ(ftp.Command("XCRC missing"), "550 File not found...\r\n");
  EXPECT_EQ(ftp.Command("XCRC"), "501 XCRC: Invalid parameter...\r\n");
}

TEST_F(FtpFilesTest, SiteChmodChangesThePermissionBitsOrFails) {
  WriteText(Home() / "f.txt", "x");
  FtpControl& ftp = LoggedIn();
  EXPECT_EQ(ftp.Command("SITE CHMOD 640 f.txt"), "253 Attributes modified\r\n");
  EXPECT_EQ(fs::status(Home() / "f.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(ftp.Command("SITE CHMOD 4755 f.txt"), "253 Attributes modified\r\n");
  EXPECT_EQ(fs::status(Home() / "f.txt").permissions(), fs::perms(0755));  // never set-id
  EXPECT_EQ(ftp.Command("SITE CHMOD 755 missing"), "550 SITE CHMOD failed...\r\n");
  EXPECT_EQ(ftp.Command("SITE CHMOD 9z f.txt"), "501 SITE CHMOD: Invalid parameter...\r\n");
}

// Within one session: without the deletions the third upload would pass the quota.
TEST_F(FtpFilesTest, DeleteLowersTheUsedSpaceOfAQuotaUser) {
  site.UpdateUser(aliceId, [](CSUser& user) { user.quota = 1; });
  WriteRandomFile(Local() / "big.bin", 600 * 1024);
  site.Start();
  const std::string big = (Local() / "big.bin").string();
  const ProgramRun run =
      RunTransferSteps("127.0.0.1", site.Port(),
                       {"plain", "login:alice:Secret1", "stor:" + big + ":big.bin",
                        "cmd:DELE big.bin", "stor:" + big + ":big.bin", "cmd:DELE big*",
                        "stor:" + big + ":big.bin", "stor:" + big + ":second.bin"});
  EXPECT_EQ(run.out.find("error"), run.out.rfind("error")) << run.out << run.err;
  EXPECT_NE(run.out.find("stor 226"), std::string::npos) << run.out;
  // The last upload alone passes the quota (its error is the 552 reply or the data connection
  // the server ended).
  const size_t lastLine = run.out.rfind('\n', run.out.size() - 2);
  EXPECT_EQ(run.out.compare(lastLine + 1, 6, "error "), 0) << run.out;
  EXPECT_TRUE(SameContents(Local() / "big.bin", Home() / "big.bin"));
}

}  // namespace
}  // namespace kest::test::ftp
