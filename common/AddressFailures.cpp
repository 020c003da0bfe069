/*
 * Turns a socket address or a text into a 16-byte key and counts failures under it. The counting
 * calls meet in CountAddressFailure and the removing ones in Remove; both look the key up in a
 * hash index of iterators into a std::list, which stay valid while other entries come and go. An
 * entry must therefore leave the index and the list together. DropIdle and MakeRoom expect lock_
 * to be held already and must not take it, as the mutex is not recursive.
 */
#include "common/AddressFailures.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "net/SocketAddress.h"
#include "platform/AtomicFile.h"

namespace {

constexpr int64_t kBanSecondsPerLevel = 60;
// Idle entries are looked for at most once a minute.
constexpr int64_t kIdleSweepInterval = 60;

int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

bool ParseAddressText(std::string_view text, Address16& address, bool& ipv6) {
  address.fill(0);
  ipv6 = false;
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return false;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  in_addr v4{};
  if (::inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    std::memcpy(address.data(), &v4, 4);
    return true;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(address.data(), &v6.s6_addr[12], 4);
    return true;
  }
  std::memcpy(address.data(), &v6, 16);
  ipv6 = true;
  return true;
}

std::string FormatAddressText(const Address16& address, bool ipv6) {
  char text[INET6_ADDRSTRLEN] = {};
  return ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, address.data(), text, sizeof text) ? text : "";
}

// The views point into `command`, which must outlive them. An empty line yields an empty view,
// which ParseAddressText later rejects.
std::vector<std::string_view> UnbanCommandAddresses(std::string_view command) {
  std::vector<std::string_view> addresses;
  if (command.size() <= 3) return addresses;
  std::string_view rest = command.substr(3);
  for (size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    addresses.push_back(line);
    rest.remove_prefix(lf + 1);
  }
  return addresses;
}

size_t AddressFailures::KeyHash::operator()(const Address16& key) const {
  uint64_t a = 0;
  uint64_t b = 0;
  std::memcpy(&a, key.data(), 8);
  std::memcpy(&b, key.data() + 8, 8);
  // Multiplying one half first keeps equal halves from cancelling out; with a plain XOR all such
  // addresses would hash alike. For IPv4 the second half is zero and only the first counts.
  return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}

AddressFailures::AddressFailures(Clock clock, Limits limits)
    : clock_(std::move(clock)), limits_(limits) {}

int64_t AddressFailures::Now() const { return clock_ ? clock_() : SystemNow(); }

void AddressFailures::DropIdle(List& list, int64_t now) {
  for (auto it = list.order.begin(); it != list.order.end();) {
    // Quiet time alone is not enough: a level 1500 ban lasts 90000 seconds, longer than the
    // default idle time of 86400, and must not be forgotten while it runs.
    const bool banOver = it->bannedUntil <= now;
    const bool quiet = now - it->lastFailure >= limits_.idleSeconds;
    if (banOver && quiet) {
      // The index goes first because its key is read from the list entry.
      list.index.erase(it->address);
      it = list.order.erase(it);
    } else {
      ++it;
    }
  }
}

void AddressFailures::MakeRoom(List& list, int64_t now) {
  if (list.order.size() < limits_.maxEntries) return;
  DropIdle(list, now);
  // Stops one below the limit, leaving space for the entry about to be added. The list is in
  // insertion order, so the least recent failure has to be searched for, and it may belong to an
  // address still banned.
  while (!list.order.empty() && list.order.size() >= limits_.maxEntries) {
    auto oldest = std::min_element(
        list.order.begin(), list.order.end(),
        [](const CAddressFailure& a, const CAddressFailure& b) { return a.lastFailure < b.lastFailure; });
    list.index.erase(oldest->address);
    list.order.erase(oldest);
  }
}

