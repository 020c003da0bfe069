/*
 * Turns a lock's name into a file path in the runtime folder, and opens that file either to give
 * it to a group or to hold it through FileLock. Both routes go through NamedLockPath, so they
 * refuse the same names and agree on the file.
 */
#include "platform/NamedLock.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/SiteFolders.h"
#include "platform/SiteGroup.h"
#include "platform/UniqueFd.h"

namespace platform {

std::optional<std::filesystem::path> NamedLockPath(std::string_view name) {
  if (name.empty() || name.size() > kMaxNamedLockName) return std::nullopt;
  // The explicit length 2 keeps the NUL in the set; a plain literal would end before it and refuse
  // only the slash.
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return std::nullopt;
  return GetSiteFolders().runtime / (std::string(name) + ".mutex");
}

int ShareNamedLock(std::string_view name, gid_t group) {
  const auto path = NamedLockPath(name);
  if (!path) return EINVAL;
  // With O_NOFOLLOW a symbolic link at this path makes the open fail, so the group is never given
  // the link's target.
  const UniqueFd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return errno;
  return ShareWithGroup(fd.get(), group);
}

NamedLock::NamedLock(std::string_view name, std::chrono::milliseconds timeout) {
  const auto path = NamedLockPath(name);
  if (path) lock_.emplace(*path, timeout);
}

int NamedLock::Error() const {
  return lock_ ? lock_->Error() : EINVAL;
}

}  // namespace platform
