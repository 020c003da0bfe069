#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/SocketAddress.h"

// Decides whether a client address may connect: a temporarily banned address is refused;
// otherwise an address inside an allow range is admitted, one inside a deny range refused and
// any other admitted. Ranges and bans hold IPv4 and IPv6 addresses; an IPv4-mapped IPv6 peer is
// judged and banned as its IPv4 address. A clean-up thread drops expired bans about once a
// minute. Every operation may be called from any thread.
class CUT_AccessControl {
public:
  using Key = net::AddressKey;
  // Seconds since 1970-01-01 UTC.
  using Clock = std::function<int64_t()>;

  enum ListType : int { kAllowList = 0, kDenyList = 1, kBanList = 2 };

  // `clock` defaults to the system time. The clean-up thread sweeps after every 61 ticks.
  explicit CUT_AccessControl(Clock clock = {},
                             std::chrono::milliseconds sweepTick = std::chrono::seconds(1));
  CUT_AccessControl(const CUT_AccessControl&) = delete;
  CUT_AccessControl& operator=(const CUT_AccessControl&) = delete;
  // Stops the clean-up thread and waits for it.
  virtual ~CUT_AccessControl();

  // 1 admitted, 0 refused.
  [[nodiscard]] virtual int IsAddressAllowed(const Key& key, int ipv6);
  // The same for an IPv4 or IPv6 socket address; 0 for null or another family.
  [[nodiscard]] virtual int IsSockaddrAllowed(const sockaddr* address);
  // The same for a numeric address text.
  [[nodiscard]] virtual int IsAddressTextAllowed(const char* text);

  // Appends a range to the allow (0) or deny (1) list; without `to` the range is the single
  // address `from`. Other list types are ignored.
  virtual void AddRangeText(int list, const char* from, const char* to);
  virtual void AddRange(int list, const Key& from, const Key* to, int ipv6);
  // 1 with the entry's ends, 0 when there is no such entry.
  [[nodiscard]] virtual int GetRange(int list, int index, Key& from, Key& to);
  [[nodiscard]] virtual int EntryCount(int list);
  // 1 when the entry existed and was removed.
  virtual int RemoveEntry(int list, int index);
  virtual void ClearList(int list);
  // Replaces the allow and deny lists by copies of `source`'s in one step, so no check ever sees
  // them half-filled. Temporary bans stay.
  virtual void ReplaceRanges(CUT_AccessControl& source);

  // Adds or renews the ban of an address (see AddTemporaryBan).
  virtual void AddTemporaryBanText(const char* text, int seconds, int multiplier);
  virtual void AddTemporaryBanSockaddr(const sockaddr* address, int seconds, int multiplier);
  // The address's ban count rises by one. seconds not 0: the ban ends at now + seconds x count,
  // plus seconds x multiplier when the multiplier is 2 or more. seconds 0: at
  // DefaultBanExpiry(count), plus multiplier x multiplier x count x 60 seconds when the
  // multiplier is above 0. The arithmetic saturates instead of wrapping.
  virtual void AddTemporaryBan(const Key& key, int seconds, int multiplier);
  // 1 with the index-th ban, 0 when there is none.
  [[nodiscard]] virtual int GetTemporaryBan(int index, Key& address, int& count, int64_t& expiry);
  virtual int RemoveTemporaryBanText(const char* text);
  virtual int RemoveTemporaryBanSockaddr(const sockaddr* address);
  // 1 when a ban of the address existed and was removed.
  virtual int RemoveTemporaryBan(const Key& key);

  // Reads a numeric address text into `key` (zeroed first) and returns 1 when the key is IPv6.
  // A text with a dot is an IPv4 address (an invalid one gives 255.255.255.255; an IPv4-mapped
  // IPv6 text gives its IPv4 address); any other text is an IPv6 address (an invalid one leaves
  // the key zero). Null gives the zero key.
  static int ParseAddress(const char* text, Key& key);
  // Dotted text of the first four bytes.
  [[nodiscard]] static std::string FormatAddressV4(const Key& key);
  // now + count x count seconds.
  [[nodiscard]] virtual int64_t DefaultBanExpiry(int count);

  // Removes every ban whose expiry is earlier than now (the clean-up thread's sweep).
  void DropExpiredBans();

private:
  struct Range {
    Key from{};
    Key to{};
    int ipv6 = 0;
  };
  struct Ban {
    Key address{};
    int count = 0;
    int64_t expiry = 0;
  };

  [[nodiscard]] int64_t Now() const;
  [[nodiscard]] std::vector<Range>* RangeList(int list);
  [[nodiscard]] bool IsBanned(const Key& key) const;
  [[nodiscard]] static bool InAnyRange(const std::vector<Range>& ranges, const Key& key, int ipv6);
  void CleanUpLoop(std::chrono::milliseconds tick);

  const Clock clock_;
  std::mutex lock_;
  std::vector<Range> allow_;  // guarded by lock_
  std::vector<Range> deny_;   // guarded by lock_
  std::vector<Ban> bans_;     // guarded by lock_
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
  bool stop_ = false;  // guarded by stopLock_
  std::thread cleanUp_;
};
