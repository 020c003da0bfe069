#include "platform/DescriptorLimit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// What the last listing of the descriptors found and what was granted since. The descriptor table
// is one for all the process's threads, and so is this.
struct Lending {
  std::mutex lock;
  bool known = false;    // guarded by lock
  uint64_t listed = 0;   // free at the last listing; guarded by lock
  uint64_t lent = 0;     // grants since the last listing; guarded by lock
  uint64_t refused = 0;  // refusals of the shortage going on; guarded by lock
  std::chrono::steady_clock::time_point lastRefusal;  // guarded by lock
};

Lending& TheLending() {
  static Lending lending;
  return lending;
}

void NoteListing(std::optional<uint64_t> free) {
  Lending& lending = TheLending();
  std::scoped_lock guard(lending.lock);
  lending.known = free.has_value();
  lending.listed = free.value_or(0);
  lending.lent = 0;
}

// Whether `free` descriptors leave more than `keep` free after one more open and, for a holder of
// `held` of them, its holdings within half of what is free above `keep`, its own counted as free.
bool Fits(uint64_t free, uint64_t keep, uint64_t held) {
  if (free <= keep) return false;
  return held == 0 || 2 * (held + 1) <= free - keep + held;
}

// A grant, under the lock: it ends a shortage once the refusals have stopped a while.
KeepFreeAnswer Granted(Lending& lending) {
  ++lending.lent;
  if (lending.refused != 0 &&
      std::chrono::steady_clock::now() - lending.lastRefusal >= kShortageQuiet) {
    lending.refused = 0;
  }
  return {};
}

}  // namespace

DescriptorLimit RaiseDescriptorLimit() {
  DescriptorLimit result = CurrentDescriptorLimit();
  if (result.error != 0 || result.soft == result.hard) return result;
  rlimit limit{};
  limit.rlim_cur = result.hard;
  limit.rlim_max = result.hard;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = errno;
    return result;
  }
  result.soft = result.hard;
  return result;
}

DescriptorLimit CurrentDescriptorLimit() {
  DescriptorLimit result;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = errno;
    return result;
  }
  result.softBefore = limit.rlim_cur;
  result.soft = limit.rlim_cur;
  result.hard = limit.rlim_max;
  return result;
}

std::optional<size_t> CountOpenDescriptors(int* error) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc/self/fd"), ::closedir);
  if (!folder) {
    if (error != nullptr) *error = errno;
    return std::nullopt;
  }
  size_t count = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    if (entry->d_name[0] != '.') ++count;
  }
  return count > 0 ? count - 1 : 0;  // less the folder's own descriptor
}

uint64_t OwnFileDescriptors(uint64_t limit) {
  return std::min(kOwnFileDescriptors, limit / 4);
}

std::optional<uint64_t> FreeDescriptors() {
  const DescriptorLimit limit = CurrentDescriptorLimit();
  if (limit.error != 0) return std::nullopt;
  // Listing them takes a descriptor: none can be listed when none is free.
  int error = 0;
  const std::optional<size_t> open = CountOpenDescriptors(&error);
  std::optional<uint64_t> free;
  if (open) {
    free = *open >= limit.soft ? 0 : limit.soft - *open;
  } else if (error == EMFILE || error == ENFILE) {
    free = 0;
  }
  NoteListing(free);
  return free;
}

KeepFreeAnswer KeepFree(uint64_t keep, uint64_t held) {
  Lending& lending = TheLending();
  {
    std::scoped_lock guard(lending.lock);
    if (lending.known && lending.listed > keep && lending.lent < (lending.listed - keep) / 2 &&
        Fits(lending.listed - lending.lent, keep, held)) {
      return Granted(lending);
    }
  }
  const std::optional<uint64_t> free = FreeDescriptors();
  std::scoped_lock guard(lending.lock);
  if (!free || Fits(*free, keep, held)) return Granted(lending);
  KeepFreeAnswer answer;
  answer.granted = false;
  answer.shortageBegins = lending.refused++ == 0;
  lending.lastRefusal = std::chrono::steady_clock::now();
  return answer;
}

}  // namespace platform
