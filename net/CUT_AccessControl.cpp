/*
 * Keeps allow ranges, deny ranges and temporary bans in three vectors under one lock and judges
 * client addresses against them. The text and sockaddr variants turn their input into a binary key
 * and pass it to the key variants, which take the lock themselves. A thread that lives as long as
 * the object sweeps out expired bans; it waits on a second lock, so stopping it does not contend
 * with address checks.
 */
#include "net/CUT_AccessControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/SignalStack.h"

namespace {

// Sweeps of the expired bans come after this many clean-up ticks.
constexpr int kTicksPerSweep = 61;

int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }

// Expiries are summed in 128 bits, where the products of int arguments cannot overflow, and are
// clamped only here.
int64_t Saturate(__int128 value) {
  if (value > INT64_MAX) return INT64_MAX;
  if (value < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(value);
}

uint32_t IPv4Number(const CUT_AccessControl::Key& key) {
  return (uint32_t{key[0]} << 24) | (uint32_t{key[1]} << 16) | (uint32_t{key[2]} << 8) | key[3];
}

// Orders keys as unsigned numbers: 4 big-endian bytes for IPv4, all 16 for IPv6.
int CompareKeys(const CUT_AccessControl::Key& a, const CUT_AccessControl::Key& b, int ipv6) {
  // The bytes are in network order, so a bytewise comparison is also the numeric one.
  if (ipv6) return std::memcmp(a.data(), b.data(), a.size());
  const uint32_t x = IPv4Number(a);
  const uint32_t y = IPv4Number(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

CUT_AccessControl::CUT_AccessControl(Clock clock, std::chrono::milliseconds sweepTick)
    : clock_(std::move(clock)) {
  // Started in the constructor's body, when the locks, the lists and stop_ that the thread uses
  // already exist.
  cleanUp_ = std::thread([this, sweepTick] { CleanUpLoop(sweepTick); });
}

CUT_AccessControl::~CUT_AccessControl() {
  {
    // Setting the flag under the lock keeps the change from falling between the loop's test of
    // stop_ and its wait, where the notification would be lost and the join would last until the
    // tick ran out.
    std::scoped_lock stop(stopLock_);
    stop_ = true;
  }
  stopSignal_.notify_all();
  if (cleanUp_.joinable()) cleanUp_.join();
}

// Runs on callers' threads and on the clean-up thread, without lock_ held, so a supplied clock has
// to bear concurrent calls.
int64_t CUT_AccessControl::Now() const { return clock_ ? clock_() : SystemNow(); }

void CUT_AccessControl::CleanUpLoop(std::chrono::milliseconds tick) {
  const platform::SignalStack signalStack;
  int ticks = 0;
  std::unique_lock stop(stopLock_);
  while (!stop_) {
    // True means stop was requested; a timeout counts as one tick, and spurious wake-ups are
    // absorbed by the predicate.
    if (stopSignal_.wait_for(stop, tick, [this] { return stop_; })) break;
    if (++ticks < kTicksPerSweep) continue;
    ticks = 0;
    // The sweep runs without stopLock_, so the destructor can set stop_ meanwhile; the loop
    // condition tests it again after relocking.
    stop.unlock();
    DropExpiredBans();
    stop.lock();
  }
}

void CUT_AccessControl::DropExpiredBans() {
  const int64_t now = Now();
  std::scoped_lock guard(lock_);
  // A ban that expires at 100 is kept at 100 and dropped from 101 on.
  std::erase_if(bans_, [now](const Ban& ban) { return ban.expiry < now; });
}

std::vector<CUT_AccessControl::Range>* CUT_AccessControl::RangeList(int list) {
  if (list == kAllowList) return &allow_;
  if (list == kDenyList) return &deny_;
  return nullptr;
}

// The caller holds lock_. Presence alone decides and the expiry is not compared, so a ban holds
// until a sweep or a removal takes it out.
bool CUT_AccessControl::IsBanned(const Key& key) const {
  return std::any_of(bans_.begin(), bans_.end(),
                     [&key](const Ban& ban) { return ban.address == key; });
}

// The caller holds lock_. Both ends belong to the range, only ranges of the key's own family
// count, and a range whose first address is above its last matches nothing.
bool CUT_AccessControl::InAnyRange(const std::vector<Range>& ranges, const Key& key, int ipv6) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const Range& range) {
    return (range.ipv6 != 0) == (ipv6 != 0) && CompareKeys(range.from, key, ipv6) <= 0 &&
           CompareKeys(key, range.to, ipv6) <= 0;
  });
}