int AddressFailures::CountAddressFailure(const Address16& address, int threshold, bool ipv6,
                                         int* banLevel) {
  Address16 key = address;
  // Clears whatever the caller left behind the four IPv4 bytes, which would otherwise give one
  // address several entries.
  if (!ipv6) std::fill(key.begin() + 4, key.end(), uint8_t{0});
  const int64_t now = Now();
  std::scoped_lock guard(lock_);
  // Sweeping before the lookup means an address returning after a long quiet time starts anew at
  // level 0.
  if (now - lastIdleSweep_ >= kIdleSweepInterval) {
    DropIdle(v4_, now);
    DropIdle(v6_, now);
    lastIdleSweep_ = now;
  }
  List& list = ListFor(ipv6);
  auto found = list.index.find(key);
  if (found == list.index.end()) {
    // MakeRoom cannot make room under a limit of 0, so nothing is recorded and no ban ever starts.
    if (limits_.maxEntries == 0) return 0;
    MakeRoom(list, now);
    CAddressFailure entry;
    entry.address = key;
    entry.failureCount = 1;
    entry.lastFailure = now;
    list.order.push_back(entry);
    list.index.emplace(key, std::prev(list.order.end()));
    return 0;
  }
  CAddressFailure& entry = *found->second;
  entry.lastFailure = now;
  entry.failureCount += 1;
  if (entry.failureCount < threshold) return 0;
  // With threshold 3 the third failure bans at level 1 for 60 seconds, and three more ban at level
  // 2 for 120 seconds. Failures during a ban count too.
  entry.failureCount = 0;
  entry.banLevel += 1;
  entry.bannedUntil = now + kBanSecondsPerLevel * entry.banLevel;
  if (banLevel != nullptr) *banLevel = entry.banLevel;
  return 1;
}

int AddressFailures::CountFailureBySockaddr(const sockaddr* address, int threshold, int* banLevel) {
  net::AddressKey key{};
  int ipv6 = 0;
  if (!net::KeyOfSockaddr(address, key, ipv6)) return 0;
  return CountAddressFailure(key, threshold, ipv6 != 0, banLevel);
}

int AddressFailures::CountFailureByText(std::string_view text, int threshold, int* banLevel) {
  Address16 key{};
  bool ipv6 = false;
  if (!ParseAddressText(text, key, ipv6)) return 0;
  return CountAddressFailure(key, threshold, ipv6, banLevel);
}

// The ban level goes with the entry, so the next ban of this address is level 1 again.
void AddressFailures::Remove(const Address16& address, bool ipv6) {
  std::scoped_lock guard(lock_);
  List& list = ListFor(ipv6);
  auto found = list.index.find(address);
  if (found == list.index.end()) return;
  list.order.erase(found->second);
  list.index.erase(found);
}

int AddressFailures::RemoveBanBySockaddr(const sockaddr* address) {
  net::AddressKey key{};
  int ipv6 = 0;
  if (net::KeyOfSockaddr(address, key, ipv6)) Remove(key, ipv6 != 0);
  return 0;
}

int AddressFailures::RemoveBanByText(std::string_view text) {
  Address16 key{};
  bool ipv6 = false;
  if (ParseAddressText(text, key, ipv6)) Remove(key, ipv6);
  return 0;
}

void AddressFailures::RemoveBanList(std::string_view command) {
  // The lock is taken anew for each address, so other threads may count failures in between.
  for (std::string_view address : UnbanCommandAddresses(command)) (void)RemoveBanByText(address);
}

bool AddressFailures::WriteServerBanDump(const std::filesystem::path& path) {
  std::string text;
  {
    std::scoped_lock guard(lock_);
    for (const bool ipv6 : {false, true}) {
      for (const CAddressFailure& entry : ListFor(ipv6).order) {
        text += FormatAddressText(entry.address, ipv6);
        text += ',' + std::to_string(entry.banLevel) + ',' + std::to_string(entry.bannedUntil);
        text += "\r\r\n";
      }
    }
  }
  // Written after the lock is released, so a slow disk does not hold up threads counting failures.
  return platform::WriteFileAtomically(path, text, 0600) == 0;
}

std::vector<CAddressFailure> AddressFailures::Entries(bool ipv6) {
  std::scoped_lock guard(lock_);
  const List& list = ListFor(ipv6);
  return {list.order.begin(), list.order.end()};
}
