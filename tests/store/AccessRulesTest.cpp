/*
 * Tests how stored access rules and temporary bans reach the address lists of servers. Rule texts
 * of the form "list,range" are parsed, loaded from the store into a CUT_AccessControl, and
 * reloaded across domains; a user's own rules are judged directly. FakeServer stands in for a
 * server, with flags that decide whether reload, dump and removal touch it. List 0 allows and list
 * 1 denies, and an allow match wins over a deny match.
 */
#include "store/AccessRules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/BanLists.h"
#include "net/CUT_AccessControl.h"
#include "platform/AtomicFile.h"
#include "platform/CUT_StringList.h"
#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"

namespace {

// A server object as the ban and rule operations see it.
class FakeServer : public ServerAccess {
public:
  explicit FakeServer(bool active, bool bansOutliveStop = false)
      : active_(active), bansOutliveStop_(bansOutliveStop) {}
  CUT_AccessControl& AccessLists() override { return lists_; }
  bool AccessListsActive() override { return active_; }
  bool BansOutliveStop() const override { return bansOutliveStop_; }

  // The clock stands still at 1000, so the end of a ban can be predicted: 60 seconds give 1060.
  CUT_AccessControl lists_{[] { return int64_t{1000}; }};
  bool active_;
  // Lets a server that isn't active still take part in ban dumps and removals.
  bool bansOutliveStop_;
};

TEST(AccessRulesTest, RuleTextsBecomeRanges) {
  struct Case {
    const char* text;
    bool parsed;
    int list;
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"1,10.0.0.1-10.0.0.9", true, 1, "10.0.0.1", "10.0.0.9"},
      {"0,10.1.*.*", true, 0, "10.1.0.0", "10.1.255.255"},
      {"1,192.0.2.7", true, 1, "192.0.2.7", ""},
      {"0,localhost", true, 0, "127.0.0.1", ""},
      {"1,localhost", true, 1, "localhost", ""},
      {"1,some-host", true, 1, "some", "host"},
      {"0,2001:db8::1-2001:db8::9", true, 0, "2001:db8::1", "2001:db8::9"},
      {"12,192.0.2.1,x", true, 12, "192.0.2.1,x", ""},
      {"", false, 0, "", ""},
      {"192.0.2.1", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<AccessRule> rule = ParseAccessRule(c.text);
    ASSERT_EQ(rule.has_value(), c.parsed) << c.text;
    if (!rule) continue;
    EXPECT_EQ(rule->list, c.list) << c.text;
    EXPECT_EQ(rule->from, c.from) << c.text;
    EXPECT_EQ(rule->to, c.to) << c.text;
  }
}

class AccessRulesStoreTest : public StoreTest {
protected:
  // Each test starts from a store with an empty [Global] section, so only the rules it saves
  // itself apply.
  void SetUp() override {
    WriteConfig("[Global]\r\n");
    store_ = OpenStore();
  }

  void SaveRules(const std::vector<std::string>& rules) { ASSERT_TRUE(store_->WriteStringList(rules, "Access")); }