int CUT_AccessControl::IsAddressAllowed(const Key& key, int ipv6) {
  std::scoped_lock guard(lock_);
  if (IsBanned(key)) return 0;
  if (InAnyRange(allow_, key, ipv6)) return 1;
  return InAnyRange(deny_, key, ipv6) ? 0 : 1;
}

int CUT_AccessControl::IsSockaddrAllowed(const sockaddr* address) {
  Key key{};
  int ipv6 = 0;
  if (!net::KeyOfSockaddr(address, key, ipv6)) return 0;
  return IsAddressAllowed(key, ipv6);
}

int CUT_AccessControl::IsAddressTextAllowed(const char* text) {
  Key key{};
  const int ipv6 = ParseAddress(text, key);
  return IsAddressAllowed(key, ipv6);
}

void CUT_AccessControl::AddRangeText(int list, const char* from, const char* to) {
  Key fromKey{};
  Key toKey{};
  // An IPv6 range is one whose first address has a colon and is not an IPv4-mapped address.
  const bool colon = from != nullptr && std::strchr(from, ':') != nullptr;
  const int ipv6 = (ParseAddress(from, fromKey) != 0 && colon) ? 1 : 0;
  if (to == nullptr) return AddRange(list, fromKey, nullptr, ipv6);
  (void)ParseAddress(to, toKey);
  AddRange(list, fromKey, &toKey, ipv6);
}

void CUT_AccessControl::AddRange(int list, const Key& from, const Key* to, int ipv6) {
  std::scoped_lock guard(lock_);
  std::vector<Range>* ranges = RangeList(list);
  if (ranges == nullptr) return;
  ranges->push_back(Range{from, to ? *to : from, ipv6 ? 1 : 0});
}

int CUT_AccessControl::GetRange(int list, int index, Key& from, Key& to) {
  std::scoped_lock guard(lock_);
  const std::vector<Range>* ranges = RangeList(list);
  if (ranges == nullptr || index < 0 || static_cast<size_t>(index) >= ranges->size()) return 0;
  from = (*ranges)[index].from;
  to = (*ranges)[index].to;
  return 1;
}

int CUT_AccessControl::EntryCount(int list) {
  std::scoped_lock guard(lock_);
  if (list == kBanList) return static_cast<int>(bans_.size());
  const std::vector<Range>* ranges = RangeList(list);
  return ranges ? static_cast<int>(ranges->size()) : 0;
}

int CUT_AccessControl::RemoveEntry(int list, int index) {
  std::scoped_lock guard(lock_);
  if (index < 0) return 0;
  const auto at = static_cast<size_t>(index);
  if (list == kBanList) {
    if (at >= bans_.size()) return 0;
    // Later entries move down by one, so a caller removing several by index should go from the
    // highest down.
    bans_.erase(bans_.begin() + index);
    return 1;
  }
  std::vector<Range>* ranges = RangeList(list);
  if (ranges == nullptr || at >= ranges->size()) return 0;
  ranges->erase(ranges->begin() + index);
  return 1;
}

void CUT_AccessControl::ClearList(int list) {
  std::scoped_lock guard(lock_);
  if (list == kBanList) return bans_.clear();
  if (std::vector<Range>* ranges = RangeList(list)) ranges->clear();
}

void CUT_AccessControl::ReplaceRanges(CUT_AccessControl& source) {
  if (&source == this) return;
  std::vector<Range> allow;
  std::vector<Range> deny;
  {
    // The source is copied under its own lock, which is released before this object's is taken.
    // Two objects replacing from each other therefore cannot deadlock.
    std::scoped_lock guard(source.lock_);
    allow = source.allow_;
    deny = source.deny_;
  }
  std::scoped_lock guard(lock_);
  // The old lists end up in the local vectors, which are freed after the lock is released.
  allow_.swap(allow);
  deny_.swap(deny);
}

