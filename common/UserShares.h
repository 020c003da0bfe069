#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "records/CSUser.h"

// What the sessions of one user share in the process, whatever their protocol: one object per
// user of a domain (domain id, user id and name), live while any session holds it.
template <class Shared>
class UserShares {
public:
  // The object of the user of the record; `make` makes it when no session holds one.
  template <class Make>
  [[nodiscard]] std::shared_ptr<Shared> Join(const CSUser& user, Make&& make) {
    std::scoped_lock guard(lock_);
    std::erase_if(shares_, [](const auto& share) { return share.second.expired(); });
    std::weak_ptr<Shared>& slot = shares_[Key{user.domainId, user.id, user.name}];
    std::shared_ptr<Shared> share = slot.lock();
    if (share) return share;
    share = std::forward<Make>(make)();
    slot = share;
    return share;
  }

private:
  using Key = std::tuple<int32_t, int32_t, std::string>;
  std::mutex lock_;
  std::map<Key, std::weak_ptr<Shared>> shares_;  // guarded by lock_
};
