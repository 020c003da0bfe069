#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "platform/FileLock.h"

namespace platform {

// The lock file of a named lock: "<name>.mutex" in the runtime folder. Nothing for a name that is
// empty, longer than kMaxNamedLockName bytes, or holds "/" or a NUL byte.
inline constexpr size_t kMaxNamedLockName = 200;
[[nodiscard]] std::optional<std::filesystem::path> NamedLockPath(std::string_view name);

// Makes the lock file of `name` when missing and gives it to `group`, the site's administrators'
// group (SiteGroup.h). 0 or the errno (EINVAL for a refused name).
[[nodiscard]] int ShareNamedLock(std::string_view name, gid_t group);

// A lock between processes (and between threads of one process) known by its name. Held until
// destroyed.
class NamedLock {
 public:
  // Waits at most `timeout` (0: one try). Not held, with Error() EINVAL, for a refused name;
  // EWOULDBLOCK after the time-out.
  NamedLock(std::string_view name, std::chrono::milliseconds timeout);

  bool Held() const { return lock_ && lock_->Held(); }
  int Error() const;

 private:
  std::optional<FileLock> lock_;
};

}  // namespace platform
