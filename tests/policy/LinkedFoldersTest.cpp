// Folders an administrator writes through symbolic links (a domain folder, a home, a rule's
// folder) are the places the links lead to, for every protocol alike: a session starts at its
// home as "/", and a rule is judged where its folder leads, also when a user moves or removes a
// link it leads through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PolicySite.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

void MakeFiles(const fs::path& home, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    fs::create_directories((home / file).parent_path());
    std::ofstream(home / file) << "secret";
  }
}

// What the web logged since line `from`, less the lines every connection logs (its start, TLS and
// end): each request's line and its login's.
std::vector<std::string> RequestLines(PolicySite& site, size_t from) {
  const std::vector<std::string>& lines = site.Site().LogLines();
  std::vector<std::string> requests;
  for (size_t i = from; i < lines.size(); ++i) {
    if (!lines[i].ends_with("connected ") && lines[i].find("] TLS") == std::string::npos)
      requests.push_back(lines[i]);
  }
  return requests;
}

// Those lines of the web steps of rights_client.py: each request is logged alike, refused or not,
// whatever refused it.
std::vector<std::string> RequestLinesOf(const std::vector<Step>& steps) {
  const std::map<std::string, std::string> methods = {
      {"read", "GET"}, {"write", "PUT"}, {"delete", "DELETE"}, {"post", "POST"}};
  std::vector<std::string> lines;
  for (const Step& step : steps) {
    const size_t colon = step.operation.find(':');
    const std::string name = step.operation.substr(0, colon);
    std::string path = step.operation.substr(colon + 1);
    if (name == "post") path = path.substr(0, path.rfind('/')) + "/?T";  // the form's folder
    lines.push_back("[127.0.0.1] " + methods.at(name) + " " + path + " HTTP/1.1");
    lines.push_back("[127.0.0.1] USER 'alice'");
  }
  return lines;
}

