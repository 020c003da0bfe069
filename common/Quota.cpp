#include "common/Quota.h"

#include <cerrno>
#include <cstdint>

#include "platform/FolderTreeSize.h"
#include "records/CSUser.h"

namespace {

constexpr int64_t kBytesPerMegabyte = 1048576;
// Walks a folder that moved under a recount may be begun again this often.
constexpr int kRecountTries = 3;

int64_t Saturate(__int128 value) {
  if (value > INT64_MAX) return INT64_MAX;
  if (value < 0) return 0;
  return static_cast<int64_t>(value);
}

}  // namespace

UserQuota::UserQuota(int64_t quotaMiB, int64_t used) : used_(Saturate(used)) {
  SetQuota(quotaMiB);
}

void UserQuota::SetQuota(int64_t quotaMiB) {
  std::scoped_lock guard(lock_);
  limit_ = Saturate(__int128{quotaMiB} * kBytesPerMegabyte);
}

int64_t UserQuota::Room() const {
  std::scoped_lock guard(lock_);
  return used_ < limit_ ? limit_ - used_ : 0;
}

int64_t UserQuota::Used() const {
  std::scoped_lock guard(lock_);
  return used_;
}

bool UserQuota::TryAdd(int64_t bytes) {
  if (bytes <= 0) return true;
  std::scoped_lock guard(lock_);
  if (__int128{used_} + bytes > limit_) return false;
  used_ += bytes;
  added_ += static_cast<uint64_t>(bytes);
  return true;
}

void UserQuota::Release(int64_t bytes) {
  if (bytes <= 0) return;
  std::scoped_lock guard(lock_);
  used_ = Saturate(__int128{used_} - bytes);
}

void UserQuota::Recount(const std::string& home, int64_t stored) {
  if (home.empty()) return;
  for (int tries = 0; tries < kRecountTries; ++tries) {
    uint64_t addedBefore = 0;
    {
      std::scoped_lock guard(lock_);
      addedBefore = added_;
    }
    platform::TreeSize size;
    const int error = platform::SumFolderTree(home, size);
    if (error == ESTALE) continue;
    if (error != 0) return;
    const __int128 found = size.bytes > 0 ? __int128{size.bytes} : __int128{stored};
    std::scoped_lock guard(lock_);
    // What was added during the walk may be missing from it: counted twice rather than not at all.
    used_ = Saturate(found + (added_ - addedBefore));
    return;
  }
}

std::shared_ptr<UserQuota> QuotaLedger::Join(const CSUser& user) {
  if (user.quota <= 0) return nullptr;
  std::scoped_lock guard(lock_);
  std::erase_if(figures_, [](const auto& figure) { return figure.second.expired(); });
  std::weak_ptr<UserQuota>& slot = figures_[Key{user.domainId, user.id, user.name}];
  std::shared_ptr<UserQuota> figure = slot.lock();
  if (figure) {
    figure->SetQuota(user.quota);
    return figure;
  }
  figure = std::make_shared<UserQuota>(user.quota, user.used);
  slot = figure;
  return figure;
}
