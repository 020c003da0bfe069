/*
 * Checks an access list that judges client addresses by allow ranges, deny ranges and temporary
 * bans. Most tests use a Fixture, whose clock stands still until the test moves it, so ban
 * expiries can be compared as exact numbers. Addresses go in as text or as socket addresses and
 * are held as 16-byte keys; BanExpiry finds a ban again by its key. Expired bans leave the list
 * through a sweep, which one test calls itself and another leaves to the background thread.
 */
#include "net/CUT_AccessControl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

using Key = CUT_AccessControl::Key;
using namespace std::chrono_literals;

// A fixed start in seconds, so expected expiries are plain sums on top of it.
constexpr int64_t kStart = 1'700'000'000;

// An access list whose clock the test moves.
struct Fixture {
  // Declared before `acl`, whose initializer copies this pointer into its clock function. The copy
  // keeps the counter alive for as long as the list may ask for the time, and the atomic lets the
  // test move it while another thread reads.
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(kStart);
  CUT_AccessControl acl{[clock = now] { return clock->load(); }};
};

// The result of ParseAddress tells the address family and not success, so it is dropped here.
Key KeyOf(const char* text) {
  Key key{};
  (void)CUT_AccessControl::ParseAddress(text, key);
  return key;
}

// Walks the bans by index until the list reports no more. -1 means no ban and cannot be mistaken
// for an expiry, since the clock starts at kStart.
int64_t BanExpiry(CUT_AccessControl& acl, const char* text) {
  const Key wanted = KeyOf(text);
  Key address{};
  int count = 0;
  int64_t expiry = 0;
  for (int i = 0; acl.GetTemporaryBan(i, address, count, expiry); ++i) {
    if (address == wanted) return expiry;
  }
  return -1;
}

