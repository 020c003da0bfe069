#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "records/CSUser.h"

// What the sessions of one user share in the process, whatever their protocol: one object per
// user of a domain (domain id, user id and name), live while any session holds it, and after its
// last session while `lingers` says it is worth keeping for the user's next session.
template <class Shared>
class UserShares {
public:
  UserShares() = default;
  // `lingers`: whether an object no session holds is still worth keeping; asked at later joins,
  // which drop it once it is not.
  explicit UserShares(std::function<bool(const Shared&)> lingers) : lingers_(std::move(lingers)) {}

  // The object of the user of the record; `make` makes it when there is none.
  template <class Make>
  [[nodiscard]] std::shared_ptr<Shared> Join(const CSUser& user, Make&& make) {
    std::scoped_lock guard(lock_);
    for (auto it = shares_.begin(); it != shares_.end();) {
      it = Drop(it->second) ? shares_.erase(it) : std::next(it);
    }
    Slot& slot = shares_[Key{user.domainId, user.id, user.name}];
    std::shared_ptr<Shared> share = slot.held.lock();
    if (!share) {
      share = std::forward<Make>(make)();
      slot.held = share;
    }
    if (lingers_) slot.kept = share;
    return share;
  }

private:
  using Key = std::tuple<int32_t, int32_t, std::string>;
  struct Slot {
    std::weak_ptr<Shared> held;
    std::shared_ptr<Shared> kept;  // while it may linger
  };

  // Lets go of a lingering object that no session holds and that is no longer worth keeping;
  // true when the object is gone. Only Join makes holders, under lock_, so no session takes the
  // object meanwhile.
  bool Drop(Slot& slot) const {
    if (slot.kept && slot.kept.use_count() == 1 && !lingers_(*slot.kept)) slot.kept.reset();
    return slot.held.expired();
  }

  const std::function<bool(const Shared&)> lingers_;
  std::mutex lock_;
  std::map<Key, Slot> shares_;  // guarded by lock_
};
