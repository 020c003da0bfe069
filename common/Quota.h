#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

class CSUser;

// The used bytes and quota of one user ("Used" bytes, "Quot" MiB), one figure shared by every
// session of the user in the process, whatever its protocol. Each change is made under the lock,
// so two sessions never both take the last of the room.
class UserQuota {
public:
  UserQuota(int64_t quotaMiB, int64_t used);

  // The quota in MiB (above 0); a later login brings the record's current one.
  void SetQuota(int64_t quotaMiB);
  // The bytes that may still be added: 0 when the quota is used up or passed.
  [[nodiscard]] int64_t Room() const;
  [[nodiscard]] int64_t Used() const;
  // Adds `bytes` when the used bytes stay within the quota: false, nothing added, when they
  // would pass it.
  [[nodiscard]] bool TryAdd(int64_t bytes);
  // Takes off bytes given back (deletions, truncations, writes that were not made); never below 0.
  void Release(int64_t bytes);
  // Recounts the used bytes: the regular files below `home` (links not followed, other file
  // systems not entered), or the record's `stored` "Used" when they total 0, and what sessions
  // added while they were counted. A count that could not be made leaves the figure as it was.
  void Recount(const std::string& home, int64_t stored);

private:
  mutable std::mutex lock_;
  int64_t limit_ = 0;  // bytes; guarded by lock_
  int64_t used_ = 0;   // guarded by lock_
  // Every byte added so far, for a recount that races uploads; guarded by lock_.
  uint64_t added_ = 0;
};

// The process's shared figures: one for each user of a domain who has a quota and a session.
class QuotaLedger {
public:
  // The figure of the user of the record (domain id, user id and name) with the record's quota;
  // a new figure starts from the record's "Used". None when the record sets no quota.
  [[nodiscard]] std::shared_ptr<UserQuota> Join(const CSUser& user);

private:
  using Key = std::tuple<int32_t, int32_t, std::string>;
  std::mutex lock_;
  std::map<Key, std::weak_ptr<UserQuota>> figures_;  // guarded by lock_; live while held
};