TEST(CUT_AccessControlTest, AllowRangesAreExceptionsToDenyRanges) {
  Fixture f;
  f.acl.AddRangeText(CUT_AccessControl::kDenyList, "10.0.0.0", "10.255.255.255");
  f.acl.AddRangeText(CUT_AccessControl::kAllowList, "10.1.2.3", nullptr);
  f.acl.AddRangeText(CUT_AccessControl::kDenyList, "127.255.255.250", "128.0.0.5");
  f.acl.AddRangeText(CUT_AccessControl::kDenyList, "2001:db8::", "2001:db8::ffff");
  f.acl.AddRangeText(CUT_AccessControl::kDenyList, "192.168.7.7", nullptr);
  const struct {
    const char* address;
    int allowed;
  } cases[] = {
      {"10.1.2.3", 1},      {"10.1.2.4", 0},        {"10.0.0.0", 0},       {"10.255.255.255", 0},
      {"192.168.0.1", 1},   {"128.0.0.1", 0},       {"127.255.255.249", 1}, {"128.0.0.6", 1},
      {"2001:db8::1", 0},   {"2001:db8::ffff", 0},  {"2001:db9::1", 1},    {"2001:db8::1:0", 1},
      {"::ffff:10.1.2.4", 0}, {"192.168.7.7", 0},   {"192.168.7.8", 1},    {"192.168.7.6", 1},
      // An IPv4 range never matches an IPv6 client whose key has the same first bytes.
      {"a00:1::", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(f.acl.IsAddressTextAllowed(c.address), c.allowed);
  }
  EXPECT_EQ(f.acl.EntryCount(CUT_AccessControl::kDenyList), 4);
  EXPECT_EQ(f.acl.EntryCount(CUT_AccessControl::kAllowList), 1);
  // An unknown list number counts as an empty list.
  EXPECT_EQ(f.acl.EntryCount(7), 0);
}

TEST(CUT_AccessControlTest, IPv6RangesNeverMatchIPv4Clients) {
  Fixture f;
  f.acl.AddRangeText(CUT_AccessControl::kDenyList, "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  EXPECT_EQ(f.acl.IsAddressTextAllowed("1.2.3.4"), 1);
  EXPECT_EQ(f.acl.IsAddressTextAllowed("::2"), 0);
}

TEST(CUT_AccessControlTest, SocketAddressesAreJudgedAndMappedPeersAsIPv4) {
  Fixture f;
  f.acl.AddRangeText(CUT_AccessControl::kDenyList, "192.0.2.1", nullptr);
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.1", &in4.sin_addr), 1);
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:192.0.2.1", &mapped.sin6_addr), 1);
  EXPECT_EQ(f.acl.IsSockaddrAllowed(reinterpret_cast<sockaddr*>(&in4)), 0);
  EXPECT_EQ(f.acl.IsSockaddrAllowed(reinterpret_cast<sockaddr*>(&mapped)), 0);

  // A ban of the mapped form is the ban of the IPv4 address.
  f.acl.AddTemporaryBanSockaddr(reinterpret_cast<sockaddr*>(&mapped), 60, 0);
  EXPECT_GT(BanExpiry(f.acl, "192.0.2.1"), 0);
  // The ban was set through the mapped address and is lifted through the plain one, so both forms
  // must lead to the same entry.
  EXPECT_EQ(f.acl.RemoveTemporaryBanSockaddr(reinterpret_cast<sockaddr*>(&in4)), 1);
  // A family without an IP address matches no ban, and a null address is refused.
  sockaddr unknown{};
  unknown.sa_family = AF_UNIX;
  EXPECT_EQ(f.acl.RemoveTemporaryBanSockaddr(&unknown), 0);
  EXPECT_EQ(f.acl.IsSockaddrAllowed(nullptr), 0);
}

// With seconds given, the length grows with the count: 60 s lasts 120 at the second ban. A
// multiplier of 3 brings that to 300, while 1 adds nothing. With 0 seconds and no positive
// multiplier it is the count squared, so the third ban lasts 9 s.
TEST(CUT_AccessControlTest, BanExpiryFollowsCountSecondsAndMultiplier) {
  const struct {
    int seconds;
    int multiplier;
    int bans;  // how many times the address is banned
    int64_t lasts;
  } cases[] = {
      {60, 0, 1, 60},     {60, 0, 2, 120},  {60, 3, 2, 300}, {60, 1, 2, 120},
      {0, 0, 1, 1},       {0, 0, 3, 9},     {0, 2, 3, 729},  {0, -1, 3, 9},
      {0, 1, 2, 4 + 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seconds << "s x" << c.multiplier << " #" << c.bans);
    Fixture f;
    // The clock moves 5 s before each ban, so the expected sum holds only if the expiry runs from
    // the latest ban. For two bans of 60 s that is kStart + 10 + 120.
    for (int i = 1; i <= c.bans; ++i) {
      *f.now += 5;
      f.acl.AddTemporaryBanText("203.0.113.9", c.seconds, c.multiplier);
    }
    EXPECT_EQ(BanExpiry(f.acl, "203.0.113.9"), f.now->load() + c.lasts);
    // Repeated bans raise the count of one entry and do not add entries.
    EXPECT_EQ(f.acl.EntryCount(CUT_AccessControl::kBanList), 1);
  }
}

TEST(CUT_AccessControlTest, HugeBanArithmeticSaturatesInsteadOfWrapping) {
  Fixture f;
  f.acl.AddTemporaryBanText("203.0.113.1", 0, 2'000'000'000);
  // A sum beyond 64 bits stays at the largest value, so the ban does not turn into one that has
  // already expired.
  EXPECT_EQ(BanExpiry(f.acl, "203.0.113.1"), INT64_MAX);
  f.acl.AddTemporaryBanText("203.0.113.2", 2'000'000'000, 2'000'000'000);
  f.acl.AddTemporaryBanText("203.0.113.2", 2'000'000'000, 2'000'000'000);
  // The second ban gives 2 x 2e9 = 4e9 plus 2e9 x 2e9 = 4e18. That still fits into 64 bits, whose
  // limit is about 9.2e18, so the exact sum is expected and not the limit.
  EXPECT_EQ(BanExpiry(f.acl, "203.0.113.2"), kStart + 4'000'000'000LL + 4'000'000'000'000'000'000LL);
  // 100,000 squared is 1e10, which a 32-bit product could not hold.
  EXPECT_EQ(f.acl.DefaultBanExpiry(100'000), kStart + 10'000'000'000LL);
}

TEST(CUT_AccessControlTest, BannedAddressIsRefusedUntilTheSweepDropsIt) {
  Fixture f;
  f.acl.AddRangeText(CUT_AccessControl::kAllowList, "198.51.100.7", nullptr);
  // The expiries are kStart + 60 and kStart + 120, so the sweep at 61 s must take the first ban
  // and leave the second.
  f.acl.AddTemporaryBanText("198.51.100.7", 60, 0);
  f.acl.AddTemporaryBanText("2001:db8::7", 120, 0);
  EXPECT_EQ(f.acl.IsAddressTextAllowed("198.51.100.7"), 0);  // a ban beats the allow list
  EXPECT_EQ(f.acl.IsAddressTextAllowed("2001:db8::7"), 0);

  *f.now += 60;  // expiry equal to now stays
  f.acl.DropExpiredBans();
  EXPECT_EQ(f.acl.EntryCount(CUT_AccessControl::kBanList), 2);
  *f.now += 1;  // an expired ban still refuses until the sweep
  // The check of an address does not look at the expiry; being in the list is enough to be
  // refused.
  EXPECT_EQ(f.acl.IsAddressTextAllowed("198.51.100.7"), 0);
  f.acl.DropExpiredBans();
  EXPECT_EQ(f.acl.EntryCount(CUT_AccessControl::kBanList), 1);
  EXPECT_EQ(f.acl.IsAddressTextAllowed("198.51.100.7"), 1);
  EXPECT_EQ(f.acl.IsAddressTextAllowed("2001:db8::7"), 0);
  EXPECT_EQ(f.acl.RemoveTemporaryBanText("2001:db8::7"), 1);
  EXPECT_EQ(f.acl.RemoveTemporaryBanText("2001:db8::7"), 0);
  EXPECT_EQ(f.acl.IsAddressTextAllowed("2001:db8::7"), 1);
}

TEST(CUT_AccessControlTest, CleanUpThreadSweepsAfterSixtyOneTicks) {
  auto now = std::make_shared<std::atomic<int64_t>>(kStart);
  // The second argument is the tick in real time, apart from the hand-moved clock. Ticks of 2 ms
  // bring the sweep within the test's patience.
  CUT_AccessControl acl([now] { return now->load(); }, 2ms);
  acl.AddTemporaryBanText("198.51.100.8", 10, 0);
  *now += 11;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Nothing here calls DropExpiredBans, so the list can empty only through the background thread.
  // The test checks that the sweep comes within 5 s, not at which tick.
  while (acl.EntryCount(CUT_AccessControl::kBanList) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(acl.EntryCount(CUT_AccessControl::kBanList), 0);
}

TEST(CUT_AccessControlTest, ParseAddressReadsDottedAndColonTexts) {
  const struct {
    const char* text;
    const char* expectV4;  // dotted text of the first four bytes
    int ipv6;
  } cases[] = {
      {"1.2.3.4", "1.2.3.4", 0},
      {"1.2.3", "255.255.255.255", 0},
      {"300.1.1.1", "255.255.255.255", 0},
      {"::ffff:1.2.3.4", "1.2.3.4", 0},
      {"nonsense", "0.0.0.0", 1},
      {"", "0.0.0.0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Key key{};
    EXPECT_EQ(CUT_AccessControl::ParseAddress(c.text, key), c.ipv6);
    EXPECT_EQ(CUT_AccessControl::FormatAddressV4(key), c.expectV4);
    if (c.ipv6 == 0) {
      // The twelve bytes after an IPv4 address must be zero, so that two keys of one address are
      // equal when compared whole.
      EXPECT_TRUE(std::all_of(key.begin() + 4, key.end(), [](uint8_t b) { return b == 0; }));
    }
  }
  Key loopback{};
  EXPECT_EQ(CUT_AccessControl::ParseAddress("::1", loopback), 1);
  Key expected{};
  expected[15] = 1;
  EXPECT_EQ(loopback, expected);
  Key none{};
  // The key is made non-zero first, to show that a null text clears it and does not just leave it
  // as it was.
  none[3] = 9;
  EXPECT_EQ(CUT_AccessControl::ParseAddress(nullptr, none), 0);
  EXPECT_EQ(none, Key{});
}

TEST(CUT_AccessControlTest, ListsAreReadRemovedAndCleared) {
  Fixture f;
  f.acl.AddRangeText(CUT_AccessControl::kAllowList, "10.0.0.1", "10.0.0.9");
  f.acl.AddRangeText(CUT_AccessControl::kAllowList, "10.0.0.20", nullptr);
  f.acl.AddRangeText(CUT_AccessControl::kBanList, "10.0.0.30", nullptr);  // ignored
  Key from{}, to{};
  // Indexes start at 0. A single address reads back as a range whose two ends are equal, and index
  // 2, one past the end, gives 0.
  ASSERT_EQ(f.acl.GetRange(CUT_AccessControl::kAllowList, 1, from, to), 1);
  EXPECT_EQ(CUT_AccessControl::FormatAddressV4(from), "10.0.0.20");
  EXPECT_EQ(CUT_AccessControl::FormatAddressV4(to), "10.0.0.20");
  EXPECT_EQ(f.acl.GetRange(CUT_AccessControl::kAllowList, 2, from, to), 0);
  // The ban list yields no ranges, even after the attempt to add one above.
  EXPECT_EQ(f.acl.GetRange(CUT_AccessControl::kBanList, 0, from, to), 0);
  // Removal closes the gap: the second entry moves to index 0, and index 1 no longer exists. Code
  // that removes while it walks the list has to allow for this.
  EXPECT_EQ(f.acl.RemoveEntry(CUT_AccessControl::kAllowList, 0), 1);
  EXPECT_EQ(f.acl.RemoveEntry(CUT_AccessControl::kAllowList, 1), 0);
  EXPECT_EQ(f.acl.RemoveEntry(CUT_AccessControl::kAllowList, -1), 0);
  ASSERT_EQ(f.acl.GetRange(CUT_AccessControl::kAllowList, 0, from, to), 1);
  EXPECT_EQ(CUT_AccessControl::FormatAddressV4(from), "10.0.0.20");
  f.acl.AddTemporaryBanText("10.0.0.40", 5, 0);
  // Bans can be removed by index as well as by address.
  EXPECT_EQ(f.acl.RemoveEntry(CUT_AccessControl::kBanList, 0), 1);
  f.acl.AddTemporaryBanText("10.0.0.40", 5, 0);
  f.acl.ClearList(CUT_AccessControl::kBanList);
  f.acl.ClearList(CUT_AccessControl::kAllowList);
  EXPECT_EQ(f.acl.EntryCount(CUT_AccessControl::kBanList), 0);
  EXPECT_EQ(f.acl.EntryCount(CUT_AccessControl::kAllowList), 0);
}

TEST(CUT_AccessControlTest, DestroyingRightAfterConstructionIsQuick) {
  // The time covers construction and destruction. The destructor must end the background thread
  // promptly and not sit out its waiting time.
  const auto start = std::chrono::steady_clock::now();
  { CUT_AccessControl acl; }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
