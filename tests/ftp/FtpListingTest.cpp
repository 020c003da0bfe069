#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "FtpTransferSupport.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;


// True when a LIST line of the output names `name`.
bool Listed(const std::string& output, const std::string& name) {
  for (const std::string& line : LinesWith(output, "line ")) {
    if (line.size() > 59 && line.substr(59) == name) return true;
  }
  return false;
}

void SetModified(const fs::path& path, time_t seconds) {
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

  ClientRun Steps(const std::vector<std::string>& steps) {
    std::vector<std::string> all = {"plain", "login:alice:Secret1"};
    all.insert(all.end(), steps.begin(), steps.end());
    return RunTransferSteps("127.0.0.1", site.Port(), all);
  }
};

TEST_F(FtpListingTest, ListLinesFollowTheUnixLongFormatAndHideHiddenEntriesAndLinks) {
  MakeTree();
  site.Start();
  const ClientRun run = Steps({"list"});
  const std::vector<std::string> lines = LinesWith(run.output, "line ");
  ASSERT_EQ(lines.size(), 2u) << run.output << run.errors;
  const std::regex shape(R"([d-]r-xr-x[r-][w-][x-]   1 owner    group +\d+ [A-Z][a-z]{2} [ \d]\d (\d\d:\d\d| \d{4}) \S.*)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_TRUE(Holds(run.output, "line -r-xr-xrwx   1 owner    group            1234 Jan  5  2019 name.txt\n"))
      << run.output;
  EXPECT_TRUE(Listed(run.output, "sub")) << run.output;
  EXPECT_TRUE(Holds(run.output, "list 226 Transfer Complete")) << run.output;
}

TEST_F(FtpListingTest, ShowHiddenListsEverythingAndFollowSymlinksListsLinks) {
  MakeTree();
  site.Domain().followSymlinks = 1;
  site.Start();
  const ClientRun run = Steps({"list", "nlst"});
  EXPECT_TRUE(Listed(run.output, "link")) << run.output;
  EXPECT_FALSE(Holds(run.output, ".hidden")) << run.output;
  EXPECT_TRUE(Holds(run.output, "name .\n")) << run.output;  // NLST lists "." and ".."
  EXPECT_TRUE(Holds(run.output, "name link\n")) << run.output;
  site.Stop();
  site.Domain().showHiddenFiles = 1;
  site.Domain().followSymlinks = 0;
  site.Start();
  const ClientRun all = Steps({"list"});
  EXPECT_TRUE(Listed(all.output, ".hidden")) << all.output;
  EXPECT_TRUE(Listed(all.output, "..")) << all.output;
  EXPECT_TRUE(Listed(all.output, "link")) << all.output;
}

TEST_F(FtpListingTest, PatternsWithAFolderPartListThatFolderAndKeepTheCurrentFolder) {
  MakeTree();
  site.Start();
  const ClientRun run = Steps({"list:sub/*.txt", "cmd:PWD", "list:-la sub", "nlst:sub/"});
  EXPECT_TRUE(Listed(run.output, "a.txt")) << run.output << run.errors;
  EXPECT_TRUE(Holds(run.output, "cmd 257 \"/\" is current directory")) << run.output;
  EXPECT_TRUE(Listed(run.output, "b.log")) << run.output;
  EXPECT_TRUE(Holds(run.output, "name b.log\n")) << run.output;
  const std::vector<std::string> lines = LinesWith(run.output, "line ");
  EXPECT_EQ(lines.size(), 3u) << run.output;  // a.txt, then a.txt and b.log
}

TEST_F(FtpListingTest, MlsdGivesNamesAndUtcTimesAndMlstDescribesOneEntry) {
  MakeTree();
  const std::string utf8 = "gr\xC3\xBC\xC3\x9F" "e mit blank";
  const std::string longName(200, 'L');
  WriteText(Home() / utf8, "u");
  WriteText(Home() / longName, "l");
  site.Start();
  const ClientRun run = Steps({"mlsd", "cmd:MLST name.txt", "cmd:MLST", "cmd:OPTS MLST size;modify;"});
  EXPECT_TRUE(Holds(run.output, "mlsd name.txt file 1234 20190105090700\n")) << run.output << run.errors;
  EXPECT_TRUE(Holds(run.output, "mlsd sub dir ")) << run.output;
  EXPECT_TRUE(Holds(run.output, "mlsd " + utf8 + " file 1 ")) << run.output;
  EXPECT_TRUE(Holds(run.output, "mlsd " + longName + " file 1 ")) << run.output;
  EXPECT_FALSE(Holds(run.output, "mlsd link")) << run.output;
  EXPECT_TRUE(Holds(run.output, "cmd 250-Listing name.txt\n type=file;size=1234;create=")) << run.output;
  EXPECT_TRUE(Holds(run.output, ";modify=20190105090700; name.txt\n250 End\n")) << run.output;
  EXPECT_TRUE(Holds(run.output, "cmd 250-Listing /\n type=dir;size=0;")) << run.output;
  EXPECT_TRUE(Holds(run.output, "cmd 501 OPTS option invalid or unsupported...")) << run.output;
}

TEST_F(FtpListingTest, OptsMlstChoosesTheFacts) {
  MakeTree();
  site.Domain().machineListings = 1;
  site.Start();
  const ClientRun run = Steps({"cmd:OPTS MLST size;modify;", "cmd:MLST name.txt"});
  EXPECT_TRUE(Holds(run.output, "cmd 200  MLST OPTS size;modify;\n")) << run.output << run.errors;
  EXPECT_TRUE(Holds(run.output, "\n size=1234;modify=20190105090700; name.txt\n")) << run.output;
}

TEST_F(FtpListingTest, ListingLimitCutsTheListingAndSaysSo) {
  for (int i = 0; i < 5; ++i) WriteText(Home() / ("f" + std::to_string(i)), "x");
  fs::create_directories(Home() / "empty");
  site.Domain().listingLimit = 2;
  site.Start();
  const ClientRun run = Steps({"list", "list:empty"});
  EXPECT_EQ(LinesWith(run.output, "line ").size(), 2u) << run.output << run.errors;
  EXPECT_TRUE(Holds(run.output, "list 226 Transfer Complete (limit 2 reached).\n")) << run.output;
  EXPECT_TRUE(Holds(run.output, "list 226 Transfer Complete\n")) << run.output;
}

TEST_F(FtpListingTest, CompressedListings) {
  MakeTree();
  fs::create_directories(Home() / "empty");
  site.Start();
  const ClientRun run = Steps({"zlist", "zlist:empty"});
  EXPECT_TRUE(Listed(run.output, "name.txt")) << run.output << run.errors;
  EXPECT_TRUE(Holds(run.output, "raw 0\n")) << run.output;  // an empty folder sends no bytes
  EXPECT_FALSE(Holds(run.output, "error")) << run.output;
}

TEST_F(FtpListingTest, VirtualFoldersPlacedHereAreListedAsFolders) {
  MakeTree();
  fs::create_directories(site.Root() / "shared");
  site.Start();
  site.Server()->VirtualFolders().AddEntry("pub", (site.Root() / "shared").string() + "/", Home().string() + "/");
  const ClientRun run = Steps({"list", "list:*.txt"});
  EXPECT_TRUE(Holds(run.output, "line dr-xr-xrwx   1 owner    group               0 ")) << run.output << run.errors;
  EXPECT_EQ(LinesWith(run.output, "line ").size(), 4u) << run.output;  // 2, pub, then name.txt
}

TEST_F(FtpListingTest, LineBreaksInNamesNeverBreakALine) {
  WriteText(Home() / "bad\r\nname", "x");
  site.Start();
  const ClientRun run = Steps({"nlst", "list"});
  EXPECT_TRUE(Holds(run.output, "name bad??name\n")) << run.output << run.errors;
  EXPECT_TRUE(Listed(run.output, "bad??name")) << run.output;
}

}  // namespace
}  // namespace kest::test::ftp
