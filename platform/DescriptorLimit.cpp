#include "platform/DescriptorLimit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace platform {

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
  if (!open) return error == EMFILE || error == ENFILE ? std::optional<uint64_t>(0) : std::nullopt;
  if (*open >= limit.soft) return 0;
  return limit.soft - *open;
}

}  // namespace platform
