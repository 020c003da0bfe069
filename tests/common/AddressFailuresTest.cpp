/*
 * Tests the list of failed attempts per address: counting, bans that grow, their removal and the
 * limits on the list. The clock is a lambda over a plain variable, so tests move time by
 * assignment and never sleep. Failures enter as text or as a socket address, and both ways must
 * lead to one entry. The result is read back through Entries, where false asks for the IPv4 list
 * and true for the IPv6 list.
 */
#include "common/AddressFailures.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "tests/support/TempHome.h"

namespace {

// A bad literal is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value.
sockaddr_in V4(const char* text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(2121);
  EXPECT_EQ(inet_pton(AF_INET, text, &a.sin_addr), 1);
  return a;
}

sockaddr_in6 V6(const char* text) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1);
  return a;
}

// The pointer refers to the caller's object, which must live until the call that uses it is over.
const sockaddr* Sa(const auto& address) { return reinterpret_cast<const sockaddr*>(&address); }

class AddressFailuresTest : public ::testing::Test {
protected:
  // Declared before failures_, whose clock reads it through this; a test that changes it changes
  // the time at the next call.
  int64_t now_ = 1'700'000'000;
  AddressFailures failures_{[this] { return now_; }};
};

// Even with a threshold of 1 the first failure returns 0 and leaves level untouched, hence the -1;
// the second one bans.
TEST_F(AddressFailuresTest, ThresholdOneBansOnTheSecondFailure) {
  int level = -1;
  EXPECT_EQ(failures_.CountFailureByText("198.51.100.1", 1, &level), 0);
  EXPECT_EQ(level, -1);
  EXPECT_EQ(failures_.CountFailureByText("198.51.100.1", 1, &level), 1);
  EXPECT_EQ(level, 1);
}

TEST_F(AddressFailuresTest, EveryThresholdFailuresRaiseTheLevelAndTheBanLength) {
  struct Step {
    int result;
    int level;
    int64_t bannedFor;
  };
  // With a threshold of 3, failures 3 and 6 ban. A ban lasts 60 seconds per level. The third
  // failure comes 30 seconds after the start and bans until second 90; failures 4 and 5 fall into
  // that ban, do not lengthen it, but count towards level 2.
  const std::vector<Step> steps = {{0, 0, 0}, {0, 0, 0}, {1, 1, 60}, {0, 1, 60}, {0, 1, 60}, {1, 2, 120}};
  const sockaddr_in peer = V4("203.0.113.5");
  int64_t bannedAt = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    now_ += 10;
    int level = 0;
    EXPECT_EQ(failures_.CountFailureBySockaddr(Sa(peer), 3, &level), steps[i].result) << i;
    if (steps[i].result == 1) {
      EXPECT_EQ(level, steps[i].level);
      bannedAt = now_;
    }
    const auto entries = failures_.Entries(false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].banLevel, steps[i].level) << i;
    if (steps[i].bannedFor != 0) {
      EXPECT_EQ(entries[0].bannedUntil, bannedAt + steps[i].bannedFor) << i;
    }
  }
}

TEST_F(AddressFailuresTest, TextAndSocketAddressNameTheSameEntry) {
  (void)failures_.CountFailureByText("192.0.2.7", 3, nullptr);
  ASSERT_EQ(failures_.Entries(false).size(), 1u);
  const sockaddr_in peer = V4("192.0.2.7");
  EXPECT_EQ(failures_.RemoveBanBySockaddr(Sa(peer)), 0);
  EXPECT_TRUE(failures_.Entries(false).empty());
}

// Three different spellings of one address are counted; only if they share an entry does the third
// reach the threshold of 3.
TEST_F(AddressFailuresTest, MappedAddressesCountAsIPv4) {
  const sockaddr_in6 mapped = V6("::ffff:192.0.2.9");
  (void)failures_.CountFailureBySockaddr(Sa(mapped), 3, nullptr);
  (void)failures_.CountFailureByText("::ffff:192.0.2.9", 3, nullptr);
  int level = 0;
  EXPECT_EQ(failures_.CountFailureByText("192.0.2.9", 3, &level), 1);
  EXPECT_TRUE(failures_.Entries(true).empty());
  ASSERT_EQ(failures_.Entries(false).size(), 1u);
}

// Comparing four bytes regardless of the family would remove the IPv4 entry too.
TEST_F(AddressFailuresTest, IPv6RemovalLeavesTheIPv4EntryWithTheSameLeadingBytes) {
  (void)failures_.CountFailureByText("32.1.13.184", 3, nullptr);  // 20 01 0d b8
  (void)failures_.CountFailureByText("2001:db8::1", 3, nullptr);
  const sockaddr_in6 peer = V6("2001:db8::1");
  (void)failures_.RemoveBanBySockaddr(Sa(peer));
  EXPECT_TRUE(failures_.Entries(true).empty());
  EXPECT_EQ(failures_.Entries(false).size(), 1u);
}