  std::unique_ptr<CRegFuncSrvr> store_;
};

TEST_F(AccessRulesStoreTest, ServerWideRulesAreAddedToAServer) {
  SaveRules({"0,10.1.*.*", "1,10.0.0.0-10.255.255.255"});
  CUT_AccessControl access;
  // A rule that the server has of its own; loading must add to it, not replace it.
  access.AddRangeText(CUT_AccessControl::kDenyList, "192.0.2.1", nullptr);
  EXPECT_EQ(LoadAccessRules(*store_, access), 1);
  EXPECT_EQ(access.IsAddressTextAllowed("10.1.2.3"), 1);
  EXPECT_EQ(access.IsAddressTextAllowed("10.2.0.1"), 0);
  EXPECT_EQ(access.IsAddressTextAllowed("192.0.2.1"), 0);
  // An address that no rule matches is allowed.
  EXPECT_EQ(access.IsAddressTextAllowed("198.51.100.1"), 1);
}

TEST(CheckAccessRulesTest, AUsersOwnRulesJudgeItsAddress) {
  CUT_StringList rules;
  rules.AddEntry("0,192.0.2.1");
  // Denies all of IPv4, so the single allow entry decides who gets in.
  rules.AddEntry("1,0.0.0.0-255.255.255.255");
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.1", &peer.sin_addr);
  EXPECT_EQ(CheckAccessRules(rules, reinterpret_cast<sockaddr*>(&peer)), 1);
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:192.0.2.1", &mapped.sin6_addr);
  // An IPv4 address mapped into IPv6 is judged by the IPv4 rules; otherwise the same client would
  // get another answer on an IPv6 socket.
  EXPECT_EQ(CheckAccessRules(rules, reinterpret_cast<sockaddr*>(&mapped)), 1);
  inet_pton(AF_INET, "192.0.2.2", &peer.sin_addr);
  EXPECT_EQ(CheckAccessRules(rules, reinterpret_cast<sockaddr*>(&peer)), 0);
  // No rules at all means allowed.
  EXPECT_EQ(CheckAccessRules(CUT_StringList(), reinterpret_cast<sockaddr*>(&peer)), 1);
}

TEST_F(AccessRulesStoreTest, AReloadReachesEveryActiveServerAndKeepsBans) {
  SaveRules({"1,192.0.2.0-192.0.2.255"});
  FakeServer ftp(true);
  FakeServer web(true);
  FakeServer ssh(false);
  FakeServer stopping(false);
  for (FakeServer* server : {&ftp, &web, &ssh, &stopping}) {
    // A deny entry that isn't in the store. It shows which servers had their rules replaced, as a
    // reload drops it.
    server->lists_.AddRangeText(CUT_AccessControl::kDenyList, "198.51.100.1", nullptr);
  }
  ftp.lists_.AddTemporaryBanText("203.0.113.9", 60, 0);
  const std::vector<DomainServers> slots = {{1, {&ftp, &web, &ssh}}, {2, {&stopping}}};
  EXPECT_EQ(ReloadAllAccessRules(*store_, slots), 1);
  // The active servers have the stored rule and have lost the extra entry: unlike LoadAccessRules,
  // a reload replaces.
  for (FakeServer* server : {&ftp, &web}) {
    EXPECT_EQ(server->lists_.IsAddressTextAllowed("192.0.2.5"), 0);
    EXPECT_EQ(server->lists_.IsAddressTextAllowed("198.51.100.1"), 1);
  }
  for (FakeServer* server : {&ssh, &stopping}) {
    EXPECT_EQ(server->lists_.IsAddressTextAllowed("192.0.2.5"), 1);
    EXPECT_EQ(server->lists_.IsAddressTextAllowed("198.51.100.1"), 0);
  }
  // The ban survives, although the deny list beside it was replaced.
  EXPECT_EQ(ftp.lists_.EntryCount(CUT_AccessControl::kBanList), 1);
  ssh.active_ = true;
  // The callback's false stops the reload, which returns 0. The ssh server is active by now, yet
  // it still admits 192.0.2.5.
  EXPECT_EQ(ReloadAllAccessRules(*store_, slots, [] { return false; }), 0);
  EXPECT_EQ(ssh.lists_.IsAddressTextAllowed("192.0.2.5"), 1);
}

TEST_F(AccessRulesStoreTest, ADeniedAddressStaysDeniedThroughReloads) {
  SaveRules({"1,192.0.2.0-192.0.2.255"});
  FakeServer ftp(true);
  (void)LoadAccessRules(*store_, ftp.lists_);
  const std::vector<DomainServers> slots = {{1, {&ftp}}};
  std::atomic<bool> done{false};
  std::atomic<int> admitted{0};
  // Asks without pause while the main thread reloads. If a reload emptied the list before filling
  // it again, a check could fall in the gap and count the address as admitted.
  std::thread checker([&] {
    while (!done) admitted += ftp.lists_.IsAddressTextAllowed("192.0.2.5");
  });
  for (int i = 0; i < 300; ++i) (void)ReloadAllAccessRules(*store_, slots);
  done = true;
  // The join comes before the count is read, so the last check is included.
  checker.join();
  EXPECT_EQ(admitted.load(), 0);
}

TEST(BanListsTest, TemporaryBansOfRunningServersAreDumpedAndRemoved) {
  kest::test::TempHome home;
  FakeServer ftp(true);
  FakeServer web(false);
  // Not active, but its bans outlive a stop, so it belongs in the dump; `web` has neither flag and
  // is left out.
  FakeServer ssh(false, true);
  ftp.lists_.AddTemporaryBanText("192.0.2.1", 60, 0);
  ftp.lists_.AddTemporaryBanText("2001:db8::1", 60, 0);
  web.lists_.AddTemporaryBanText("192.0.2.2", 60, 0);
  ssh.lists_.AddTemporaryBanText("192.0.2.1", 30, 0);
  // A second ban of the same address extends the first: 1000 + 30 + 30 = 1060, in one entry.
  ssh.lists_.AddTemporaryBanText("192.0.2.1", 30, 0);
  const std::vector<DomainServers> slots = {{3, {&ftp, &web, &ssh}}};
  const auto path = GetTempBanDumpPath();
  EXPECT_EQ(path.filename(), "kftpdtatb.tmp");
  EXPECT_EQ(GetServerBanDumpPath().filename(), "kftpdtagb.tmp");
  ASSERT_TRUE(WriteTempBanDump(path, slots));
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(path, text), 0);
  EXPECT_EQ(text, "192.0.2.1,1,1060\r\r\n2001:db8::1,1,1060\r\r\n192.0.2.1,2,1060\r\r\n");

  RemoveTemporaryBanList("4::192.0.2.1\r\n192.0.2.2\r\n", slots);
  // Only the IPv6 ban is left on `ftp`. The text also names the address banned on `web`, but that
  // server is passed over and keeps its entry.
  EXPECT_EQ(ftp.lists_.EntryCount(CUT_AccessControl::kBanList), 1);
  EXPECT_EQ(ssh.lists_.EntryCount(CUT_AccessControl::kBanList), 0);
  EXPECT_EQ(web.lists_.EntryCount(CUT_AccessControl::kBanList), 1);
}

}  // namespace
