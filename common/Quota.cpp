/*
 * Keeps a user's used bytes in step with the file operations of several sessions. Sums that could
 * pass 64 bits are made in 128 and brought back into the range 0 to INT64_MAX by Saturate. Open
 * files are tracked by device and inode: Unnamed marks one that is still held, and Closed gives
 * its bytes back with the last handle. QuotaFileHold ties those opens and closes to an object's
 * lifetime.
 */
#include "common/Quota.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/FolderTreeSize.h"
#include "records/CSUser.h"

namespace {

constexpr int64_t kBytesPerMegabyte = 1048576;
// Walks disturbed by a change under them that is not the user's are made this often before the
// figure only rises.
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

bool UserQuota::TryAdd(int64_t bytes, int64_t beyond) {
  if (bytes <= 0) return true;
  std::scoped_lock guard(lock_);
  // With a limit of 100, 90 used and a file of 20 to be replaced, 30 new bytes fit, as 120 is not
  // above 100 + 20. The figure may pass the limit until the replaced bytes are taken off.
  if (__int128{used_} + bytes > __int128{limit_} + std::max<int64_t>(beyond, 0)) return false;
  used_ += bytes;
  return true;
}

bool UserQuota::MayReplace(int64_t moved, int64_t replaced) const {
  if (moved <= replaced) return true;
  std::scoped_lock guard(lock_);
  // The moved file is in the used bytes already, so only the replaced one is taken off: 120 used
  // less 20 just fits a limit of 100.
  return __int128{used_} - replaced <= limit_;
}

void UserQuota::Adjust(int64_t bytes) {
  if (bytes == 0) return;
  std::scoped_lock guard(lock_);
  used_ = Saturate(__int128{used_} + bytes);
}

void UserQuota::Opened(const QuotaFileId& file) {
  std::scoped_lock guard(lock_);
  ++open_[file].handles;
}

void UserQuota::Resized(const QuotaFileId& file, int64_t bytes) {
  std::scoped_lock guard(lock_);
  const auto open = open_.find(file);
  if (open != open_.end()) open->second.bytes = bytes;
}

void UserQuota::Closed(const QuotaFileId& file) {
  std::scoped_lock guard(lock_);
  const auto open = open_.find(file);
  if (open == open_.end() || --open->second.handles > 0) return;
  // Uses the length last set by Unnamed or Resized, so writes after the removal must be reported
  // through Resized.
  if (open->second.removed) used_ = Saturate(__int128{used_} - open->second.bytes);
  open_.erase(open);
}

void UserQuota::Unnamed(const QuotaFileId& file, int64_t bytes, bool lastName) {
  std::scoped_lock guard(lock_);
  const auto open = open_.find(file);
  if (lastName && open != open_.end()) {
    open->second.removed = true;
    open->second.bytes = bytes;
    return;
  }
  used_ = Saturate(__int128{used_} - bytes);
}

int64_t UserQuota::GivenBackUnnamed(const QuotaFileId& file, int64_t bytes, bool lastName) const {
  std::scoped_lock guard(lock_);
  return lastName && open_.contains(file) ? 0 : bytes;
}

int64_t UserQuota::Found(__int128 walked) const {
  __int128 found = walked;
  for (const auto& [file, open] : open_) {
    // A walk cannot find files that have no name left, so their bytes are added here.
    if (open.removed) found += open.bytes;
  }
  return Saturate(found);
}

void UserQuota::Recount(const std::string& home, int64_t stored) {
  if (home.empty()) return;
  std::optional<int64_t> highest;
  for (int tries = 0; tries < kRecountTries; ++tries) {
    platform::TreeSize size;
    const int error = platform::SumFolderTree(home, size);
    // ESTALE marks a disturbed walk, whose total still counts towards the highest; other errors
    // end the recount with the figure untouched.
    if (error != 0 && error != ESTALE) return;
    const __int128 walked = size.bytes > 0 ? __int128{size.bytes} : __int128{stored};
    // Locked only after the walk, so a long walk does not block readers of the figure.
    std::scoped_lock guard(lock_);
    const int64_t found = Found(walked);
    if (error == 0) {
      used_ = found;
      return;
    }
    highest = std::max(highest.value_or(0), found);
  }
  std::scoped_lock guard(lock_);
  // Reached when all tries were disturbed: with 500 used and walks finding 450, 520 and 510, the
  // figure becomes 520.
  used_ = std::max(used_, highest.value_or(0));
}

QuotaFileHold::QuotaFileHold(std::shared_ptr<UserQuota> quota, const QuotaFileId& file)
    : quota_(std::move(quota)), file_(file) {
  if (quota_) quota_->Opened(file_);
}

// Moving empties the other's pointer, so its destructor does not close the file a second time.
QuotaFileHold::QuotaFileHold(QuotaFileHold&& other) noexcept
    : quota_(std::move(other.quota_)), file_(other.file_) {}

QuotaFileHold& QuotaFileHold::operator=(QuotaFileHold&& other) noexcept {
  if (this != &other) {
    Release();
    quota_ = std::move(other.quota_);
    file_ = other.file_;
  }
  return *this;
}

void QuotaFileHold::Release() {
  if (quota_) quota_->Closed(file_);
  quota_.reset();
}

std::shared_ptr<UserQuota> QuotaLedger::Join(const CSUser& user) {
  if (user.quota <= 0) return nullptr;
  std::shared_ptr<UserQuota> figure =
      figures_.Join(user, [&user] { return std::make_shared<UserQuota>(user.quota, user.used); });
  // The figure may have been made by an earlier login with another quota.
  figure->SetQuota(user.quota);
  return figure;
}
