#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/AddressText.h"

// One address of the failure lists.
struct CAddressFailure {
  Address16 address{};      // IPv4: 4 bytes in network order and 12 zero bytes; IPv6: all 16
  int32_t banLevel = 0;     // raised by 1 at every ban
  int64_t bannedUntil = 0;  // seconds since 1970; 0 until the first ban
  int32_t failureCount = 0; // failures since the entry was made or last banned
  int64_t lastFailure = 0;  // seconds since 1970 of the latest counted failure
};

// Bounds of each failure list.
struct AddressFailureLimits {
  size_t maxEntries = 65536;
  int64_t idleSeconds = 24 * 60 * 60;
};

// Failed logins per client address for the whole process, across domains and protocols: one
// list for IPv4 and one for IPv6 addresses, in insertion order, one entry per address. When an
// address reaches the caller's threshold its ban level rises and the caller is told to ban it in
// its own server's access list. IPv4-mapped IPv6 addresses count as their IPv4 address.
//
// Each list holds at most `maxEntries` entries; an entry whose ban has run out and that has seen
// no failure for `idleSeconds` is dropped, and a full list drops its least recently failing
// entry to make room. Every operation may be called from any thread.
class AddressFailures {
public:
  // Seconds since 1970.
  using Clock = std::function<int64_t()>;

  using Limits = AddressFailureLimits;

  explicit AddressFailures(Clock clock = {}, Limits limits = Limits());
  AddressFailures(const AddressFailures&) = delete;
  AddressFailures& operator=(const AddressFailures&) = delete;

  // Counts one failure. 1 when this failure starts a ban (the new level goes to `banLevel` when
  // given): the count starts again, the level rises by 1 and the ban lasts 60 seconds times the
  // level. The first failure of an address never bans. Else 0.
  int CountAddressFailure(const Address16& address, int threshold, bool ipv6, int* banLevel);
  // The same for an IPv4 or IPv6 socket address; 0 for any other family.
  int CountFailureBySockaddr(const sockaddr* address, int threshold, int* banLevel);
  // The same for a numeric address text; 0 for a text that is no address.
  int CountFailureByText(std::string_view text, int threshold, int* banLevel);

  // Forget the address (nothing when it has no entry). Return 0.
  int RemoveBanBySockaddr(const sockaddr* address);
  int RemoveBanByText(std::string_view text);
  // An unban command: three characters of prefix, then one address per line, each ended by LF
  // (a CR before it is dropped); text after the last LF is ignored.
  void RemoveBanList(std::string_view command);

  // Rewrites the dump file: one "%s,%d,%d" line per entry (address, ban level, banned until),
  // IPv4 entries first, each ended by CR CR LF. False when it cannot be written.
  bool WriteServerBanDump(const std::filesystem::path& path);

  // Copies of the entries of one list, in list order.
  [[nodiscard]] std::vector<CAddressFailure> Entries(bool ipv6);

private:
  struct KeyHash {
    size_t operator()(const Address16& key) const;
  };
  struct List {
    std::list<CAddressFailure> order;
    std::unordered_map<Address16, std::list<CAddressFailure>::iterator, KeyHash> index;
  };

  [[nodiscard]] int64_t Now() const;
  [[nodiscard]] List& ListFor(bool ipv6) { return ipv6 ? v6_ : v4_; }
  void DropIdle(List& list, int64_t now);
  void MakeRoom(List& list, int64_t now);
  void Remove(const Address16& address, bool ipv6);

  const Clock clock_;
  const Limits limits_;
  std::mutex lock_;
  List v4_;                  // guarded by lock_
  List v6_;                  // guarded by lock_
  int64_t lastIdleSweep_ = 0;  // guarded by lock_
};

// Splits an unban command into its addresses (see AddressFailures::RemoveBanList).
[[nodiscard]] std::vector<std::string_view> UnbanCommandAddresses(std::string_view command);

// Reads a numeric IPv4 or IPv6 text into the 16-byte form; an IPv4-mapped IPv6 text gives the
// IPv4 address. False for anything else.
[[nodiscard]] bool ParseAddressText(std::string_view text, Address16& address, bool& ipv6);
// The numeric text of an entry's address.
[[nodiscard]] std::string FormatAddressText(const Address16& address, bool ipv6);
