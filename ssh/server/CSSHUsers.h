#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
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
  // Sessions that have not logged in (yet).
  [[nodiscard]] int CountNotLoggedIn();
  // Asks every session to end: each connection thread wakes, shuts its socket down and ends.
  void CloseAll();

private:
  std::mutex outerLock_;
  std::mutex listLock_;
  std::vector<CSSHUser*> sessions_;  // guarded by listLock_
};

}  // namespace ssh