// A home written through a link, its own or the domain folder's, with "ASL" off: every protocol
// starts there as "/" (OpenSSH's sftp asks where "." is first), relative paths reach it, and FTP's
// PWD and LIST right after the login show it. A virtual folder whose folder and place are written
// through links is reached there too.
TEST(LinkedFoldersTest, AHomeWrittenThroughALinkIsWhereEverySessionStarts) {
  const struct {
    std::string name;
    std::string domainFolder;  // below the data folder; empty: the site's root as it is
    std::string home;          // below the data folder
  } cases[] = {
      {"domain folder through a link", "files", "files/alice"},
      {"home through a link", "", "filesln/alice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PolicySite site;
    const fs::path data = site.Site().HomePath();
    for (const char* link : {"files", "filesln"})
      fs::create_directory_symlink(site.Site().Root(), data / link);
    MakeFiles(data / "shared", {"s.txt"});
    fs::create_directory_symlink(data / "shared", data / "sharedln");
    CSDomain& domain = site.Site().Domain();
    if (!c.domainFolder.empty()) domain.baseFolder = (data / c.domainFolder).string() + "/";
    const std::string home = (data / c.home).string() + "/";
    ASSERT_TRUE(domain.AddVirtualFolder("pub", (data / "sharedln").string() + "/", home));
    site.Start({home + ",RWAD-LCRI", (data / "sharedln").string() + "/,RWAD-LCRI"},
               [&](CSUser& user) { user.home = home; });
    MakeFiles(site.Home(), {"a.txt"});
    const ClientRun runs[] = {
        {"openssh",
         {{"pwd:/", true},
          {"holds:a.txt", true},
          {"read:a.txt", true},
          {"write:b.txt", true},
          {"list:.", true},
          {"read:/pub/s.txt", true}},
         {"b.txt"},
         {}},
        {"sftp",
         {{"pwd:/", true},
          {"holds:a.txt", true},
          {"read:a.txt", true},
          {"list:.", true},
          {"write:c.txt", true},
          {"read:/pub/s.txt", true}},
         {"c.txt"},
         {}},
        {"ftp",
         {{"pwd:/", true},
          {"holds:a.txt", true},
          {"read:a.txt", true},
          {"write:d.txt", true},
          {"cd:/pub", true},
          {"read:s.txt", true}},
         {"d.txt"},
         {}},
        {"web", {{"read:/a.txt", true}, {"list:", true}, {"write:/e.txt", true}}, {"e.txt"}, {}},
        {"scp", {{"read:a.txt", true}, {"write:f.txt", true}}, {"f.txt"}, {}},
    };
    for (const ClientRun& run : runs) {
      SCOPED_TRACE(run.protocol);
      ExpectRun(site, site.Home(), run);
    }
  }
}

// A link in the home through which a rule's folder is reached, or to which a rule's spelling
// would then lead, is moved or removed only when that lets the user read nothing it cannot read
// now; other links move and go.
TEST(LinkedFoldersTest, ALinkARuleLeadsThroughMovesOnlyWhenNothingBecomesReadable) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // made in the home: name, target
    std::vector<std::string> rules;  // relative to the home as written: "folder/,letters"
    std::vector<std::string> files;  // made below the home
    std::vector<ClientRun> runs;
  } cases[] = {
      {"a rule's link",
       {{"lnkbox", "box"}, {"free", "open"}},
       {",RWAD-LCRI", "lnkbox/vault2/,-WA--LC-I"},
       {"box/vault2/secret.txt", "open/o.txt"},
       {{"sftp",
         {{"read:/box/vault2/secret.txt", false},
          {"rename:/lnkbox:/moved", false},
          {"delete:/lnkbox", false},
          {"read:/box/vault2/secret.txt", false},
          {"rename:/free:/free2", true},
          {"delete:/free2", true}},
         {"lnkbox", "box/vault2/secret.txt", "open/o.txt"},
         {"moved", "free", "free2"}},
        {"ftp",
         {{"rename:lnkbox:moved", false},
          {"delete:lnkbox", false},
          {"read:box/vault2/secret.txt", false},
          {"delete:free", true}},
         {"lnkbox", "box/vault2/secret.txt"},
         {"moved", "free"}},
        // The link refused as the rights refuse a deletion: a DELETE, and a form upload of a file
        // of the link's name.
        {"web",
         {{"delete:/lnkbox", false, ": 403"},
          {"post:/lnkbox", false, ": 403"},
          {"delete:/box/vault2/secret.txt", false, ": 403"},
          {"delete:/free", true}},
         {"lnkbox", "box/vault2/secret.txt"},
         {"free"}}}},
      {"a link moved where a rule leads",
       {{"lnkbox", "box"}},
       {",-WA--LC-I", "pub/,RWAD-LCRI"},
       {"box/secret.txt"},
       {{"sftp",
         {{"rename:/lnkbox:/pub", false},
          {"read:/pub/secret.txt", false},
          {"rename:/lnkbox:/other", true}},
         {"box/secret.txt", "other"},
         {"pub", "lnkbox"}}}},
  };
  for (const auto& c : cases) {
    PolicySite site;
    std::vector<std::string> rules;
    for (const std::string& rule : c.rules) rules.push_back(site.Home().string() + "/" + rule);
    site.Start(rules, [](CSUser&) {});
    for (const ClientRun& run : c.runs) {
      SCOPED_TRACE(c.name + " " + run.protocol + " " + run.steps.front().operation);
      fs::remove_all(site.Home());
      fs::create_directories(site.Home());
      for (const auto& [name, target] : c.links)
        fs::create_directory_symlink(target, site.Home() / name);
      MakeFiles(site.Home(), c.files);
      const size_t logged = site.Site().LogLines().size();
      ExpectRun(site, site.Home(), run);
      if (run.protocol == "web") {
        EXPECT_EQ(RequestLines(site, logged), RequestLinesOf(run.steps));
      }
    }
  }
}

// A user's rules are placed once and kept between its checks, but a link moved through the server
// by any session is seen by the next check of every other: once another user moves a link to the
// name a rule of the user's is written through, what the link leads to is judged by that rule.
TEST(LinkedFoldersTest, ALinkMovedByAnotherSessionIsSeenByTheNextCheck) {
  PolicySite site;
  const fs::path home = site.Home();
  (void)site.Site().AddUser("bob", PolicySite::kPassword, home.string() + "/", true,
                            {home.string() + "/,RWAD-LCRI"});
  site.Start({home.string() + "/,RWAD-LCRI", (home / "lnk").string() + "/,-WA--LC-I"},
             [](CSUser&) {});
  MakeFiles(home, {"box/secret.txt"});
  fs::create_directory_symlink("box", home / "other");
  ClientSession alice(site, "sftp", {"read:/box/secret.txt", "await", "read:/box/secret.txt"});
  ClientSession bob(site, "ftp", {"await", "rename:other:lnk"}, "bob");
  ASSERT_EQ(bob.Line(), "waiting");
  EXPECT_EQ(alice.Line(), "ok");
  ASSERT_EQ(alice.Line(), "waiting");
  bob.Go();
  EXPECT_EQ(bob.Line(), "ok");
  alice.Go();
  EXPECT_EQ(alice.Line().substr(0, 2), "no");
  EXPECT_EQ(alice.Exit(), 0);
  EXPECT_EQ(bob.Exit(), 0);
}

}  // namespace
}  // namespace kest::test::ftp
