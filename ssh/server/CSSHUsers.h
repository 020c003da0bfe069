#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ssh {

class CSSHUser;

// The live sessions of one SSH server, in order of arrival. The list does not own them: each
// connection thread deletes its own session after taking it off the list.
//
// Two locks: the outer lock is taken first by Add and Remove and held by a reader for a whole
// enumeration (GetCount, then GetItem by index), so that no session leaves the list meanwhile;
// the list lock guards the array itself.
class CSSHUsers {
public:
  void Add(CSSHUser& session);
  // False when the session was not listed.
  bool Remove(CSSHUser& session);

  // Held by a reader while it enumerates.
  std::mutex& OuterLock() { return outerLock_; }

  [[nodiscard]] CSSHUser* FindById(uint32_t id);
  [[nodiscard]] CSSHUser* GetItem(size_t index);
  [[nodiscard]] size_t GetCount();
  // Sessions whose client has the same address (the port aside; IPv4-mapped peers count as IPv4).
  [[nodiscard]] int CountByAddress(const sockaddr* address);
  // The sessions not asked to end, those of them that have not logged in (yet), and of these the
  // ones whose client has `address` (counted as by CountByAddress).
  struct OpenCounts {
    int open = 0;
    int notLoggedIn = 0;
    int notLoggedInFromAddress = 0;
  };
  [[nodiscard]] OpenCounts CountOpen(const sockaddr* address = nullptr);
  // Asks a session that has not logged in, other than `newcomer` and accepted at `acceptedBy` or
  // before, to end: the one that has waited longest of the address that holds the most sessions
  // not logged in. A session alone at its address is taken only when every address holds one.
  // Gives its client's address, else nothing.
  [[nodiscard]] std::optional<std::string> TakeBackLoginSlot(
      const CSSHUser& newcomer, std::chrono::steady_clock::time_point acceptedBy);
  // Asks every session to end: each connection thread wakes, shuts its socket down and ends.
  void CloseAll();

private:
  std::mutex outerLock_;
  std::mutex listLock_;
  std::vector<CSSHUser*> sessions_;  // guarded by listLock_
};

}  // namespace ssh
