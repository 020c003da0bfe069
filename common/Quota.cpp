#include "common/Quota.h"

#include <cstdint>

#include "common/FileHelpers.h"
#include "records/CSUser.h"

namespace {

constexpr int64_t kBytesPerMegabyte = 1048576;

int64_t Saturate(__int128 value) {
  if (value > INT64_MAX) return INT64_MAX;
  if (value < 0) return 0;
  return static_cast<int64_t>(value);
}

}  // namespace

int AddUsedBytes(CSUser& user, int64_t bytes) {
  user.used = Saturate(__int128{user.used} + bytes);
  return 1;
}

int SubtractUsedBytes(CSUser& user, int64_t bytes) {
  user.used = Saturate(__int128{user.used} - bytes);
  return 1;
}

int IsWithinQuota(const CSUser& user) {
  if (user.quota == 0) return 1;
  return __int128{user.used} <= __int128{user.quota} * kBytesPerMegabyte ? 1 : 0;
}

int RecalcUsedBytes(CSUser& user) {
  if (user.home.empty()) return 1;
  uint64_t total = 0;
  uint64_t count = 0;
  GetFolderSize(total, count, user.home);
  if (total > 0) user.used = Saturate(total);
  return 1;
}