void CUT_AccessControl::AddTemporaryBanText(const char* text, int seconds, int multiplier) {
  Key key{};
  (void)ParseAddress(text, key);
  AddTemporaryBan(key, seconds, multiplier);
}

void CUT_AccessControl::AddTemporaryBanSockaddr(const sockaddr* address, int seconds,
                                                int multiplier) {
  Key key{};
  int ipv6 = 0;
  if (!net::KeyOfSockaddr(address, key, ipv6)) return;
  AddTemporaryBan(key, seconds, multiplier);
}

void CUT_AccessControl::AddTemporaryBan(const Key& key, int seconds, int multiplier) {
  const int64_t now = Now();
  std::scoped_lock guard(lock_);
  auto found = std::find_if(bans_.begin(), bans_.end(),
                            [&key](const Ban& ban) { return ban.address == key; });
  // A ban still in the list raises the count; once it has been removed, the address starts at 1
  // again.
  const int count = found == bans_.end() ? 1 : (found->count == INT_MAX ? INT_MAX : found->count + 1);
  __int128 expiry = now;
  if (seconds != 0) {
    // With 60 seconds and multiplier 2, the second ban lasts 60 * 2 + 60 * 2 = 240 seconds,
    // counted from now and not from the old expiry.
    expiry += __int128{seconds} * count;
    if (multiplier >= 2) expiry += __int128{seconds} * multiplier;
  } else {
    expiry += __int128{count} * count;
    // With multiplier 2, the third ban lasts 3 * 3 + 2 * 2 * 3 * 60 = 729 seconds.
    if (multiplier > 0) expiry += __int128{multiplier} * multiplier * count * 60;
  }
  if (found == bans_.end()) {
    bans_.push_back(Ban{key, count, Saturate(expiry)});
    return;
  }
  found->count = count;
  found->expiry = Saturate(expiry);
}

int CUT_AccessControl::GetTemporaryBan(int index, Key& address, int& count, int64_t& expiry) {
  std::scoped_lock guard(lock_);
  if (index < 0 || static_cast<size_t>(index) >= bans_.size()) return 0;
  // The reference is valid only under the lock, so the fields are copied out.
  const Ban& ban = bans_[index];
  address = ban.address;
  count = ban.count;
  expiry = ban.expiry;
  return 1;
}

int CUT_AccessControl::RemoveTemporaryBanText(const char* text) {
  Key key{};
  (void)ParseAddress(text, key);
  return RemoveTemporaryBan(key);
}

int CUT_AccessControl::RemoveTemporaryBanSockaddr(const sockaddr* address) {
  Key key{};
  int ipv6 = 0;
  if (!net::KeyOfSockaddr(address, key, ipv6)) return 0;
  return RemoveTemporaryBan(key);
}

int CUT_AccessControl::RemoveTemporaryBan(const Key& key) {
  std::scoped_lock guard(lock_);
  const auto removed = std::erase_if(bans_, [&key](const Ban& ban) { return ban.address == key; });
  return removed > 0 ? 1 : 0;
}

int CUT_AccessControl::ParseAddress(const char* text, Key& key) {
  // An IPv4 address fills only the first four bytes. The zeros after it let ban lookups compare
  // whole keys.
  key.fill(0);
  if (text == nullptr) return 0;
  if (std::strchr(text, '.') != nullptr) {
    if (::inet_pton(AF_INET, text, key.data()) == 1) return 0;
    in6_addr mapped{};
    if (::inet_pton(AF_INET6, text, &mapped) == 1 && IN6_IS_ADDR_V4MAPPED(&mapped)) {
      std::memcpy(key.data(), &mapped.s6_addr[12], 4);
      return 0;
    }
    std::memset(key.data(), 0xFF, 4);
    return 0;
  }
  if (::inet_pton(AF_INET6, text, key.data()) != 1) key.fill(0);
  return 1;
}

std::string CUT_AccessControl::FormatAddressV4(const Key& key) {
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, key.data(), text, sizeof text) ? text : "";
}

// AddTemporaryBan computes the same sum itself without calling this, so an override does not
// change the bans it sets.
int64_t CUT_AccessControl::DefaultBanExpiry(int count) {
  return Saturate(__int128{Now()} + __int128{count} * count);
}
