/*
 * Sends FTP file commands to a running site and checks both the exact reply and what happened in
 * alice's home folder on disk. Most tests prepare their files, call LoggedIn() and then talk over
 * one raw control connection. The quota test instead runs a scripted client, because it needs real
 * uploads. The last test downloads through a passive connection while the process is nearly out of
 * file descriptors, which reaches the server because it runs in the same process.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FtpTransferSupport.h"
#include "tests/support/DescriptorsTaken.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

class FtpFilesTest : public AliceSiteTest {
protected:
  // Starts the site and logs alice in on a raw control connection.
  FtpControl& LoggedIn() {
    // Settings such as a user's quota are changed before the site starts, so a test calls this
    // after its preparations and only once. The greeting has to be read first, or each later
    // command would be compared with the reply to the one before. The fixture owns the connection,
    // so the returned reference is good until the test ends.
    site.Start();
    control_ = std::make_unique<FtpControl>(site.Port());
    (void)control_->ReadReply();
    EXPECT_EQ(control_->Login("alice", "Secret1"), "230-Logged on\r\n230 \r\n");
    return *control_;
  }

  std::unique_ptr<FtpControl> control_;
};

// MKD creates missing parents and takes the rest of the line as one name, blanks included. RMD
// removes just the last folder of the path, and only when it is empty, so a/b is still there after
// a/b/c has gone.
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
  // The pattern matches two files and a folder. The folder turns the reply into 550 although both
  // files are deleted, so a 550 here does not mean that nothing changed.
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
  // is_symlink() looks at the link itself, where exists() would follow it to the target.
  EXPECT_FALSE(fs::is_symlink(Home() / "link"));
  EXPECT_TRUE(fs::exists(Home() / "target.txt"));
}

TEST_F(FtpFilesTest, RenameNeverReplacesAnExistingFile) {
  WriteText(Home() / "a.txt", "source");
  WriteText(Home() / "b.txt", "target");
  FtpControl& ftp = LoggedIn();
  // RNFR answers 350 even for a missing name; the error comes only with RNTO.
  EXPECT_EQ(ftp.Command("RNFR missing"), "350 requested file action pending further information\r\n");
  EXPECT_EQ(ftp.Command("RNTO other"), "550 RNTO failed...\r\n");
  EXPECT_EQ(ftp.Command("RNFR a.txt"), "350 requested file action pending further information\r\n");
  EXPECT_EQ(ftp.Command("RNTO b.txt"), "550 RNTO failed...\r\n");
  EXPECT_EQ(ReadAll(Home() / "b.txt"), "target");
  // No new RNFR is sent: the name given before survives the refused RNTO, so a client can try
  // again with another target.
  EXPECT_EQ(ftp.Command("RNTO c d.txt"), "250 RNTO command successful\r\n");
  EXPECT_EQ(ReadAll(Home() / "c d.txt"), "source");
  EXPECT_FALSE(fs::exists(Home() / "a.txt"));
}

TEST_F(FtpFilesTest, TimesAreReadAndSetInUtc) {
  WriteText(Home() / "f.txt", "x");
  fs::create_directories(Home() / "dir");
  FtpControl& ftp = LoggedIn();
  // MFMT and MDTM are interchangeable here: with a time before the name either one sets it,
  // without a time either one reads it.
  EXPECT_EQ(ftp.Command("MFMT 20200102030405 f.txt"), "253 File date/time updated...\r\n");
  EXPECT_EQ(ftp.Command("MDTM f.txt"), "213 20200102030405\r\n");
  struct stat info {};
  ASSERT_EQ(::stat((Home() / "f.txt").c_str(), &info), 0);
  // Reading the file's own time proves the text is taken as UTC: 1577923200 is midnight of 2
  // January 2020, and 3:04:05 adds 11045 seconds.
  EXPECT_EQ(info.st_mtime, 1577934245);
  // Values slightly too large carry over instead of failing. Second 60 of 23:59 on 28 February
  // 2021 becomes midnight of 1 March, and 30 February 2020 becomes 1 March, as that February has
  // 29 days.
  EXPECT_EQ(ftp.Command("MDTM 20210228235960 f.txt"), "253 File date/time updated...\r\n");
  EXPECT_EQ(ftp.Command("MFMT f.txt"), "213 20210301000000\r\n");
  EXPECT_EQ(ftp.Command("MFMT 20200230120000 f.txt"), "253 File date/time updated...\r\n");
  EXPECT_EQ(ftp.Command("MDTM f.txt"), "213 20200301120000\r\n");
  // Year 1900, month 13 and day 32 are beyond what is carried over, and they get the same reply as
  // a missing file.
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
  // A folder is no error for SIZE, it counts as 0 bytes. A path that leads out of the home gets
  // its own reply, different from that of a missing file.
  EXPECT_EQ(ftp.Command("SIZE dir"), "213 0\r\n");
  EXPECT_EQ(ftp.Command("SIZE missing"), "550 Can't check for file existence...\r\n");
  EXPECT_EQ(ftp.Command("SIZE ../../etc/passwd"), "550 Access is denied...\r\n");
  const std::string stat = ftp.Command("STAT f.txt");
  // Only the beginning and the end of the listing line are compared; what stands between size and
  // name is left open.
  EXPECT_TRUE(stat.starts_with("213-Status\r\n-r-xr-xrwx   1 owner    group            1234 ")) << stat;
  EXPECT_TRUE(stat.ends_with(" f.txt\r\n213 End.\r\n")) << stat;
  EXPECT_EQ(ftp.Command("STAT"), "500 Missing argument...\r\n");
}

TEST_F(FtpFilesTest, XcrcGivesTheCrc32) {
  WriteText(Home() / "digits file", "123456789");
  WriteText(Home() / "empty", "");
  FtpControl& ftp = LoggedIn();
  // CBF43926 is the standard check value of CRC-32 for the digits 1 to 9. The quotes are not part
  // of the name, and the sum is written without leading zeros, so an empty file gives a single 0.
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
  // The reply reports success although the set-user-ID bit of 4755 is dropped and only 755 is
  // applied.
  EXPECT_EQ(ftp.Command("SITE CHMOD 4755 f.txt"), "253 Attributes modified\r\n");
  EXPECT_EQ(fs::status(Home() / "f.txt").permissions(), fs::perms(0755));  // never set-id
  EXPECT_EQ(ftp.Command("SITE CHMOD 755 missing"), "550 SITE CHMOD failed...\r\n");
  EXPECT_EQ(ftp.Command("SITE CHMOD 9z f.txt"), "501 SITE CHMOD: Invalid parameter...\r\n");
}

// The home folder itself keeps its mode however it is named; a folder inside it is changed
// however it is named.
TEST_F(FtpFilesTest, SiteChmodNeverChangesTheHomeFolderItself) {
  fs::create_directories(Home() / "sub");
  fs::permissions(Home() / "sub", fs::perms(0700));
  // The mode is taken before any command, so each path below is compared with the untouched state.
  // The folder `sub` must exist for "sub/.." to lead back to the home.
  const fs::perms homeMode = fs::status(Home()).permissions();
  FtpControl& ftp = LoggedIn();
  for (const char* path : {"/", ".", "./", "/.", "sub/..", "sub/../"}) {
    EXPECT_TRUE(ftp.Command(std::string("SITE CHMOD 777 ") + path).starts_with("550 ")) << path;
    EXPECT_EQ(fs::status(Home()).permissions(), homeMode) << path;
  }
  EXPECT_EQ(ftp.Command("SITE CHMOD 750 sub/"), "253 Attributes modified\r\n");
  EXPECT_EQ(fs::status(Home() / "sub").permissions(), fs::perms(0750));
  EXPECT_EQ(ftp.Command("SITE CHMOD 755 /sub"), "253 Attributes modified\r\n");
  EXPECT_EQ(fs::status(Home() / "sub").permissions(), fs::perms(0755));
}

// Within one session: without the deletions the third upload would pass the quota.
TEST_F(FtpFilesTest, DeleteLowersTheUsedSpaceOfAQuotaUser) {
  // One file of 600 KiB fits into this quota and two do not. The second and third uploads
  // therefore succeed only if DELE, by name and by pattern, gave the space back, while second.bin
  // has to fail because big.bin is still there.
  site.UpdateUser(aliceId, [](CSUser& user) { user.quota = 1; });
  WriteRandomFile(Local() / "big.bin", 600 * 1024);
  site.Start();
  const std::string big = (Local() / "big.bin").string();
  const ProgramRun run =
      RunTransferSteps("127.0.0.1", site.Port(),
                       {"plain", "login:alice:Secret1", "stor:" + big + ":big.bin",
                        "cmd:DELE big.bin", "stor:" + big + ":big.bin", "cmd:DELE big*",
                        "stor:" + big + ":big.bin", "stor:" + big + ":second.bin"});
  // Equal positions mean that "error" occurs at most once, but they are also equal when it does
  // not occur at all. The check of the last line below rules that out.
  EXPECT_EQ(run.out.find("error"), run.out.rfind("error")) << run.out << run.err;
  EXPECT_NE(run.out.find("stor 226"), std::string::npos) << run.out;
  // The last upload alone passes the quota (its error is the 552 reply or the data connection
  // the server ended).
  const size_t lastLine = run.out.rfind('\n', run.out.size() - 2);
  // The search for the line break starts before the final one, so `lastLine` is the break that
  // ends the last line but one.
  EXPECT_EQ(run.out.compare(lastLine + 1, 6, "error "), 0) << run.out;
  EXPECT_TRUE(SameContents(Local() / "big.bin", Home() / "big.bin"));
}

// A connection to the passive listener an EPSV reply names; -1 when there is none.
int ConnectToPassivePort(const std::string& reply) {
  const size_t open = reply.find("(|||");
  if (!reply.starts_with("229 ") || open == std::string::npos) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // In "229 ... (|||50010|)" the number starts four characters after the parenthesis, and stoi
  // stops at the closing bar. The caller has to close the descriptor returned.
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(reply.substr(open + 4))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The reply to a RETR through a passive connection: its first reply and, after a "150", its last.
std::pair<std::string, std::string> Download(FtpControl& ftp, const std::string& name,
                                             size_t descriptorsLeft = 0) {
  // The passive connection is made before any descriptors are taken, because both of its ends need
  // one.
  const int data = ConnectToPassivePort(ftp.Command("EPSV"));
  EXPECT_GE(data, 0);
  std::pair<std::string, std::string> replies;
  {
    // The inner block gives the descriptors back before the function goes on. With 0 none are
    // taken and this is an ordinary download.
    std::optional<DescriptorsTaken> taken;
    if (descriptorsLeft > 0) taken.emplace(descriptorsLeft);
    ftp.Send("RETR " + name);
    replies.first = ftp.ReadReply();
    // A refusal is the only reply to its RETR, so a second read is made only after a 150. The data
    // itself is never read, which suits files small enough for the socket buffers.
    if (replies.first.starts_with("150 ")) replies.second = ftp.ReadReply();
  }
  if (data >= 0) ::close(data);
  return replies;
}

// One descriptor left: the download's folder cannot be opened (the file is opened right after it,
// before any data connection, so no count lets the one open and not the other). The line names
// the folder and the system's text; the client gets the reply of a file that cannot be opened for
// another reason, and only the want of descriptors is logged.
TEST_F(FtpFilesTest, AFileThatCannotBeOpenedForWantOfDescriptorsIsLogged) {
  WriteText(Home() / "a.txt", "abc");
  // A pipe exists but is refused for RETR, which supplies the reply of a file that cannot be
  // opened for another reason.
  ASSERT_EQ(::mkfifo((Home() / "pipe").c_str(), 0600), 0);
  FtpControl& ftp = LoggedIn();
  // Also the sanitizer's first checks of the types on this path, which take descriptors.
  const std::pair<std::string, std::string> usual = Download(ftp, "pipe");
  EXPECT_TRUE(usual.first.starts_with("550 ")) << usual.first;
  EXPECT_EQ(usual.second, "");

  EXPECT_EQ(Download(ftp, "a.txt", 1), usual);
  // Joining an empty name adds the trailing slash with which the log names the folder.
  const std::string line = "[127.0.0.1] [alice] Could not open '" +
                           (fs::canonical(Home()) / "").string() + "': Too many open files";
  EXPECT_TRUE(site.WaitForLog(line)) << ::testing::PrintToString(site.LogLines());
  // The missing folder fails with descriptors to spare. The count of 1 below shows that neither
  // this refusal nor the one for the pipe was logged.
  EXPECT_TRUE(ftp.Command("RETR missing/a.txt").starts_with("550 "));
  const std::vector<std::string>& lines = site.LogLines();
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.find("Could not open") != std::string::npos; }),
            1);
}

}  // namespace
}  // namespace kest::test::ftp
