/*
 * Runs a client program against a live site and checks the text it prints for LIST, NLST, MLSD and
 * MLST. A test builds files on disk, sets switches on the domain, starts the site and passes a
 * list of steps, which the client carries out in one session. The output marks its source by the
 * first word of a line, such as line, name, mlsd or cmd, and the checks search for those words.
 * Switches are set while the site is stopped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FtpTransferSupport.h"
#include "tests/support/WholeMatch.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;


// True when a LIST line of the output names `name`.
bool Listed(const std::string& output, const std::string& name) {
  // The lines come back without their first word, so the name sits at offset 59 as in the LIST
  // format. A line no longer than that has no name to compare and is skipped.
  for (const std::string& line : LinesWith(output, "line ")) {
    if (line.size() > 59 && line.substr(59) == name) return true;
  }
  return false;
}

void SetModified(const fs::path& path, time_t seconds) {
  // The first element is the access time, the second the modification time. A failed assertion
  // here ends this helper but not the test that called it.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class FtpListingTest : public AliceSiteTest {
protected:
  // name.txt (1234 bytes, 2019-01-05 09:07:00 UTC), sub/ with a.txt and b.log, .hidden, and a
  // link to name.txt.
  void MakeTree() {
    WriteText(Home() / "name.txt", std::string(1234, 'x'));
    SetModified(Home() / "name.txt", 1546679220);
    fs::create_directories(Home() / "sub");
    WriteText(Home() / "sub" / "a.txt", "a");
    WriteText(Home() / "sub" / "b.log", "b");
    WriteText(Home() / ".hidden", "h");
    fs::create_symlink(Home() / "name.txt", Home() / "link");
  }

  // Puts an unencrypted connection and alice's login before the given steps, so tests name just
  // what comes after them.
  ProgramRun Steps(const std::vector<std::string>& steps) {
    std::vector<std::string> all = {"plain", "login:alice:Secret1"};
    all.insert(all.end(), steps.begin(), steps.end());
    return RunTransferSteps("127.0.0.1", site.Port(), all);
  }
};

TEST_F(FtpListingTest, ListLinesFollowTheUnixLongFormatAndHideHiddenEntriesAndLinks) {
  MakeTree();
  site.Start();
  const ProgramRun run = Steps({"list"});
  const std::vector<std::string> lines = LinesWith(run.out, "line ");
  // The tree has four entries at its top; .hidden and link are left out, which leaves name.txt and
  // sub.
  ASSERT_EQ(lines.size(), 2u) << run.out << run.err;
  // The group before the name takes either a time such as 09:07 or a blank and a year: name.txt is
  // from 2019, while sub was made just now.
  const std::string shape =
      "[d-]r-xr-x[r-][w-][x-]   1 owner    group +[0-9]+ [A-Z][a-z]{2} [ 0-9][0-9] "
      "([0-9]{2}:[0-9]{2}| [0-9]{4}) [^ ].*";
  for (const std::string& line : lines) EXPECT_TRUE(WholeMatch(line, shape)) << line;
  EXPECT_TRUE(
      Holds(run.out, "line -r-xr-xrwx   1 owner    group            1234 Jan  5  2019 name.txt\n"))
      << run.out;
  EXPECT_TRUE(Listed(run.out, "sub")) << run.out;
  EXPECT_TRUE(Holds(run.out, "list 226 Transfer Complete")) << run.out;
}

TEST_F(FtpListingTest, ShowHiddenListsEverythingAndFollowSymlinksListsLinks) {
  MakeTree();
  site.Domain().followSymlinks = 1;
  site.Start();
  const ProgramRun run = Steps({"list", "nlst"});
  EXPECT_TRUE(Listed(run.out, "link")) << run.out;
  EXPECT_FALSE(Holds(run.out, ".hidden")) << run.out;
  EXPECT_TRUE(Holds(run.out, "name .\n")) << run.out;  // NLST lists "." and ".."
  EXPECT_TRUE(Holds(run.out, "name link\n")) << run.out;
  // The second half swaps the switches: with hidden entries shown, the link is listed even though
  // followSymlinks is off again, and so is the parent folder.
  site.Stop();
  site.Domain().showHiddenFiles = 1;
  site.Domain().followSymlinks = 0;
  site.Start();
  const ProgramRun all = Steps({"list"});
  EXPECT_TRUE(Listed(all.out, ".hidden")) << all.out;
  EXPECT_TRUE(Listed(all.out, "..")) << all.out;
  EXPECT_TRUE(Listed(all.out, "link")) << all.out;
}

TEST_F(FtpListingTest, PatternsWithAFolderPartListThatFolderAndKeepTheCurrentFolder) {
  MakeTree();
  site.Start();
  // PWD comes right after the pattern listing to show that sub was read without entering it. The
  // -la before a folder is taken as options, not as part of the path.
  const ProgramRun run = Steps({"list:sub/*.txt", "cmd:PWD", "list:-la sub", "nlst:sub/"});
  EXPECT_TRUE(Listed(run.out, "a.txt")) << run.out << run.err;
  EXPECT_TRUE(Holds(run.out, "cmd 257 \"/\" is current directory")) << run.out;
  EXPECT_TRUE(Listed(run.out, "b.log")) << run.out;
  EXPECT_TRUE(Holds(run.out, "name b.log\n")) << run.out;
  const std::vector<std::string> lines = LinesWith(run.out, "line ");
  EXPECT_EQ(lines.size(), 3u) << run.out;  // a.txt, then a.txt and b.log
}

TEST_F(FtpListingTest, MlsdGivesNamesAndUtcTimesAndMlstDescribesOneEntry) {
  MakeTree();
  // The literal is split before the e because a hex escape would otherwise take that letter in as
  // one more digit.
  const std::string utf8 = "gr\xC3\xBC\xC3\x9F" "e mit blank";
  const std::string longName(200, 'L');
  WriteText(Home() / utf8, "u");
  WriteText(Home() / longName, "l");
  site.Start();
  // MLSD and MLST answer without machineListings being set here, but OPTS MLST is refused; the
  // next test sets the switch and gets a 200.
  const ProgramRun run =
      Steps({"mlsd", "cmd:MLST name.txt", "cmd:MLST", "cmd:OPTS MLST size;modify;"});
  EXPECT_TRUE(Holds(run.out, "mlsd name.txt file 1234 20190105090700\n")) << run.out << run.err;
  EXPECT_TRUE(Holds(run.out, "mlsd sub dir ")) << run.out;
  EXPECT_TRUE(Holds(run.out, "mlsd " + utf8 + " file 1 ")) << run.out;
  EXPECT_TRUE(Holds(run.out, "mlsd " + longName + " file 1 ")) << run.out;
  EXPECT_FALSE(Holds(run.out, "mlsd link")) << run.out;
  EXPECT_TRUE(Holds(run.out, "cmd 250-Listing name.txt\n type=file;size=1234;create=")) << run.out;
  EXPECT_TRUE(Holds(run.out, ";modify=20190105090700; name.txt\n250 End\n")) << run.out;
  // MLST without a name describes the current folder, with a size of 0.
  EXPECT_TRUE(Holds(run.out, "cmd 250-Listing /\n type=dir;size=0;")) << run.out;
  EXPECT_TRUE(Holds(run.out, "cmd 501 OPTS option invalid or unsupported...")) << run.out;
}

TEST_F(FtpListingTest, OptsMlstChoosesTheFacts) {
  MakeTree();
  site.Domain().machineListings = 1;
  site.Start();
  const ProgramRun run = Steps({"cmd:OPTS MLST size;modify;", "cmd:MLST name.txt"});
  EXPECT_TRUE(Holds(run.out, "cmd 200  MLST OPTS size;modify;\n")) << run.out << run.err;
  EXPECT_TRUE(Holds(run.out, "\n size=1234;modify=20190105090700; name.txt\n")) << run.out;
}

TEST_F(FtpListingTest, ListingLimitCutsTheListingAndSaysSo) {
  // Five files and a folder make six entries, so a limit of 2 cuts the first listing. The empty
  // folder stays under the limit, adds no lines to the count and gets the plain reply.
  for (int i = 0; i < 5; ++i) WriteText(Home() / ("f" + std::to_string(i)), "x");
  fs::create_directories(Home() / "empty");
  site.Domain().listingLimit = 2;
  site.Start();
  const ProgramRun run = Steps({"list", "list:empty"});
  EXPECT_EQ(LinesWith(run.out, "line ").size(), 2u) << run.out << run.err;
  EXPECT_TRUE(Holds(run.out, "list 226 Transfer Complete (limit 2 reached).\n")) << run.out;
  EXPECT_TRUE(Holds(run.out, "list 226 Transfer Complete\n")) << run.out;
}

TEST_F(FtpListingTest, CompressedListings) {
  MakeTree();
  fs::create_directories(Home() / "empty");
  site.Start();
  const ProgramRun run = Steps({"zlist", "zlist:empty"});
  EXPECT_TRUE(Listed(run.out, "name.txt")) << run.out << run.err;
  EXPECT_TRUE(Holds(run.out, "raw 0\n")) << run.out;  // an empty folder sends no bytes
  EXPECT_FALSE(Holds(run.out, "error")) << run.out;
}

TEST_F(FtpListingTest, VirtualFoldersPlacedHereAreListedAsFolders) {
  MakeTree();
  fs::create_directories(site.Root() / "shared");
  site.Start();
  // Added to the running server, so the entry must take effect without a restart. The listing of
  // *.txt leaves pub out, since its name does not match.
  site.Server()->VirtualFolders().AddEntry("pub", (site.Root() / "shared").string() + "/", Home().string() + "/");
  const ProgramRun run = Steps({"list", "list:*.txt"});
  EXPECT_TRUE(Holds(run.out, "line dr-xr-xrwx   1 owner    group               0 "))
      << run.out << run.err;
  EXPECT_EQ(LinesWith(run.out, "line ").size(), 4u) << run.out;  // 2, pub, then name.txt
}

TEST_F(FtpListingTest, LineBreaksInNamesNeverBreakALine) {
  // Linux allows CR and LF in a file name; sent as they are, they would split one entry into two
  // lines.
  WriteText(Home() / "bad\r\nname", "x");
  site.Start();
  const ProgramRun run = Steps({"nlst", "list"});
  EXPECT_TRUE(Holds(run.out, "name bad??name\n")) << run.out << run.err;
  EXPECT_TRUE(Listed(run.out, "bad??name")) << run.out;
}

}  // namespace
}  // namespace kest::test::ftp
