// Rules the administrator changes in the configuration while a user works are followed by the
// user's next request, whatever the protocol.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PolicySite.h"
#include "records/CSGroup.h"

namespace kest::test::ftp {
namespace {

namespace fs = std::filesystem;

// The user's rules are read and placed once and kept between its checks (the web's requests, each
// a session of its own, find them kept from the one before), yet a change of its group's rules
// in the configuration is followed by the next request of a long SFTP session and of the web.
TEST(RulesChangeTest, AGroupsRulesChangedInTheConfigurationAreFollowedByTheNextRequest) {
  PolicySite site;
  const fs::path home = site.Home();
  CSGroup group;
  group.id = 5;
  group.name = "staff";
  ASSERT_TRUE(group.SetPermission((home / "box").string() + "/", "R----L--I"));
  ASSERT_TRUE(site.Site().Store().SaveGroup(group));
  site.Start({home.string() + "/,RWAD-LCRI"}, [&](CSUser& user) { user.groupId = group.id; });
  fs::create_directories(home / "box");
  std::ofstream(home / "box" / "f.txt") << "text";
  std::vector<std::unique_ptr<ClientSession>> clients;
  for (const char* protocol : {"web", "sftp"}) {
    clients.push_back(std::make_unique<ClientSession>(
        site, protocol, std::vector<std::string>{"read:/box/f.txt", "await", "read:/box/f.txt"}));
    EXPECT_EQ(clients.back()->Line(), "ok") << protocol;
    ASSERT_EQ(clients.back()->Line(), "waiting") << protocol;
  }
  ASSERT_TRUE(group.SetPermission((home / "box").string() + "/", "-----L--I"));
  ASSERT_TRUE(site.Site().Store().SaveGroup(group));
  for (const std::unique_ptr<ClientSession>& client : clients) {
    client->Go();
    EXPECT_EQ(client->Line().substr(0, 2), "no");
    EXPECT_EQ(client->Exit(), 0);
  }
}

}  // namespace
}  // namespace kest::test::ftp