TEST_F(AddressFailuresTest, TextsThatAreNoAddressCountNothing) {
  // Each text is tried twice, because with a threshold of 1 a real address would be banned by the
  // second call.
  for (const char* text : {"", "localhost", "300.1.1.1", "1.2.3", "::g"}) {
    EXPECT_EQ(failures_.CountFailureByText(text, 1, nullptr), 0) << text;
    EXPECT_EQ(failures_.CountFailureByText(text, 1, nullptr), 0) << text;
  }
  EXPECT_TRUE(failures_.Entries(false).empty());
  EXPECT_TRUE(failures_.Entries(true).empty());
  sockaddr unix{};
  unix.sa_family = AF_UNIX;
  EXPECT_EQ(failures_.CountFailureBySockaddr(&unix, 1, nullptr), 0);
}

TEST_F(AddressFailuresTest, UnbanCommandRemovesOnlyAddressesEndedByALineFeed) {
  (void)failures_.CountFailureByText("192.0.2.1", 3, nullptr);
  (void)failures_.CountFailureByText("192.0.2.2", 3, nullptr);
  (void)failures_.CountFailureByText("2001:db8::2", 3, nullptr);
  // The last address has no line feed after it and so stays listed. A carriage return before the
  // line feed does no harm.
  failures_.RemoveBanList("2::192.0.2.1\r\n2001:db8::2\n192.0.2.2");
  const auto v4 = failures_.Entries(false);
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0].address[3], 2);
  EXPECT_TRUE(failures_.Entries(true).empty());
}

// The IPv6 address fails first but is listed last. Its second failure bans it at level 1 for 60
// seconds; the others show 0 for level and end.
TEST_F(AddressFailuresTest, DumpListsIPv4EntriesThenIPv6Entries) {
  kest::test::TempHome home;
  (void)failures_.CountFailureByText("2001:db8::5", 1, nullptr);
  (void)failures_.CountFailureByText("2001:db8::5", 1, nullptr);
  (void)failures_.CountFailureByText("192.0.2.1", 3, nullptr);
  (void)failures_.CountFailureByText("192.0.2.2", 3, nullptr);
  const auto path = home.path() / "run" / "dump.tmp";
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(failures_.WriteServerBanDump(path));
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(path, text), 0);
  const std::string until = std::to_string(now_ + 60);
  EXPECT_EQ(text, "192.0.2.1,0,0\r\r\n192.0.2.2,0,0\r\r\n2001:db8::5,1," + until + "\r\r\n");
}

TEST(AddressFailuresLimitsTest, FullListDropsTheLeastRecentlyFailingEntry) {
  int64_t now = 1000;
  AddressFailures failures([&now] { return now; }, AddressFailureLimits{3, 3600});
  for (const char* text : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) {
    ++now;
    (void)failures.CountFailureByText(text, 5, nullptr);
  }
  ++now;
  (void)failures.CountFailureByText("192.0.2.1", 5, nullptr);  // now the most recent
  ++now;
  (void)failures.CountFailureByText("192.0.2.4", 5, nullptr);
  std::vector<int> last;
  for (const CAddressFailure& entry : failures.Entries(false)) last.push_back(entry.address[3]);
  EXPECT_EQ(last, (std::vector<int>{1, 3, 4}));
}

TEST(AddressFailuresLimitsTest, IdleEntriesGoOnceTheirBanIsOver) {
  int64_t now = 1000;
  AddressFailures failures([&now] { return now; }, AddressFailureLimits{100, 600});
  (void)failures.CountFailureByText("192.0.2.1", 1, nullptr);
  (void)failures.CountFailureByText("192.0.2.2", 1, nullptr);
  int level = 0;
  // One failure came before, so each of these 20 raises the level: 20 times 60 seconds bans the
  // address until 2200.
  for (int i = 0; i < 20; ++i) (void)failures.CountFailureByText("192.0.2.2", 1, &level);
  EXPECT_EQ(level, 20);  // banned for 1200 seconds
  // At 1700 both entries have been idle for 700 seconds, above the limit of 600. The first goes,
  // but the second is kept by its ban. At 2300 that ban is over and it goes too.
  now += 700;
  (void)failures.CountFailureByText("198.51.100.9", 1, nullptr);
  std::vector<int> last;
  for (const CAddressFailure& entry : failures.Entries(false)) last.push_back(entry.address[3]);
  EXPECT_EQ(last, (std::vector<int>{2, 9}));
  now += 600;
  (void)failures.CountFailureByText("198.51.100.9", 1, nullptr);
  EXPECT_EQ(failures.Entries(false).size(), 1u);
}

TEST(UnbanCommandTest, SplitsLinesAfterThePrefix) {
  EXPECT_TRUE(UnbanCommandAddresses("4::").empty());
  EXPECT_TRUE(UnbanCommandAddresses("4").empty());
  // An empty line gives an empty entry, and the "c" without a line feed is dropped.
  EXPECT_EQ(UnbanCommandAddresses("4::a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", ""}));
}

}  // namespace
